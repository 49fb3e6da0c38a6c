// SPDX-License-Identifier: MIT
#include "checksum/cpu_features.h"

// On 32-bit x86 __get_cpuid first tells whether the CPU has the instruction
// at all, which a 386 lacks.
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>

namespace {

uint64_t ReadXcr0() {
  uint32_t eax = 0, edx = 0;
  __asm__("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return (uint64_t{edx} << 32) | eax;
}

uint32_t DetectFeatures() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return 0;
  const bool pclmul = ecx & bit_PCLMUL;
  const bool sse41 = ecx & bit_SSE4_1;
  const bool osxsave = ecx & bit_OSXSAVE;
  const bool avx = ecx & bit_AVX;
  uint32_t features = 0;
  if (pclmul && sse41) features |= kCpuPclmul;
  // The vector forms need the OS to save XMM and YMM state (XCR0 bits 1, 2).
  if (!(osxsave && avx) || (ReadXcr0() & 0x6) != 0x6) return features;
  if (__get_cpuid_max(0, nullptr) < 7) return features;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  if (ebx & bit_AVX2) features |= kCpuAvx2;
  if ((ebx & bit_AVX2) && (ecx & (1u << 10)) && pclmul) features |= kCpuVpclmul;
  return features;
}

}  // namespace

uint32_t CpuFeatures() {
  static const uint32_t features = DetectFeatures();
  return features;
}

#else

uint32_t CpuFeatures() { return 0; }

#endif
