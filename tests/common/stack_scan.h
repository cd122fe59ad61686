// Secrets left behind on the stack. A call under test runs through a
// non-inlined wrapper; after it has returned, the stack below the caller,
// where its frames were, is copied out and searched for the secrets it
// handled. The area is cleared before the call, so that what is found there
// was left by that call. Shared by the native and the Windows tests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/reference_permute.h"
#include "crypto/des.h"
#include "crypto/des_tables.h"

#if defined(__GNUC__) && !defined(__clang__)
#define STACK_SCAN_NOINLINE __attribute__((noinline, noclone))
#else
#define STACK_SCAN_NOINLINE __attribute__((noinline))
#endif

// Under AddressSanitizer with detect_stack_use_after_return, locals live on
// a fake stack on the heap: the real stack holds none of them, and a scan of
// it would pass without having seen anything.
#if defined(__SANITIZE_ADDRESS__)
#define STACK_SCAN_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define STACK_SCAN_UNDER_ASAN 1
#endif
#endif
#ifndef STACK_SCAN_UNDER_ASAN
#define STACK_SCAN_UNDER_ASAN 0
#endif

namespace stack_scan {

// How far below the caller the dead frames are searched: far more than any
// call under test uses.
constexpr std::size_t kScanBytes = 64 * 1024;
// Left out just below the stack pointer: a leaf function may keep its locals
// there (the x86-64 System V red zone), the copying function among them.
constexpr std::size_t kRedZone = 128;

// Zeroes the stack area below the caller, beyond what the scan reads; on
// Windows its size also makes the stack probe commit those pages, so that
// the scan never touches an uncommitted one.
STACK_SCAN_NOINLINE inline void ClearDeadStack() {
    volatile unsigned char area[kScanBytes + 16 * 1024];
    for (std::size_t i = 0; i < sizeof(area); ++i) area[i] = 0;
}

#if defined(__SANITIZE_ADDRESS__)
__attribute__((no_sanitize_address))
#endif
STACK_SCAN_NOINLINE inline void
CopyDeadStack(unsigned char* out) {
    std::uintptr_t sp = 0;
#if defined(__x86_64__)
    __asm__ __volatile__("movq %%rsp, %0" : "=r"(sp));
#elif defined(__i386__)
    __asm__ __volatile__("movl %%esp, %0" : "=r"(sp));
#else
#error "the stack scan knows x86 and x86-64"
#endif
    // Byte by byte through volatile: no call, so nothing of ours lands in
    // the area while it is read.
    const volatile unsigned char* from =
        reinterpret_cast<const volatile unsigned char*>(sp - kRedZone - kScanBytes);
    for (std::size_t i = 0; i < kScanBytes; ++i) out[i] = from[i];
}

// Runs fn(context) below a frame of its own that is larger than the area
// the scan leaves out, so that every frame of the call lies in the area read.
STACK_SCAN_NOINLINE inline void CallThrough(void (*fn)(void*), void* context) {
    volatile unsigned char gap[2 * kRedZone];
    gap[0] = 0;
    fn(context);
    gap[sizeof(gap) - 1] = 0;
}

// A secret and the name to report it by.
struct Secret {
    std::string name;
    std::string bytes;
};

class Secrets {
public:
    // A secret longer than kWindow is searched as each of its windows of
    // kWindow bytes, so that one partly overwritten is still found; a shorter
    // one whole.
    static constexpr std::size_t kWindow = 8;

    void Add(const std::string& name, const std::string& bytes) {
        if (bytes.size() <= kWindow) {
            list_.push_back({name, bytes});
            return;
        }
        for (std::size_t at = 0; at + kWindow <= bytes.size(); ++at) {
            list_.push_back({name + " [" + std::to_string(at) + "]", bytes.substr(at, kWindow)});
        }
    }
    void Add(const std::string& name, const std::uint8_t* bytes, std::size_t size) {
        Add(name, std::string(reinterpret_cast<const char*>(bytes), size));
    }

    // A value of size bytes as the DES engine holds it: in a word of
    // wordBytes bytes, the value's first bit in the word's top bit, which
    // x86 stores least significant byte first; a 64-bit word's top half is
    // also looked for alone (32-bit code keeps the halves apart). Halves that
    // hold less than four bytes of the value would be too short to tell, and
    // so are four bytes that repeat one another: the filler of a password
    // block gives halves such as 00 01 00 00, the number 256 in any stack.
    void AddWord(const std::string& name, const std::uint8_t* bytes, std::size_t size, std::size_t wordBytes) {
        std::string stored(wordBytes, '\0');
        for (std::size_t i = 0; i < size; ++i) stored[wordBytes - 1 - i] = static_cast<char>(bytes[i]);
        const auto addFour = [this](const std::string& fourName, const std::string& four) {
            if (four[0] != four[1] && four[0] != four[2] && four[0] != four[3] && four[1] != four[2] &&
                four[1] != four[3] && four[2] != four[3]) {
                Add(fourName, four);
            }
        };
        if (wordBytes == 4) {
            addFour(name + " (word)", stored);
            return;
        }
        Add(name + " (word)", stored);
        addFour(name + " (top half)", stored.substr(4));
        if (size == 8) addFour(name + " (low half)", stored.substr(0, 4));
    }

    // Everything the DES engine holds while it encrypts the block plain
    // under key, or decrypts the cipher of it: the sixteen round keys and
    // the permuted key halves they are chosen from, the state before and
    // after every round, each round's expanded half mixed with its round key;
    // each as bytes and as the words the engine keeps it in.
    void AddDesBlock(const std::string& name, const std::uint8_t* key, const std::uint8_t* plain) {
        std::uint8_t state[8];
        ReferencePermute(kDesInitialPermutation.data(), 64, plain, state);
        Add(name + " state 0", state, 8);
        AddWord(name + " key", key, 8, 8);
        AddWord(name + " state 0 L", state, 4, 4);
        AddWord(name + " state 0 R", state + 4, 4, 4);
        for (unsigned r = 0; r < 16; ++r) {
            const std::string round = name + " round " + std::to_string(r + 1);
            std::uint8_t cd[7];
            std::uint8_t roundKey[6];
            std::uint8_t expanded[6];
            std::uint8_t f[4];
            ReferencePermute(kDesRoundKeySelection[r].data(), 56, key, cd);
            DesRoundKey(r, key, roundKey);
            ReferencePermute(kDesExpansion.data(), 48, state + 4, expanded);
            for (unsigned i = 0; i < 6; ++i) expanded[i] ^= roundKey[i];
            DesRoundFunction(roundKey, state + 4, f);
            std::uint8_t next[8];
            std::memcpy(next, state + 4, 4);
            for (unsigned i = 0; i < 4; ++i) next[4 + i] = static_cast<std::uint8_t>(f[i] ^ state[i]);
            std::memcpy(state, next, 8);
            Add(round + " CnDn", cd, 7);
            Add(round + " key", roundKey, 6);
            Add(round + " expanded half", expanded, 6);
            Add(round + " state", state, 8);
            AddWord(round + " CnDn", cd, 7, 8);
            AddWord(round + " key", roundKey, 6, 8);
            AddWord(round + " expanded half", expanded, 6, 8);
            AddWord(round + " L", state, 4, 4);
            AddWord(round + " R", state + 4, 4, 4);
        }
        std::uint8_t preoutput[8];
        std::memcpy(preoutput, state + 4, 4);
        std::memcpy(preoutput + 4, state, 4);
        Add(name + " preoutput", preoutput, 8);
    }

    void AddDesBlocks(const std::string& name, const std::uint8_t* key, const std::uint8_t* plain,
                      std::size_t blocks) {
        for (std::size_t b = 0; b < blocks; ++b) {
            AddDesBlock(name + " block " + std::to_string(b), key, plain + 8 * b);
        }
    }

    // The names of the secrets found in the copied area, each once.
    std::vector<std::string> FoundIn(const std::vector<unsigned char>& area) const {
        std::vector<std::string> found;
        for (const Secret& secret : list_) {
            const auto at = std::search(area.begin(), area.end(), secret.bytes.begin(), secret.bytes.end(),
                                        [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); });
            if (at != area.end()) found.push_back(secret.name + " at -" + std::to_string(area.end() - at));
        }
        return found;
    }

    std::size_t size() const { return list_.size(); }

private:
    std::vector<Secret> list_;
};

// Runs fn(context) on a cleared stack and gives back the dead area below
// the caller, as the call left it.
STACK_SCAN_NOINLINE inline std::vector<unsigned char> AfterCall(void (*fn)(void*), void* context) {
    std::vector<unsigned char> area(kScanBytes);
    unsigned char* const out = area.data();
    ClearDeadStack();
    CallThrough(fn, context);
    CopyDeadStack(out);
    return area;
}

// The positive control: a secret copied into a local buffer and left there.
STACK_SCAN_NOINLINE inline void LeaveOnStack(void* secret) {
    const auto* text = static_cast<const std::string*>(secret);
    volatile char buffer[64];
    for (std::size_t i = 0; i < sizeof(buffer); ++i) buffer[i] = i < text->size() ? (*text)[i] : '\0';
}

}  // namespace stack_scan
