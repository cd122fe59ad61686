/*
 * Sends command output to descriptor 1 through gBuffer. Start flushes the C library's stream
 * first, Put fills gBuffer and drains it whenever it is full, and a final Drain empties it. Every
 * drain wipes what it held. Only the first error is kept in gError, and after it no further bytes
 * are written, though buffers are still wiped.
 */
#include "output.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "common/secure_wipe.h"
#include "platform.h"

namespace vezivod {
namespace {

constexpr int kStdoutFd = 1;

// The tool's own output buffer; it holds bytes only while they are written.
char gBuffer[4096];
int gError = 0;

void Note(int error) {
    // A failed write that left errno at 0 is recorded as EIO, so it still counts as an error.
    if (gError == 0) gError = error != 0 ? error : EIO;
}

std::size_t gUsed = 0;

// Writes what gBuffer holds, then wipes it.
void Drain() {
    // A write returning 0 counts as a failure. Once gError is set, nothing more is written, but
    // the buffer is still wiped.
    for (std::size_t at = 0; at < gUsed && gError == 0;) {
        const long written = WriteSome(kStdoutFd, gBuffer + at, gUsed - at);
        if (written <= 0) {
            Note(errno);
            break;
        }
        at += static_cast<std::size_t>(written);
    }
    SecureWipe(gBuffer, gUsed);
    gUsed = 0;
}

void Put(const char* bytes, std::size_t size) {
    while (size > 0) {
        // Drains only when full, so a call longer than 4096 bytes goes out in several writes.
        if (gUsed == sizeof gBuffer) Drain();
        const std::size_t room = sizeof gBuffer - gUsed;
        const std::size_t part = size < room ? size : room;
        std::memcpy(gBuffer + gUsed, bytes, part);
        gUsed += part;
        bytes += part;
        size -= part;
    }
}

// What the C library's stream holds was printed first.
void Start() {
    if (std::fflush(stdout) != 0) Note(errno);
}

}  // namespace

void WriteOut(const char* bytes, std::size_t size) {
    Start();
    Put(bytes, size);
    Drain();
}

void PrintOut(const char* format, ...) {
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (length > 0) {
        const auto size = static_cast<std::size_t>(length);
        // vsnprintf returns the untruncated length, so longer text is cut to 1023 bytes. An empty
        // result or a formatting error writes nothing.
        WriteOut(text, size < sizeof text ? size : sizeof text - 1);
    }
    SecureWipe(text);
}

void WriteLine(const char* text, std::size_t length) {
    Start();
    Put(text, length);
    Put("\n", 1);
    Drain();
}

int OutputError() { return gError; }

}  // namespace vezivod
