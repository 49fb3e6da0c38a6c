// SPDX-License-Identifier: MIT
#include "checksum/crc32.h"

#include <array>

#include "checksum/crc32_forms.h"

namespace {

// kBytePowers[k] = x^(8 * 2^k) mod P: what k doublings of a byte count shift by.
constexpr auto kBytePowers = [] {
  std::array<uint32_t, 64> powers{};
  powers[0] = CrcXPow(8);
  for (size_t k = 1; k < powers.size(); ++k) powers[k] = CrcMulMod(powers[k - 1], powers[k - 1]);
  return powers;
}();

}  // namespace

uint32_t Crc32Update(uint32_t crc, const void* data, size_t count) {
  if (count == 0) return crc;
  return ActiveCrcForm().fn(crc, static_cast<const uint8_t*>(data), count);
}

// The register is linear in its start: after B from start s it is
// s * x^(8n) + B(0), where B(0) is the register after B from 0. So
// B(crcA) = (crcA ^ kCrcStart) * x^(8n) + B(kCrcStart).
uint32_t Crc32ShiftOver(uint64_t lengthB) {
  uint32_t shift = kCrcOne;
  for (size_t k = 0; lengthB; ++k, lengthB >>= 1)
    if (lengthB & 1) shift = CrcMulMod(shift, kBytePowers[k]);
  return shift;
}

uint32_t Crc32CombineShifted(uint32_t crcA, uint32_t crcB, uint32_t shiftB) {
  return CrcMulMod(crcA ^ kCrcStart, shiftB) ^ crcB;
}

uint32_t Crc32Combine(uint32_t crcA, uint32_t crcB, uint64_t lengthB) {
  return Crc32CombineShifted(crcA, crcB, Crc32ShiftOver(lengthB));
}

const char* Crc32FormName() { return ActiveCrcForm().name; }
