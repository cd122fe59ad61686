#include "reg_file.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "common/secure_wipe.h"
#include "tools/common/code_page.h"

namespace vezivod {
namespace {

const char* const kKeyPaths[2] = {
    "HKEY_LOCAL_MACHINE\\Software\\Denholt\\Quorvane\\Passwords",
    "HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Denholt\\Quorvane\\Passwords",
};
// The same paths below the root key, one component after another.
const char* const kKeyParts0[] = {"software", "denholt", "quorvane", "passwords"};
const char* const kKeyParts1[] = {"software", "wow6432node", "denholt", "quorvane", "passwords"};
const char* const kValueNames[2] = {"master", "access"};
constexpr char kHeader4[] = "REGEDIT4";
constexpr char kHeader5[] = "Windows Registry Editor Version 5.00";

// The section mask: where value lines go. kOther stands for any key that is
// not a passwords key, and for none.
constexpr std::uint8_t kOther = 1;
constexpr std::uint8_t KeyBit(int key) { return static_cast<std::uint8_t>(2u << key); }

constexpr std::size_t kNameLimit = 16;  // longer value names are neither Master nor Access
constexpr std::size_t kTypeLimit = 24;  // "hex(ffffffff):" and some room
constexpr std::size_t kHeaderLimit = 48;

enum Phase : std::uint8_t {
    kPhaseHeader,
    kPhaseLineStart,
    kPhaseSkip,       // the rest of the line counts for nothing
    kPhaseKey,        // after '['
    kPhaseName,       // after '"' at the start of a value line
    kPhaseDataStart,  // after the name: '=' must come
    kPhaseAfterEquals,
    kPhaseDelete,  // after "=-"
    kPhaseType,    // hex:, hex(N):, dword:
    kPhaseString,
    kPhaseStringTail,  // after the closing quote
    kPhaseDword,
    kPhaseHex,
    kPhaseHexContinue,  // a line after a hex line that ended in a backslash
};

// Steps within kPhaseHex.
enum HexStep : std::uint8_t { kHexBefore, kHexByte, kHexAfterSpace, kHexBackslash, kHexComment, kHexBackslashComment };
// Steps within kPhaseDword.
enum DwordStep : std::uint8_t { kDwordLead, kDwordDigits, kDwordTrail, kDwordDone };
constexpr std::uint8_t kEscape = 1;           // kPhaseName, kPhaseString: after a backslash
constexpr std::uint8_t kTailDone = 1;         // kPhaseStringTail, kPhaseDelete: a ';' comment follows
constexpr std::uint8_t kContinueComment = 1;  // kPhaseHexContinue: a ';' comment line
// What follows the last ']' of a key line.
enum Tail : std::uint8_t { kTailEmpty, kTailComment, kTailJunk };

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

void Line(char* line, std::size_t size, const char* format, ...)
#if defined(__MINGW32__)
    __attribute__((format(gnu_printf, 3, 4)))
#elif defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

void Line(char* line, std::size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, size, format, args);
    va_end(args);
}

bool IsBlank(std::uint32_t c) { return c == ' ' || c == '\t'; }

// Characters that C's wide-character functions take as white space (and
// Wine's regedit, where it calls them, skips), besides space and tab.
bool IsOtherSpace(std::uint32_t c) {
    return (c >= 0x0B && c <= 0x0C) || (c >= 0x1C && c <= 0x1F) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

int HexDigit(std::uint32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

std::uint32_t Lower(std::uint32_t c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// The letters whose case mapping reaches ASCII in some of Windows' and
// Wine's comparisons, and not in others: dotless i, dotted capital I, long
// s, the Kelvin sign.
std::uint32_t Folded(std::uint32_t c) {
    switch (c) {
    case 0x0131:
    case 0x0130:
        return 'i';
    case 0x017F:
        return 's';
    case 0x212A:
        return 'k';
    default:
        return Lower(c);
    }
}

bool IsFoldedLetter(std::uint32_t c) { return Folded(c) != Lower(c); }

// Whether text (length characters) is word (lower case), letter case aside;
// lenient also folds the letters above.
bool SameWord(const std::uint32_t* text, std::size_t length, const char* word, bool lenient) {
    if (length != std::strlen(word)) return false;
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint32_t c = lenient ? Folded(text[i]) : Lower(text[i]);
        if (c != static_cast<unsigned char>(word[i])) return false;
    }
    return true;
}

// --- Key paths --------------------------------------------------------------

struct PathReading {
    std::uint8_t opens = 0;   // keys the path is, read as Wine reads it
    std::uint8_t covers = 0;  // keys a deletion of the path removes (the path or a parent)
    std::uint8_t lenientOpens = 0;
    std::uint8_t lenientCovers = 0;
    bool abort = false;  // a deletion Wine's regedit ends the import at
    RegDoubt doubt = RegDoubt::kNone;
};

// Reads one key path (root and subkeys) strictly, as Wine's regedit and its
// server do, and leniently: what other Registry Editors may make of it.
void ReadPath(const std::uint32_t* path, std::size_t length, bool deletion, PathReading* reading) {
    std::size_t rootEnd = 0;
    while (rootEnd < length && path[rootEnd] != '\\') ++rootEnd;
    bool strictRoot = SameWord(path, rootEnd, "hkey_local_machine", false);
    const bool lenientRoot =
        SameWord(path, rootEnd, "hkey_local_machine", true) || SameWord(path, rootEnd, "hklm", true);
    bool knownRoot = strictRoot;
    for (const char* other :
         {"hkey_users", "hkey_classes_root", "hkey_current_config", "hkey_current_user", "hkey_dyn_data"}) {
        if (SameWord(path, rootEnd, other, false)) knownRoot = true;
    }
    bool folded = false;
    for (std::size_t i = 0; i < length; ++i) folded = folded || IsFoldedLetter(path[i]);
    if (!strictRoot && lenientRoot) reading->doubt = folded ? RegDoubt::kKeyFolded : RegDoubt::kKeyAbbreviation;

    // The subkeys: runs of backslashes are one separator to Wine's server;
    // one right after the root key makes its open fail.
    std::size_t at = rootEnd < length ? rootEnd + 1 : length;
    const bool rootBackslash = at < length && path[at] == '\\';
    bool doubled = false;
    std::size_t partsSeen = 0;
    bool strictParts[2] = {true, true};
    bool lenientParts[2] = {true, true};
    std::size_t count[2] = {0, 0};
    const char* const* targets[2] = {kKeyParts0, kKeyParts1};
    const std::size_t targetCounts[2] = {4, 5};
    while (at < length) {
        std::size_t end = at;
        while (end < length && path[end] != '\\') ++end;
        if (end == at) {
            // An empty part: a doubled backslash, unless only backslashes follow.
            std::size_t next = at;
            while (next < length && path[next] == '\\') ++next;
            if (next < length && partsSeen > 0) doubled = true;
            at = next;
            continue;
        }
        for (int k = 0; k < 2; ++k) {
            if (count[k] < targetCounts[k]) {
                strictParts[k] = strictParts[k] && SameWord(path + at, end - at, targets[k][count[k]], false);
                lenientParts[k] = lenientParts[k] && SameWord(path + at, end - at, targets[k][count[k]], true);
            } else {
                strictParts[k] = false;
                lenientParts[k] = false;
            }
            ++count[k];
        }
        ++partsSeen;
        at = end + 1;
    }
    if (rootBackslash && reading->doubt == RegDoubt::kNone) reading->doubt = RegDoubt::kKeyRootBackslash;
    if (doubled && reading->doubt == RegDoubt::kNone) reading->doubt = RegDoubt::kKeyDoubled;
    if (folded && reading->doubt == RegDoubt::kNone) reading->doubt = RegDoubt::kKeyFolded;

    if (deletion && (!knownRoot || partsSeen == 0) && length > 0 && Lower(path[0]) == 'h') reading->abort = true;
    if (partsSeen == 0) return;
    for (int k = 0; k < 2; ++k) {
        const bool strictOk = strictRoot && !rootBackslash && strictParts[k];
        const bool lenientOk = lenientRoot && lenientParts[k];
        if (strictOk && count[k] == targetCounts[k]) reading->opens |= KeyBit(k);
        if (lenientOk && count[k] == targetCounts[k]) reading->lenientOpens |= KeyBit(k);
        if (strictOk && count[k] <= targetCounts[k]) reading->covers |= KeyBit(k);
        if (lenientOk && count[k] <= targetCounts[k]) reading->lenientCovers |= KeyBit(k);
    }
    if (deletion && Lower(path[0]) != 'h') reading->covers = 0;
}

// --- Values -----------------------------------------------------------------

RegValue* ValueOf(RegParse* parse, int key, int name) {
    return name == 0 ? &parse->keys[key].master : &parse->keys[key].access;
}

void SetDoubt(RegValue* value, std::size_t line, RegDoubt doubt, std::size_t doubtLine) {
    value->state = RegValueState::kUnknown;
    value->length = 0;
    value->line = line;
    value->doubt = doubt;
    value->doubtLine = doubtLine;
}

// A doubt about what the value being read does, from its own text.
void ValueDoubt(RegParse* parse, RegDoubt doubt, std::size_t line = 0) {
    if (parse->valueDoubt != RegDoubt::kNone) return;
    parse->valueDoubt = doubt;
    parse->valueDoubtLine = line != 0 ? line : parse->lineNumber;
}

// The doubts every change on the current line carries: the whole file's,
// and the line's own.
RegDoubt AmbientDoubt(const RegParse* parse, std::size_t* line) {
    if (parse->fileDoubt != RegDoubt::kNone) {
        *line = parse->fileDoubtLine;
        return parse->fileDoubt;
    }
    *line = parse->lineDoubtLine;
    return parse->lineDoubt;
}

enum class Action : std::uint8_t { kSet, kDelete, kSkip };

// The value being read is complete: it is set, deleted or skipped in the
// keys of its section, for the names it may have.
void Settle(RegParse* parse, Action action, RegSkip skip) {
    if (parse->names == 0) return;
    for (int k = 0; k < 2; ++k) {
        if ((parse->valueSection & KeyBit(k)) == 0) continue;
        parse->keys[k].named = true;
        RegDoubt doubt = parse->valueDoubt;
        std::size_t doubtLine = parse->valueDoubtLine;
        if (doubt == RegDoubt::kNone && parse->valueSection != KeyBit(k)) {
            doubt = parse->sectionDoubt;
            doubtLine = parse->sectionDoubtLine;
        }
        for (int v = 0; v < 2; ++v) {
            if ((parse->names & (1u << v)) == 0) continue;
            RegValue* value = ValueOf(parse, k, v);
            if (action == Action::kSkip) {
                // A line no reading takes changes nothing; a certain one is worth a note.
                if (doubt == RegDoubt::kNone && parse->namesCertain) {
                    value->skip = skip;
                    value->skipLine = parse->valueLine;
                }
                continue;
            }
            if (doubt != RegDoubt::kNone) {
                SetDoubt(value, parse->valueLine, doubt, doubtLine);
                continue;
            }
            value->line = parse->valueLine;
            value->doubt = RegDoubt::kNone;
            if (action == Action::kDelete) {
                value->state = RegValueState::kDeleted;
                value->length = 0;
            } else {
                value->state = RegValueState::kSet;
                value->length = parse->length;
                const std::size_t kept = parse->length < kRegValueLimit ? parse->length : kRegValueLimit;
                std::memcpy(value->bytes, parse->data, kept);
            }
        }
    }
    parse->names = 0;
}

void AppendByte(RegParse* parse, std::uint8_t byte) {
    if (parse->store && parse->length < kRegValueLimit) parse->data[parse->length] = byte;
    ++parse->length;
}

// A character of string data, in the bytes the DLL reads it as.
void AppendCharacter(RegParse* parse, std::uint32_t c) {
    if (parse->encoding == RegEncoding::kAnsi) {
        AppendByte(parse, static_cast<std::uint8_t>(c));
        return;
    }
    std::uint8_t byte = 0;
    if (!CodePageByteFor(parse->codePage, c, &byte)) {
        ValueDoubt(parse, RegDoubt::kMissingCharacter);
        byte = '?';
    }
    AppendByte(parse, byte);
}

// hex(1), hex(2) and hex(7) data are text: regedit adds a terminator where
// the data lack one and stores UTF-16, which the DLL reads in its code page.
void FinishTextData(RegParse* parse) {
    const bool unicode = parse->encoding != RegEncoding::kAnsi;
    if (unicode != parse->version5) {
        // Wine's regedit goes by the file's encoding, Windows' by its header.
        ValueDoubt(parse, RegDoubt::kStringEncoding, parse->valueLine);
        return;
    }
    if (parse->length == 0) {
        if (parse->hexAny) ValueDoubt(parse, RegDoubt::kStringShape, parse->valueLine);
        return;
    }
    const std::size_t kept = parse->length < kRegValueLimit ? parse->length : kRegValueLimit;
    if (!unicode) {
        if (parse->data[kept - 1] != 0 || parse->length > kept) {
            if (parse->valueType == 1) ValueDoubt(parse, RegDoubt::kStringTerminator, parse->valueLine);
            AppendByte(parse, 0);
        }
        return;
    }
    if (parse->length % 2 != 0) {
        ValueDoubt(parse, RegDoubt::kStringShape, parse->valueLine);
        return;
    }
    const std::size_t units = parse->length / 2;
    std::size_t out = 0;
    for (std::size_t i = 0; i + 1 < kept; i += 2) {
        const std::uint32_t unit = parse->data[i] | static_cast<std::uint32_t>(parse->data[i + 1]) << 8;
        std::uint8_t byte = 0;
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            ValueDoubt(parse, RegDoubt::kMissingCharacter, parse->valueLine);
        } else if (!CodePageByteFor(parse->codePage, unit, &byte)) {
            ValueDoubt(parse, RegDoubt::kMissingCharacter, parse->valueLine);
            byte = '?';
        }
        parse->data[out++] = byte;
    }
    const bool terminated = parse->length <= kept && parse->data[out - 1] == 0;
    parse->length = units;
    if (!terminated) {
        if (parse->valueType == 1) ValueDoubt(parse, RegDoubt::kStringTerminator, parse->valueLine);
        AppendByte(parse, 0);
    }
}

// The end of a hex value's data.
void FinishHex(RegParse* parse) {
    if (parse->names != 0 && (parse->valueType == 1 || parse->valueType == 2 || parse->valueType == 7)) {
        FinishTextData(parse);
    }
    Settle(parse, Action::kSet, RegSkip::kNone);
}

// The value line cannot be taken: the rest of the line is skipped.
void Skip(RegParse* parse, RegSkip skip) {
    Settle(parse, Action::kSkip, skip);
    parse->phase = kPhaseSkip;
}

// A value line begins: its names and what it may be read under.
void BeginValue(RegParse* parse, std::uint8_t names, bool certain, RegDoubt nameDoubt) {
    parse->names = 0;
    std::size_t line = 0;
    const RegDoubt ambient = AmbientDoubt(parse, &line);
    parse->valueDoubt = RegDoubt::kNone;
    parse->valueDoubtLine = 0;
    if (ambient != RegDoubt::kNone) {
        parse->valueDoubt = ambient;
        parse->valueDoubtLine = line;
    } else if (nameDoubt != RegDoubt::kNone) {
        ValueDoubt(parse, nameDoubt);
    }
    if ((parse->section & (KeyBit(0) | KeyBit(1))) != 0) parse->names = names;
    parse->namesCertain = certain;
    parse->valueSection = parse->section;
    parse->valueLine = parse->lineNumber;
    parse->valueType = 0;
    parse->length = 0;
    parse->hexAny = false;
    parse->store = parse->names != 0;
}

// The name of a value line is complete: which of Master and Access it may be.
void EndName(RegParse* parse) {
    std::uint8_t strict = 0;
    std::uint8_t lenient = 0;
    if (!parse->textLong) {
        for (int v = 0; v < 2; ++v) {
            if (SameWord(parse->text, parse->textLength, kValueNames[v], false))
                strict |= static_cast<std::uint8_t>(1u << v);
            if (SameWord(parse->text, parse->textLength, kValueNames[v], true))
                lenient |= static_cast<std::uint8_t>(1u << v);
            if (parse->altLength <= kNameLimit && SameWord(parse->alt, parse->altLength, kValueNames[v], true)) {
                lenient |= static_cast<std::uint8_t>(1u << v);
            }
        }
    }
    RegDoubt doubt = RegDoubt::kNone;
    if (lenient != strict || (parse->escapeSeen && lenient != 0)) {
        doubt = parse->escapeSeen ? RegDoubt::kNameEscape : RegDoubt::kNameFolded;
    }
    BeginValue(parse, static_cast<std::uint8_t>(strict | lenient), doubt == RegDoubt::kNone, doubt);
    parse->phase = kPhaseDataStart;
}

// --- Key lines --------------------------------------------------------------

// Deletes the keys of mask, for certain, or into doubt when Registry
// Editors may read the line otherwise.
void DeleteKeys(RegParse* parse, std::uint8_t mask, RegDoubt doubt, std::size_t doubtLine) {
    for (int k = 0; k < 2; ++k) {
        if ((mask & KeyBit(k)) == 0) continue;
        parse->keys[k].named = true;
        for (int v = 0; v < 2; ++v) {
            RegValue* value = ValueOf(parse, k, v);
            if (doubt != RegDoubt::kNone) {
                SetDoubt(value, parse->lineNumber, doubt, doubtLine);
                continue;
            }
            value->state = RegValueState::kDeleted;
            value->length = 0;
            value->line = parse->lineNumber;
            value->doubt = RegDoubt::kNone;
        }
    }
}

// A key line is complete: [PATH] opens a key for the values below it,
// [-PATH] deletes a key and every key below it.
void EndKeyLine(RegParse* parse) {
    const std::uint32_t* text = parse->text;
    const std::size_t length = parse->textLength;
    const bool deletion = parse->deletion;
    // Where the path starts: after the '-' of a deletion.
    const std::size_t start = deletion ? 1 : 0;
    // Wine takes the path up to the last ']' and skips a line with a blank
    // after '[' or without a ']'.
    const bool wineSkips = parse->leadingSpace || parse->brackets == 0;
    RegDoubt doubt = RegDoubt::kNone;
    if (parse->leadingSpace) doubt = RegDoubt::kKeySpace;
    if (parse->brackets == 0 && doubt == RegDoubt::kNone) doubt = RegDoubt::kKeyNoBracket;
    if (parse->brackets > 1 && doubt == RegDoubt::kNone) doubt = RegDoubt::kKeyBrackets;
    if (parse->tail == kTailJunk && doubt == RegDoubt::kNone) doubt = RegDoubt::kKeyTail;

    PathReading wine;
    PathReading lenient;
    const bool longPath = parse->lastBracketLost || (parse->textLong && parse->brackets == 0);
    if (!longPath) {
        const std::size_t end = parse->brackets > 0 ? parse->lastBracket : length;
        if (end > start) ReadPath(text + start, end - start, deletion, &wine);
        if (parse->brackets > 1 && parse->firstBracket > start) {
            ReadPath(text + start, parse->firstBracket - start, deletion, &lenient);
        }
    }
    if (doubt == RegDoubt::kNone) doubt = wine.doubt;
    if (doubt == RegDoubt::kNone) doubt = lenient.doubt;
    std::size_t doubtLine = parse->lineNumber;
    std::size_t ambientLine = 0;
    const RegDoubt ambient = AmbientDoubt(parse, &ambientLine);
    const std::uint8_t before = parse->section;

    std::uint8_t after = kOther;
    if (wineSkips) {
        after = before;
    } else if (deletion) {
        after = kOther;  // a deletion closes the key values went to
    } else if (wine.opens != 0) {
        after = wine.opens;
    }

    if (deletion) {
        // A blank after '[' or after '-' deletes nothing, in Wine's regedit
        // and in Windows'; a line without its ']' Wine's skips.
        const bool blank = parse->leadingSpace || parse->dashSpace;
        std::uint8_t certain = 0;
        std::uint8_t possible = 0;
        if (!blank && parse->brackets == 0) {
            possible = static_cast<std::uint8_t>(wine.covers | wine.lenientCovers);
        } else if (!blank) {
            certain = wine.covers;
            possible = static_cast<std::uint8_t>(wine.lenientCovers | lenient.covers | lenient.lenientCovers);
        }
        if (parse->dashSpace && doubt == RegDoubt::kNone) doubt = RegDoubt::kKeySpace;
        if (ambient != RegDoubt::kNone) {
            DeleteKeys(parse, static_cast<std::uint8_t>(certain | possible), ambient, ambientLine);
        } else if (doubt != RegDoubt::kNone) {
            DeleteKeys(parse, static_cast<std::uint8_t>(certain | possible), doubt, doubtLine);
        } else {
            DeleteKeys(parse, certain, RegDoubt::kNone, 0);
        }
        if (!wineSkips && !parse->dashSpace && wine.abort && parse->fileDoubt == RegDoubt::kNone) {
            parse->fileDoubt = RegDoubt::kImportStop;
            parse->fileDoubtLine = parse->lineNumber;
        }
    }

    std::uint8_t section = after;
    if (doubt != RegDoubt::kNone) {
        // A Registry Editor that skips the line keeps the key before; one that
        // reads the path otherwise opens another key, or none.
        const bool mayKeep = wineSkips || parse->dashSpace || parse->tail == kTailJunk;
        section = static_cast<std::uint8_t>(after | kOther | (mayKeep ? before : 0));
        if (!deletion) section |= static_cast<std::uint8_t>(wine.lenientOpens | lenient.opens | lenient.lenientOpens);
    } else if (ambient != RegDoubt::kNone) {
        // The line itself may not count: the key before may stay.
        section = static_cast<std::uint8_t>(after | before);
        doubt = ambient;
        doubtLine = ambientLine;
    }
    parse->section = section;
    if ((section & (section - 1)) != 0) {
        parse->sectionDoubt = doubt;
        parse->sectionDoubtLine = doubtLine;
    } else {
        parse->sectionDoubt = RegDoubt::kNone;
    }
    if (!deletion) {
        for (int k = 0; k < 2; ++k) {
            if ((section & KeyBit(k)) != 0) parse->keys[k].named = true;
        }
    }
}

// --- The header -------------------------------------------------------------

bool SameText(const std::uint32_t* text, std::size_t length, const char* word) {
    if (length != std::strlen(word)) return false;
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] != static_cast<unsigned char>(word[i])) return false;
    }
    return true;
}

bool EndHeader(RegParse* parse) {
    std::size_t length = parse->textLength;
    if (!parse->textLong) {
        for (int trimmed = 0; trimmed < 2; ++trimmed) {
            if (SameText(parse->text, length, kHeader4) || SameText(parse->text, length, kHeader5)) {
                parse->version5 = SameText(parse->text, length, kHeader5);
                parse->header = true;
                if (trimmed != 0 && parse->fileDoubt == RegDoubt::kNone) {
                    // Wine's regedit imports nothing of such a file.
                    parse->fileDoubt = RegDoubt::kHeaderSpace;
                    parse->fileDoubtLine = 1;
                }
                return true;
            }
            while (length > 0 && IsBlank(parse->text[length - 1])) --length;
        }
    }
    return Fail(parse,
                "not a registry file: its first line is neither REGEDIT4 nor "
                "'Windows Registry Editor Version 5.00'");
}

// --- Characters -------------------------------------------------------------

void KeepText(RegParse* parse, std::uint32_t c, std::size_t limit) {
    if (parse->textLength < limit) {
        parse->text[parse->textLength++] = c;
    } else {
        parse->textLong = true;
    }
}

void StartText(RegParse* parse) {
    parse->textLength = 0;
    parse->textLong = false;
    parse->altLength = 0;
    parse->escapeSeen = false;
}

void KeyCharacter(RegParse* parse, std::uint32_t c) {
    const bool atStart = parse->textLength == 0 && !parse->textLong;
    if (atStart && IsBlank(c) && !parse->deletion) {
        parse->leadingSpace = true;
        return;
    }
    if (atStart && c == '-' && !parse->leadingSpace && !parse->deletion) {
        parse->deletion = true;
        KeepText(parse, c, sizeof(parse->text) / sizeof(parse->text[0]));
        return;
    }
    if (parse->deletion && parse->textLength == 1 && IsBlank(c)) {
        parse->dashSpace = true;
        return;
    }
    if (c == ']') {
        ++parse->brackets;
        parse->tail = kTailEmpty;
        if (parse->textLong) {
            parse->lastBracketLost = true;
        } else {
            if (parse->brackets == 1) parse->firstBracket = parse->textLength;
            parse->lastBracket = parse->textLength;
        }
    } else if (parse->brackets > 0 && parse->tail != kTailComment && parse->tail != kTailJunk) {
        if (c == ';') {
            parse->tail = kTailComment;
        } else if (!IsBlank(c)) {
            parse->tail = kTailJunk;
        }
    }
    // Runs of backslashes count as two at most: one or more than one.
    if (c == '\\' && parse->textLength >= 2 && parse->text[parse->textLength - 1] == '\\' &&
        parse->text[parse->textLength - 2] == '\\') {
        return;
    }
    KeepText(parse, c, sizeof(parse->text) / sizeof(parse->text[0]));
}

void NameCharacter(RegParse* parse, std::uint32_t c) {
    const auto keepAlt = [parse](std::uint32_t a) {
        if (parse->altLength < sizeof(parse->alt) / sizeof(parse->alt[0])) parse->alt[parse->altLength] = a;
        ++parse->altLength;
    };
    if (parse->sub == kEscape) {
        parse->sub = 0;
        if (c == '0') {
            parse->phase = kPhaseSkip;  // regedit takes no \0 in a name
            return;
        }
        std::uint32_t unescaped = c;
        if (c == 'n') unescaped = '\n';
        if (c == 'r') unescaped = '\r';
        if (c != '\\' && c != '"') {
            parse->escapeSeen = true;
            keepAlt('\\');
        }
        keepAlt(c);
        KeepText(parse, unescaped, kNameLimit);
        return;
    }
    if (c == '\\') {
        parse->sub = kEscape;
    } else if (c == '"') {
        EndName(parse);
    } else {
        keepAlt(c);
        KeepText(parse, c, kNameLimit);
    }
}

// hex:, hex(N): or dword: after the '='.
void EndType(RegParse* parse) {
    const std::uint32_t* text = parse->text;
    const std::size_t length = parse->textLength;
    // The type as written, and lower case without blanks for the lenient look.
    std::uint32_t loose[kTypeLimit];
    std::size_t looseLength = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (!IsBlank(text[i])) loose[looseLength++] = Lower(text[i]);
    }
    bool strict = true;
    const std::uint32_t* type = text;
    std::size_t typeLength = length;
    if (!SameText(text, length, "hex") && !SameText(text, length, "dword") &&
        !(length >= 5 && SameText(text, 4, "hex(") && text[length - 1] == ')')) {
        strict = false;
        type = loose;
        typeLength = looseLength;
    }
    if (SameText(type, typeLength, "hex") || SameText(type, typeLength, "dword")) {
        if (!strict) ValueDoubt(parse, RegDoubt::kTypeForm);
        const bool dword = type[0] == 'd';
        parse->phase = dword ? kPhaseDword : kPhaseHex;
        parse->sub = dword ? static_cast<std::uint8_t>(kDwordLead) : static_cast<std::uint8_t>(kHexBefore);
        parse->valueType = dword ? 4 : 3;
        return;
    }
    if (typeLength >= 5 && SameText(type, 4, "hex(") && type[typeLength - 1] == ')') {
        if (!strict) ValueDoubt(parse, RegDoubt::kTypeForm);
        // The number: 1 to 8 hex digits as regedit writes it; Wine's regedit
        // also takes what wcstoul does (blanks, a sign, more digits).
        const std::uint32_t* inner = text + 4;
        std::size_t innerLength = strict ? length - 5 : 0;
        if (!strict) {
            // In the lenient look the blanks are gone; read the number from it.
            inner = loose + 4;
            innerLength = looseLength - 5;
        }
        std::uint64_t number = 0;
        std::size_t digits = 0;
        std::size_t i = 0;
        bool usual = true;
        while (i < innerLength && IsBlank(inner[i])) ++i;
        if (i < innerLength && (inner[i] == '+' || inner[i] == '-')) ++i;
        for (; i < innerLength && HexDigit(inner[i]) >= 0; ++i, ++digits) {
            number = number * 16 + static_cast<unsigned>(HexDigit(inner[i]));
            if (number > 0xFFFFFFFFu) break;
        }
        const std::size_t afterDigits = i;
        while (i < innerLength && IsBlank(inner[i])) ++i;
        if (i != innerLength || number > 0xFFFFFFFFu) {
            Skip(parse, RegSkip::kType);
            return;
        }
        // Anything but 1 to 8 digits alone: Wine's regedit reads the number
        // with wcstoul, Windows' may not.
        if (digits == 0 || digits > 8 || afterDigits != innerLength || innerLength != digits) usual = false;
        if (!usual) ValueDoubt(parse, RegDoubt::kTypeNumber);
        parse->valueType = static_cast<unsigned>(number);
        parse->phase = kPhaseHex;
        parse->sub = kHexBefore;
        return;
    }
    Skip(parse, RegSkip::kType);
}

void EndHexByte(RegParse* parse) {
    AppendByte(parse, static_cast<std::uint8_t>(parse->hexByte));
    parse->hexDigits = 0;
    parse->hexByte = 0;
}

void HexCharacter(RegParse* parse, std::uint32_t c) {
    const int digit = HexDigit(c);
    if (!IsBlank(c)) parse->hexAny = true;
    switch (parse->sub) {
    case kHexBefore:
        if (IsBlank(c)) return;
        if (digit >= 0) {
            parse->hexByte = static_cast<std::uint32_t>(digit);
            parse->hexDigits = 1;
            parse->sub = kHexByte;
        } else if (c == '\\') {
            parse->sub = kHexBackslash;
        } else if (c == ';') {
            parse->sub = kHexComment;
        } else if (IsOtherSpace(c)) {
            ValueDoubt(parse, RegDoubt::kOtherSpace);
        } else if (c == '+' || c == '-' || c >= 0x80) {
            ValueDoubt(parse, RegDoubt::kHexForm);
            parse->hexByte = 0;
            parse->hexDigits = 1;
            parse->sub = kHexByte;
        } else {
            Skip(parse, RegSkip::kHex);
        }
        return;
    case kHexByte:
        if (digit >= 0) {
            parse->hexByte = parse->hexByte * 16 + static_cast<std::uint32_t>(digit);
            if (parse->hexByte > 0xFF) {
                Skip(parse, RegSkip::kHex);
                return;
            }
            if (++parse->hexDigits > 2) ValueDoubt(parse, RegDoubt::kHexForm);
        } else if ((c == 'x' || c == 'X') && parse->hexDigits == 1 && parse->hexByte == 0) {
            ValueDoubt(parse, RegDoubt::kHexForm);  // a 0x prefix
        } else if (c == ',') {
            EndHexByte(parse);
            parse->sub = kHexBefore;
        } else if (IsBlank(c) || IsOtherSpace(c)) {
            if (!IsBlank(c)) ValueDoubt(parse, RegDoubt::kOtherSpace);
            EndHexByte(parse);
            parse->sub = kHexAfterSpace;
        } else if (c == ';') {
            EndHexByte(parse);
            parse->sub = kHexComment;
        } else if (c >= 0x80) {
            ValueDoubt(parse, RegDoubt::kHexForm);
        } else {
            Skip(parse, RegSkip::kHex);
        }
        return;
    case kHexAfterSpace:
        if (IsBlank(c)) return;
        if (IsOtherSpace(c)) {
            ValueDoubt(parse, RegDoubt::kOtherSpace);
        } else if (c == ';') {
            parse->sub = kHexComment;
        } else if (c == ',') {
            ValueDoubt(parse, RegDoubt::kHexForm);  // Wine's regedit takes no blank before a comma
            parse->sub = kHexBefore;
        } else {
            Skip(parse, RegSkip::kHex);
        }
        return;
    case kHexBackslash:
        if (IsBlank(c)) return;
        if (c == ';') {
            parse->sub = kHexBackslashComment;
        } else if (IsOtherSpace(c)) {
            ValueDoubt(parse, RegDoubt::kOtherSpace);
        } else {
            Skip(parse, RegSkip::kHex);
        }
        return;
    default:
        return;  // a comment
    }
}

void HexLineEnd(RegParse* parse) {
    const bool continues = parse->sub == kHexBackslash || parse->sub == kHexBackslashComment;
    if (parse->sub == kHexByte) EndHexByte(parse);
    if (parse->valueDoubt != RegDoubt::kNone) {
        // A reading other than Wine's may go on into the next lines, or end
        // here: the value is in doubt, and so are the lines it may take.
        Settle(parse, Action::kSet, RegSkip::kNone);
        parse->maybeContinued = continues;
        parse->maybeContinuedLine = parse->lineNumber;
        parse->phase = kPhaseLineStart;
        return;
    }
    if (continues) {
        parse->phase = kPhaseHexContinue;
        parse->sub = 0;
        return;
    }
    FinishHex(parse);
    parse->phase = kPhaseLineStart;
}

// A string Registry Editor cannot unescape: no reading sets the value, and
// Wine's regedit loses its place in the file there (it may import nothing
// more), so every line after is in doubt.
void BrokenString(RegParse* parse) {
    Skip(parse, RegSkip::kString);
    if (parse->fileDoubt == RegDoubt::kNone) {
        parse->fileDoubt = RegDoubt::kImportStopString;
        parse->fileDoubtLine = parse->lineNumber;
    }
}

void StringCharacter(RegParse* parse, std::uint32_t c) {
    if (parse->sub == kEscape) {
        parse->sub = 0;
        if (c == '0') {
            BrokenString(parse);
            return;
        }
        if (c != '\\' && c != '"') ValueDoubt(parse, RegDoubt::kStringEscape);
        AppendCharacter(parse, c == 'n' ? '\n' : c == 'r' ? '\r' : c);
        return;
    }
    if (c == '\\') {
        parse->sub = kEscape;
    } else if (c == '"') {
        parse->phase = kPhaseStringTail;
        parse->sub = 0;
    } else {
        AppendCharacter(parse, c);
    }
}

void FinishString(RegParse* parse) {
    AppendByte(parse, 0);  // RegQueryValueExA hands a string over with its terminator
    Settle(parse, Action::kSet, RegSkip::kNone);
}

void DwordCharacter(RegParse* parse, std::uint32_t c) {
    const int digit = HexDigit(c);
    if (IsOtherSpace(c) || c >= 0x80) {
        ValueDoubt(parse, c >= 0x80 && !IsOtherSpace(c) ? RegDoubt::kHexForm : RegDoubt::kOtherSpace);
        return;
    }
    switch (parse->sub) {
    case kDwordLead:
        if (IsBlank(c)) return;
        if (digit < 0) break;
        parse->hexByte = static_cast<std::uint32_t>(digit);
        parse->hexDigits = 1;
        parse->sub = kDwordDigits;
        return;
    case kDwordDigits:
        if (digit >= 0) {
            if (++parse->hexDigits > 8) break;
            parse->hexByte = parse->hexByte * 16 + static_cast<std::uint32_t>(digit);
            return;
        }
        if (IsBlank(c)) {
            parse->sub = kDwordTrail;
            return;
        }
        if (c == ';') {
            parse->sub = kDwordDone;
            return;
        }
        break;
    case kDwordTrail:
        if (IsBlank(c)) return;
        if (c == ';') {
            parse->sub = kDwordDone;
            return;
        }
        break;
    default:
        return;
    }
    Skip(parse, RegSkip::kDword);
}

void FinishDword(RegParse* parse) {
    if (parse->sub == kDwordLead) {
        Skip(parse, RegSkip::kDword);
        return;
    }
    for (int i = 0; i < 4; ++i) AppendByte(parse, static_cast<std::uint8_t>(parse->hexByte >> (8 * i)));
    Settle(parse, Action::kSet, RegSkip::kNone);
}

void LineStart(RegParse* parse, std::uint32_t c) {
    if (IsBlank(c)) return;
    if (parse->maybeContinued) {
        // A doubtful hex value above may take this line as its data.
        if (c == ';') {
            parse->phase = kPhaseSkip;
            return;
        }
        if (HexDigit(c) >= 0) {
            BeginValue(parse, 0, true, RegDoubt::kNone);
            ValueDoubt(parse, RegDoubt::kContinuation);
            parse->shadow = true;
            parse->phase = kPhaseHex;
            parse->sub = kHexBefore;
            HexCharacter(parse, c);
            return;
        }
        parse->maybeContinued = false;
        parse->lineDoubt = RegDoubt::kContinuation;
        parse->lineDoubtLine = parse->maybeContinuedLine;
    }
    StartText(parse);
    parse->sub = 0;
    if (c == '[') {
        parse->phase = kPhaseKey;
        parse->brackets = 0;
        parse->lastBracketLost = false;
        parse->tail = kTailEmpty;
        parse->leadingSpace = false;
        parse->deletion = false;
        parse->dashSpace = false;
    } else if (c == '"') {
        parse->phase = kPhaseName;
    } else if (c == '@') {
        BeginValue(parse, 0, true, RegDoubt::kNone);
        parse->phase = kPhaseDataStart;
    } else {
        parse->phase = kPhaseSkip;  // a comment, or a line regedit does not take
    }
}

void Step(RegParse* parse, std::uint32_t c) {
    switch (parse->phase) {
    case kPhaseHeader:
        if (parse->textLength == 0 && !parse->textLong && IsBlank(c)) return;
        KeepText(parse, c, kHeaderLimit);
        return;
    case kPhaseLineStart:
        LineStart(parse, c);
        return;
    case kPhaseKey:
        KeyCharacter(parse, c);
        return;
    case kPhaseName:
        NameCharacter(parse, c);
        return;
    case kPhaseDataStart:
        if (IsBlank(c)) return;
        if (c == '=') {
            parse->phase = kPhaseAfterEquals;
        } else if (IsOtherSpace(c)) {
            ValueDoubt(parse, RegDoubt::kOtherSpace);
        } else {
            Skip(parse, RegSkip::kNoEquals);
        }
        return;
    case kPhaseAfterEquals:
        if (IsBlank(c)) return;
        if (IsOtherSpace(c)) {
            ValueDoubt(parse, RegDoubt::kOtherSpace);
        } else if (c == '-') {
            parse->phase = kPhaseDelete;
            parse->sub = 0;
        } else if (c == '"') {
            parse->phase = kPhaseString;
            parse->sub = 0;
        } else {
            StartText(parse);
            parse->phase = kPhaseType;
            KeepText(parse, c, kTypeLimit);
        }
        return;
    case kPhaseDelete:
        if (parse->sub == kTailDone || IsBlank(c)) return;
        if (c == ';') {
            Settle(parse, Action::kDelete, RegSkip::kNone);
            parse->sub = kTailDone;
        } else if (IsOtherSpace(c)) {
            ValueDoubt(parse, RegDoubt::kOtherSpace);
        } else {
            Skip(parse, RegSkip::kDeletion);
        }
        return;
    case kPhaseType:
        if (c == ':') {
            EndType(parse);
        } else if (parse->textLength == kTypeLimit) {
            Skip(parse, RegSkip::kType);
        } else {
            KeepText(parse, c, kTypeLimit);
        }
        return;
    case kPhaseString:
        StringCharacter(parse, c);
        return;
    case kPhaseStringTail:
        if (parse->sub == kTailDone || IsBlank(c)) return;
        if (c == ';') {
            FinishString(parse);
            parse->sub = kTailDone;
        } else if (IsOtherSpace(c)) {
            ValueDoubt(parse, RegDoubt::kOtherSpace);
        } else {
            Skip(parse, RegSkip::kString);
        }
        return;
    case kPhaseDword:
        if (parse->sub == kDwordDone) return;
        DwordCharacter(parse, c);
        if (parse->phase == kPhaseDword && parse->sub == kDwordDone) FinishDword(parse);
        return;
    case kPhaseHex:
        HexCharacter(parse, c);
        return;
    case kPhaseHexContinue:
        if (parse->sub == kContinueComment || IsBlank(c)) return;
        if (c == ';') {
            parse->sub = kContinueComment;
        } else if (HexDigit(c) >= 0) {
            parse->phase = kPhaseHex;
            parse->sub = kHexBefore;
            HexCharacter(parse, c);
        } else if (IsOtherSpace(c)) {
            ValueDoubt(parse, RegDoubt::kOtherSpace);
        } else {
            // The value is lost, and the line with it.
            Skip(parse, RegSkip::kContinuation);
        }
        return;
    default:
        return;  // kPhaseSkip
    }
}

bool EndLine(RegParse* parse) {
    const bool shadow = parse->shadow;
    parse->shadow = false;
    switch (parse->phase) {
    case kPhaseHeader:
        if (!EndHeader(parse)) return false;
        break;
    case kPhaseKey:
        EndKeyLine(parse);
        break;
    case kPhaseDataStart:
        if (parse->names != 0) Skip(parse, RegSkip::kNoEquals);
        break;
    case kPhaseAfterEquals:
        Skip(parse, RegSkip::kType);
        break;
    case kPhaseDelete:
        if (parse->sub != kTailDone) Settle(parse, Action::kDelete, RegSkip::kNone);
        break;
    case kPhaseType:
        Skip(parse, RegSkip::kType);
        break;
    case kPhaseString:
        if (parse->sub == kEscape) {
            BrokenString(parse);  // a backslash ends the line
        } else {
            Skip(parse, RegSkip::kString);
        }
        break;
    case kPhaseStringTail:
        if (parse->sub != kTailDone) FinishString(parse);
        break;
    case kPhaseDword:
        if (parse->sub != kDwordDone) FinishDword(parse);
        break;
    case kPhaseHex:
        HexLineEnd(parse);
        break;
    case kPhaseHexContinue:
        // A blank or comment line: the data go on below.
        parse->sub = 0;
        ++parse->lineNumber;
        parse->lineDoubt = RegDoubt::kNone;
        return true;
    default:
        break;
    }
    // The possible data of a doubtful hex value that are not hex end it.
    if (shadow && parse->phase == kPhaseSkip) parse->maybeContinued = false;
    if (parse->phase != kPhaseHexContinue) {
        parse->phase = kPhaseLineStart;
        parse->sub = 0;
        parse->names = 0;
    }
    parse->lineDoubt = RegDoubt::kNone;
    ++parse->lineNumber;
    return true;
}

bool PutCharacter(RegParse* parse, std::uint32_t c) {
    if (c == '\n' && parse->afterCr) {
        parse->afterCr = false;
        return true;
    }
    parse->afterCr = c == '\r';
    if (c == '\n' || c == '\r') {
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
        return Fail(parse, "line %zu: a NUL character", parse->lineNumber);
    }
    parse->lineBegun = true;
    Step(parse, c);
    return true;
}

bool PutUtf16Unit(RegParse* parse, std::uint32_t unit) {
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
            return Fail(parse, "line %zu: not UTF-8", parse->lineNumber);
        }
        return true;
    }
    if ((byte & 0xC0u) != 0x80) return Fail(parse, "line %zu: not UTF-8", parse->lineNumber);
    parse->partial = parse->partial << 6 | (byte & 0x3Fu);
    if (--parse->partialNeed != 0) return true;
    const std::uint32_t c = parse->partial;
    if (c < parse->partialMin || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
        return Fail(parse, "line %zu: not UTF-8", parse->lineNumber);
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

// The encoding, from the byte-order mark among the first three bytes (as
// Registry Editor looks at the first two); the bytes after the mark go on
// to the lines.
bool ChooseEncoding(RegParse* parse) {
    const std::uint8_t* head = parse->head;
    const std::size_t count = parse->headCount;
    std::size_t mark = 0;
    if (count >= 2 && head[0] == 0xFF && head[1] == 0xFE) {
        parse->encoding = RegEncoding::kUtf16;
        mark = 2;
    } else if (count >= 2 && head[0] == 0xFE && head[1] == 0xFF) {
        return Fail(parse, "a UTF-16 big-endian file: Registry Editor reads UTF-16 little-endian only");
    } else if (count == 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
        parse->encoding = RegEncoding::kUtf8;
        parse->fileDoubt = RegDoubt::kUtf8File;
        parse->fileDoubtLine = 1;
        mark = 3;
    } else {
        parse->encoding = RegEncoding::kAnsi;
    }
    for (std::size_t i = mark; i < count; ++i) {
        if (!PutByte(parse, head[i])) return false;
    }
    return true;
}

// One line for a doubt that comes from line at.
void DoubtLine(RegDoubt doubt, std::size_t at, unsigned codePage, char* out, std::size_t size) {
    switch (doubt) {
    case RegDoubt::kUtf8File:
        Line(out, size,
             "the file is UTF-8 (line %zu): Wine's Registry Editor and older Windows ones import "
             "nothing of it",
             at);
        return;
    case RegDoubt::kHeaderSpace:
        Line(out, size,
             "line %zu, the header, ends in blanks: some Registry Editors import nothing of such "
             "a file",
             at);
        return;
    case RegDoubt::kImportStop:
        Line(out, size,
             "line %zu deletes a root key or a key under an unknown root: some Registry Editors "
             "stop the import there",
             at);
        return;
    case RegDoubt::kImportStopString:
        Line(out, size,
             "line %zu has a string with \\0 or ending in a backslash: Wine's Registry Editor "
             "may import nothing after it",
             at);
        return;
    case RegDoubt::kKeySpace:
        Line(out, size,
             "the key line %zu has a blank after '[' or '-': Registry Editors may skip it and "
             "keep the key opened before",
             at);
        return;
    case RegDoubt::kKeyNoBracket:
        Line(out, size,
             "the key line %zu has no closing ']': Registry Editors may skip it and keep the key "
             "opened before",
             at);
        return;
    case RegDoubt::kKeyTail:
        Line(out, size,
             "the key line %zu has text after its ']': Registry Editors may read the key "
             "otherwise or skip the line",
             at);
        return;
    case RegDoubt::kKeyBrackets:
        Line(out, size,
             "the key line %zu has more than one ']': Registry Editors may end the key at "
             "either",
             at);
        return;
    case RegDoubt::kKeyDoubled:
        Line(out, size,
             "the key line %zu has a doubled backslash: Registry Editors may take it as one or "
             "not",
             at);
        return;
    case RegDoubt::kKeyRootBackslash:
        Line(out, size,
             "the key line %zu has a doubled backslash after the root key: Registry Editors may "
             "open the key or none",
             at);
        return;
    case RegDoubt::kKeyAbbreviation:
        Line(out, size, "the key line %zu abbreviates the root key: Registry Editors may take HKLM or not", at);
        return;
    case RegDoubt::kKeyFolded:
        Line(out, size,
             "the key line %zu has a letter such as dotless i or long s, which some systems "
             "match to an ASCII one",
             at);
        return;
    case RegDoubt::kContinuation:
        Line(out, size, "the hex data of line %zu may go on into this line in some Registry Editors", at);
        return;
    case RegDoubt::kNameEscape:
        Line(out, size,
             "line %zu names the value with an escape other than \\\\ and \\\": Registry "
             "Editors may read the name otherwise",
             at);
        return;
    case RegDoubt::kNameFolded:
        Line(out, size,
             "line %zu names the value with a letter such as long s, which some systems match "
             "to an ASCII one",
             at);
        return;
    case RegDoubt::kOtherSpace:
        Line(out, size,
             "line %zu has a space character other than space and tab, which Registry Editors "
             "read apart",
             at);
        return;
    case RegDoubt::kTypeForm:
        Line(out, size,
             "line %zu writes the data type in another letter case or with blanks (HEX:, "
             "DWORD:): Wine's Registry Editor skips the value, others may not",
             at);
        return;
    case RegDoubt::kTypeNumber:
        Line(out, size,
             "line %zu writes the number of hex(N) unusually: Registry Editors may take it or "
             "skip the value",
             at);
        return;
    case RegDoubt::kHexForm:
        Line(out, size,
             "line %zu writes hex bytes unusually (more than two digits, 0x, a sign, a blank "
             "before a comma): Registry Editors may take them or skip the value",
             at);
        return;
    case RegDoubt::kStringEscape:
        Line(out, size,
             "line %zu has an escape other than \\\\ and \\\" in the string: Registry Editors "
             "read it apart",
             at);
        return;
    case RegDoubt::kMissingCharacter:
        Line(out, size,
             "line %zu has a character that code page %u lacks: Windows stores a look-alike or "
             "'?' for it",
             at, codePage);
        return;
    case RegDoubt::kStringEncoding:
        Line(out, size,
             "line %zu holds hex(1), hex(2) or hex(7) text in a file whose header and encoding "
             "disagree: Registry Editors take it as ANSI or as UTF-16",
             at);
        return;
    case RegDoubt::kStringShape:
        Line(out, size,
             "line %zu holds hex(1), hex(2) or hex(7) text of an odd number of bytes, or of "
             "none: Registry Editors store it apart",
             at);
        return;
    case RegDoubt::kStringTerminator:
        Line(out, size,
             "line %zu holds hex(1) text without a final zero byte: Registry Editors may add one "
             "or not",
             at);
        return;
    case RegDoubt::kNone:
        break;
    }
    Line(out, size, "line %zu", at);
}

const char* SkipText(RegSkip skip) {
    switch (skip) {
    case RegSkip::kNoEquals:
        return "no '=' after the name";
    case RegSkip::kType:
        return "no data of a type it takes (\"...\", hex:, hex(N):, dword:)";
    case RegSkip::kString:
        return "a string without its closing quote, with text after it, or with \\0";
    case RegSkip::kDword:
        return "a dword that is not 1 to 8 hex digits";
    case RegSkip::kHex:
        return "hex data with a byte above ff, an empty byte, a backslash not after a comma, or a stray "
               "character";
    case RegSkip::kContinuation:
        return "hex data that go on into a line that is not hex; that line is lost with them";
    case RegSkip::kDeletion:
        return "text after '=-'";
    case RegSkip::kNone:
        break;
    }
    return "";
}

}  // namespace

void RegParseStart(RegParse* parse) {
    RegParseWipe(parse);
    parse->codePage = kNativeDefaultCodePage;
    parse->encoding = RegEncoding::kUnknown;
    parse->lineNumber = 1;
    parse->phase = kPhaseHeader;
    parse->section = kOther;
    for (RegPasswordsKey& key : parse->keys) {
        key.master.state = RegValueState::kUntouched;
        key.access.state = RegValueState::kUntouched;
    }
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
        return Fail(parse, "line %zu: the file ends inside a UTF-8 character", parse->lineNumber);
    }
    if (parse->encoding == RegEncoding::kUtf16 && parse->partialNeed != 0) {
        return Fail(parse, "line %zu: the file ends inside a UTF-16 character", parse->lineNumber);
    }
    if (parse->highSurrogate != 0) {
        const std::uint32_t high = parse->highSurrogate;
        parse->highSurrogate = 0;
        if (!PutCharacter(parse, high)) return false;
    }
    if (!parse->header && parse->phase == kPhaseHeader && parse->textLength == 0 && !parse->lineBegun) {
        return Fail(parse, "not a registry file: it is empty");
    }
    if ((parse->lineBegun || parse->phase == kPhaseHeader) && !EndLine(parse)) return false;
    if (parse->phase == kPhaseHexContinue) {
        FinishHex(parse);  // the data end with the file
        parse->phase = kPhaseLineStart;
    }
    if (!parse->keys[0].named && !parse->keys[1].named) {
        return Fail(parse, "no key %s (nor the same under Software\\Wow6432Node)", kKeyPaths[0]);
    }
    if (!RegKeyReached(parse->keys[0]) && !RegKeyReached(parse->keys[1])) {
        return Fail(parse, "no line sets or deletes Master or Access under %s",
                    kKeyPaths[parse->keys[0].named ? 0 : 1]);
    }
    return true;
}

void RegParseWipe(RegParse* parse) { SecureWipe(parse, sizeof(*parse)); }

bool RegKeyReached(const RegPasswordsKey& key) {
    for (const RegValue* value : {&key.master, &key.access}) {
        if (value->state != RegValueState::kUntouched || value->skipLine != 0) return true;
    }
    return false;
}

const char* RegPasswordsKeyPath(int key) { return kKeyPaths[key == 1 ? 1 : 0]; }

void DescribeRegDoubt(const RegValue& value, unsigned codePage, char* line, std::size_t size) {
    char reason[320];
    DoubtLine(value.doubt, value.doubtLine, codePage, reason, sizeof(reason));
    if (value.line == value.doubtLine || value.line == 0) {
        Line(line, size, "%s", reason);
    } else {
        Line(line, size, "line %zu: %s", value.line, reason);
    }
}

void DescribeRegSkip(const RegValue& value, char* line, std::size_t size) {
    Line(line, size, "line %zu: Registry Editor skips the line: %s", value.skipLine, SkipText(value.skip));
}

}  // namespace vezivod
