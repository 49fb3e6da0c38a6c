// SPDX-License-Identifier: MIT
// The CRC-32 engine: bit-reflected CRC-32, polynomial 0xEDB88320, started at
// 0xFFFFFFFF and never inverted at the end. Every checksum the program prints
// or compares is therefore the complement of the common (zip, PNG) CRC-32.
// Pure computation: it knows nothing of files or of the platform.
#ifndef WEXIL_CHECKSUM_CRC32_H_
#define WEXIL_CHECKSUM_CRC32_H_

#include <cstddef>
#include <cstdint>

#include "support/crc32_bytewise.h"  // kCrcStart, TextChecksum

// Carries the raw CRC register `crc` over `count` bytes. A count of 0
// returns `crc` unchanged. Uses the fastest form this CPU supports.
uint32_t Crc32Update(uint32_t crc, const void* data, size_t count);

// The raw register after range A then range B, from `crcA` (the register
// after A, whatever A started from) and `crcB` (the register after B alone,
// started from kCrcStart) and B's length. A length of 0 returns `crcA`.
// O(log lengthB).
uint32_t Crc32Combine(uint32_t crcA, uint32_t crcB, uint64_t lengthB);

// Crc32Combine in two steps, for joining many ranges of one length: the
// shift over `lengthB` bytes, O(log lengthB), then each join with it, O(1).
uint32_t Crc32ShiftOver(uint64_t lengthB);
uint32_t Crc32CombineShifted(uint32_t crcA, uint32_t crcB, uint32_t shiftB);

// The name of the form Crc32Update uses, for benchmarks and diagnostics.
const char* Crc32FormName();

#endif  // WEXIL_CHECKSUM_CRC32_H_
