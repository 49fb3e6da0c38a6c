// SPDX-License-Identifier: MIT
// What the processor offers the CRC forms, found once.
#ifndef WEXIL_CHECKSUM_CPU_FEATURES_H_
#define WEXIL_CHECKSUM_CPU_FEATURES_H_

#include <cstdint>

enum : uint32_t {
  kCpuPclmul = 1u << 0,   // PCLMULQDQ with SSE4.1
  kCpuAvx2 = 1u << 1,     // AVX2, with the OS saving the YMM registers
  kCpuVpclmul = 1u << 2,  // VPCLMULQDQ on YMM registers
};

// The feature bits of this CPU, as far as the OS lets them be used.
uint32_t CpuFeatures();

#endif  // WEXIL_CHECKSUM_CPU_FEATURES_H_
