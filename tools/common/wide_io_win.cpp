/*
 * Carries text between Windows' wide-character edges and UTF-8. Command-line arguments become heap
 * copies that WipeArguments zeroes and frees. File names and console output are decoded from UTF-8
 * into UTF-16, and console input from UTF-16 into UTF-8, using code_page.h's step decoders with
 * PutUtf16 and EncodeUtf8. Text that does not decode becomes U+FFFD everywhere but in the
 * arguments. Console reads share one decoder kept between calls, and each function that buffers
 * text wipes the buffer before it returns.
 */
#include "wide_io.h"

#include <io.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "code_page.h"

namespace {

// UTF-16 units of character c into out (room for two); their count.
std::size_t PutUtf16(std::uint32_t c, wchar_t* out) {
    if (c < 0x10000) {
        out[0] = static_cast<wchar_t>(c);
        return 1;
    }
    // For U+1F600, c - 0x10000 is 0xF600: its top ten bits, 0x3D, give 0xD83D, and its low ten,
    // 0x200, give 0xDE00.
    out[0] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
    out[1] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    return 2;
}

// A surrogate pair split between two console reads.
Utf16Decoder gConsoleDecoder;

}  // namespace

char** Utf8Arguments(int argc, wchar_t** argv) {
    // Zeroed, so the entry after the last argument is the list's null end.
    char** arguments = static_cast<char**>(std::calloc(static_cast<std::size_t>(argc) + 1, sizeof(char*)));
    if (arguments == nullptr) return nullptr;
    for (int i = 0; i < argc; ++i) {
        const std::size_t units = std::wcslen(argv[i]);
        // One unit takes at most three bytes; a pair, two units, takes four, fewer than the six
        // allowed.
        char* text = static_cast<char*>(std::malloc(3 * units + 1));
        if (text == nullptr) {
            WipeArguments(i, arguments);
            return nullptr;
        }
        std::size_t length = 0;
        for (std::size_t k = 0; k < units; ++k) {
            std::uint32_t c = static_cast<std::uint16_t>(argv[i][k]);
            const bool pair = c >= 0xD800 && c <= 0xDBFF && k + 1 < units && argv[i][k + 1] >= 0xDC00 &&
                              argv[i][k + 1] <= 0xDFFF;
            if (pair) {
                // The pre-increment consumes the low surrogate, so the loop skips it.
                c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint16_t>(argv[i][++k]) - 0xDC00u);
                length += EncodeUtf8(c, text + length);
            } else if (c >= 0xD800 && c <= 0xDFFF) {
                // A lone 0xD800 becomes ED A0 80; Utf8Step rejects surrogates, so converting this
                // text into a page fails there.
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
        // Wide arguments hold no NUL, so strlen covers the whole text; the terminator is already
        // zero.
        SecureZeroMemory(argv[i], std::strlen(argv[i]));
        std::free(argv[i]);
    }
    std::free(argv);
}

std::wstring WidePath(const char* utf8) {
    std::wstring wide;
    Utf8Decoder decoder;
    for (const char* p = utf8; *p != '\0'; ++p) {
        std::uint32_t c = 0;
        const DecodeStep step = Utf8Step(&decoder, static_cast<std::uint8_t>(*p), &c);
        if (step == DecodeStep::kMore) continue;
        if (step == DecodeStep::kInvalid) c = 0xFFFD;
        wchar_t units[2];
        wide.append(units, PutUtf16(c, units));
    }
    // Text that ends inside a sequence adds one U+FFFD for it.
    if (decoder.need != 0) wide += L'\xFFFD';
    return wide;
}

bool IsConsoleHandle(HANDLE handle) {
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

long ReadConsoleUtf8(HANDLE console, char* out, std::size_t size) {
    // Each unit takes at most three bytes of UTF-8 (a pair, two units, four).
    wchar_t wide[170];
    // A third of size, capped at the buffer: size 16 asks for 5 units, 15 bytes at most.
    std::size_t want = size / 3 < 170 ? size / 3 : 170;
    if (want == 0) want = 1;
    long written = 0;
    // Reads again when a read gives nothing to hand on, such as a lone high surrogate waiting for
    // its low one.
    while (written == 0) {
        DWORD read = 0;
        if (!ReadConsoleW(console, wide, static_cast<DWORD>(want), &read, nullptr)) {
            SecureZeroMemory(wide, sizeof(wide));
            errno = EIO;
            return -1;
        }
        // No pending surrogate and a Ctrl+Z as the read's first unit ends input with 0, as an
        // empty read does.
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

bool WriteUtf8(std::FILE* stream, const char* text, std::size_t length) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (!IsConsoleHandle(handle)) return std::fwrite(text, 1, length, stream) == length;
    if (std::fflush(stream) != 0) return false;
    wchar_t wide[256];
    std::size_t count = 0;
    bool written = true;
    Utf8Decoder decoder;
    // Runs once past the end, to add U+FFFD for a cut sequence and write what remains.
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
        // Writes before the buffer has fewer than two free units, since the next character may
        // need a pair.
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

void SystemReason(DWORD error, char* text, std::size_t size) {
    if (size == 0) return;
    wchar_t wide[512];
    DWORD units = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, wide,
                                 sizeof(wide) / sizeof(wide[0]), nullptr);
    // Drops the trailing line end, spaces and periods the system text ends with.
    while (units > 0 && (wide[units - 1] == L'\r' || wide[units - 1] == L'\n' || wide[units - 1] == L' ' ||
                         wide[units - 1] == L'.')) {
        --units;
    }
    // An insert the text leaves open ("%1 is not a valid Win32 application")
    // stands for the file the caller names.
    for (DWORD i = 0; i + 1 < units; ++i) {
        if (wide[i] == L'%' && wide[i + 1] >= L'1' && wide[i + 1] <= L'9') {
            // "%1 is not a valid Win32 application" then reads "it is not a valid Win32
            // application".
            wide[i] = L'i';
            wide[i + 1] = L't';
        }
    }
    // size - 1 keeps room for the terminator; a message that does not fit converts to 0 bytes and
    // falls back to "error N".
    const int bytes = units == 0 ? 0
                                 : WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(units), text,
                                                       static_cast<int>(size - 1), nullptr, nullptr);
    if (bytes > 0) {
        text[bytes] = '\0';
    } else {
        std::snprintf(text, size, "error %lu", static_cast<unsigned long>(error));
    }
}
