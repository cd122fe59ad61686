// The DES tables of FIPS 46-3, typed as the standard prints them (bit
// numbers counted from 1, bit 1 the most significant bit of byte 0), and the
// forms the engine uses, derived from them at compile time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>

#include "crypto/bit_permutation.h"

// ---- FIPS 46-3, as printed -------------------------------------------------

// IP
inline constexpr std::uint8_t kFipsIp[64] = {
    58, 50, 42, 34, 26, 18, 10,  2,
    60, 52, 44, 36, 28, 20, 12,  4,
    62, 54, 46, 38, 30, 22, 14,  6,
    64, 56, 48, 40, 32, 24, 16,  8,
    57, 49, 41, 33, 25, 17,  9,  1,
    59, 51, 43, 35, 27, 19, 11,  3,
    61, 53, 45, 37, 29, 21, 13,  5,
    63, 55, 47, 39, 31, 23, 15,  7,
};

// IP-1
inline constexpr std::uint8_t kFipsIpInverse[64] = {
    40,  8, 48, 16, 56, 24, 64, 32,
    39,  7, 47, 15, 55, 23, 63, 31,
    38,  6, 46, 14, 54, 22, 62, 30,
    37,  5, 45, 13, 53, 21, 61, 29,
    36,  4, 44, 12, 52, 20, 60, 28,
    35,  3, 43, 11, 51, 19, 59, 27,
    34,  2, 42, 10, 50, 18, 58, 26,
    33,  1, 41,  9, 49, 17, 57, 25,
};

// E
inline constexpr std::uint8_t kFipsE[48] = {
    32,  1,  2,  3,  4,  5,
     4,  5,  6,  7,  8,  9,
     8,  9, 10, 11, 12, 13,
    12, 13, 14, 15, 16, 17,
    16, 17, 18, 19, 20, 21,
    20, 21, 22, 23, 24, 25,
    24, 25, 26, 27, 28, 29,
    28, 29, 30, 31, 32,  1,
};

// P
inline constexpr std::uint8_t kFipsP[32] = {
    16,  7, 20, 21,
    29, 12, 28, 17,
     1, 15, 23, 26,
     5, 18, 31, 10,
     2,  8, 24, 14,
    32, 27,  3,  9,
    19, 13, 30,  6,
    22, 11,  4, 25,
};

// PC-1: the first four rows give C0, the last four D0.
inline constexpr std::uint8_t kFipsPc1[56] = {
    57, 49, 41, 33, 25, 17,  9,
     1, 58, 50, 42, 34, 26, 18,
    10,  2, 59, 51, 43, 35, 27,
    19, 11,  3, 60, 52, 44, 36,

    63, 55, 47, 39, 31, 23, 15,
     7, 62, 54, 46, 38, 30, 22,
    14,  6, 61, 53, 45, 37, 29,
    21, 13,  5, 28, 20, 12,  4,
};

// PC-2 (bit numbers of the 56-bit CnDn)
inline constexpr std::uint8_t kFipsPc2[48] = {
    14, 17, 11, 24,  1,  5,
     3, 28, 15,  6, 21, 10,
    23, 19, 12,  4, 26,  8,
    16,  7, 27, 20, 13,  2,
    41, 52, 31, 37, 47, 55,
    30, 40, 51, 45, 33, 48,
    44, 49, 39, 56, 34, 53,
    46, 42, 50, 36, 29, 32,
};

// Left shifts of C and D for iterations 1 to 16.
inline constexpr std::uint8_t kFipsKeyShifts[16] = {
    1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1,
};

// S1 to S8: row 0..3, column 0..15.
inline constexpr std::uint8_t kFipsSBoxes[8][4][16] = {
    {   // S1
        {14,  4, 13,  1,  2, 15, 11,  8,  3, 10,  6, 12,  5,  9,  0,  7},
        { 0, 15,  7,  4, 14,  2, 13,  1, 10,  6, 12, 11,  9,  5,  3,  8},
        { 4,  1, 14,  8, 13,  6,  2, 11, 15, 12,  9,  7,  3, 10,  5,  0},
        {15, 12,  8,  2,  4,  9,  1,  7,  5, 11,  3, 14, 10,  0,  6, 13},
    },
    {   // S2
        {15,  1,  8, 14,  6, 11,  3,  4,  9,  7,  2, 13, 12,  0,  5, 10},
        { 3, 13,  4,  7, 15,  2,  8, 14, 12,  0,  1, 10,  6,  9, 11,  5},
        { 0, 14,  7, 11, 10,  4, 13,  1,  5,  8, 12,  6,  9,  3,  2, 15},
        {13,  8, 10,  1,  3, 15,  4,  2, 11,  6,  7, 12,  0,  5, 14,  9},
    },
    {   // S3
        {10,  0,  9, 14,  6,  3, 15,  5,  1, 13, 12,  7, 11,  4,  2,  8},
        {13,  7,  0,  9,  3,  4,  6, 10,  2,  8,  5, 14, 12, 11, 15,  1},
        {13,  6,  4,  9,  8, 15,  3,  0, 11,  1,  2, 12,  5, 10, 14,  7},
        { 1, 10, 13,  0,  6,  9,  8,  7,  4, 15, 14,  3, 11,  5,  2, 12},
    },
    {   // S4
        { 7, 13, 14,  3,  0,  6,  9, 10,  1,  2,  8,  5, 11, 12,  4, 15},
        {13,  8, 11,  5,  6, 15,  0,  3,  4,  7,  2, 12,  1, 10, 14,  9},
        {10,  6,  9,  0, 12, 11,  7, 13, 15,  1,  3, 14,  5,  2,  8,  4},
        { 3, 15,  0,  6, 10,  1, 13,  8,  9,  4,  5, 11, 12,  7,  2, 14},
    },
    {   // S5
        { 2, 12,  4,  1,  7, 10, 11,  6,  8,  5,  3, 15, 13,  0, 14,  9},
        {14, 11,  2, 12,  4,  7, 13,  1,  5,  0, 15, 10,  3,  9,  8,  6},
        { 4,  2,  1, 11, 10, 13,  7,  8, 15,  9, 12,  5,  6,  3,  0, 14},
        {11,  8, 12,  7,  1, 14,  2, 13,  6, 15,  0,  9, 10,  4,  5,  3},
    },
    {   // S6
        {12,  1, 10, 15,  9,  2,  6,  8,  0, 13,  3,  4, 14,  7,  5, 11},
        {10, 15,  4,  2,  7, 12,  9,  5,  6,  1, 13, 14,  0, 11,  3,  8},
        { 9, 14, 15,  5,  2,  8, 12,  3,  7,  0,  4, 10,  1, 13, 11,  6},
        { 4,  3,  2, 12,  9,  5, 15, 10, 11, 14,  1,  7,  6,  0,  8, 13},
    },
    {   // S7
        { 4, 11,  2, 14, 15,  0,  8, 13,  3, 12,  9,  7,  5, 10,  6,  1},
        {13,  0, 11,  7,  4,  9,  1, 10, 14,  3,  5, 12,  2, 15,  8,  6},
        { 1,  4, 11, 13, 12,  3,  7, 14, 10, 15,  6,  8,  0,  5,  9,  2},
        { 6, 11, 13,  8,  1,  4, 10,  7,  9,  5,  0, 15, 14,  2,  3, 12},
    },
    {   // S8
        {13,  2,  8,  4,  6, 15, 11,  1, 10,  9,  3, 14,  5,  0, 12,  7},
        { 1, 15, 13,  8, 10,  3,  7,  4, 12,  5,  6, 11,  0, 14,  9,  2},
        { 7, 11,  4,  1,  9, 12, 14,  2,  0,  6, 10, 13, 15,  3,  5,  8},
        { 2,  1, 14,  7,  4, 10,  8, 13, 15, 12,  9,  0,  3,  5,  6, 11},
    },
};

// ---- The engine's forms ------------------------------------------------------

namespace des_tables_detail {

constexpr BitSelector SelectorForBit(unsigned bitNumber) {
    return BitSelector{static_cast<std::uint8_t>((bitNumber - 1) / 8),
                       static_cast<std::uint8_t>(0x80u >> ((bitNumber - 1) % 8))};
}

template <std::size_t N>
constexpr std::array<BitSelector, N> SelectorsFor(const std::uint8_t (&bitNumbers)[N]) {
    std::array<BitSelector, N> table{};
    for (std::size_t i = 0; i < N; ++i) table[i] = SelectorForBit(bitNumbers[i]);
    return table;
}

// Table r picks Cn and Dn of round r + 1 straight out of the key: PC-1 with
// each half turned left by that round's cumulative shift count.
constexpr std::array<std::array<BitSelector, 56>, 16> RoundKeySelections() {
    std::array<std::array<BitSelector, 56>, 16> tables{};
    unsigned shift = 0;
    for (std::size_t r = 0; r < 16; ++r) {
        shift += kFipsKeyShifts[r];
        for (std::size_t i = 0; i < 28; ++i) {
            tables[r][i] = SelectorForBit(kFipsPc1[(i + shift) % 28]);
            tables[r][28 + i] = SelectorForBit(kFipsPc1[28 + (i + shift) % 28]);
        }
    }
    return tables;
}

// Box k, entry v (the raw six-bit group b1..b6): row b1b6, column b2..b5,
// placed in the nibble of the S-box output byte k / 2 where it belongs.
constexpr std::array<std::array<std::uint8_t, 64>, 8> SBoxBytes() {
    std::array<std::array<std::uint8_t, 64>, 8> boxes{};
    for (std::size_t k = 0; k < 8; ++k) {
        for (unsigned v = 0; v < 64; ++v) {
            const unsigned row = ((v >> 4) & 2u) | (v & 1u);
            const unsigned column = (v >> 1) & 15u;
            const unsigned value = kFipsSBoxes[k][row][column];
            boxes[k][v] = static_cast<std::uint8_t>(k % 2 == 0 ? value << 4 : value);
        }
    }
    return boxes;
}

}  // namespace des_tables_detail

inline constexpr std::array<BitSelector, 64> kDesInitialPermutation =
    des_tables_detail::SelectorsFor(kFipsIp);
inline constexpr std::array<BitSelector, 64> kDesFinalPermutation =
    des_tables_detail::SelectorsFor(kFipsIpInverse);
inline constexpr std::array<std::array<BitSelector, 56>, 16> kDesRoundKeySelection =
    des_tables_detail::RoundKeySelections();
inline constexpr std::array<BitSelector, 48> kDesPermutedChoice2 =
    des_tables_detail::SelectorsFor(kFipsPc2);
inline constexpr std::array<BitSelector, 48> kDesExpansion =
    des_tables_detail::SelectorsFor(kFipsE);
inline constexpr std::array<BitSelector, 32> kDesPermutation =
    des_tables_detail::SelectorsFor(kFipsP);
inline constexpr std::array<std::array<std::uint8_t, 64>, 8> kDesSBoxes =
    des_tables_detail::SBoxBytes();

// ---- Compiled forms ----------------------------------------------------------
//
// The same tables compiled for PermuteBits (crypto/bit_permutation.h). The
// four tables used in every round read whole source bytes; the initial and
// final permutations, used once a block, and the sixteen round key
// selections read nibbles, which keeps all of them at about 60 KiB. (PC-2,
// E and P by nibbles would take 1.8, 1 and 0.5 KiB instead of 14, 8 and 4,
// and each would make a block 10 to 12% slower.)

namespace des_tables_detail {

constexpr unsigned kNibbles = 4;
constexpr unsigned kBytes = 8;

// Compiles a whole table, its unit count taken from what it reads.
template <unsigned UnitBits, const auto& Table>
constexpr auto Compile() {
    constexpr std::size_t kSelectors = std::tuple_size_v<std::remove_reference_t<decltype(Table)>>;
    static_assert(kSelectors % 8 == 0, "whole output bytes");
    constexpr std::size_t kUnits = PermutationUnits<UnitBits>(Table.data(), kSelectors);
    return CompilePermutation<UnitBits, kUnits, kSelectors / 8>(Table.data());
}

// Every round key selection reads the same key nibbles: all bits but parity.
constexpr std::size_t kRoundKeyUnits = PermutationUnits<kNibbles>(kDesRoundKeySelection[0].data(), 56);

constexpr bool RoundKeySelectionsReadAlike() {
    for (const auto& table : kDesRoundKeySelection) {
        if (PermutationUnits<kNibbles>(table.data(), table.size()) != kRoundKeyUnits) return false;
    }
    return true;
}
static_assert(RoundKeySelectionsReadAlike(), "round key selections read different key bits");

using CompiledRoundKeySelection = CompiledPermutation<kNibbles, kRoundKeyUnits, 7>;

constexpr std::array<CompiledRoundKeySelection, 16> CompileRoundKeySelections() {
    std::array<CompiledRoundKeySelection, 16> compiled{};
    for (std::size_t r = 0; r < 16; ++r) {
        compiled[r] = CompilePermutation<kNibbles, kRoundKeyUnits, 7>(kDesRoundKeySelection[r].data());
    }
    return compiled;
}

}  // namespace des_tables_detail

inline constexpr auto kDesInitialPermutationCompiled =
    des_tables_detail::Compile<des_tables_detail::kNibbles, kDesInitialPermutation>();
inline constexpr auto kDesFinalPermutationCompiled =
    des_tables_detail::Compile<des_tables_detail::kNibbles, kDesFinalPermutation>();
inline constexpr std::array<des_tables_detail::CompiledRoundKeySelection, 16> kDesRoundKeySelectionCompiled =
    des_tables_detail::CompileRoundKeySelections();

namespace des_tables_detail {

// The engine picks a round's selection at run time and reads the key's units
// where table 0 places them: every table must place them alike.
constexpr bool RoundKeySelectionsPlaceUnitsAlike() {
    for (const auto& table : kDesRoundKeySelectionCompiled) {
        for (std::size_t u = 0; u < kRoundKeyUnits; ++u) {
            if (table.sourceByte[u] != kDesRoundKeySelectionCompiled[0].sourceByte[u] ||
                table.shift[u] != kDesRoundKeySelectionCompiled[0].shift[u]) {
                return false;
            }
        }
    }
    return true;
}
static_assert(RoundKeySelectionsPlaceUnitsAlike(), "round key selections read the key's units differently");

}  // namespace des_tables_detail

inline constexpr auto kDesPermutedChoice2Compiled =
    des_tables_detail::Compile<des_tables_detail::kBytes, kDesPermutedChoice2>();
inline constexpr auto kDesExpansionCompiled =
    des_tables_detail::Compile<des_tables_detail::kBytes, kDesExpansion>();
inline constexpr auto kDesPermutationCompiled =
    des_tables_detail::Compile<des_tables_detail::kBytes, kDesPermutation>();

// ---- The round key selections, compiled compactly ----------------------------
//
// A round key selection reads all 56 key bits that are not parity: the high
// nibble of each key byte and the three bits below it. Compiled by those
// units, the high nibble with 16 values and the three bits with 8, the
// parity bit under them takes no share of the table, and the sixteen tables
// take 24 KiB instead of the nibble form's 32. 32-bit builds, whose DLL has
// a size budget, take this form; 64-bit builds the nibble form above, with
// which three blocks side by side ran about 5% faster on x86-64. The result
// is Cn followed by Dn in the top 56 bits of a word.
struct CompactRoundKeySelection {
    std::uint64_t high[8][16];  // key byte b's bits 0xF0, shifted down by four
    std::uint64_t low[8][8];    // key byte b's bits 0x0E, shifted down by one
};

namespace des_tables_detail {

constexpr CompactRoundKeySelection CompactRoundKeySelectionOf(const std::array<BitSelector, 56>& table) {
    CompactRoundKeySelection compiled{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        const std::uint64_t outputBit = std::uint64_t{1} << (63 - i);
        const unsigned keyByte = table[i].byteIndex;
        const unsigned mask = table[i].mask;
        for (unsigned value = 0; value < 16; ++value) {
            if (value & (mask >> 4)) compiled.high[keyByte][value] |= outputBit;
        }
        for (unsigned value = 0; value < 8; ++value) {
            if (value & (mask >> 1) & 7u) compiled.low[keyByte][value] |= outputBit;
        }
    }
    return compiled;
}

// Every selector names one key bit that the units above hold: key bytes 0 to
// 7, one bit, never the parity bit.
constexpr bool RoundKeySelectionsReadNoParity() {
    for (const auto& table : kDesRoundKeySelection) {
        for (const BitSelector& selector : table) {
            if (selector.byteIndex > 7 || selector.mask == 0 || selector.mask == 0x01 ||
                (selector.mask & (selector.mask - 1)) != 0) {
                return false;
            }
        }
    }
    return true;
}
static_assert(RoundKeySelectionsReadNoParity(), "a round key selection reads a bit its compiled form leaves out");

constexpr std::array<CompactRoundKeySelection, 16> CompactRoundKeySelections() {
    std::array<CompactRoundKeySelection, 16> compiled{};
    for (std::size_t r = 0; r < 16; ++r) compiled[r] = CompactRoundKeySelectionOf(kDesRoundKeySelection[r]);
    return compiled;
}

}  // namespace des_tables_detail

inline constexpr std::array<CompactRoundKeySelection, 16> kDesRoundKeySelectionCompact =
    des_tables_detail::CompactRoundKeySelections();

// The permutation primitive on a compact round key selection, the key in a
// word (its first bit in the word's top bit): two lookups a key byte. The
// bytes are taken from the word's 32-bit halves, which spares 32-bit code
// its double-word shifts.
inline std::uint64_t PermuteWord(const CompactRoundKeySelection& table, std::uint64_t key) {
    const std::uint32_t halves[2] = {static_cast<std::uint32_t>(key >> 32), static_cast<std::uint32_t>(key)};
    std::uint64_t bits = 0;
#pragma GCC unroll 8
    for (unsigned b = 0; b < 8; ++b) {
        const std::uint32_t keyByte = halves[b / 4] >> (24 - 8 * (b % 4));
        bits |= table.high[b][(keyByte >> 4) & 15u] | table.low[b][(keyByte >> 1) & 7u];
    }
    return bits;
}

// The same on byte strings: 8 key bytes in, Cn Dn (7 bytes) out.
inline void PermuteBits(const CompactRoundKeySelection& table, const std::uint8_t* key, std::uint8_t* destination) {
    StoreBits<7>(PermuteWord(table, LoadBits<std::uint64_t, 8>(key)), destination);
}
