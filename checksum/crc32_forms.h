// Internal to checksum/: the forms of the CRC block loop and how one is picked.
#ifndef WEXIL_CHECKSUM_CRC32_FORMS_H_
#define WEXIL_CHECKSUM_CRC32_FORMS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

using CrcFunction = uint32_t (*)(uint32_t crc, const uint8_t* data, size_t count);

struct CrcForm {
  const char* name;
  uint32_t needs;  // CPU feature bits (cpu_features.h) the form requires
  CrcFunction fn;
};

// The reflected CRC-32 table, entry n being the register after eight steps
// from n; computed at compile time.
inline constexpr std::array<uint32_t, 256> kCrcTable = [] {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t value = n;
    for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
    table[n] = value;
  }
  return table;
}();

// The byte-at-a-time loop; the other forms use it for their head and tail.
uint32_t Crc32Bytewise(uint32_t crc, const uint8_t* data, size_t count);
// Sixteen bytes a step through sixteen derived tables; portable.
uint32_t Crc32Slice16(uint32_t crc, const uint8_t* data, size_t count);

// Every form, best first; the last one runs anywhere.
std::span<const CrcForm> CrcForms();

// The form Crc32Update uses. Chosen on first use: the first form whose needs
// this CPU meets.
const CrcForm& ActiveCrcForm();

// Test-only: makes Crc32Update use the named form. Returns false, changing
// nothing, when no such form exists or this CPU lacks what it needs.
bool ForceCrcForm(std::string_view name);

#endif  // WEXIL_CHECKSUM_CRC32_FORMS_H_
