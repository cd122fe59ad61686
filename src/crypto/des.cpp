// DES (FIPS 46-3) in ECB mode. Every bit permutation, the key schedule
// included, goes through PermuteBits; each round's key is selected afresh from
// the key bytes, so nothing is prepared in advance and decryption can simply
// take the rounds backwards. The engine's tables reach PermuteBits in their
// compiled form (crypto/bit_permutation.h), made from the selector tables at
// compile time: one lookup per source nibble or byte instead of one test per
// output bit.
#include "crypto/des.h"

#include <cstring>

#include "common/secure_wipe.h"
#include "crypto/des_tables.h"

namespace {

constexpr unsigned kDesRounds = 16;

// The round key and the cipher function, inlined into the block loops so
// that, with the rounds unrolled, every table a round uses is a constant.
inline void RoundKey(unsigned round, const std::uint8_t* key, std::uint8_t* roundKey) {
    std::uint8_t cd[7];  // Cn followed by Dn
    PermuteBits(kDesRoundKeySelectionCompiled[round], key, cd);
    PermuteBits(kDesPermutedChoice2Compiled, cd, roundKey);
    SecureWipe(cd);
}

inline void RoundFunction(const std::uint8_t* roundKey, const std::uint8_t* half, std::uint8_t* result) {
    // The seventh byte stays zero so that the last group's 16-bit window
    // stays inside the buffer.
    std::uint8_t expanded[7] = {};
    std::uint8_t sboxOutput[4] = {};
    PermuteBits(kDesExpansionCompiled, half, expanded);
    for (unsigned i = 0; i < 6; ++i) expanded[i] ^= roundKey[i];

#pragma GCC unroll 8
    for (unsigned k = 0; k < 8; ++k) {
        const unsigned offset = 6 * k;
        const unsigned word = (static_cast<unsigned>(expanded[offset / 8]) << 8) |
                              expanded[offset / 8 + 1];
        const unsigned group = (word & (0xFC00u >> (offset % 8))) >> (10 - offset % 8);
        sboxOutput[k / 2] |= kDesSBoxes[k][group];
    }

    PermuteBits(kDesPermutationCompiled, sboxOutput, result);
    SecureWipe(expanded);  // holds the round key mixed with a known half
}

}  // namespace

void DesRoundKey(unsigned round, const std::uint8_t* key, std::uint8_t* roundKey) {
    RoundKey(round, key, roundKey);
}

void DesRoundFunction(const std::uint8_t* roundKey, const std::uint8_t* half, std::uint8_t* result) {
    RoundFunction(roundKey, half, result);
}

namespace {

// The rounds keep parts of the state, the round keys and the key halves in
// registers, and the compiler spills them to stack slots that no wipe can
// name. So the block loops run in a frame of their own, and once they have
// returned, the stack that frame used is overwritten, its named buffers and
// the spills alike. kEngineStack is well above what the loops take (a few
// hundred bytes on x86 and x86-64).
constexpr std::size_t kEngineStack = 1024;

__attribute__((noinline)) void WipeEngineStack() {
    unsigned char area[kEngineStack];
    std::memset(area, 0, sizeof(area));
    // The memset must happen: the compiler is told that area is read here.
    __asm__ __volatile__("" : : "r"(area) : "memory");
}

__attribute__((noinline)) void EncryptBlocks(const std::uint8_t* key, const std::uint8_t* input,
                                             std::uint8_t* output, std::uint16_t count) {
    std::uint8_t state[8];  // L in bytes 0..3, R in bytes 4..7
    std::uint8_t roundKey[6];
    std::uint8_t tf[8];  // T (the old R) then F: one copy moves both into the state

    for (std::uint16_t block = 0; block < count; ++block) {
        // The input block is read in full here, before its output is written,
        // so input and output may be the same buffer.
        PermuteBits(kDesInitialPermutationCompiled, input, state);
#pragma GCC unroll 16
        for (unsigned r = 0; r < kDesRounds; ++r) {
            RoundKey(r, key, roundKey);
            RoundFunction(roundKey, state + 4, tf + 4);
            for (unsigned i = 0; i < 4; ++i) tf[4 + i] ^= state[i];
            std::memcpy(tf, state + 4, 4);
            std::memcpy(state, tf, 8);
        }
        // Preoutput R16 L16.
        std::memcpy(state, tf + 4, 4);
        std::memcpy(state + 4, tf, 4);
        PermuteBits(kDesFinalPermutationCompiled, state, output);
        input += kDesBlockSize;
        output += kDesBlockSize;
    }
}

__attribute__((noinline)) void DecryptBlocks(const std::uint8_t* key, const std::uint8_t* input,
                                             std::uint8_t* output, std::uint16_t count) {
    std::uint8_t x[8];
    std::uint8_t state[8];  // L in bytes 0..3, R in bytes 4..7
    std::uint8_t roundKey[6];
    std::uint8_t fl[8];  // F then the old L: one copy moves both into the state

    for (std::uint16_t block = 0; block < count; ++block) {
        PermuteBits(kDesInitialPermutationCompiled, input, x);
        // The input holds R16 L16: exchange the halves at once.
        std::memcpy(state, x + 4, 4);
        std::memcpy(state + 4, x, 4);
#pragma GCC unroll 16
        for (unsigned r = kDesRounds; r-- > 0;) {
            RoundKey(r, key, roundKey);
            RoundFunction(roundKey, state, fl);
            for (unsigned i = 0; i < 4; ++i) fl[i] ^= state[4 + i];
            std::memcpy(fl + 4, state, 4);
            std::memcpy(state, fl, 8);
        }
        // State is now L0 R0; no exchange after the last round.
        PermuteBits(kDesFinalPermutationCompiled, state, output);
        input += kDesBlockSize;
        output += kDesBlockSize;
    }
}

}  // namespace

void DesEncryptBlocks(const std::uint8_t* key, const std::uint8_t* input, std::uint8_t* output,
                      std::uint16_t count) {
    EncryptBlocks(key, input, output, count);
    WipeEngineStack();
}

void DesDecryptBlocks(const std::uint8_t* key, const std::uint8_t* input, std::uint8_t* output,
                      std::uint16_t count) {
    DecryptBlocks(key, input, output, count);
    WipeEngineStack();
}
