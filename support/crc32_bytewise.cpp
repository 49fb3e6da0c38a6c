// SPDX-License-Identifier: MIT
#include "support/crc32_bytewise.h"

uint32_t Crc32Bytewise(uint32_t crc, const uint8_t* data, size_t count) {
  for (size_t i = 0; i < count; ++i) crc = (crc >> 8) ^ kCrcTable[(crc ^ data[i]) & 0xFF];
  return crc;
}

// The raw register is returned without the usual final inversion, so an empty text gives
// kCrcStart, 0xFFFFFFFF.
uint32_t TextChecksum(std::string_view text) {
  return Crc32Bytewise(kCrcStart, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}
