// The permutation primitive against the plain reading of its selector
// tables (common/reference_permute.h): for every table of the engine, and
// for tables that read far into the source, permuting through the compiled
// form gives, bit for bit, what the selectors name.
#include "crypto/bit_permutation.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "common/hex.h"
#include "common/reference_permute.h"
#include "crypto/des_tables.h"

namespace {

using testhex::ToHex;

template <typename Compiled, std::size_t N>
void ExpectSameAsSelectors(const char* name, const Compiled& compiled, const std::array<BitSelector, N>& table) {
    SCOPED_TRACE(name);
    std::mt19937 random(N);
    for (int trial = 0; trial < 2000; ++trial) {
        std::uint8_t source[8];
        for (std::uint8_t& byte : source) byte = static_cast<std::uint8_t>(random());
        // One bit set, to tie each output bit to its source bit alone.
        if (trial < 64) {
            std::memset(source, 0, sizeof source);
            source[trial / 8] = static_cast<std::uint8_t>(0x80u >> (trial % 8));
        }
        std::uint8_t expected[N / 8 + 1];
        std::uint8_t actual[N / 8 + 1];
        ReferencePermute(table.data(), N, source, expected);
        expected[N / 8] = 0xA5;
        actual[N / 8] = 0xA5;  // the byte after the result keeps its value
        PermuteBits(compiled, source, actual);
        ASSERT_EQ(ToHex(actual, N / 8 + 1), ToHex(expected, N / 8 + 1)) << "source " << ToHex(source, 8);
    }
}

TEST(BitPermutation, CompiledTablesMatchTheirSelectors) {
    ExpectSameAsSelectors("IP", kDesInitialPermutationCompiled, kDesInitialPermutation);
    ExpectSameAsSelectors("IP-1", kDesFinalPermutationCompiled, kDesFinalPermutation);
    ExpectSameAsSelectors("PC-2", kDesPermutedChoice2Compiled, kDesPermutedChoice2);
    ExpectSameAsSelectors("E", kDesExpansionCompiled, kDesExpansion);
    ExpectSameAsSelectors("P", kDesPermutationCompiled, kDesPermutation);
    for (std::size_t r = 0; r < 16; ++r) {
        ExpectSameAsSelectors(("round key selection " + std::to_string(r)).c_str(),
                              kDesRoundKeySelectionCompiled[r], kDesRoundKeySelection[r]);
        ExpectSameAsSelectors(("compact round key selection " + std::to_string(r)).c_str(),
                              kDesRoundKeySelectionCompact[r], kDesRoundKeySelection[r]);
    }
}

// The engine's form: the source in a word (its first bit on top), the
// result in a word. Each table is checked with the word the engine holds its
// source in; the round key selections in both forms, the nibble form with
// table 0's layout, as the engine reads the key for every round.
template <typename Word, typename Permute, std::size_t N>
void ExpectWordsSameAsSelectors(const char* name, const Permute& permute, const std::array<BitSelector, N>& table) {
    SCOPED_TRACE(name);
    constexpr std::size_t kSourceBytes = sizeof(Word);
    constexpr std::size_t kOutputBytes = N / 8;
    std::mt19937 random(N + 1);
    for (int trial = 0; trial < 2000; ++trial) {
        std::uint8_t source[8] = {};
        for (std::size_t i = 0; i < kSourceBytes; ++i) source[i] = static_cast<std::uint8_t>(random());
        if (trial < static_cast<int>(8 * kSourceBytes)) {
            std::memset(source, 0, sizeof source);
            source[trial / 8] = static_cast<std::uint8_t>(0x80u >> (trial % 8));
        }
        std::uint8_t expected[8] = {};
        ReferencePermute(table.data(), N, source, expected);
        const auto bits = permute(LoadBits<Word, kSourceBytes>(source));
        // The result stands in the word's top bytes; the bits below it are zero.
        std::uint8_t actual[8] = {};
        StoreBits<sizeof(bits)>(bits, actual);
        ASSERT_EQ(ToHex(actual, sizeof(bits)), ToHex(expected, sizeof(bits)))
            << "source " << ToHex(source, kSourceBytes) << ", " << kOutputBytes << " bytes of result";
    }
}

// The word form of a compiled table, as the engine calls it.
template <typename Compiled>
auto WordForm(const Compiled& compiled) {
    return [&compiled](auto word) { return PermuteWord(compiled, word); };
}

TEST(BitPermutation, WordFormsMatchTheirSelectors) {
    ExpectWordsSameAsSelectors<std::uint64_t>("IP", WordForm(kDesInitialPermutationCompiled), kDesInitialPermutation);
    ExpectWordsSameAsSelectors<std::uint64_t>("IP-1", WordForm(kDesFinalPermutationCompiled), kDesFinalPermutation);
    // Cn Dn: 7 bytes in the top of a 64-bit word, the low byte zero.
    ExpectWordsSameAsSelectors<std::uint64_t>("PC-2", WordForm(kDesPermutedChoice2Compiled), kDesPermutedChoice2);
    ExpectWordsSameAsSelectors<std::uint32_t>("E", WordForm(kDesExpansionCompiled), kDesExpansion);
    ExpectWordsSameAsSelectors<std::uint32_t>("P", WordForm(kDesPermutationCompiled), kDesPermutation);
    for (std::size_t r = 0; r < 16; ++r) {
        const auto& compiled = kDesRoundKeySelectionCompiled[r];
        ExpectWordsSameAsSelectors<std::uint64_t>(
            ("round key selection " + std::to_string(r)).c_str(),
            [&compiled](std::uint64_t key) { return PermuteWord(compiled, kDesRoundKeySelectionCompiled[0], key); },
            kDesRoundKeySelection[r]);
        ExpectWordsSameAsSelectors<std::uint64_t>(("compact round key selection " + std::to_string(r)).c_str(),
                                                  WordForm(kDesRoundKeySelectionCompact[r]),
                                                  kDesRoundKeySelection[r]);
    }
}

// A table that reads bytes far into a 256-byte source, one bit of each, and
// reads its first bit twice (selectors 0 and 63).
constexpr std::array<BitSelector, 64> FarApartSelectors() {
    std::array<BitSelector, 64> table{};
    for (unsigned i = 0; i < 64; ++i) {
        table[i] = BitSelector{static_cast<std::uint8_t>(255 - (i * 37) % 256),
                               static_cast<std::uint8_t>(0x80u >> (i * 3 % 8))};
    }
    table[63] = table[0];
    return table;
}
constexpr std::array<BitSelector, 64> kFarApart = FarApartSelectors();

template <unsigned UnitBits>
void ExpectFarApartAsSelectors() {
    SCOPED_TRACE(UnitBits == 4 ? "by nibbles" : "by bytes");
    constexpr std::size_t kUnits = PermutationUnits<UnitBits>(kFarApart.data(), kFarApart.size());
    static const auto compiled = CompilePermutation<UnitBits, kUnits, 8>(kFarApart.data());
    std::mt19937 random(7);
    for (int trial = 0; trial < 200; ++trial) {
        std::uint8_t source[256];
        for (std::uint8_t& byte : source) byte = static_cast<std::uint8_t>(random());
        std::uint8_t expected[8];
        std::uint8_t actual[8];
        ReferencePermute(kFarApart.data(), kFarApart.size(), source, expected);
        PermuteBits(compiled, source, actual);
        ASSERT_EQ(ToHex(actual, 8), ToHex(expected, 8));
    }
}

TEST(BitPermutation, SelectorsFarApartAndRepeated) {
    ExpectFarApartAsSelectors<4>();
    ExpectFarApartAsSelectors<8>();
}

// Selector i names source bit i: the identity, so the source comes back.
template <std::size_t N>
constexpr std::array<BitSelector, N> Identity() {
    std::array<BitSelector, N> table{};
    for (unsigned i = 0; i < N; ++i) {
        table[i] = BitSelector{static_cast<std::uint8_t>(i / 8), static_cast<std::uint8_t>(0x80u >> (i % 8))};
    }
    return table;
}
constexpr std::array<BitSelector, 8> kIdentity8 = Identity<8>();
constexpr std::array<BitSelector, 16> kIdentity16 = Identity<16>();

TEST(BitPermutation, WritesWholeBytesReplacingTheirContent) {
    const std::uint8_t source[2] = {0xA6, 0x3C};
    {
        SCOPED_TRACE("one byte");
        constexpr auto compiled = CompilePermutation<4, 2, 1>(kIdentity8.data());
        std::uint8_t destination[3] = {0xFF, 0xFF, 0xFF};
        PermuteBits(compiled, source, destination);
        EXPECT_EQ(ToHex(destination, 3), "A6FFFF");
    }
    {
        SCOPED_TRACE("two bytes");
        constexpr auto compiled = CompilePermutation<8, 2, 2>(kIdentity16.data());
        std::uint8_t destination[3] = {0xFF, 0xFF, 0xFF};
        PermuteBits(compiled, source, destination);
        EXPECT_EQ(ToHex(destination, 3), "A63CFF");
    }
}

// Reverses a byte: output bit i is source bit 7 - i.
constexpr std::array<BitSelector, 8> Reverse() {
    std::array<BitSelector, 8> table{};
    for (unsigned i = 0; i < 8; ++i) table[i] = BitSelector{0, static_cast<std::uint8_t>(0x01u << i)};
    return table;
}
constexpr std::array<BitSelector, 8> kReverse = Reverse();

TEST(BitPermutation, OutputBitIFollowsSelectorI) {
    const std::uint8_t source[1] = {0x1D};  // 00011101
    std::uint8_t destination[1] = {0};
    constexpr auto byNibbles = CompilePermutation<4, 2, 1>(kReverse.data());
    PermuteBits(byNibbles, source, destination);
    EXPECT_EQ(destination[0], 0xB8);  // 10111000
    destination[0] = 0;
    constexpr auto byBytes = CompilePermutation<8, 1, 1>(kReverse.data());
    PermuteBits(byBytes, source, destination);
    EXPECT_EQ(destination[0], 0xB8);
}

}  // namespace
