#include "platform.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/common/code_page.h"

namespace vezivod {
namespace {

HANDLE gEchoConsole = INVALID_HANDLE_VALUE;
DWORD gSavedMode = 0;

HANDLE ConsoleOf(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

// Ctrl+C or a closed window while the echo is off: turn it back on, then let
// the default handling end the process.
BOOL WINAPI RestoreOnControl(DWORD /*event*/) {
    if (gEchoConsole != INVALID_HANDLE_VALUE) SetConsoleMode(gEchoConsole, gSavedMode);
    return FALSE;
}

// UTF-16 units of character c into out (room for two); their count.
std::size_t PutUtf16(std::uint32_t c, wchar_t* out) {
    if (c < 0x10000) {
        out[0] = static_cast<wchar_t>(c);
        return 1;
    }
    out[0] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
    out[1] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    return 2;
}

// UTF-8 as UTF-16, for file names; a byte that is not UTF-8 becomes U+FFFD,
// a name no file has.
std::wstring Wide(const char* text) {
    std::wstring wide;
    Utf8Decoder decoder;
    for (const char* p = text; *p != '\0'; ++p) {
        std::uint32_t c = 0;
        const DecodeStep step = Utf8Step(&decoder, static_cast<std::uint8_t>(*p), &c);
        if (step == DecodeStep::kMore) continue;
        if (step == DecodeStep::kInvalid) c = 0xFFFD;
        wchar_t units[2];
        wide.append(units, PutUtf16(c, units));
    }
    if (decoder.need != 0) wide += L'\xFFFD';
    return wide;
}

// A console read as UTF-8: at most a third of room in characters, each of
// which takes at most three bytes (a surrogate pair, two units, four).
Utf16Decoder gConsoleDecoder;

long ReadConsoleUtf8(HANDLE console, char* out, std::size_t room) {
    wchar_t wide[170];
    std::size_t want = room / 3 < 170 ? room / 3 : 170;
    if (want == 0) want = 1;
    long written = 0;
    while (written == 0) {
        DWORD read = 0;
        if (!ReadConsoleW(console, wide, static_cast<DWORD>(want), &read, nullptr)) {
            SecureZeroMemory(wide, sizeof(wide));
            errno = EIO;
            return -1;
        }
        // Nothing read, or Ctrl+Z first on a line: the end of input, as the C
        // runtime takes it.
        if (read == 0 || (wide[0] == 0x1A && gConsoleDecoder.high == 0)) break;
        for (DWORD i = 0; i < read; ++i) {
            std::uint32_t c = 0;
            const DecodeStep step = Utf16Step(&gConsoleDecoder, static_cast<std::uint16_t>(wide[i]), &c);
            if (step == DecodeStep::kMore) continue;
            if (step == DecodeStep::kInvalid) c = 0xFFFD;
            written += static_cast<long>(EncodeUtf8(c, out + written));
        }
    }
    SecureZeroMemory(wide, sizeof(wide));
    return written;
}

}  // namespace

void PrepareStandardStreams() {
    // Secrets are read byte for byte: no CR LF translation, no end at Ctrl-Z.
    _setmode(kStdinFd, _O_BINARY);
}

int OpenForReading(const char* path) {
    return _wopen(Wide(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

long ReadSome(int fd, void* buffer, std::size_t size) {
    const HANDLE handle = ConsoleOf(fd);
    if (IsConsole(handle)) return ReadConsoleUtf8(handle, static_cast<char*>(buffer), size);
    const unsigned count = size > INT_MAX ? static_cast<unsigned>(INT_MAX) : static_cast<unsigned>(size);
    return _read(fd, buffer, count);
}

void CloseFd(int fd) { _close(fd); }

// _isatty is true for any character device, NUL included; only a console
// answers GetConsoleMode.
bool IsTerminal(int fd) { return IsConsole(ConsoleOf(fd)); }

bool TurnEchoOff(int fd) {
    const HANDLE console = ConsoleOf(fd);
    if (!GetConsoleMode(console, &gSavedMode)) return false;
    gEchoConsole = console;
    SetConsoleCtrlHandler(RestoreOnControl, TRUE);
    if (!SetConsoleMode(console, gSavedMode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT))) {
        RestoreEcho();
        return false;
    }
    return true;
}

void RestoreEcho() {
    if (gEchoConsole == INVALID_HANDLE_VALUE) return;
    SetConsoleMode(gEchoConsole, gSavedMode);
    gEchoConsole = INVALID_HANDLE_VALUE;
    SetConsoleCtrlHandler(RestoreOnControl, FALSE);
}

unsigned DefaultCodePage() { return SystemAnsiCodePage(); }

bool WriteUtf8(std::FILE* stream, const char* text, std::size_t length) {
    const HANDLE handle = ConsoleOf(_fileno(stream));
    if (!IsConsole(handle)) return std::fwrite(text, 1, length, stream) == length;
    // A console shows UTF-16; what the stream holds goes first.
    if (std::fflush(stream) != 0) return false;
    wchar_t wide[256];
    std::size_t count = 0;
    bool written = true;
    Utf8Decoder decoder;
    for (std::size_t i = 0; i <= length && written; ++i) {
        if (i == length && decoder.need != 0) {
            count += PutUtf16(0xFFFD, wide + count);
        } else if (i < length) {
            std::uint32_t c = 0;
            const DecodeStep step = Utf8Step(&decoder, static_cast<std::uint8_t>(text[i]), &c);
            if (step == DecodeStep::kMore) continue;
            if (step == DecodeStep::kInvalid) c = 0xFFFD;
            count += PutUtf16(c, wide + count);
        }
        if (count + 2 > sizeof(wide) / sizeof(wide[0]) || (i == length && count != 0)) {
            DWORD done = 0;
            written = WriteConsoleW(handle, wide, static_cast<DWORD>(count), &done, nullptr) && done == count;
            count = 0;
        }
    }
    SecureZeroMemory(wide, sizeof(wide));
    if (!written) errno = EIO;
    return written;
}

char** Utf8Arguments(int argc, wchar_t** argv) {
    char** arguments = static_cast<char**>(std::calloc(static_cast<std::size_t>(argc) + 1, sizeof(char*)));
    if (arguments == nullptr) return nullptr;
    for (int i = 0; i < argc; ++i) {
        const std::size_t units = std::wcslen(argv[i]);
        char* text = static_cast<char*>(std::malloc(3 * units + 1));
        if (text == nullptr) return nullptr;
        std::size_t length = 0;
        // A lone surrogate keeps its three bytes, which UTF-8 forbids: the
        // conversion into the code page then refuses it.
        for (std::size_t k = 0; k < units; ++k) {
            std::uint32_t c = static_cast<std::uint16_t>(argv[i][k]);
            if (c >= 0xD800 && c <= 0xDBFF && k + 1 < units && argv[i][k + 1] >= 0xDC00 && argv[i][k + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint16_t>(argv[i][++k]) - 0xDC00u);
                length += EncodeUtf8(c, text + length);
            } else if (c >= 0xD800 && c <= 0xDFFF) {
                text[length++] = static_cast<char>(0xE0 | c >> 12);
                text[length++] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
                text[length++] = static_cast<char>(0x80 | (c & 0x3F));
            } else {
                length += EncodeUtf8(c, text + length);
            }
        }
        text[length] = '\0';
        arguments[i] = text;
    }
    return arguments;
}

void WipeArguments(int argc, char** argv) {
    if (argv == nullptr) return;
    for (int i = 0; i < argc; ++i) {
        if (argv[i] == nullptr) continue;
        SecureZeroMemory(argv[i], std::strlen(argv[i]));
        std::free(argv[i]);
    }
    std::free(argv);
}

}  // namespace vezivod
