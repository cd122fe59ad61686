// The permutation a selector table names, read plainly: one test per output
// bit. The oracle that the compiled tables are checked against, and the way
// the tests work out what the DES engine holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crypto/bit_permutation.h"

// Output bit i is the source bit that selector i names, most significant
// bit first; count is a multiple of 8, and count / 8 bytes are written.
inline void ReferencePermute(const BitSelector* table, std::size_t count, const std::uint8_t* source,
                             std::uint8_t* destination) {
    std::memset(destination, 0, count / 8);
    for (std::size_t i = 0; i < count; ++i) {
        if (source[table[i].byteIndex] & table[i].mask) {
            destination[i / 8] = static_cast<std::uint8_t>(destination[i / 8] | (0x80u >> (i % 8)));
        }
    }
}
