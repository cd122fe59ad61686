// What an import of a registry file (.reg) by Registry Editor leaves in the
// stored passwords: the values Master and Access of the passwords key, read
// line by line as regedit reads them.
//
// The reading follows Registry Editor as Wine's regedit implements it and as
// the tests of that implementation show Windows' regedit to behave: lines end
// at CR, LF or CR LF; a value line that regedit does not take (bad hex, no
// closing quote, text after a string, ...) is skipped and changes nothing;
// only hex data continue over lines (a comma, then a backslash), across blank
// lines and ';' comments, and a continuation line that is not hex is lost with
// the value; a key line with a space after '[' or without its ']' opens no key,
// and a deletion ([-KEY], "NAME"=-) applies where it stands.
//
// Where Registry Editors may read a line differently (a form the tests do not
// show on Windows, or one Wine and Windows read apart), the values that line
// may reach become kUnknown with the reason: the verdict is then "unsure",
// never a guess. A value no line reaches is kUntouched: the import leaves
// what the registry held.
//
// Each value holds the bytes RegQueryValueExA hands QV_CompPass: hex: and
// hex(N): data as written (hex(1), hex(2) and hex(7) data are text, taken as
// regedit stores it and read back in the ANSI code page), dword: as 4 bytes,
// strings in the code page with their terminator. The file is REGEDIT4 (ANSI:
// its bytes are the values' bytes) or "Windows Registry Editor Version 5.00"
// (UTF-16LE with its byte-order mark); a UTF-8 file with a mark is read too,
// but some Registry Editors import nothing of it.
//
// The parser is fed the file in pieces of any size and keeps nothing but its
// fixed state: a file of any length and lines of any length pass in bounded
// memory; the file itself is bounded.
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
    kUnknown,    // lines Registry Editors may read differently reach it
};

// Why a value is kUnknown: the line that makes it so is the value's doubtLine.
enum class RegDoubt : std::uint8_t {
    kNone,
    kUtf8File,          // the whole file: some Registry Editors import nothing of UTF-8
    kHeaderSpace,       // the whole file: its first line ends in spaces
    kImportStop,        // a deletion that makes some Registry Editors stop the import
    kImportStopString,  // a string with \0, or ending in a backslash: Wine's regedit may stop there
    kKeySpace,          // key line: a space or tab after '[' (or after '-')
    kKeyNoBracket,      // key line: no closing ']'
    kKeyTail,           // key line: text after the closing ']'
    kKeyBrackets,       // key line: more than one ']'
    kKeyDoubled,        // key line: a doubled backslash inside the path
    kKeyRootBackslash,  // key line: a backslash right after the root key
    kKeyAbbreviation,   // key line: HKLM for HKEY_LOCAL_MACHINE
    kKeyFolded,         // key line: a letter some systems fold to ASCII (ı, İ, ſ, K)
    kContinuation,      // a hex value above may take this line as its data
    kNameEscape,        // value name: an escape other than \\ and \"
    kNameFolded,        // value name: a letter some systems fold to ASCII
    kOtherSpace,        // a space character other than space and tab outside quotes
    kTypeForm,          // a type in another letter case or with spaces (HEX:, DWORD:)
    kTypeNumber,        // the N of hex(N) written unusually
    kHexForm,           // a hex byte of more than two digits, with 0x or a sign, or a space before a comma
    kStringEscape,      // an escape other than \\ and \" in a string
    kMissingCharacter,  // a character the code page lacks (Windows stores a look-alike or '?')
    kStringEncoding,    // hex(1), hex(2) or hex(7) in a file whose header and encoding disagree
    kStringShape,       // hex(1), hex(2) or hex(7) of odd length in UTF-16, or with no bytes after text
    kStringTerminator,  // hex(1) without a final zero
};

// Why Registry Editor skips a line that names a value: the value stays as
// the lines before left it.
enum class RegSkip : std::uint8_t {
    kNone,
    kNoEquals,      // no '=' after the name
    kType,          // a data type it does not take
    kString,        // a string without its closing quote, with text after it, or with \0
    kDword,         // not 1 to 8 hex digits
    kHex,           // a byte above ff, an empty byte, a backslash not after a comma, a stray character
    kContinuation,  // the hex data go on to a line that is not hex: both are lost
    kDeletion,      // text after '=-'
};

struct RegValue {
    RegValueState state = RegValueState::kAbsent;
    std::size_t length = 0;  // kSet: the value's bytes; the first kRegValueLimit are kept
    std::uint8_t bytes[kRegValueLimit];
    std::size_t line = 0;  // the line that set, deleted or reached it
    RegDoubt doubt = RegDoubt::kNone;
    std::size_t doubtLine = 0;  // the line the doubt comes from
    RegSkip skip = RegSkip::kNone;
    std::size_t skipLine = 0;  // the last line naming it that Registry Editor skips
};

// The passwords key under one of the paths a 32-bit or 64-bit program sees.
struct RegPasswordsKey {
    bool named = false;  // a line of the file may open or delete it
    RegValue master;
    RegValue access;
};

enum class RegEncoding : std::uint8_t { kUnknown, kAnsi, kUtf8, kUtf16 };

// The state of one parse. Callers read keys, codePage and error, nothing else.
struct RegParse {
    // HKEY_LOCAL_MACHINE\Software\Denholt\Quorvane\Passwords, then the same
    // under Software\Wow6432Node (where a 32-bit program's HKLM\Software
    // lands on 64-bit Windows).
    RegPasswordsKey keys[2];
    // The ANSI code page that string data of a Unicode file reach the DLL in
    // (1252 unless the caller sets another after RegParseStart).
    unsigned codePage = 1252;
    // After a failure: one line, without a line end.
    char error[256] = {};

    // The decoder.
    RegEncoding encoding = RegEncoding::kUnknown;
    std::uint8_t head[3] = {};
    std::size_t headCount = 0;
    std::uint32_t partial = 0;     // a UTF-8 character begun, or a UTF-16 unit's low byte
    unsigned partialNeed = 0;      // bytes still to come for it
    std::uint32_t partialMin = 0;  // the least code point a UTF-8 sequence of its length carries
    std::uint32_t highSurrogate = 0;
    std::size_t fileBytes = 0;

    // Lines.
    std::size_t lineNumber = 1;  // of the line being read
    bool afterCr = false;        // an LF now ends no line
    bool lineBegun = false;      // a character since the last line end
    bool header = false;
    bool version5 = false;  // "Windows Registry Editor Version 5.00"
    std::uint8_t phase = 0;
    std::uint8_t sub = 0;  // the phase's own step

    // Short texts of the current line: the header, a key path, a value name
    // (as regedit unescapes it, and with its backslashes kept), a data type.
    std::uint32_t text[160];
    std::size_t textLength = 0;
    bool textLong = false;
    std::uint32_t alt[16];
    std::size_t altLength = 0;
    std::size_t brackets = 0;  // ']' in a key line
    std::size_t firstBracket = 0;
    std::size_t lastBracket = 0;
    bool lastBracketLost = false;  // a ']' past the kept text
    std::uint8_t tail = 0;         // what follows the last ']'
    bool leadingSpace = false;     // a blank right after '['
    bool deletion = false;
    bool dashSpace = false;   // a blank right after "[-"
    bool escapeSeen = false;  // a value name with an escape other than \\ and \"

    // The section: which keys values go to (a mask of kOther, key 0, key 1).
    std::uint8_t section = 1;
    RegDoubt sectionDoubt = RegDoubt::kNone;
    std::size_t sectionDoubtLine = 0;
    // Doubts about everything from a line on, and about the current line.
    RegDoubt fileDoubt = RegDoubt::kNone;
    std::size_t fileDoubtLine = 0;
    RegDoubt lineDoubt = RegDoubt::kNone;
    std::size_t lineDoubtLine = 0;
    bool maybeContinued = false;  // a doubtful hex value may go on into the next lines
    std::size_t maybeContinuedLine = 0;
    bool shadow = false;  // this line is read only as such a value's possible data

    // The value being read.
    std::uint8_t names = 0;  // the values it may be (bit 0 Master, bit 1 Access)
    bool namesCertain = false;
    std::uint8_t valueSection = 0;          // the section when its line began
    RegDoubt valueDoubt = RegDoubt::kNone;  // its own doubt, or the one it began under
    std::size_t valueDoubtLine = 0;
    std::size_t valueLine = 0;
    unsigned valueType = 0;
    std::uint32_t hexByte = 0;
    unsigned hexDigits = 0;
    bool hexAny = false;  // some data text followed the type
    bool store = false;   // the bytes are kept (a value of the passwords key)
    std::size_t length = 0;
    std::uint8_t data[kRegValueLimit];
};

void RegParseStart(RegParse* parse);
// False on the first error (parse->error says which); later calls fail too.
bool RegParseFeed(RegParse* parse, const std::uint8_t* data, std::size_t size);
// The end of the file: false when it is not a complete registry file, or
// reaches neither value of a passwords key.
bool RegParseFinish(RegParse* parse);
// Overwrites every byte the parse held.
void RegParseWipe(RegParse* parse);

// Whether an audit reports the key: some line reaches one of its values.
bool RegKeyReached(const RegPasswordsKey& key);

// The key's path as messages name it.
const char* RegPasswordsKeyPath(int key);

// One line for a kUnknown value's reason, and for a skipped line
// ("line 7: ..."), without a line end.
void DescribeRegDoubt(const RegValue& value, unsigned codePage, char* line, std::size_t size);
void DescribeRegSkip(const RegValue& value, char* line, std::size_t size);

}  // namespace vezivod
