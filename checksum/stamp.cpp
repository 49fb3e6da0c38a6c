// SPDX-License-Identifier: MIT
#include "checksum/stamp.h"

#include "checksum/crc32_forms.h"

namespace {

// Entry n of the CRC table is the only one whose top byte is
// kTopByteOwner[top byte]; that makes each step of the register invertible.
constexpr std::array<uint8_t, 256> kTopByteOwner = [] {
  std::array<uint8_t, 256> owner{};
  for (uint32_t n = 0; n < 256; ++n) owner[kCrcTable[n] >> 24] = static_cast<uint8_t>(n);
  return owner;
}();

}  // namespace

std::array<uint8_t, 4> MakeStamp(uint32_t crc) {
  // Four steps shift the old register out entirely, so the final register is
  // T[i3] ^ T[i2] >> 8 ^ T[i1] >> 16 ^ T[i0] >> 24 for the four table indices
  // the bytes select. Peel the target from its top byte down to find them.
  std::array<uint8_t, 4> index{};
  uint32_t rest = kStampedChecksum;
  for (int step = 3; step >= 0; --step) {
    index[step] = kTopByteOwner[rest >> 24];
    rest = (rest ^ kCrcTable[index[step]]) << 8;
  }
  // Then run forward: each byte is whatever makes its step use its index.
  std::array<uint8_t, 4> stamp{};
  for (int step = 0; step < 4; ++step) {
    stamp[step] = static_cast<uint8_t>(index[step] ^ (crc & 0xFF));
    crc = (crc >> 8) ^ kCrcTable[index[step]];
  }
  return stamp;
}
