// SecureWipe clears every byte it is given, the first and the last
// included, and nothing beside them: both forms, buffers of odd sizes.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/secure_wipe.h"

namespace {

// Both patterns are nonzero and differ from each other. A wiped byte (zero) therefore stands out
// against the secret, and a guard byte hit by either the secret or a zero shows up.
constexpr unsigned char kSecret = 0xA5;
constexpr unsigned char kGuard = 0x5A;
constexpr std::size_t kGuardSize = 8;

// The places in [data, data + size) whose byte is not zero.
std::vector<std::size_t> NotWiped(const unsigned char* data, std::size_t size) {
    std::vector<std::size_t> left;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] != 0) left.push_back(i);
    }
    return left;
}

TEST(SecureWipe, PointerFormClearsExactlyTheBytesGiven) {
    // The sizes fall on, just below and just above multiples of 8, along with 1, 31 and 257, so
    // that short tails and odd lengths are covered.
    for (std::size_t size : {1u, 2u, 3u, 7u, 8u, 9u, 31u, 64u, 257u}) {
        SCOPED_TRACE(size);
        // The tested span sits between kGuardSize guard bytes on each side. For size 3 the vector
        // holds 19 bytes and data starts at index 8.
        std::vector<unsigned char> memory(size + 2 * kGuardSize, kGuard);
        unsigned char* const data = memory.data() + kGuardSize;
        std::memset(data, kSecret, size);
        SecureWipe(data, size);
        EXPECT_EQ(NotWiped(data, size), std::vector<std::size_t>{});
        for (std::size_t i = 0; i < kGuardSize; ++i) {
            EXPECT_EQ(memory[i], kGuard) << "byte " << i << " before the buffer";
            EXPECT_EQ(memory[kGuardSize + size + i], kGuard) << "byte " << i << " after the buffer";
        }
    }
    unsigned char untouched = kSecret;
    // A size of zero must leave the byte at the pointer as it was.
    SecureWipe(&untouched, 0);
    EXPECT_EQ(untouched, kSecret);
}

// An array between two guards, as the array form sees it.
template <typename T, std::size_t N>
struct Guarded {
    unsigned char before[kGuardSize];
    T array[N];
    unsigned char after[kGuardSize];
};

template <typename T, std::size_t N>
void CheckArrayForm() {
    // The array form is given memory.array itself, so its size comes from the type. For
    // uint64_t[5] that is 40 bytes, and the guards around it must stay whole.
    Guarded<T, N> memory;
    std::memset(memory.before, kGuard, sizeof memory.before);
    std::memset(memory.array, kSecret, sizeof memory.array);
    std::memset(memory.after, kGuard, sizeof memory.after);
    SecureWipe(memory.array);
    EXPECT_EQ(NotWiped(reinterpret_cast<const unsigned char*>(memory.array), sizeof memory.array),
              std::vector<std::size_t>{});
    for (std::size_t i = 0; i < kGuardSize; ++i) {
        EXPECT_EQ(memory.before[i], kGuard);
        EXPECT_EQ(memory.after[i], kGuard);
    }
}

TEST(SecureWipe, ArrayFormClearsEveryByteOfTheArray) {
    {
        SCOPED_TRACE("char[1]");
        CheckArrayForm<char, 1>();
    }
    {
        SCOPED_TRACE("unsigned char[7]");
        CheckArrayForm<unsigned char, 7>();
    }
    {
        SCOPED_TRACE("char[256]");
        CheckArrayForm<char, 256>();
    }
    {
        SCOPED_TRACE("uint32_t[3]");
        CheckArrayForm<std::uint32_t, 3>();
    }
    {
        SCOPED_TRACE("uint64_t[5]");
        CheckArrayForm<std::uint64_t, 5>();
    }
}

}  // namespace
