// The length of a text that may have no terminator where it is expected.
#pragma once

#include <cstddef>

// The bytes of text before its first zero byte, reading at most limit bytes:
// limit when none of them is zero. Never reads text[limit].
template <typename Byte>
constexpr std::size_t TextLength(const Byte* text, std::size_t limit) {
    std::size_t length = 0;
    while (length < limit && text[length] != 0) ++length;
    return length;
}
