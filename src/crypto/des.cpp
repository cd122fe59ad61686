// DES (FIPS 46-3) in ECB mode. Every bit permutation, the key schedule
// included, goes through the permutation primitive on the compiled forms of
// the selector tables (crypto/bit_permutation.h, crypto/des_tables.h); each
// round's key is selected afresh from the key bytes, so nothing is prepared
// in advance and decryption simply takes the rounds backwards.
//
// Inside the engine every value is carried in a word, its first bit in the
// word's top bit: the key and the key halves Cn Dn, a round key and an
// expanded half in 64 bits, a half and the S-box output in 32. Bytes are
// read and written only at the edges (the caller's key and blocks, and the
// byte strings of DesRoundKey and DesRoundFunction), so no byte is ever
// stored and read back as part of a wider word.
#include "crypto/des.h"

#include <cstring>

#include "crypto/des_tables.h"

namespace {

constexpr unsigned kDesRounds = 16;

using Half = std::uint32_t;
using Wide = std::uint64_t;

// The key of a round (48 bits, in the word's top): the round's selection of
// Cn followed by Dn from the key, then PC-2.
inline Wide RoundKeyBits(unsigned round, Wide key) {
    // Every selection reads the key's units alike (des_tables.h). The round's
    // table is given to the compiler as an address of its own: otherwise it
    // folds the round's offset into every lookup's index and adds it anew.
    const auto* table = &kDesRoundKeySelectionCompiled[round];
    __asm__("" : "+r"(table));
    const Wide cd = PermuteWord(*table, kDesRoundKeySelectionCompiled[0], key);
    return PermuteWord(kDesPermutedChoice2Compiled, cd);
}

// The cipher function: E, the key, the S-boxes, P. The expanded half holds
// group k (0 to 7) in bits 63 - 6k down to 58 - 6k, the six-bit window that
// the 16-bit word of the expansion buffer gives; box k's byte, its value in
// the nibble where it belongs, is byte k / 2 of the S-box output.
inline Half RoundFunctionBits(Wide roundKey, Half half) {
    const Wide expanded = PermuteWord(kDesExpansionCompiled, half) ^ roundKey;
    Half sboxOutput = 0;
#pragma GCC unroll 4
    for (unsigned j = 0; j < 4; ++j) {
        const unsigned even = static_cast<unsigned>(expanded >> (58 - 12 * j)) & 63u;
        const unsigned odd = static_cast<unsigned>(expanded >> (52 - 12 * j)) & 63u;
        // Boxes 2j and 2j + 1 fill the two nibbles of output byte j.
        sboxOutput |= Half{static_cast<std::uint8_t>(kDesSBoxes[2 * j][even] | kDesSBoxes[2 * j + 1][odd])}
                      << (24 - 8 * j);
    }
    return PermuteWord(kDesPermutationCompiled, sboxOutput);
}

// The rounds keep the key, the state and the round keys in registers, and
// the compiler spills some of them to stack slots that no wipe can name. So
// the engine runs in a frame of its own, and once it has returned the stack
// that frame used is overwritten, its spills included. kEngineStack is well
// above what the engine takes (a few hundred bytes on x86 and x86-64).
constexpr std::size_t kEngineStack = 1024;

__attribute__((noinline)) void WipeEngineStack() {
    unsigned char area[kEngineStack];
    std::memset(area, 0, sizeof(area));
    // The memset must happen: the compiler is told that area is read here.
    __asm__ __volatile__("" : : "r"(area) : "memory");
}

// Both directions in one loop. Encryption takes the halves as L0 R0 and
// applies the cipher function to R; decryption starts from R16 L16 with the
// halves exchanged and applies it to L. Either way a round turns the pair
// (a, b), a the half the function is applied to, into (f(a) ^ b, a), and
// after the last round a followed by b is what the final permutation takes:
// R16 L16 when encrypting, L0 R0 when decrypting. Only the order of the
// round keys differs: round i takes key i, or key 15 - i (i ^ 15).
__attribute__((noinline)) void CryptBlocks(const std::uint8_t* keyBytes, const std::uint8_t* input,
                                           std::uint8_t* output, std::uint16_t count, unsigned roundOrder) {
    const Wide key = LoadBits<Wide, 8>(keyBytes);
    for (std::uint16_t block = 0; block < count; ++block) {
        // The input block is read in full here, before its output is written,
        // so input and output may be the same buffer.
        const Wide permuted = PermuteWord(kDesInitialPermutationCompiled, LoadBits<Wide, 8>(input));
        Half a = static_cast<Half>(permuted);
        Half b = static_cast<Half>(permuted >> 32);
        for (unsigned i = 0; i < kDesRounds; ++i) {
            const Half f = RoundFunctionBits(RoundKeyBits(i ^ roundOrder, key), a) ^ b;
            b = a;
            a = f;
        }
        StoreBits<8>(PermuteWord(kDesFinalPermutationCompiled, (Wide{a} << 32) | b), output);
        input += kDesBlockSize;
        output += kDesBlockSize;
    }
}

constexpr unsigned kEncryptOrder = 0;
constexpr unsigned kDecryptOrder = kDesRounds - 1;

__attribute__((noinline)) void RoundKeyBytes(unsigned round, const std::uint8_t* key, std::uint8_t* roundKey) {
    StoreBits<6>(RoundKeyBits(round, LoadBits<Wide, 8>(key)), roundKey);
}

__attribute__((noinline)) void RoundFunctionBytes(const std::uint8_t* roundKey, const std::uint8_t* half,
                                                  std::uint8_t* result) {
    StoreBits<4>(RoundFunctionBits(LoadBits<Wide, 6>(roundKey), LoadBits<Half, 4>(half)), result);
}

}  // namespace

void DesRoundKey(unsigned round, const std::uint8_t* key, std::uint8_t* roundKey) {
    RoundKeyBytes(round, key, roundKey);
    WipeEngineStack();
}

void DesRoundFunction(const std::uint8_t* roundKey, const std::uint8_t* half, std::uint8_t* result) {
    RoundFunctionBytes(roundKey, half, result);
    WipeEngineStack();
}

void DesEncryptBlocks(const std::uint8_t* key, const std::uint8_t* input, std::uint8_t* output,
                      std::uint16_t count) {
    CryptBlocks(key, input, output, count, kEncryptOrder);
    WipeEngineStack();
}

void DesDecryptBlocks(const std::uint8_t* key, const std::uint8_t* input, std::uint8_t* output,
                      std::uint16_t count) {
    CryptBlocks(key, input, output, count, kDecryptOrder);
    WipeEngineStack();
}
