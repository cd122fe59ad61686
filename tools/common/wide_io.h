// Windows hosts' text at the edges, in their wide-character forms: the
// command line, file names, and the console, all handed on as UTF-8. The
// narrow forms are the ANSI code page's, best-fit mapped, and a console
// shows bytes in its own OEM page. Windows only (wide_io_win.cpp).
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <string>

// The command line as UTF-8, from wmain's wide arguments; null when memory
// runs out. A lone surrogate keeps the three bytes that UTF-8 forbids it, so
// that the conversion into a code page refuses it. WipeArguments overwrites
// and frees the copy.
char** Utf8Arguments(int argc, wchar_t** argv);
void WipeArguments(int argc, char** argv);

// A UTF-8 file name for the wide file functions; a byte that is not UTF-8
// becomes U+FFFD, which names no file.
std::wstring WidePath(const char* utf8);

// Whether handle is a console (GetConsoleMode answers).
bool IsConsoleHandle(HANDLE handle);

// Reads what a person types into a console (ReadConsoleW) as UTF-8: at most
// size bytes (size at least 4); 0 at the end of input (nothing read, or
// Ctrl+Z first on a line, as the C runtime takes it), -1 on an error.
long ReadConsoleUtf8(HANDLE console, char* out, std::size_t size);

// Writes UTF-8 text to stream: to a console through WriteConsoleW (after what
// the stream holds), else as it is. False when it was not written.
bool WriteUtf8(std::FILE* stream, const char* text, std::size_t length);

// The system's words for a Win32 error code (FormatMessageW, as UTF-8,
// without the final period and line end), or "error N" when it has none.
void SystemReason(DWORD error, char* text, std::size_t size);
#endif
