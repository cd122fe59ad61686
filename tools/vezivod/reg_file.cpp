#include "reg_file.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/secure_wipe.h"

namespace vezivod {
namespace {

const char* const kKeyPaths[2] = {
    "HKEY_LOCAL_MACHINE\\Software\\Denholt\\Quorvane\\Passwords",
    "HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Denholt\\Quorvane\\Passwords",
};
const char* const kValueNames[2] = {"Master", "Access"};
constexpr char kHeader4[] = "REGEDIT4";
constexpr char kHeader5[] = "Windows Registry Editor Version 5.00";
// What a character outside the Basic Multilingual Plane, or half of one,
// becomes in a line: code page 1252 has none of them.
constexpr std::uint16_t kNoAnsiCharacter = 0xFFFD;
constexpr std::size_t kNameLimit = 16;  // longer names are neither Master nor Access

// Code page 1252's bytes 0x80 to 0x9F as Unicode; 0 for the five bytes it
// leaves undefined, which Windows maps to the C1 control of the same number.
const std::uint16_t kCp1252High[32] = {
    0x20AC, 0x0000, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x0000, 0x017D, 0x0000,  // 88-8F
    0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x0000, 0x017E, 0x0178,  // 98-9F
};

// A hex list, across lines: what the last character read was.
enum HexState { kHexStart, kHexOneDigit, kHexTwoDigits, kHexAfterByte, kHexAfterComma };

bool Failed(const RegParse* parse) { return parse->error[0] != '\0'; }

bool Fail(RegParse* parse, const char* format, ...)
#if defined(__MINGW32__)
    // MinGW-w64's C++ runtime prints with its own printf, which takes %zu.
    __attribute__((format(gnu_printf, 2, 3)))
#elif defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

bool Fail(RegParse* parse, const char* format, ...) {
    if (Failed(parse)) return false;
    va_list args;
    va_start(args, format);
    std::vsnprintf(parse->error, sizeof(parse->error), format, args);
    va_end(args);
    if (parse->error[0] == '\0') std::snprintf(parse->error, sizeof(parse->error), "unreadable");
    return false;
}

const char* PendingName(const RegParse* parse) { return kValueNames[parse->pendingName]; }

std::uint8_t AnsiByte(std::uint32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<std::uint8_t>(c);
    for (std::size_t i = 0; i < 32; ++i) {
        if (kCp1252High[i] != 0 && kCp1252High[i] == c) return static_cast<std::uint8_t>(0x80 + i);
    }
    if (c >= 0x80 && c <= 0x9F && kCp1252High[c - 0x80] == 0) return static_cast<std::uint8_t>(c);
    return '?';
}

bool IsSpace(std::uint32_t c) { return c == ' ' || c == '\t' || c == '\r'; }

int HexDigit(std::uint32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

std::uint32_t Folded(std::uint32_t c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// Whether text (length characters) starts with word, letter case aside.
bool StartsWith(const std::uint16_t* text, std::size_t length, const char* word) {
    const std::size_t wordLength = std::strlen(word);
    if (length < wordLength) return false;
    for (std::size_t i = 0; i < wordLength; ++i) {
        if (Folded(text[i]) != Folded(static_cast<unsigned char>(word[i]))) return false;
    }
    return true;
}

bool SameText(const std::uint16_t* text, std::size_t length, const char* word) {
    return length == std::strlen(word) && StartsWith(text, length, word);
}

// Whether a key path is path itself or one of its parents (a deletion of
// either removes it).
bool IsPathOrParent(const std::uint16_t* text, std::size_t length, const char* path) {
    const std::size_t pathLength = std::strlen(path);
    if (length == 0 || length > pathLength) return false;
    for (std::size_t i = 0; i < length; ++i) {
        if (Folded(text[i]) != Folded(static_cast<unsigned char>(path[i]))) return false;
    }
    return length == pathLength || path[length] == '\\';
}

std::size_t SkipSpaces(const std::uint16_t* text, std::size_t length, std::size_t at) {
    while (at < length && IsSpace(text[at])) ++at;
    return at;
}

bool LineFail(RegParse* parse, const char* what) {
    return Fail(parse, "line %zu: %s", parse->lineNumber, what);
}

bool ValueFail(RegParse* parse, const char* what) {
    return Fail(parse, "line %zu: value '%s' %s", parse->lineNumber, PendingName(parse), what);
}

void StoreValue(RegValue* to, const std::uint8_t* bytes, std::size_t length) {
    to->present = true;
    to->length = length;
    std::memcpy(to->bytes, bytes, length);
}

RegValue* ValueOf(RegParse* parse, int key, int name) {
    return name == 0 ? &parse->keys[key].master : &parse->keys[key].access;
}

bool AppendPending(RegParse* parse, std::uint8_t byte) {
    if (parse->pending.length == kRegValueLimit) {
        return Fail(parse, "line %zu: value '%s' is longer than %zu bytes", parse->lineNumber, PendingName(parse),
                    kRegValueLimit);
    }
    parse->pending.bytes[parse->pending.length++] = byte;
    return true;
}

// A complete hex value: as written, or UTF-16 text turned into ANSI bytes as
// RegQueryValueExA turns REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ data.
bool FinishHexValue(RegParse* parse) {
    parse->pendingValue = false;
    if (parse->hexState == kHexAfterComma) return ValueFail(parse, "ends in a comma");
    RegValue& pending = parse->pending;
    const unsigned type = parse->pendingType;
    if (parse->unicodeHexStrings && (type == 1 || type == 2 || type == 7)) {
        if (pending.length % 2 != 0) return ValueFail(parse, "holds half a UTF-16 character");
        std::size_t out = 0;
        bool high = false;
        for (std::size_t i = 0; i < pending.length; i += 2) {
            const unsigned unit = pending.bytes[i] | static_cast<unsigned>(pending.bytes[i + 1]) << 8;
            if (unit >= 0xDC00 && unit <= 0xDFFF && high) {
                high = false;  // the pair is one character, already written
                continue;
            }
            high = unit >= 0xD800 && unit <= 0xDBFF;
            pending.bytes[out++] = AnsiByte(unit);
        }
        pending.length = out;
    }
    StoreValue(ValueOf(parse, parse->pendingKey, parse->pendingName), pending.bytes, pending.length);
    return true;
}

// Hex bytes "78,7d,..." from at to the line's end; a backslash as the last
// character carries the list on to the next line.
bool ParseHex(RegParse* parse, const std::uint16_t* text, std::size_t length, std::size_t at) {
    for (std::size_t i = at; i < length; ++i) {
        const std::uint32_t c = text[i];
        const int digit = HexDigit(c);
        int& state = parse->hexState;
        if (IsSpace(c)) {
            if (state == kHexOneDigit || state == kHexTwoDigits) state = kHexAfterByte;
        } else if (digit >= 0) {
            if (state == kHexStart || state == kHexAfterComma) {
                if (!AppendPending(parse, static_cast<std::uint8_t>(digit))) return false;
                state = kHexOneDigit;
            } else if (state == kHexOneDigit) {
                std::uint8_t& last = parse->pending.bytes[parse->pending.length - 1];
                last = static_cast<std::uint8_t>(last * 16 + digit);
                state = kHexTwoDigits;
            } else {
                return ValueFail(parse, "has a byte of more than two hex digits, or no comma between bytes");
            }
        } else if (c == ',') {
            if (state == kHexStart || state == kHexAfterComma) return ValueFail(parse, "has an empty byte");
            state = kHexAfterComma;
        } else if (c == '\\' && SkipSpaces(text, length, i + 1) == length) {
            if (state == kHexOneDigit || state == kHexTwoDigits) state = kHexAfterByte;
            parse->continued = true;
            return true;
        } else {
            return ValueFail(parse, "is not hex: bytes are hex digits separated by commas");
        }
    }
    return FinishHexValue(parse);
}

bool ParseString(RegParse* parse, const std::uint16_t* text, std::size_t length, std::size_t at) {
    const bool unicode = parse->encoding != RegEncoding::kAnsi;
    std::size_t i = at;
    for (;; ++i) {
        if (i == length) return ValueFail(parse, "has no closing quote");
        std::uint32_t c = text[i];
        if (c == '"') break;
        if (c == '\\') {
            if (i + 1 == length || (text[i + 1] != '\\' && text[i + 1] != '"')) {
                return ValueFail(parse, "has a backslash that is neither \\\\ nor \\\"");
            }
            c = text[++i];
        }
        if (!AppendPending(parse, unicode ? AnsiByte(c) : static_cast<std::uint8_t>(c))) return false;
    }
    if (SkipSpaces(text, length, i + 1) != length) return ValueFail(parse, "has text after its closing quote");
    // RegQueryValueExA hands over a string with its terminator.
    if (!AppendPending(parse, 0)) return false;
    StoreValue(ValueOf(parse, parse->pendingKey, parse->pendingName), parse->pending.bytes, parse->pending.length);
    return true;
}

bool ParseDword(RegParse* parse, const std::uint16_t* text, std::size_t length, std::size_t at) {
    std::uint32_t value = 0;
    std::size_t digits = 0;
    for (; at < length && HexDigit(text[at]) >= 0; ++at, ++digits) {
        value = value * 16 + static_cast<std::uint32_t>(HexDigit(text[at]));
    }
    if (digits == 0 || digits > 8 || SkipSpaces(text, length, at) != length) {
        return ValueFail(parse, "is not a dword of up to 8 hex digits");
    }
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    StoreValue(ValueOf(parse, parse->pendingKey, parse->pendingName), bytes, sizeof(bytes));
    return true;
}

// A value line in the passwords key: "NAME"=DATA or @=DATA.
bool ParseValueLine(RegParse* parse, const std::uint16_t* text, std::size_t length, std::size_t at) {
    // The name, its escapes undone; only Master and Access are read on.
    std::uint16_t name[kNameLimit];
    std::size_t nameLength = 0;
    bool longName = false;
    std::size_t i = at;
    if (text[i] == '@') {
        longName = true;  // the key's default value
        ++i;
    } else {
        for (++i;; ++i) {
            if (i == length) return LineFail(parse, "a value name without its closing quote");
            std::uint16_t c = text[i];
            if (c == '"') break;
            if (c == '\\' && i + 1 < length) c = text[++i];
            if (nameLength == kNameLimit) {
                longName = true;
            } else {
                name[nameLength++] = c;
            }
        }
        ++i;
    }
    int which = -1;
    for (int v = 0; v < 2 && !longName; ++v) {
        if (SameText(name, nameLength, kValueNames[v])) which = v;
    }
    if (which < 0) {
        parse->continued = parse->lastNonSpace == '\\';
        return true;
    }
    parse->pendingKey = parse->section;
    parse->pendingName = which;
    parse->pending.length = 0;
    i = SkipSpaces(text, length, i);
    if (i == length || text[i] != '=') return ValueFail(parse, "has no '=' after its name");
    i = SkipSpaces(text, length, i + 1);
    const std::uint16_t* data = text + i;
    const std::size_t rest = length - i;
    if (rest >= 1 && data[0] == '-' && SkipSpaces(text, length, i + 1) == length) {
        RegValue* value = ValueOf(parse, parse->section, which);
        value->present = false;
        value->length = 0;
        return true;
    }
    if (rest >= 1 && data[0] == '"') return ParseString(parse, text, length, i + 1);
    if (StartsWith(data, rest, "dword:")) return ParseDword(parse, text, length, i + 6);
    unsigned type = 3;  // hex: is REG_BINARY
    std::size_t hexAt = 0;
    if (StartsWith(data, rest, "hex:")) {
        hexAt = 4;
    } else if (StartsWith(data, rest, "hex(")) {
        std::size_t j = 4;
        type = 0;
        for (; j < rest && j < 12 && HexDigit(data[j]) >= 0; ++j) type = type * 16 + static_cast<unsigned>(HexDigit(data[j]));
        if (j == 4 || j + 1 >= rest || data[j] != ')' || data[j + 1] != ':') {
            return ValueFail(parse, "has a type that is not hex(N):");
        }
        hexAt = j + 2;
    } else {
        return ValueFail(parse, "is not a string, hex or dword value");
    }
    parse->pendingType = type;
    parse->pendingValue = true;
    parse->hexState = kHexStart;
    return ParseHex(parse, text, length, i + hexAt);
}

// A key line: [PATH] opens a key, [-PATH] deletes it and every key below.
bool ParseKeyLine(RegParse* parse, const std::uint16_t* text, std::size_t length, std::size_t at) {
    parse->section = -1;
    if (parse->lineTooLong) return true;  // far longer than either path
    std::size_t close = length;
    while (close > at && text[close - 1] != ']') --close;
    if (close == at) return LineFail(parse, "a key without its closing ']'");
    --close;
    if (SkipSpaces(text, length, close + 1) != length) return LineFail(parse, "text after a key's closing ']'");
    const std::uint16_t* path = text + at + 1;
    std::size_t pathLength = close - at - 1;
    const bool deletion = pathLength > 0 && path[0] == '-';
    if (deletion) {
        ++path;
        --pathLength;
    }
    for (int k = 0; k < 2; ++k) {
        if (deletion && IsPathOrParent(path, pathLength, kKeyPaths[k])) {
            parse->keys[k].found = false;
            parse->keys[k].master.present = false;
            parse->keys[k].master.length = 0;
            parse->keys[k].access.present = false;
            parse->keys[k].access.length = 0;
        } else if (!deletion && SameText(path, pathLength, kKeyPaths[k])) {
            parse->section = k;
            parse->keys[k].found = true;
        }
    }
    return true;
}

bool ParseHeader(RegParse* parse) {
    std::size_t length = parse->lineLength;
    while (length > 0 && IsSpace(parse->line[length - 1])) --length;
    const bool exact = !parse->lineTooLong;
    // Letter case counts here: these are the only two headers written.
    auto same = [&](const char* header) {
        if (!exact || length != std::strlen(header)) return false;
        for (std::size_t i = 0; i < length; ++i) {
            if (parse->line[i] != static_cast<unsigned char>(header[i])) return false;
        }
        return true;
    };
    if (same(kHeader4)) {
        parse->unicodeHexStrings = false;
    } else if (same(kHeader5)) {
        parse->unicodeHexStrings = true;
    } else {
        return Fail(parse, "not a registry file: its first line is neither REGEDIT4 nor "
                           "'Windows Registry Editor Version 5.00'");
    }
    parse->header = true;
    return true;
}

bool ProcessLine(RegParse* parse) {
    const std::uint16_t* text = parse->line;
    const std::size_t length = parse->lineLength;
    if (!parse->header) return ParseHeader(parse);
    if (parse->continued) {
        parse->continued = false;
        if (parse->pendingValue) {
            if (parse->lineTooLong) return LineFail(parse, "a line of more than 8192 characters");
            return ParseHex(parse, text, length, 0);
        }
        parse->continued = parse->lastNonSpace == '\\';
        return true;
    }
    const std::size_t at = SkipSpaces(text, length, 0);
    if (at == length && !parse->lineTooLong) return true;
    const std::uint16_t first = at < length ? text[at] : 0;
    if (first == ';') return true;
    if (first == '[') return ParseKeyLine(parse, text, length, at);
    if (parse->section < 0) {
        // Another key's line: only where it ends matters.
        parse->continued = parse->lastNonSpace == '\\';
        return true;
    }
    if (parse->lineTooLong) return LineFail(parse, "a line of more than 8192 characters in the passwords key");
    if (first == '"' || first == '@') return ParseValueLine(parse, text, length, at);
    return LineFail(parse, "neither a key, a value nor a comment");
}

bool EndLine(RegParse* parse) {
    ++parse->lineNumber;
    if (!parse->lineTooLong && parse->lineLength > 0 && parse->line[parse->lineLength - 1] == '\r') {
        --parse->lineLength;
    }
    if (parse->lineLength > kRegLineLimit) parse->lineTooLong = true;
    const bool ok = ProcessLine(parse);
    parse->lineLength = 0;
    parse->lineTooLong = false;
    parse->lastNonSpace = 0;
    return ok;
}

bool PutCharacter(RegParse* parse, std::uint32_t c) {
    if (c == '\n') return EndLine(parse);
    if (c == 0) return Fail(parse, "line %zu: a NUL character", parse->lineNumber + 1);
    const std::uint16_t unit = c > 0xFFFF ? kNoAnsiCharacter : static_cast<std::uint16_t>(c);
    if (!IsSpace(unit)) parse->lastNonSpace = unit;
    if (parse->lineLength == kRegLineLimit + 1) {
        parse->lineTooLong = true;
    } else {
        parse->line[parse->lineLength++] = unit;
    }
    return true;
}

bool PutUtf16Unit(RegParse* parse, std::uint32_t unit) {
    if (parse->highSurrogate) {
        parse->highSurrogate = false;
        if (!PutCharacter(parse, kNoAnsiCharacter)) return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return true;  // the pair's second half
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        parse->highSurrogate = true;
        return true;
    }
    return PutCharacter(parse, unit >= 0xDC00 && unit <= 0xDFFF ? kNoAnsiCharacter : unit);
}

bool PutUtf8Byte(RegParse* parse, std::uint8_t byte) {
    if (parse->partialNeed == 0) {
        if (byte < 0x80) return PutCharacter(parse, byte);
        if (byte >= 0xC2 && byte <= 0xDF) {
            parse->partial = byte & 0x1Fu;
            parse->partialNeed = 1;
            parse->partialMin = 0x80;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            parse->partial = byte & 0x0Fu;
            parse->partialNeed = 2;
            parse->partialMin = 0x800;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            parse->partial = byte & 0x07u;
            parse->partialNeed = 3;
            parse->partialMin = 0x10000;
        } else {
            return Fail(parse, "line %zu: not UTF-8", parse->lineNumber + 1);
        }
        return true;
    }
    if ((byte & 0xC0u) != 0x80) return Fail(parse, "line %zu: not UTF-8", parse->lineNumber + 1);
    parse->partial = parse->partial << 6 | (byte & 0x3Fu);
    if (--parse->partialNeed != 0) return true;
    const std::uint32_t c = parse->partial;
    if (c < parse->partialMin || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
        return Fail(parse, "line %zu: not UTF-8", parse->lineNumber + 1);
    }
    return PutCharacter(parse, c);
}

bool PutByte(RegParse* parse, std::uint8_t byte) {
    switch (parse->encoding) {
    case RegEncoding::kAnsi:
        return PutCharacter(parse, byte);
    case RegEncoding::kUtf8:
        return PutUtf8Byte(parse, byte);
    case RegEncoding::kUtf16:
        if (parse->partialNeed == 0) {
            parse->partial = byte;
            parse->partialNeed = 1;
            return true;
        }
        parse->partialNeed = 0;
        return PutUtf16Unit(parse, parse->partial | static_cast<std::uint32_t>(byte) << 8);
    case RegEncoding::kUnknown:
        break;
    }
    return false;
}

// The encoding, from the byte-order mark among the first three bytes; the
// bytes after the mark go on to the lines.
bool ChooseEncoding(RegParse* parse) {
    const std::uint8_t* head = parse->head;
    const std::size_t count = parse->headCount;
    std::size_t mark = 0;
    if (count >= 2 && head[0] == 0xFF && head[1] == 0xFE) {
        parse->encoding = RegEncoding::kUtf16;
        mark = 2;
    } else if (count >= 2 && head[0] == 0xFE && head[1] == 0xFF) {
        return Fail(parse, "a UTF-16 big-endian file: Registry Editor writes UTF-16 little-endian");
    } else if (count == 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
        parse->encoding = RegEncoding::kUtf8;
        mark = 3;
    } else {
        parse->encoding = RegEncoding::kAnsi;
    }
    for (std::size_t i = mark; i < count; ++i) {
        if (!PutByte(parse, head[i])) return false;
    }
    return true;
}

}  // namespace

void RegParseStart(RegParse* parse) {
    RegParseWipe(parse);
    parse->chosen = -1;
    parse->encoding = RegEncoding::kUnknown;
    parse->section = -1;
}

bool RegParseFeed(RegParse* parse, const std::uint8_t* data, std::size_t size) {
    if (Failed(parse)) return false;
    if (size > kRegFileLimit - parse->fileBytes) {
        return Fail(parse, "larger than %zu MiB: an export of the passwords key is a few kilobytes",
                    kRegFileLimit >> 20);
    }
    parse->fileBytes += size;
    for (std::size_t i = 0; i < size; ++i) {
        if (parse->encoding == RegEncoding::kUnknown) {
            parse->head[parse->headCount++] = data[i];
            if (parse->headCount == sizeof(parse->head) && !ChooseEncoding(parse)) return false;
            continue;
        }
        if (!PutByte(parse, data[i])) return false;
    }
    return true;
}

bool RegParseFinish(RegParse* parse) {
    if (Failed(parse)) return false;
    if (parse->encoding == RegEncoding::kUnknown && !ChooseEncoding(parse)) return false;
    if (parse->encoding == RegEncoding::kUtf8 && parse->partialNeed != 0) {
        return Fail(parse, "line %zu: the file ends inside a UTF-8 character", parse->lineNumber + 1);
    }
    if (parse->encoding == RegEncoding::kUtf16 && parse->partialNeed != 0) {
        return Fail(parse, "line %zu: the file ends inside a UTF-16 character", parse->lineNumber + 1);
    }
    if (parse->highSurrogate) {
        parse->highSurrogate = false;
        if (!PutCharacter(parse, kNoAnsiCharacter)) return false;
    }
    if ((parse->lineLength > 0 || parse->lineTooLong) && !EndLine(parse)) return false;
    if (!parse->header) {
        return Fail(parse, "not a registry file: it is empty");
    }
    if (parse->continued && parse->pendingValue) {
        return Fail(parse, "line %zu: the file ends inside value '%s' (its last line ends in a backslash)",
                    parse->lineNumber, PendingName(parse));
    }
    const auto holdsValues = [parse](int k) {
        return parse->keys[k].found && (parse->keys[k].master.present || parse->keys[k].access.present);
    };
    if (!parse->keys[0].found && !parse->keys[1].found) {
        return Fail(parse, "no key %s (nor the same under Software\\Wow6432Node)", kKeyPaths[0]);
    }
    if (holdsValues(0) && holdsValues(1)) {
        return Fail(parse, "values under both %s and %s: give an export of one of them", kKeyPaths[0], kKeyPaths[1]);
    }
    parse->chosen = holdsValues(1) || !parse->keys[0].found ? 1 : 0;
    if (!holdsValues(parse->chosen)) {
        return Fail(parse, "no Master or Access value under %s", kKeyPaths[parse->chosen]);
    }
    return true;
}

void RegParseWipe(RegParse* parse) { SecureWipe(parse, sizeof(*parse)); }

const char* RegPasswordsKeyPath(int key) { return kKeyPaths[key == 1 ? 1 : 0]; }

}  // namespace vezivod
