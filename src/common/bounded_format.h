// A small snprintf for the engine's messages: %s, %lu and %% only. The DLL
// formats its messages with it because the C library's formatter (MinGW's,
// with its floating-point conversions) would take a fifth of the 32-bit
// DLL's size budget for texts that never hold a number with a fraction.
#pragma once

#include <cstdarg>
#include <cstddef>

// Writes the formatted text into out, cut to size - 1 bytes and always ended
// by a zero byte (when size > 0); returns the length the whole text has, as
// snprintf does. Any other conversion is written as it stands.
int BoundedFormat(char* out, std::size_t size, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
int BoundedFormatV(char* out, std::size_t size, const char* format, va_list args);
