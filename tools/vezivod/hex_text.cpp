// Bytes as hex text and back, for keys, blocks and stored values.
#include <cstring>

#include "commands.h"

namespace vezivod {
namespace {

// Maps one hex digit of either case to 0 through 15, and any other character to -1.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Fails on an odd digit count or more bytes than size. A bad digit can stop it after some bytes
// are written, and length is set only on success. For example, "0aFF" gives 0x0a 0xff with length
// 2, and an empty text gives length 0.
bool DecodeHex(const char* text, unsigned char* bytes, std::size_t size, std::size_t* length) {
    const std::size_t digits = std::strlen(text);
    if (digits % 2 != 0 || digits / 2 > size) return false;
    for (std::size_t i = 0; i < digits / 2; ++i) {
        const int high = HexValue(text[2 * i]);
        const int low = HexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        bytes[i] = static_cast<unsigned char>(high * 16 + low);
    }
    *length = digits / 2;
    return true;
}

// Writes lower-case digits, so text must hold 2 * length + 1 characters, the terminator included.
void EncodeHex(const unsigned char* bytes, std::size_t length, char* text) {
    static const char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < length; ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    text[2 * length] = '\0';
}

}  // namespace vezivod
