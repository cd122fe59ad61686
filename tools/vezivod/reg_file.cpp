/*
 * Reads a regedit export in chunks and records what it does to the values master and access of two
 * key paths. RegParseStart resets the struct, RegParseFeed takes bytes, and RegParseFinish
 * concludes. The first bytes wait in head until ChooseEncoding picks ANSI or UTF-16LE from a
 * byte-order mark. From then on, bytes become characters (surrogate pairs joined), PutCharacter
 * splits lines, Step runs the Phase state machine, and EndLine closes each line. The first line
 * outside regedit's exact forms records a doubt, and the rest of the file is ignored; the values
 * are then reported as unknown, whereas hard errors go into parse->error through Fail.
 */
#include "reg_file.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/secure_wipe.h"
#include "tools/common/code_page.h"

namespace vezivod {
namespace {

// The index here is the index into parse->keys, and RegPasswordsKeyPath hands these strings out.
const char* const kKeyPaths[2] = {
    "HKEY_LOCAL_MACHINE\\Software\\Denholt\\Quorvane\\Passwords",
    "HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Denholt\\Quorvane\\Passwords",
};
// Index 0 is master and 1 is access, matching ValueOf. Both names are six letters, which EndName
// relies on.
const char* const kValueNames[2] = {"master", "access"};
// The root keys as regedit writes them.
const char* const kRoots[] = {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_CLASSES_ROOT", "HKEY_USERS",
                              "HKEY_CURRENT_CONFIG"};
// Both headers must match exactly, apart from blanks around them, which EndHeader trims and
// reports as a doubt.
constexpr char kHeader4[] = "REGEDIT4";
constexpr char kHeader5[] = "Windows Registry Editor Version 5.00";
// The longest type written: "hex(ffffffff)".
constexpr std::size_t kTypeLimit = 13;

// The position within the current line. kPhaseUnsure absorbs every later character and is never
// left.
enum Phase : std::uint8_t {
    kPhaseHeader,
    kPhaseLineStart,
    kPhaseComment,
    kPhaseKeyStart,  // after '['
    kPhaseKey,
    kPhaseKeyEnd,  // after ']'
    kPhaseName,
    kPhaseNameEscape,
    kPhaseEquals,  // after the name
    kPhaseData,    // after '='
    kPhaseType,
    kPhaseString,
    kPhaseStringEscape,
    kPhaseStringEnd,
    kPhaseDword,
    kPhaseDelete,     // after "=-"
    kPhaseHexFirst,   // right after hex: or hex(N):
    kPhaseHexSecond,  // a byte's second digit
    kPhaseHexAfter,   // after a byte
    kPhaseHexComma,   // after a comma
    kPhaseHexBackslash,
    kPhaseContinue,  // the start of a continuation line
    kPhaseUnsure,    // the rest of the file counts for nothing
};

// A non-empty error text is the failed state, and every public entry point checks it first.
bool Failed(const RegParse* parse) { return parse->error[0] != '\0'; }

bool Fail(RegParse* parse, const char* format, ...)
#if defined(__MINGW32__)
    // MinGW-w64's C++ runtime prints with its own printf, which takes %zu.
    __attribute__((format(gnu_printf, 2, 3)))
#elif defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Keeps only the first message and always returns false, so callers can return its result. If
// formatting yields an empty text, "unreadable" is stored so the failed state still holds.
bool Fail(RegParse* parse, const char* format, ...) {
    if (Failed(parse)) return false;
    va_list args;
    va_start(args, format);
    std::vsnprintf(parse->error, sizeof(parse->error), format, args);
    va_end(args);
    if (parse->error[0] == '\0') std::snprintf(parse->error, sizeof(parse->error), "unreadable");
    return false;
}

int HexDigit(std::uint32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

// Folds ASCII letters only, and that is all the names and paths compared here may contain.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether text is the first count letters of word, letter case aside (as
// the registry compares names).
bool SameLetters(const char* text, std::size_t length, const char* word, std::size_t count) {
    // Callers pass either 6 for a value name or the text's own length for a key prefix.
    if (length != count) return false;
    for (std::size_t i = 0; i < length; ++i) {
        if (Lower(text[i]) != Lower(word[i])) return false;
    }
    return true;
}

// The first line outside the exact forms decides: nothing after it counts.
void Unsure(RegParse* parse, RegDoubt doubt, std::size_t line = 0) {
    // Only the first doubt is kept. A line of 0 means the current line, and switching to
    // kPhaseUnsure makes Step ignore everything after it.
    if (parse->doubt != RegDoubt::kNone) return;
    parse->doubt = doubt;
    parse->doubtLine = line != 0 ? line : parse->lineNumber;
    parse->phase = kPhaseUnsure;
}

// A non-ASCII character is kept as 0x7f, so the text can never match a header, type or root name.
// Overflow sets textLong instead of writing.
void KeepText(RegParse* parse, std::uint32_t c) {
    if (parse->textLength < sizeof(parse->text)) {
        parse->text[parse->textLength++] = c < 0x80 ? static_cast<char>(c) : '\x7f';
    } else {
        parse->textLong = true;
    }
}

// --- Values -----------------------------------------------------------------

RegValue* ValueOf(RegParse* parse, int key, int name) {
    // Any name other than 0 selects access.
    return name == 0 ? &parse->keys[key].master : &parse->keys[key].access;
}

void BeginValue(RegParse* parse) {
    parse->valueLine = parse->lineNumber;
    parse->valueType = 0;
    parse->length = 0;
    parse->digits = 0;
    parse->number = 0;
    // Bytes are kept only on a line that names master or access inside an opened Passwords key.
    // Elsewhere the data is still checked and counted, but it is dropped.
    parse->store = parse->section >= 0 && parse->name >= 0;
}

void AppendByte(RegParse* parse, std::uint8_t byte) {
    // length counts every byte, even past kRegValueLimit, so the true size is known while only the
    // first kRegValueLimit bytes are kept.
    if (parse->store && parse->length < kRegValueLimit) parse->data[parse->length] = byte;
    ++parse->length;
}

// The value line is complete: it sets or deletes Master or Access of the
// key it is in, or nothing.
void Settle(RegParse* parse, bool deletion) {
    // A later line for the same value overwrites an earlier one, so the last line in the file
    // wins.
    if (!parse->store) return;
    RegValue* value = ValueOf(parse, parse->section, parse->name);
    value->line = parse->valueLine;
    value->state = deletion ? RegValueState::kDeleted : RegValueState::kSet;
    value->length = deletion ? 0 : parse->length;
    const std::size_t kept = parse->length < kRegValueLimit ? parse->length : kRegValueLimit;
    if (!deletion) std::memcpy(value->bytes, parse->data, kept);
}

// A character of string data, in the bytes the DLL reads it as: an ANSI
// file's byte goes through the code page to UTF-16 and back, a UTF-16
// file's character into the code page, each exactly or not at all. Control
// characters are taken: regedit writes a value's text as it is.
void StringCharacter(RegParse* parse, std::uint32_t c) {
    // In an ANSI file, c is a byte that must map to a UTF-16 unit and is kept unchanged. In a
    // UTF-16 file, c is a code point that must map to exactly one code-page byte.
    std::uint8_t byte = static_cast<std::uint8_t>(c);
    std::uint32_t unit = 0;
    const bool exact = parse->encoding == RegEncoding::kAnsi ? CodePageCharacterOf(parse->codePage, byte, &unit)
                                                              : CodePageByteFor(parse->codePage, c, &byte);
    if (!exact) {
        Unsure(parse, RegDoubt::kCharacter);
        return;
    }
    AppendByte(parse, byte);
}

// hex(1), hex(2) and hex(7) data are text: regedit stores UTF-16 (a
// version 5 file's bytes as they are, a REGEDIT4 file's through the code
// page) and adds a terminator where the data lack one; the DLL reads it in
// its code page.
void FinishTextData(RegParse* parse) {
    // Empty data stays empty and gets no terminator.
    if (parse->length == 0) return;
    const std::size_t kept = parse->length < kRegValueLimit ? parse->length : kRegValueLimit;
    // In REGEDIT4, every byte must be a code-page character. A zero is appended when the last kept
    // byte is not zero or the data was cut at the limit; only hex(1) missing its zero is a doubt.
    if (!parse->version5) {
        for (std::size_t i = 0; i < kept; ++i) {
            std::uint32_t unit = 0;
            if (!CodePageCharacterOf(parse->codePage, parse->data[i], &unit)) {
                Unsure(parse, RegDoubt::kCharacter, parse->valueLine);
                return;
            }
        }
        if (parse->data[kept - 1] != 0 || parse->length > kept) {
            if (parse->valueType == 1) Unsure(parse, RegDoubt::kTextData, parse->valueLine);
            AppendByte(parse, 0);
        }
        return;
    }
    // An odd byte count cannot be UTF-16 and is a doubt.
    if (parse->length % 2 != 0) {
        Unsure(parse, RegDoubt::kTextData, parse->valueLine);
        return;
    }
    const std::size_t units = parse->length / 2;
    std::size_t out = 0;
    // Converts the UTF-16LE pairs to code-page bytes in place, which is possible because out never
    // passes i. For example, 41,00,00,00 becomes 'A' followed by 0. A surrogate, or a unit the
    // code page lacks, is a doubt.
    for (std::size_t i = 0; i + 1 < kept; i += 2) {
        const std::uint32_t unit = parse->data[i] | static_cast<std::uint32_t>(parse->data[i + 1]) << 8;
        std::uint8_t byte = 0;
        if ((unit >= 0xD800 && unit <= 0xDFFF) || !CodePageByteFor(parse->codePage, unit, &byte)) {
            Unsure(parse, RegDoubt::kCharacter, parse->valueLine);
            return;
        }
        parse->data[out++] = byte;
    }
    // The text counts as terminated only if nothing was cut at the limit and the last converted
    // byte is zero.
    const bool terminated = parse->length <= kept && parse->data[out - 1] == 0;
    // Each UTF-16 unit became one byte, so the length becomes the unit count.
    parse->length = units;
    if (!terminated) {
        if (parse->valueType == 1) Unsure(parse, RegDoubt::kTextData, parse->valueLine);
        AppendByte(parse, 0);
    }
}

void FinishHex(RegParse* parse) {
    // Only stored text values are converted. hex:, hex(0) and other types keep their bytes as
    // written.
    if (parse->store && (parse->valueType == 1 || parse->valueType == 2 || parse->valueType == 7)) {
        FinishTextData(parse);
        if (parse->doubt != RegDoubt::kNone) return;
    }
    Settle(parse, false);
}

// The name between the quotes is complete: Master, Access or another.
void EndName(RegParse* parse) {
    // Resets the name first, so a name too long for nameText counts as another name.
    parse->name = -1;
    if (parse->nameLong) return;
    for (int v = 0; v < 2; ++v) {
        if (SameLetters(parse->nameText, parse->nameLength, kValueNames[v], 6)) parse->name = v;
    }
}

// hex:, hex(N): or dword: is complete.
void EndType(RegParse* parse) {
    const char* text = parse->text;
    const std::size_t length = parse->textLength;
    // BeginValue runs again here and resets valueType, which the hex(N) loop accumulates into.
    BeginValue(parse);
    // Type names match in lower case only. "DWORD" fails the hex(N) test below and becomes a type
    // doubt.
    if (length == 5 && std::memcmp(text, "dword", 5) == 0) {
        parse->valueType = 4;
        parse->phase = kPhaseDword;
        return;
    }
    parse->phase = kPhaseHexFirst;
    if (length == 3 && std::memcmp(text, "hex", 3) == 0) {
        parse->valueType = 3;
        return;
    }
    // hex(N): N as regedit prints it, lower-case hex digits without a
    // leading zero.
    const std::size_t digits = length - 5;
    bool plain = length >= 6 && std::memcmp(text, "hex(", 4) == 0 && text[length - 1] == ')' &&
                 (text[4] != '0' || digits == 1);
    for (std::size_t i = 4; plain && i < length - 1; ++i) {
        const char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) plain = false;
        // Builds the type one digit at a time, so "hex(1a)" gives 0x1a. kTypeLimit keeps it within
        // eight digits.
        parse->valueType = parse->valueType * 16 + static_cast<std::uint32_t>(HexDigit(static_cast<unsigned char>(c)));
    }
    if (!plain) Unsure(parse, RegDoubt::kType);
}

// --- Key lines --------------------------------------------------------------

// The key line is complete: [PATH] opens a key for the values below it,
// [-PATH] deletes a key and every key below it; values after it go nowhere.
void EndKey(RegParse* parse) {
    const char* path = parse->text;
    // An overflowed path gets a length past anything text holds, so it never equals rootEnd and is
    // never taken for a root key on its own.
    const std::size_t length = parse->textLong ? sizeof(parse->text) + 1 : parse->textLength;
    std::size_t rootEnd = 0;
    while (rootEnd < parse->textLength && path[rootEnd] != '\\') ++rootEnd;
    bool root = false;
    for (const char* name : kRoots) {
        if (rootEnd == std::strlen(name) && std::memcmp(path, name, rootEnd) == 0) root = true;
    }
    // A root key itself cannot be deleted: regedit stops, or goes on, there.
    if (!root || (parse->deletion && rootEnd == length)) {
        Unsure(parse, RegDoubt::kKey);
        return;
    }
    // Values under any other key go nowhere until a Passwords key is opened again.
    parse->section = -1;
    for (int k = 0; k < 2; ++k) {
        const std::size_t full = std::strlen(kKeyPaths[k]);
        // The key itself, or a parent: its path up to a backslash.
        const bool prefix = length <= full && SameLetters(path, length, kKeyPaths[k], length);
        const bool same = prefix && length == full;
        // Deleting the key or a parent marks both its values deleted. A later [PATH] line can then
        // set them again.
        if (parse->deletion && prefix && (same || kKeyPaths[k][length] == '\\')) {
            parse->keys[k].named = true;
            for (int v = 0; v < 2; ++v) {
                RegValue* value = ValueOf(parse, k, v);
                value->state = RegValueState::kDeleted;
                value->length = 0;
                value->line = parse->lineNumber;
            }
        } else if (!parse->deletion && same) {
            parse->keys[k].named = true;
            parse->section = k;
        }
    }
}

void KeyCharacter(RegParse* parse, std::uint32_t c) {
    // previous starts at 0, set by LineStart, so checks for the start of the path and of each name
    // work on the first character.
    const std::uint32_t previous = parse->previous;
    parse->previous = c;
    if (c == ']') {
        // No empty path, no name ending in a blank, no trailing backslash.
        if (previous == 0 || previous == ' ' || previous == '\\') {
            Unsure(parse, RegDoubt::kKey);
        } else {
            parse->phase = kPhaseKeyEnd;
        }
        return;
    }
    const bool atStart = previous == 0 || previous == '\\';
    // Printable ASCII, single backslashes, names without a blank at the start.
    if (c < 0x20 || c > 0x7E || c == '[' || (atStart && (c == '\\' || c == ' ')) || (c == '\\' && previous == ' ')) {
        Unsure(parse, RegDoubt::kKey);
        return;
    }
    KeepText(parse, c);
}

// --- Hex data ---------------------------------------------------------------

void HexCharacter(RegParse* parse, std::uint32_t c) {
    // For example, "hex:01,02,\" followed by a line "  03" gives the bytes 01 02 03. A backslash
    // is taken only after a comma, so "hex:\" is a doubt.
    const int digit = HexDigit(c);
    switch (parse->phase) {
    case kPhaseHexFirst:
    case kPhaseHexComma:
        if (digit >= 0) {
            parse->number = static_cast<std::uint32_t>(digit);
            parse->phase = kPhaseHexSecond;
            return;
        }
        if (c == '\\' && parse->phase == kPhaseHexComma) {
            parse->phase = kPhaseHexBackslash;
            return;
        }
        break;
    case kPhaseHexSecond:
        if (digit < 0) break;
        AppendByte(parse, static_cast<std::uint8_t>(parse->number * 16 + static_cast<std::uint32_t>(digit)));
        parse->phase = kPhaseHexAfter;
        return;
    case kPhaseHexAfter:
        if (c != ',') break;
        parse->phase = kPhaseHexComma;
        return;
    case kPhaseContinue:
        // Any number of leading spaces is allowed, but at least one must come before the first
        // digit.
        if (c == ' ') {
            parse->spaces = true;
            return;
        }
        if (digit >= 0 && parse->spaces) {
            parse->number = static_cast<std::uint32_t>(digit);
            parse->phase = kPhaseHexSecond;
            return;
        }
        Unsure(parse, RegDoubt::kContinuation);
        return;
    default:
        break;
    }
    // Every other character in the hex phases, such as a blank after a comma or a third digit,
    // ends in this doubt.
    Unsure(parse, RegDoubt::kHex);
}

// --- Lines ------------------------------------------------------------------

void LineStart(RegParse* parse, std::uint32_t c) {
    // The text is cleared at each line start, so a key path and a type name are collected afresh.
    parse->textLength = 0;
    parse->textLong = false;
    if (c == '[') {
        parse->phase = kPhaseKeyStart;
        parse->deletion = false;
        parse->previous = 0;
    } else if (c == '"') {
        parse->phase = kPhaseName;
        parse->nameLength = 0;
        parse->nameLong = false;
    } else if (c == '@') {
        // The default value '@' never names master or access, but its data are still checked for
        // form.
        parse->name = -1;
        parse->phase = kPhaseEquals;
    } else if (c == ';') {
        parse->phase = kPhaseComment;
    } else {
        // A leading blank or tab is a doubt. An empty line never reaches here, because its line
        // end goes straight to EndLine.
        Unsure(parse, RegDoubt::kLine);
    }
}

void NameCharacter(RegParse* parse, std::uint32_t c) {
    // After a backslash, only '\' or '"' may follow, and that character is stored without the
    // backslash.
    if (c < 0x20 || c > 0x7E || (parse->phase == kPhaseNameEscape && c != '\\' && c != '"')) {
        Unsure(parse, RegDoubt::kName);
        return;
    }
    if (parse->phase == kPhaseName && c == '\\') {
        parse->phase = kPhaseNameEscape;
        return;
    }
    if (parse->phase == kPhaseName && c == '"') {
        EndName(parse);
        parse->phase = kPhaseEquals;
        return;
    }
    parse->phase = kPhaseName;
    if (parse->nameLength < sizeof(parse->nameText)) {
        parse->nameText[parse->nameLength++] = static_cast<char>(c);
    } else {
        parse->nameLong = true;
    }
}

void Step(RegParse* parse, std::uint32_t c) {
    switch (parse->phase) {
    // The first line is collected whole and judged at its end by EndHeader.
    case kPhaseHeader:
        KeepText(parse, c);
        return;
    case kPhaseLineStart:
        LineStart(parse, c);
        return;
    case kPhaseComment:
    case kPhaseUnsure:
        return;
    case kPhaseKeyStart:
        parse->phase = kPhaseKey;
        // A '-' right after '[' marks a deletion and is not part of the path.
        if (c == '-') {
            parse->deletion = true;
            return;
        }
        KeyCharacter(parse, c);
        return;
    case kPhaseKey:
        KeyCharacter(parse, c);
        return;
    case kPhaseKeyEnd:
        Unsure(parse, RegDoubt::kKey);
        return;
    case kPhaseName:
    case kPhaseNameEscape:
        NameCharacter(parse, c);
        return;
    case kPhaseEquals:
        // No blank is allowed around '=': "name" = ... is a doubt.
        if (c == '=') {
            parse->phase = kPhaseData;
        } else {
            Unsure(parse, RegDoubt::kForm);
        }
        return;
    case kPhaseData:
        // BeginValue decides here, from the current section and name, whether the data will be
        // kept.
        BeginValue(parse);
        if (c == '"') {
            parse->phase = kPhaseString;
        } else if (c == '-') {
            parse->phase = kPhaseDelete;
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            parse->phase = kPhaseType;
            KeepText(parse, c);
        } else {
            Unsure(parse, RegDoubt::kForm);
        }
        return;
    case kPhaseType:
        if (c == ':') {
            EndType(parse);
        } else if (c < 0x20 || c > 0x7E || parse->textLength == kTypeLimit) {
            Unsure(parse, RegDoubt::kType);
        } else {
            KeepText(parse, c);
        }
        return;
    case kPhaseString:
        if (c == '\\') {
            parse->phase = kPhaseStringEscape;
        } else if (c == '"') {
            parse->phase = kPhaseStringEnd;
        } else {
            StringCharacter(parse, c);
        }
        return;
    case kPhaseStringEscape:
        if (c != '\\' && c != '"') {
            Unsure(parse, RegDoubt::kString);
            return;
        }
        parse->phase = kPhaseString;
        StringCharacter(parse, c);
        return;
    case kPhaseStringEnd:
        Unsure(parse, RegDoubt::kString);
        return;
    case kPhaseDword: {
        const int digit = HexDigit(c);
        // A ninth digit is a doubt at once. Fewer than eight is caught at the line end.
        if (digit < 0 || parse->digits == 8) {
            Unsure(parse, RegDoubt::kDword);
            return;
        }
        parse->number = parse->number * 16 + static_cast<std::uint32_t>(digit);
        ++parse->digits;
        return;
    }
    case kPhaseDelete:
        Unsure(parse, RegDoubt::kDeletion);
        return;
    case kPhaseHexBackslash:
        Unsure(parse, RegDoubt::kContinuation);
        return;
    default:
        HexCharacter(parse, c);
        return;
    }
}

bool EndHeader(RegParse* parse) {
    const char* text = parse->text;
    std::size_t start = 0;
    // An overflowed header is judged as empty, so it matches neither form and fails.
    std::size_t end = parse->textLong ? 0 : parse->textLength;
    while (start < end && (text[start] == ' ' || text[start] == '\t')) ++start;
    while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    const std::size_t length = end - start;
    const bool is4 = length == std::strlen(kHeader4) && std::memcmp(text + start, kHeader4, length) == 0;
    const bool is5 = length == std::strlen(kHeader5) && std::memcmp(text + start, kHeader5, length) == 0;
    if (!is4 && !is5) {
        return Fail(parse,
                    "not a registry file: its first line is neither REGEDIT4 nor "
                    "'Windows Registry Editor Version 5.00'");
    }
    parse->version5 = is5;
    // Blanks trimmed from either end make a doubt, but the header is still accepted.
    if (length != parse->textLength) {
        Unsure(parse, RegDoubt::kHeader);
    } else if (is5 != (parse->encoding == RegEncoding::kUtf16)) {
        // Windows' regedit goes by the header, Wine's by the encoding.
        Unsure(parse, RegDoubt::kEncoding);
    }
    return true;
}

bool EndLine(RegParse* parse) {
    switch (parse->phase) {
    case kPhaseHeader:
        // A wrong header is a hard error, not a doubt: the file is not taken for a registry file.
        if (!EndHeader(parse)) return false;
        break;
    case kPhaseLineStart:
    case kPhaseComment:
    case kPhaseUnsure:
        break;
    case kPhaseKeyEnd:
        EndKey(parse);
        break;
    case kPhaseStringEnd:
        // An empty string "" therefore stores one zero byte.
        AppendByte(parse, 0);  // RegQueryValueExA hands a string over with its terminator
        Settle(parse, false);
        break;
    case kPhaseDword:
        if (parse->digits != 8) {
            Unsure(parse, RegDoubt::kDword);
            break;
        }
        // Stored little-endian: dword:00000102 gives 02 01 00 00.
        for (int i = 0; i < 4; ++i) AppendByte(parse, static_cast<std::uint8_t>(parse->number >> (8 * i)));
        Settle(parse, false);
        break;
    case kPhaseDelete:
        Settle(parse, true);
        break;
    case kPhaseHexFirst:  // hex: with no data
    case kPhaseHexAfter:
        FinishHex(parse);
        break;
    case kPhaseHexBackslash:
        // Returns before the reset to kPhaseLineStart, so the hex data continue on the next line.
        // The line still counts.
        parse->phase = kPhaseContinue;
        parse->spaces = false;
        ++parse->lineNumber;
        return true;
    case kPhaseContinue:
        Unsure(parse, RegDoubt::kContinuation);
        break;
    case kPhaseKeyStart:
    case kPhaseKey:
        Unsure(parse, RegDoubt::kKey);
        break;
    case kPhaseName:
    case kPhaseNameEscape:
        Unsure(parse, RegDoubt::kName);
        break;
    case kPhaseEquals:
    case kPhaseData:
        Unsure(parse, RegDoubt::kForm);
        break;
    case kPhaseType:
        Unsure(parse, RegDoubt::kType);
        break;
    case kPhaseString:
    case kPhaseStringEscape:
        Unsure(parse, RegDoubt::kString);
        break;
    default:  // a byte cut in half, or a comma at the end
        Unsure(parse, RegDoubt::kHex);
        break;
    }
    // A doubt keeps its phase, so nothing after it is read.
    if (parse->phase != kPhaseUnsure) parse->phase = kPhaseLineStart;
    ++parse->lineNumber;
    return true;
}

bool PutCharacter(RegParse* parse, std::uint32_t c) {
    // CR followed by LF is one line end. A CR followed by anything else is a doubt at the CR's
    // line, since lineNumber has already moved on; the character is then still processed.
    if (parse->afterCr) {
        parse->afterCr = false;
        if (c == '\n') return true;
        Unsure(parse, RegDoubt::kLineEnd, parse->lineNumber - 1);
    }
    if (c == '\n' || c == '\r') {
        // Each CR and each LF ends a line. lineBegun stays false until a character other than
        // these arrives.
        parse->afterCr = c == '\r';
        parse->lineBegun = false;
        return EndLine(parse);
    }
    if (c == 0) {
        // "R\0E\0..." or "\0R\0E...": text saved as UTF-16 without the mark
        // that tells Registry Editor, and this reader, so.
        const bool evenNul = parse->head[0] != 0 && parse->head[1] == 0;
        const bool oddNul = parse->head[0] == 0 && parse->head[1] != 0;
        if (parse->encoding != RegEncoding::kUtf16 && parse->lineNumber == 1 && (evenNul || oddNul)) {
            return Fail(parse,
                        "line 1: a NUL character: the file looks like UTF-16%s without a byte-order mark; save it "
                        "with one (\"Unicode\" in Notepad, UTF-16 LE with BOM elsewhere) or as ANSI text",
                        evenNul ? " LE" : " BE");
        }
        // Any other NUL is a hard error.
        return Fail(parse, "line %zu: a NUL character", parse->lineNumber);
    }
    parse->lineBegun = true;
    Step(parse, c);
    return true;
}

bool PutUtf16Unit(RegParse* parse, std::uint32_t unit) {
    // A high surrogate followed by a low one becomes one code point: D83D then DE00 gives 0x1F600.
    // An unpaired high surrogate is passed on alone before the current unit.
    if (parse->highSurrogate != 0) {
        const std::uint32_t high = parse->highSurrogate;
        parse->highSurrogate = 0;
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return PutCharacter(parse, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
        }
        if (!PutCharacter(parse, high)) return false;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        parse->highSurrogate = unit;
        return true;
    }
    return PutCharacter(parse, unit);  // a lone low surrogate stays what it is
}

bool PutByte(RegParse* parse, std::uint8_t byte) {
    if (parse->encoding == RegEncoding::kAnsi) return PutCharacter(parse, byte);
    if (!parse->halfUnit) {
        // UTF-16LE: the first byte of a pair is the low one.
        parse->lowByte = byte;
        parse->halfUnit = true;
        return true;
    }
    parse->halfUnit = false;
    return PutUtf16Unit(parse, parse->lowByte | static_cast<std::uint32_t>(byte) << 8);
}

// The encoding, from the byte-order mark (Registry Editor looks at the first
// two bytes); the bytes after the mark go on to the lines.
bool ChooseEncoding(RegParse* parse) {
    const std::uint8_t* head = parse->head;
    const std::size_t count = parse->headCount;
    std::size_t mark = 0;
    parse->encoding = RegEncoding::kAnsi;
    // FF FE marks UTF-16LE, and the two bytes are skipped. FE FF is refused. Anything else counts
    // as ANSI.
    if (count >= 2 && head[0] == 0xFF && head[1] == 0xFE) {
        parse->encoding = RegEncoding::kUtf16;
        mark = 2;
    } else if (count >= 2 && head[0] == 0xFE && head[1] == 0xFF) {
        return Fail(parse, "a UTF-16 big-endian file: Registry Editor reads UTF-16 little-endian only");
    } else if (count == 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
        // Wine's regedit and older Windows ones import nothing of UTF-8.
        Unsure(parse, RegDoubt::kEncoding);
        return true;
    }
    // The head bytes after the mark go through PutByte like all later bytes.
    for (std::size_t i = mark; i < count; ++i) {
        if (!PutByte(parse, head[i])) return false;
    }
    return true;
}

// kCharacter gets its text, with the code page, in DescribeRegDoubt. kNone gives an empty text.
const char* DoubtText(RegDoubt doubt) {
    switch (doubt) {
    case RegDoubt::kEncoding:
        return "the file's encoding is not its header's (REGEDIT4: ANSI text; version 5.00: UTF-16LE with a "
               "byte-order mark)";
    case RegDoubt::kHeader:
        return "the header has blanks around it";
    case RegDoubt::kLineEnd:
        return "the line ends in a CR without an LF";
    case RegDoubt::kLine:
        return "not a line regedit writes (a key, a value, a ';' comment or an empty line, at its start)";
    case RegDoubt::kKey:
        return "a key line not in regedit's plain spelling ([ROOT\\Key] with the root key in full, printable "
               "ASCII, single backslashes, no blank at either end of a name, nothing after ']')";
    case RegDoubt::kName:
        return "a value name with an escape other than \\\\ and \\\", or a character outside printable ASCII";
    case RegDoubt::kForm:
        return "the name is not followed right away by =\"text\", =hex:, =hex(N):, =dword: or =-";
    case RegDoubt::kType:
        return "a data type other than hex:, dword: and hex(N): with N as regedit writes it (lower-case hex "
               "digits, no sign, blank or leading zero)";
    case RegDoubt::kString:
        return "a string with an escape other than \\\\ and \\\", no closing quote, or text after it";
    case RegDoubt::kHex:
        return "hex data not written as two hex digits a byte, with commas between";
    case RegDoubt::kContinuation:
        return "hex data continued otherwise than regedit does (',\\' at the end of a line, then spaces and "
               "the next byte)";
    case RegDoubt::kDword:
        return "a dword not written as exactly eight hex digits";
    case RegDoubt::kDeletion:
        return "text after '=-'";
    case RegDoubt::kTextData:
        return "hex(1), hex(2) or hex(7) text of an odd number of bytes, or hex(1) text without its final zero";
    case RegDoubt::kCharacter:
    case RegDoubt::kNone:
        break;
    }
    return "";
}

}  // namespace

void RegParseStart(RegParse* parse) {
    // Starts from a wiped struct and sets the fields that begin non-zero: the line number, the
    // phase, the sections at -1 and all four values untouched.
    RegParseWipe(parse);
    parse->codePage = kNativeDefaultCodePage;
    parse->encoding = RegEncoding::kUnknown;
    parse->doubt = RegDoubt::kNone;
    parse->lineNumber = 1;
    parse->phase = kPhaseHeader;
    parse->section = -1;
    parse->name = -1;
    for (RegPasswordsKey& key : parse->keys) {
        key.master.state = RegValueState::kUntouched;
        key.access.state = RegValueState::kUntouched;
    }
}

bool RegParseFeed(RegParse* parse, const std::uint8_t* data, std::size_t size) {
    if (Failed(parse)) return false;
    // Written as a subtraction so it cannot overflow: fileBytes never passes kRegFileLimit.
    if (size > kRegFileLimit - parse->fileBytes) {
        return Fail(parse, "larger than %zu MiB: an export of the passwords key is a few kilobytes",
                    kRegFileLimit >> 20);
    }
    parse->fileBytes += size;
    for (std::size_t i = 0; i < size; ++i) {
        if (parse->encoding == RegEncoding::kUnknown) {
            // Until the encoding is chosen, bytes only pile up in head. The byte that fills it
            // triggers ChooseEncoding.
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
    // A file shorter than head has its encoding chosen here.
    if (parse->encoding == RegEncoding::kUnknown && !ChooseEncoding(parse)) return false;
    const bool unsure = parse->doubt != RegDoubt::kNone;
    // A lone trailing byte in UTF-16 is a hard error, unless the file is already in doubt.
    if (!unsure && parse->halfUnit) {
        return Fail(parse, "line %zu: the file ends inside a UTF-16 character", parse->lineNumber);
    }
    if (parse->highSurrogate != 0) {
        const std::uint32_t high = parse->highSurrogate;
        parse->highSurrogate = 0;
        if (!PutCharacter(parse, high)) return false;
    }
    if (parse->phase == kPhaseHeader && parse->textLength == 0 && !parse->lineBegun) {
        return Fail(parse, "not a registry file: it is empty");
    }
    if (parse->afterCr) {
        Unsure(parse, RegDoubt::kLineEnd, parse->lineNumber - 1);
    } else if ((parse->lineBegun || parse->phase == kPhaseHeader) && !EndLine(parse)) {
        return false;
    }
    // Also covers a file that ends right after ",\" and its line end.
    if (parse->phase == kPhaseContinue) Unsure(parse, RegDoubt::kContinuation);
    if (parse->doubt != RegDoubt::kNone) {
        // Every value the file may reach is in doubt; the key it names, or
        // the usual one.
        for (int k = 0; k < 2; ++k) {
            // Under doubt, a named key gets all its values made unknown, overriding earlier
            // states. Key 0 is also marked when key 1 is not named, so a file that names neither
            // reports the usual key as unknown.
            if (!parse->keys[k].named && (k == 1 || parse->keys[1].named)) continue;
            parse->keys[k].named = true;
            for (int v = 0; v < 2; ++v) {
                RegValue* value = ValueOf(parse, k, v);
                value->state = RegValueState::kUnknown;
                value->length = 0;
                value->doubt = parse->doubt;
                value->doubtLine = parse->doubtLine;
            }
        }
        // A doubt is not a failure: the caller reads the unknown states instead.
        return true;
    }
    if (!parse->keys[0].named && !parse->keys[1].named) {
        return Fail(parse, "no key %s (nor the same under Software\\Wow6432Node)", kKeyPaths[0]);
    }
    // A deletion of a parent key counts as reaching the values, since it sets their state to
    // deleted.
    if (!RegKeyReached(parse->keys[0]) && !RegKeyReached(parse->keys[1])) {
        return Fail(parse, "no line sets or deletes Master or Access under %s",
                    kKeyPaths[parse->keys[0].named ? 0 : 1]);
    }
    return true;
}

void RegParseWipe(RegParse* parse) { SecureWipe(parse, sizeof(*parse)); }

bool RegKeyReached(const RegPasswordsKey& key) {
    return key.master.state != RegValueState::kUntouched || key.access.state != RegValueState::kUntouched;
}

// Any index other than 1 gives the native path.
const char* RegPasswordsKeyPath(int key) { return kKeyPaths[key == 1 ? 1 : 0]; }

void DescribeRegDoubt(const RegValue& value, unsigned codePage, char* line, std::size_t size) {
    if (value.doubt == RegDoubt::kCharacter) {
        std::snprintf(line, size,
                      "line %zu: a string character that code page %u lacks (Windows would store a look-alike or "
                      "'?' for it)",
                      value.doubtLine, codePage);
        return;
    }
    std::snprintf(line, size, "line %zu: %s", value.doubtLine, DoubtText(value.doubt));
}

}  // namespace vezivod
