// SPDX-License-Identifier: MIT
// The portable form slice-by-16; the byte loop is support/crc32_bytewise.cpp.
#include <cstring>

#include "checksum/crc32_forms.h"

namespace {

// kSliceTables[k][n]: the register after n is followed by k zero bytes.
constexpr auto kSliceTables = [] {
  std::array<std::array<uint32_t, 256>, 16> tables{};
  tables[0] = kCrcTable;
  // Each table extends the one before by a zero byte, so k must ascend from the byte table at 0.
  for (size_t k = 1; k < 16; ++k)
    for (size_t n = 0; n < 256; ++n) {
      const uint32_t prev = tables[k - 1][n];
      tables[k][n] = (prev >> 8) ^ kCrcTable[prev & 0xFF];
    }
  return tables;
}();

// Built byte by byte, so `p` needs no alignment and the host's byte order does not matter.
uint32_t LoadLittle32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

uint32_t Crc32Slice16(uint32_t crc, const uint8_t* data, size_t count) {
  const auto& t = kSliceTables;
  while (count >= 16) {
    // The register reaches only the next four bytes, so it enters the first word alone.
    const uint32_t a = LoadLittle32(data) ^ crc;
    const uint32_t b = LoadLittle32(data + 4);
    const uint32_t c = LoadLittle32(data + 8);
    const uint32_t d = LoadLittle32(data + 12);
    // A byte's table index is the number of block bytes after it: 15 for the first, 0 for the
    // last.
    crc = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
          t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^ t[7][c & 0xFF] ^
          t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^ t[3][d & 0xFF] ^
          t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
    data += 16;
    count -= 16;
  }
  // Takes the remaining 0 to 15 bytes: a count of 37 leaves 5 after two rounds.
  return Crc32Bytewise(crc, data, count);
}
