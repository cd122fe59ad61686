#include "platform.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/common/code_page.h"
#include "tools/common/wide_io.h"

namespace vezivod {
namespace {

HANDLE gEchoConsole = INVALID_HANDLE_VALUE;
DWORD gSavedMode = 0;

HANDLE ConsoleOf(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

bool IsConsole(HANDLE handle) { return IsConsoleHandle(handle); }

// Ctrl+C or a closed window while the echo is off: turn it back on, then let
// the default handling end the process.
BOOL WINAPI RestoreOnControl(DWORD /*event*/) {
    if (gEchoConsole != INVALID_HANDLE_VALUE) SetConsoleMode(gEchoConsole, gSavedMode);
    return FALSE;
}

}  // namespace

void PrepareStandardStreams() {
    // Secrets are read byte for byte: no CR LF translation, no end at Ctrl-Z.
    _setmode(kStdinFd, _O_BINARY);
}

int OpenForReading(const char* path) {
    return _wopen(WidePath(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

long ReadSome(int fd, void* buffer, std::size_t size) {
    const HANDLE handle = ConsoleOf(fd);
    if (IsConsole(handle)) return ReadConsoleUtf8(handle, static_cast<char*>(buffer), size);
    const unsigned count = size > INT_MAX ? static_cast<unsigned>(INT_MAX) : static_cast<unsigned>(size);
    return _read(fd, buffer, count);
}

void CloseFd(int fd) { _close(fd); }

long WriteSome(int fd, const void* buffer, std::size_t size) {
    // A console takes the UTF-8 text through its wide-character form.
    std::FILE* const stream = fd == 1 ? stdout : fd == 2 ? stderr : nullptr;
    if (stream != nullptr && IsConsole(ConsoleOf(fd))) {
        const std::size_t part = size > INT_MAX ? static_cast<std::size_t>(INT_MAX) : size;
        return ::WriteUtf8(stream, static_cast<const char*>(buffer), part) ? static_cast<long>(part) : -1;
    }
    const unsigned count = size > INT_MAX ? static_cast<unsigned>(INT_MAX) : static_cast<unsigned>(size);
    return _write(fd, buffer, count);
}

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

bool WriteUtf8(std::FILE* stream, const char* text, std::size_t length) { return ::WriteUtf8(stream, text, length); }

char** Utf8Arguments(int argc, wchar_t** argv) { return ::Utf8Arguments(argc, argv); }

void WipeArguments(int argc, char** argv) { ::WipeArguments(argc, argv); }

}  // namespace vezivod
