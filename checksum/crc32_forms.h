// SPDX-License-Identifier: MIT
// Internal to checksum/: the forms of the CRC block loop and how one is picked.
#ifndef WEXIL_CHECKSUM_CRC32_FORMS_H_
#define WEXIL_CHECKSUM_CRC32_FORMS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "support/crc32_bytewise.h"

using CrcFunction = uint32_t (*)(uint32_t crc, const uint8_t* data, size_t count);

struct CrcForm {
  const char* name;
  uint32_t needs;  // CPU feature bits (cpu_features.h) the form requires
  CrcFunction fn;
};

// Polynomials modulo the CRC polynomial P, in the register's reflected form:
// bit 31 holds x^0, bit 0 holds x^31.
inline constexpr uint32_t kCrcOne = 0x80000000;  // x^0

// a * x mod P: one step of the bitwise CRC.
constexpr uint32_t CrcMulX(uint32_t a) { return (a >> 1) ^ ((a & 1) ? kCrcPolynomial : 0); }

// a * b mod P.
constexpr uint32_t CrcMulMod(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (int bit = 0; bit < 32; ++bit) {  // Horner's rule, from x^31 down
    product = CrcMulX(product);
    if (a & (1u << bit)) product ^= b;
  }
  return product;
}

// base^exponent mod P, by squaring: O(log exponent).
constexpr uint32_t CrcPowMod(uint32_t base, uint64_t exponent) {
  uint32_t result = kCrcOne;
  for (; exponent; exponent >>= 1) {
    if (exponent & 1) result = CrcMulMod(result, base);
    base = CrcMulMod(base, base);
  }
  return result;
}

// x^bits mod P.
constexpr uint32_t CrcXPow(uint64_t bits) { return CrcPowMod(CrcMulX(kCrcOne), bits); }

// The forms beside the byte loop (Crc32Bytewise), which they use for their
// head and tail.
// Sixteen bytes a step through sixteen derived tables; portable.
uint32_t Crc32Slice16(uint32_t crc, const uint8_t* data, size_t count);
// Carry-less multiplication folding 16 bytes a lane: PCLMULQDQ on 128-bit
// vectors, VPCLMULQDQ on 256-bit ones. Short runs go to the byte loop.
uint32_t Crc32Pclmul128(uint32_t crc, const uint8_t* data, size_t count);
uint32_t Crc32Vpclmul256(uint32_t crc, const uint8_t* data, size_t count);

// Every form, best first; the last one runs anywhere.
std::span<const CrcForm> CrcForms();

// The form Crc32Update uses. Chosen on first use: the first form whose needs
// this CPU meets.
const CrcForm& ActiveCrcForm();

// Test-only: makes Crc32Update use the named form. Returns false, changing
// nothing, when no such form exists or this CPU lacks what it needs.
bool ForceCrcForm(std::string_view name);

#endif  // WEXIL_CHECKSUM_CRC32_FORMS_H_
