// The stored passwords as a registry file (.reg) leaves them: Registry
// Editor's and reg export's text, REGEDIT4 (ANSI) or "Windows Registry Editor
// Version 5.00" (UTF-16LE with its byte-order mark; UTF-8 with one is read
// too). Only the values Master and Access of the passwords key count, as an
// import would leave them: later lines win, "NAME"=- and [-KEY] delete.
// Each value holds the bytes that RegQueryValueExA would hand QV_CompPass:
// hex: and hex(N): data as written, dword: as 4 bytes, and strings ("...",
// and hex(1), hex(2), hex(7) data of a version 5 file, which are UTF-16)
// in the ANSI code page with their terminator. A Unicode file's characters
// are taken in code page 1252, as on a Western Windows; one it lacks reads
// as '?', as the conversion makes it.
//
// The parser is fed the file in pieces of any size and keeps nothing but
// its fixed state, so a file of any length passes in bounded memory; lines
// outside the passwords key may be of any length, the file is bounded.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vezivod {

// The largest value taken (as the tool's other stored-value inputs).
constexpr std::size_t kRegValueLimit = 4096;
// The longest line inside the passwords key, in characters.
constexpr std::size_t kRegLineLimit = 8192;
// The largest file, in bytes: an export of the key is a few kilobytes.
constexpr std::size_t kRegFileLimit = std::size_t{16} << 20;

struct RegValue {
    bool present = false;
    std::size_t length = 0;
    std::uint8_t bytes[kRegValueLimit];
};

// The passwords key under one of the paths a 32-bit or 64-bit program sees.
struct RegPasswordsKey {
    bool found = false;
    RegValue master;
    RegValue access;
};

enum class RegEncoding : std::uint8_t { kUnknown, kAnsi, kUtf8, kUtf16 };

// The state of one parse. Callers read keys, chosen and error, nothing else.
struct RegParse {
    // HKEY_LOCAL_MACHINE\Software\Denholt\Quorvane\Passwords, then the same
    // under Software\Wow6432Node (where a 32-bit program's HKLM\Software
    // lands on 64-bit Windows).
    RegPasswordsKey keys[2];
    // After RegParseFinish succeeded: the key that counts (0 or 1).
    int chosen = -1;
    // After a failure: one line, without a line end.
    char error[200] = {};

    // The decoder.
    RegEncoding encoding = RegEncoding::kUnknown;
    std::uint8_t head[3] = {};
    std::size_t headCount = 0;
    std::uint32_t partial = 0;     // a UTF-8 character begun, or a UTF-16 unit's low byte
    unsigned partialNeed = 0;      // bytes still to come for it
    std::uint32_t partialMin = 0;  // the least code point a UTF-8 sequence of its length carries
    bool highSurrogate = false;    // a UTF-16 high surrogate waits for its low one
    std::size_t fileBytes = 0;

    // The current physical line.
    std::uint16_t line[kRegLineLimit + 1];  // room for a CR after the longest line
    std::size_t lineLength = 0;
    bool lineTooLong = false;
    std::uint16_t lastNonSpace = 0;  // of the whole line, also past the limit
    std::size_t lineNumber = 0;

    // The statements.
    bool header = false;
    bool unicodeHexStrings = false;  // version 5: hex(1), hex(2), hex(7) hold UTF-16
    int section = -1;                // the key of the current section, -1 for another
    bool continued = false;          // the last line ended in a backslash
    // A value of the passwords key whose hex data go on across lines.
    bool pendingValue = false;
    int pendingKey = 0;
    int pendingName = 0;  // 0 Master, 1 Access
    unsigned pendingType = 0;
    int hexState = 0;
    RegValue pending;
};

void RegParseStart(RegParse* parse);
// False on the first error (parse->error says which); later calls fail too.
bool RegParseFeed(RegParse* parse, const std::uint8_t* data, std::size_t size);
// The end of the file: false when it is not a complete registry file, has
// no passwords key, or the key holds neither value.
bool RegParseFinish(RegParse* parse);
// Overwrites every byte the parse held.
void RegParseWipe(RegParse* parse);

// The key's path as messages name it.
const char* RegPasswordsKeyPath(int key);

}  // namespace vezivod
