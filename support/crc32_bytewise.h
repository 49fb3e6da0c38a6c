// SPDX-License-Identifier: MIT
// The CRC-32 a byte at a time through one table: bit-reflected, polynomial
// 0xEDB88320, and what the checksum engine's faster forms (checksum/) build
// on. Down here so that the aliases of names can be made from a name's
// checksum (dos_names.cpp) without the engine.
#ifndef WEXIL_SUPPORT_CRC32_BYTEWISE_H_
#define WEXIL_SUPPORT_CRC32_BYTEWISE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

inline constexpr uint32_t kCrcStart = 0xFFFFFFFF;

inline constexpr uint32_t kCrcPolynomial = 0xEDB88320;  // reflected: bit 31 is x^0

// The reflected CRC-32 table, entry n being the register after eight steps
// from n; computed at compile time.
inline constexpr std::array<uint32_t, 256> kCrcTable = [] {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t value = n;
    for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ kCrcPolynomial : value >> 1;
    table[n] = value;
  }
  return table;
}();

// The byte-at-a-time loop over the raw register `crc`.
uint32_t Crc32Bytewise(uint32_t crc, const uint8_t* data, size_t count);

// The checksum of a text: kCrcStart carried over its bytes.
uint32_t TextChecksum(std::string_view text);

#endif  // WEXIL_SUPPORT_CRC32_BYTEWISE_H_
