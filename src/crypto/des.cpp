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

// The round key selections in the form this build reads them. 64-bit code
// reads the key's nibbles where table 0 places them (every selection reads
// them alike, des_tables.h): with that form three blocks side by side ran
// about 5% faster. 32-bit code, whose DLL has a size budget, takes the
// compact form, 8 KiB smaller.
#if defined(__x86_64__) || defined(__aarch64__)
using RoundKeySelection = des_tables_detail::CompiledRoundKeySelection;
constexpr const RoundKeySelection* kRoundKeySelections = kDesRoundKeySelectionCompiled.data();
#else
using RoundKeySelection = CompactRoundKeySelection;
constexpr const RoundKeySelection* kRoundKeySelections = kDesRoundKeySelectionCompact.data();
#endif

// The key of a round (48 bits, in the word's top): the round's selection of
// Cn followed by Dn from the key, then PC-2.
inline Wide RoundKeyBits(const RoundKeySelection* selection, Wide key) {
#if defined(__x86_64__) || defined(__aarch64__)
    const Wide cd = PermuteWord(*selection, kDesRoundKeySelectionCompiled[0], key);
#else
    const Wide cd = PermuteWord(*selection, key);
#endif
    return PermuteWord(kDesPermutedChoice2Compiled, cd);
}

// The cipher function: E, the key, the S-boxes, P. The expanded half holds
// group k (0 to 7) in bits 63 - 6k down to 58 - 6k, the six-bit window that
// the 16-bit word of the expansion buffer gives; box k's byte, its value in
// the nibble where it belongs, is byte k / 2 of the S-box output.
//
// P reads the S-box output byte by byte, byte j its unit j. Each box's byte
// is looked up on its own in its unit's table, as soon as the box has given
// it: a unit's table gives for any byte the OR of what its set bits give,
// so the lookups of the two nibbles ORed are the lookup of byte j, and the
// byte never has to be assembled first.
static_assert(kDesPermutationCompiled.sourceByte[0] == 0 && kDesPermutationCompiled.sourceByte[1] == 1 &&
                  kDesPermutationCompiled.sourceByte[2] == 2 && kDesPermutationCompiled.sourceByte[3] == 3 &&
                  kDesPermutationCompiled.shift[0] == 0 && kDesPermutationCompiled.shift[3] == 0,
              "P reads the S-box output's bytes in order");

// Each output bit of P comes from one bit of one box, so no two boxes'
// lookups set the same bit: ORing them is XORing them. The round's XOR with
// the other half then joins their tree as one more leaf, beside box 0,
// whose group is the first taken out (a shift alone), instead of after it.
constexpr bool BoxesSetDisjointBitsOfP() {
    std::uint32_t seen = 0;
    for (unsigned j = 0; j < 4; ++j) {
        for (unsigned nibble : {0xF0u, 0x0Fu}) {
            std::uint32_t box = 0;
            for (unsigned v = 0; v < 256; ++v) box |= kDesPermutationCompiled.contribution[j][v & nibble];
            if ((box & seen) != 0) return false;
            seen |= box;
        }
    }
    return seen == 0xFFFFFFFFu;
}
static_assert(BoxesSetDisjointBitsOfP(), "two boxes' lookups in P set the same bit");

// f(half) XOR other: what a round puts in place of the other half.
inline Half RoundFunctionXor(Wide roundKey, Half half, Half other) {
    const Wide expanded = PermuteWord(kDesExpansionCompiled, half) ^ roundKey;
    Half box[8];
#pragma GCC unroll 4
    for (unsigned j = 0; j < 4; ++j) {
        const unsigned even = static_cast<unsigned>(expanded >> (58 - 12 * j)) & 63u;
        const unsigned odd = static_cast<unsigned>(expanded >> (52 - 12 * j)) & 63u;
        // Boxes 2j and 2j + 1 fill the high and the low nibble of byte j.
        box[2 * j] = PermuteUnit(kDesPermutationCompiled, j, kDesSBoxes[2 * j][even]);
        box[2 * j + 1] = PermuteUnit(kDesPermutationCompiled, j, kDesSBoxes[2 * j + 1][odd]);
    }
    return (((other ^ box[0]) ^ box[1]) ^ (box[2] ^ box[3])) ^ ((box[4] ^ box[5]) ^ (box[6] ^ box[7]));
}

// The rounds keep the key, the state and the round keys in registers, and
// the compiler spills some of them to stack slots that no wipe can name. So
// the engine runs in a frame of its own, and once it has returned the stack
// that frame used is overwritten, its spills included. kEngineStack is well
// above what the engine takes: about 180 bytes in 32-bit Windows code, about
// 300 in 64-bit code (its saved registers, and on Linux the 128 bytes below
// the stack pointer that a function calling nothing may use), the three
// blocks' halves included.
constexpr std::size_t kEngineStack = 512;

__attribute__((noinline)) void WipeEngineStack() {
#if defined(__SSE2__)
    // 16-byte stores written out: memset's "rep stos" takes longer to start
    // than these take to run, and a block is short enough for that to show.
    using Chunk = unsigned char __attribute__((vector_size(16)));
    Chunk area[kEngineStack / sizeof(Chunk)];
#pragma GCC unroll 32
    for (std::size_t i = 0; i < kEngineStack / sizeof(Chunk); ++i) {
        area[i] = Chunk{};
        // Each store stays a store of its own (not folded into a memset).
        __asm__("" : : "m"(area[i]));
    }
#else
    unsigned char area[kEngineStack];
    std::memset(area, 0, sizeof(area));
#endif
    // The stores must happen: the compiler is told that area is read here.
    __asm__ __volatile__("" : : "r"(area) : "memory");
}

// Both directions in one loop. Encryption takes the halves as L0 R0 and
// applies the cipher function to R; decryption starts from R16 L16 with the
// halves exchanged and applies it to L. Either way a round turns the pair
// (a, b), a the half the function is applied to, into (f(a) ^ b, a), and
// after the last round a followed by b is what the final permutation takes:
// R16 L16 when encrypting, L0 R0 when decrypting. Only the order of the
// round keys differs: round i takes key i, or key 15 - i.
//
// Blocks of ECB are independent of each other, so N of them (1 or 3) run
// side by side, round by round: a round's data path, E, the key, the
// S-boxes and P, is a chain of three dependent table lookups, and with N
// chains in flight the processor fills the time one block waits for its
// lookups with another's. Each block takes every step of its own: its
// initial permutation, in each of its rounds its round key formed afresh
// and its cipher function, and its final permutation. All N input blocks
// are read before any output block is written, so input and output may be
// the same buffer.
//
// 64-bit code writes the blocks' steps out one after the other, their
// halves in registers, and takes a run's last one or two blocks one at a
// time. 32-bit code, with seven registers, cannot keep three blocks' halves
// in registers anyway: it writes each step once and runs it for the blocks
// in turn (the processor still overlaps their lookups), on every group of
// blocks, the last one or two of a run included. That keeps the engine's
// 32-bit code within 256 bytes of its size when it took one block after the
// other; written out, it took 4 KB more.
#if defined(__x86_64__) || defined(__aarch64__)
constexpr bool kBlocksWrittenOut = true;
#define DES_FOR_EACH_BLOCK _Pragma("GCC unroll 3")
#else
constexpr bool kBlocksWrittenOut = false;
#define DES_FOR_EACH_BLOCK _Pragma("GCC unroll 1")
#endif

// The order a direction takes the round keys in: the first round's key, and
// the step from one round's to the next.
struct RoundOrder {
    unsigned first;
    std::ptrdiff_t step;
};
constexpr RoundOrder kEncryptOrder{0, 1};
constexpr RoundOrder kDecryptOrder{kDesRounds - 1, -1};

// Up to N blocks side by side; blocks is N where the steps are written out.
template <unsigned N>
inline void CryptSideBySide(Wide key, const std::uint8_t* input, std::uint8_t* output, RoundOrder roundOrder,
                            unsigned blocks) {
    Half a[N];
    Half b[N];
DES_FOR_EACH_BLOCK
    for (unsigned n = 0; n < blocks; ++n) {
        const Wide permuted = PermuteWord(kDesInitialPermutationCompiled, LoadBits<Wide, 8>(input + n * kDesBlockSize));
        a[n] = static_cast<Half>(permuted);
        b[n] = static_cast<Half>(permuted >> 32);
    }
    // The rounds' selections are taken in order, first to last or last to
    // first, by a pointer that steps one table a round. The compiler is
    // told nothing of where it points: otherwise it computes each round's
    // table from the round number, and folds that offset into every
    // lookup's index.
    const RoundKeySelection* selection = kRoundKeySelections + roundOrder.first;
    for (unsigned i = 0; i < kDesRounds; ++i) {
        __asm__("" : "+r"(selection));
DES_FOR_EACH_BLOCK
        for (unsigned n = 0; n < blocks; ++n) {
            const Wide roundKey = RoundKeyBits(selection, key);
            const Half f = RoundFunctionXor(roundKey, a[n], b[n]);
            b[n] = a[n];
            a[n] = f;
        }
        selection += roundOrder.step;
    }
DES_FOR_EACH_BLOCK
    for (unsigned n = 0; n < blocks; ++n) {
        StoreBits<8>(PermuteWord(kDesFinalPermutationCompiled, (Wide{a[n]} << 32) | b[n]),
                     output + n * kDesBlockSize);
    }
}

// The most blocks that run side by side: three, what a password code takes.
constexpr unsigned kSideBySide = 3;

__attribute__((noinline)) void CryptBlocks(const std::uint8_t* keyBytes, const std::uint8_t* input,
                                           std::uint8_t* output, std::uint16_t count, RoundOrder roundOrder) {
    const Wide key = LoadBits<Wide, 8>(keyBytes);
    while (count > 0) {
        unsigned blocks = count < kSideBySide ? count : kSideBySide;
        if constexpr (!kBlocksWrittenOut) {
            CryptSideBySide<kSideBySide>(key, input, output, roundOrder, blocks);
        } else {
            if (blocks == kSideBySide) {
                CryptSideBySide<kSideBySide>(key, input, output, roundOrder, kSideBySide);
            } else {
                blocks = 1;
                CryptSideBySide<1>(key, input, output, roundOrder, 1);
            }
        }
        count = static_cast<std::uint16_t>(count - blocks);
        input += blocks * kDesBlockSize;
        output += blocks * kDesBlockSize;
    }
}


__attribute__((noinline)) void RoundKeyBytes(unsigned round, const std::uint8_t* key, std::uint8_t* roundKey) {
    StoreBits<6>(RoundKeyBits(kRoundKeySelections + round, LoadBits<Wide, 8>(key)), roundKey);
}

__attribute__((noinline)) void RoundFunctionBytes(const std::uint8_t* roundKey, const std::uint8_t* half,
                                                  std::uint8_t* result) {
    StoreBits<4>(RoundFunctionXor(LoadBits<Wide, 6>(roundKey), LoadBits<Half, 4>(half), 0), result);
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
