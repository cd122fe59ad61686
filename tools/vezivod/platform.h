// What the tool needs from the operating system beyond standard C++:
// standard streams made safe to use, file descriptors to read secrets from,
// and a terminal's echo. POSIX in platform_posix.cpp, Win32 in
// platform_win.cpp.
#pragma once

#include <cstddef>
#include <cstdio>

namespace vezivod {

// Run first in main. Writing to a pipe whose reader has gone then fails with
// an error (EPIPE) instead of ending the process silently; a standard stream
// that was closed gets a descriptor on which every read or write fails, so
// that no file the tool opens takes its number.
void PrepareStandardStreams();

constexpr int kStdinFd = 0;

// Opens a file (its name in UTF-8) for reading; -1 on failure (errno says
// why).
int OpenForReading(const char* path);
// Reads up to size bytes; the count, 0 at the end, -1 on an error. A read
// interrupted by a signal is retried. A Windows console is read through its
// wide-character form and handed on as UTF-8 (size at least 8).
long ReadSome(int fd, void* buffer, std::size_t size);
void CloseFd(int fd);
// Writes up to size bytes; the count, -1 on an error. A write interrupted by
// a signal is retried. On Windows a text-mode descriptor writes LF as CR LF,
// and a console (standard output or error) takes the bytes as UTF-8 text.
long WriteSome(int fd, const void* buffer, std::size_t size);

// True when fd is a terminal (a console on Windows) that a person types into.
bool IsTerminal(int fd);
// Turns off the echo of the terminal fd until RestoreEcho; while it is off, a
// signal that ends the process first turns it back on. False when it cannot
// be turned off.
bool TurnEchoOff(int fd);
void RestoreEcho();

// The code page that text is converted to when '--codepage' is not given:
// natively 1252; on Windows the machine's ANSI code page, which a setup
// program hands the DLL.
unsigned DefaultCodePage();

// Writes UTF-8 text to stream: as it is, or to a Windows console through its
// wide-character form. False when it could not be written (errno says why).
bool WriteUtf8(std::FILE* stream, const char* text, std::size_t length);

#ifdef _WIN32
// The command line as UTF-8, from the wide-character arguments (wmain's);
// null when memory runs out. WipeArguments overwrites and frees it.
char** Utf8Arguments(int argc, wchar_t** argv);
void WipeArguments(int argc, char** argv);
#endif

}  // namespace vezivod
