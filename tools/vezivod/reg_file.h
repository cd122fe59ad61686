// What an import of a registry file (.reg) by Registry Editor leaves in the
// stored passwords: the values Master and Access of the passwords key.
//
// The reader takes only the exact forms that Registry Editor's own export
// and 'vezivod scramble --reg' write, whose import it knows for certain:
//   - the first line "REGEDIT4" in ANSI text, or "Windows Registry Editor
//     Version 5.00" in UTF-16LE after its byte-order mark;
//   - empty lines, and comment lines that begin with ';';
//   - [KEY] and [-KEY]: a root key in full, in capitals (HKEY_LOCAL_MACHINE),
//     then key names of printable ASCII after single backslashes, no blank at
//     either end of a name, nothing after the ']';
//   - "NAME"= or @= right before "TEXT" (escapes \\ and \" only), hex: or
//     hex(N): (N in lower-case hex digits as regedit writes it: hex(2),
//     hex(7), hex(b)) with two hex digits a byte and commas, continued by ",\"
//     at the end of a line and spaces at the start of the next, dword: with
//     exactly eight hex digits, or '-';
//   - lines ending in CR LF or LF.
// Anything else, anywhere in the file, makes every value kUnknown, with the
// first such line and why. Registry Editors read other spellings by rules of
// their own, which differ between Windows and Wine (a number read by
// wcstoul, digits of other scripts, an overflow that makes regedit skip
// later lines): no reader can follow them all, so it does not try.
//
// Each value holds the bytes RegQueryValueExA hands QV_CompPass: hex: and
// hex(N): data as written (hex(1), hex(2) and hex(7) data are text, stored
// by regedit as UTF-16 and read back in the ANSI code page), dword: as 4
// bytes, strings in the code page with their terminator.
//
// The parser is fed the file in pieces of any size and keeps nothing but its
// fixed state: lines of any length pass in bounded memory; the file itself
// is bounded.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vezivod {

// The bytes kept of a value (as the tool's other stored-value inputs); a
// longer value keeps its length, and reads as empty in QV_CompPass anyway.
constexpr std::size_t kRegValueLimit = 4096;
// The largest file, in bytes: an export of the key is a few kilobytes.
constexpr std::size_t kRegFileLimit = std::size_t{16} << 20;

enum class RegValueState : std::uint8_t {
    kAbsent,     // no value: what the registry, or the values given, hold
    kSet,        // the import sets it: length bytes
    kDeleted,    // the import deletes it, or its key
    kUntouched,  // no line of the file reaches it: the import leaves what the registry holds
    kUnknown,    // the file holds a line outside the exact forms: doubt says which
};

// Why a file is outside the exact forms; the line is the value's doubtLine.
enum class RegDoubt : std::uint8_t {
    kNone,
    kEncoding,      // UTF-8, or an encoding other than its header's
    kHeader,        // the header with blanks around it
    kLineEnd,       // a CR without its LF
    kLine,          // none of the lines regedit writes ('#', leading blanks, ...)
    kKey,           // a key line not in the plain spelling
    kName,          // a value name with another escape, or outside printable ASCII
    kForm,          // no '=' right after the name, or no data of a form regedit writes
    kType,          // a type other than hex:, dword:, hex(N) as regedit writes N
    kString,        // another escape, no closing quote, text after it
    kCharacter,     // a string character the code page lacks
    kHex,           // hex data not two hex digits a byte between commas
    kContinuation,  // hex data continued otherwise than by ",\" and leading spaces
    kDword,         // not exactly eight hex digits
    kDeletion,      // text after "=-"
    kTextData,      // hex(1), hex(2), hex(7) of odd length in UTF-16; hex(1) without its zero
};

struct RegValue {
    RegValueState state = RegValueState::kAbsent;
    std::size_t length = 0;  // kSet: the value's bytes; the first kRegValueLimit are kept
    std::uint8_t bytes[kRegValueLimit];
    std::size_t line = 0;  // the line that set or deleted it
    RegDoubt doubt = RegDoubt::kNone;
    std::size_t doubtLine = 0;  // kUnknown: the first line outside the exact forms
};

// The passwords key under one of the paths a 32-bit or 64-bit program sees.
struct RegPasswordsKey {
    bool named = false;  // a key line opens or deletes it
    RegValue master;
    RegValue access;
};

enum class RegEncoding : std::uint8_t { kUnknown, kAnsi, kUtf16 };

// The state of one parse. Callers read keys, codePage, doubt and error.
struct RegParse {
    // HKEY_LOCAL_MACHINE\Software\Denholt\Quorvane\Passwords, then the same
    // under Software\Wow6432Node (where a 32-bit program's HKLM\Software
    // lands on 64-bit Windows).
    RegPasswordsKey keys[2];
    // The ANSI code page that string data reach the DLL in (1252 unless the
    // caller sets another after RegParseStart).
    unsigned codePage = 1252;
    // The first line outside the exact forms, and why.
    RegDoubt doubt = RegDoubt::kNone;
    std::size_t doubtLine = 0;
    // After a failure: one line, without a line end.
    char error[256] = {};

    // The decoder.
    RegEncoding encoding = RegEncoding::kUnknown;
    std::uint8_t head[3] = {};
    std::size_t headCount = 0;
    std::uint32_t lowByte = 0;  // a UTF-16 unit's first byte
    bool halfUnit = false;
    std::uint32_t highSurrogate = 0;
    std::size_t fileBytes = 0;

    // Lines.
    std::size_t lineNumber = 1;  // of the line being read
    bool afterCr = false;        // an LF must come now
    bool lineBegun = false;      // a character since the last line end
    bool version5 = false;       // "Windows Registry Editor Version 5.00"
    std::uint8_t phase = 0;

    // The header, a key path or a data type, as far as it can matter.
    char text[96];
    std::size_t textLength = 0;
    bool textLong = false;
    std::uint32_t previous = 0;  // the character before, in a key path
    bool deletion = false;       // [-KEY]
    int section = -1;            // the passwords key values go to; -1: none

    // The value being read.
    int name = -1;  // 0 Master, 1 Access, -1 another
    char nameText[8];
    std::size_t nameLength = 0;
    bool nameLong = false;
    std::size_t valueLine = 0;
    std::uint32_t valueType = 0;
    unsigned digits = 0;
    std::uint32_t number = 0;
    bool spaces = false;  // a continuation line's leading spaces
    bool store = false;   // the bytes are kept (a value of a passwords key)
    std::size_t length = 0;
    std::uint8_t data[kRegValueLimit];
};

void RegParseStart(RegParse* parse);
// False on the first error (parse->error says which); later calls fail too.
bool RegParseFeed(RegParse* parse, const std::uint8_t* data, std::size_t size);
// The end of the file: false when it is not a registry file, or, when every
// line is of the exact forms, names no passwords key or neither value.
bool RegParseFinish(RegParse* parse);
// Overwrites every byte the parse held.
void RegParseWipe(RegParse* parse);

// Whether an audit reports the key: some line reaches one of its values.
bool RegKeyReached(const RegPasswordsKey& key);

// The key's path as messages name it.
const char* RegPasswordsKeyPath(int key);

// One line for a kUnknown value's reason ("line 7: ..."), without a line end.
void DescribeRegDoubt(const RegValue& value, unsigned codePage, char* line, std::size_t size);

}  // namespace vezivod
