/*
 * Formats %s, %lu and %% into a fixed buffer in one pass over the format, taking one va_arg per
 * conversion. Sink stores only what fits yet counts every byte, so the return value is the whole
 * text's length, as snprintf gives.
 */
#include "common/bounded_format.h"

namespace {

// Appends to out what fits, counting every byte of the whole text.
struct Sink {
    char* out;
    std::size_t size;
    std::size_t length;

    void Put(char c) {
        // Keeps the last byte for the terminator; with size 0 nothing is stored but bytes are
        // still counted.
        if (size > 0 && length < size - 1) out[length] = c;
        ++length;
    }
    void Put(const char* text) {
        while (*text != '\0') Put(*text++);
    }
};

}  // namespace

int BoundedFormatV(char* out, std::size_t size, const char* format, va_list args) {
    Sink sink{out, size, 0};
    for (const char* at = format; *at != '\0'; ++at) {
        if (at[0] == '%' && at[1] == 's') {
            sink.Put(va_arg(args, const char*));
            ++at;
        } else if (at[0] == '%' && at[1] == 'l' && at[2] == 'u') {
            unsigned long value = va_arg(args, unsigned long);
            char digits[24];
            int count = 0;
            // A do-while so that 0 still yields "0"; digits come lowest first (305 gives 5, 0, 3)
            // and are put back reversed.
            do {
                digits[count++] = static_cast<char>('0' + value % 10);
                value /= 10;
            } while (value != 0);
            while (count > 0) sink.Put(digits[--count]);
            at += 2;
        } else if (at[0] == '%' && at[1] == '%') {
            sink.Put('%');
            ++at;
        } else {
            sink.Put(*at);
        }
    }
    // With size 4 and text "hello", length is 5: the zero goes to out[3], leaving "hel", and 5 is
    // returned.
    if (size > 0) out[sink.length < size ? sink.length : size - 1] = '\0';
    return static_cast<int>(sink.length);
}

int BoundedFormat(char* out, std::size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = BoundedFormatV(out, size, format, args);
    va_end(args);
    return length;
}
