#include "system/decimal_text.h"

std::size_t FormatDecimal(std::int32_t value, char (&text)[kDecimalTextSize]) {
    // The magnitude as unsigned, so that the lowest value has one too; 32-bit
    // division, which 32-bit code does without a library call.
    const bool negative = value < 0;
    std::uint32_t magnitude = static_cast<std::uint32_t>(value);
    if (negative) magnitude = 0u - magnitude;
    std::size_t digits = 1;
    for (std::uint32_t rest = magnitude / 10u; rest != 0; rest /= 10u) ++digits;
    const std::size_t length = digits + (negative ? 1u : 0u);
    if (negative) text[0] = '-';
    // The digits from the last one back.
    std::size_t at = length;
    text[at] = '\0';
    do {
        text[--at] = static_cast<char>('0' + magnitude % 10u);
        magnitude /= 10u;
    } while (magnitude != 0);
    return length;
}
