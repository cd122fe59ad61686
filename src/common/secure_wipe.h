// A wipe of secrets that the optimiser cannot drop as a dead store.
#pragma once

#include <cstddef>
#include <cstring>

inline void SecureWipe(void* buffer, std::size_t size) {
    volatile unsigned char* p = static_cast<volatile unsigned char*>(buffer);
    while (size-- > 0) *p++ = 0;
#if defined(__GNUC__) || defined(__clang__)
    __asm__ __volatile__("" : : "r"(buffer) : "memory");
#endif
}

// Arrays of known size: the volatile stores alone cannot be dropped, and
// without a compiler barrier a small buffer wiped in a hot loop (a DES
// round) costs only its stores, not a reload of everything else.
// With GCC and Clang the stores are memset's, as wide as the processor
// has them (a password code's two buffers took 49 byte stores), kept by an
// empty asm that reads exactly the array's bytes: a barrier for those
// bytes and no others.
template <typename T, std::size_t N>
inline void SecureWipe(T (&array)[N]) {
#if defined(__GNUC__) || defined(__clang__)
    std::memset(array, 0, sizeof(array));
    __asm__ __volatile__("" : : "m"(*reinterpret_cast<const unsigned char(*)[sizeof(array)]>(array)));
#else
    volatile unsigned char* p = reinterpret_cast<volatile unsigned char*>(array);
    for (std::size_t i = 0; i < sizeof(array); ++i) p[i] = 0;
#endif
}
