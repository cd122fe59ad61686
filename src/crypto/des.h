// DES (FIPS 46-3) in ECB mode over runs of 8-byte blocks. The key is 8
// bytes; the least significant bit of each key byte (parity) is never read.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t kDesBlockSize = 8;

void DesEncryptBlocks(const std::uint8_t* key, const std::uint8_t* input, std::uint8_t* output,
                      std::uint16_t count);
void DesDecryptBlocks(const std::uint8_t* key, const std::uint8_t* input, std::uint8_t* output,
                      std::uint16_t count);

// Building blocks of a round, exposed for the tests: the 6-byte key of
// round 0 to 15, chosen from the 8-byte key, and the cipher function of a
// 4-byte half under a round key.
void DesRoundKey(unsigned round, const std::uint8_t* key, std::uint8_t* roundKey);
void DesRoundFunction(const std::uint8_t* roundKey, const std::uint8_t* half, std::uint8_t* result);
