#include "platform.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <climits>

namespace vezivod {
namespace {

HANDLE gEchoConsole = INVALID_HANDLE_VALUE;
DWORD gSavedMode = 0;

HANDLE ConsoleOf(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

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

int OpenForReading(const char* path) { return _open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT); }

long ReadSome(int fd, void* buffer, std::size_t size) {
    const unsigned count = size > INT_MAX ? static_cast<unsigned>(INT_MAX) : static_cast<unsigned>(size);
    return _read(fd, buffer, count);
}

void CloseFd(int fd) { _close(fd); }

long WriteSome(int fd, const void* buffer, std::size_t size) {
    const unsigned count = size > INT_MAX ? static_cast<unsigned>(INT_MAX) : static_cast<unsigned>(size);
    return _write(fd, buffer, count);
}

// _isatty is true for any character device, NUL included; only a console
// answers GetConsoleMode.
bool IsTerminal(int fd) {
    DWORD mode = 0;
    return GetConsoleMode(ConsoleOf(fd), &mode) != 0;
}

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

}  // namespace vezivod
