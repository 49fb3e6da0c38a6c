// SPDX-License-Identifier: MIT
// The CRC-32 engine: bit-reflected CRC-32, polynomial 0xEDB88320, started at
// 0xFFFFFFFF and never inverted at the end. Every checksum the program prints
// or compares is therefore the complement of the common (zip, PNG) CRC-32.
#ifndef WEXIL_CHECKSUM_CRC32_H_
#define WEXIL_CHECKSUM_CRC32_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/dos.h"

inline constexpr uint32_t kCrcStart = 0xFFFFFFFF;

// Carries the raw CRC register `crc` over `count` bytes. A count of 0
// returns `crc` unchanged. Uses the fastest form this CPU supports.
uint32_t Crc32Update(uint32_t crc, const void* data, size_t count);

// The raw register after range A then range B, from `crcA` (the register
// after A, whatever A started from) and `crcB` (the register after B alone,
// started from kCrcStart) and B's length. A length of 0 returns `crcA`.
// O(log lengthB).
uint32_t Crc32Combine(uint32_t crcA, uint32_t crcB, uint64_t lengthB);

// The checksum of a text: kCrcStart carried over its bytes.
uint32_t TextChecksum(std::string_view text);

// The checksum of a whole file, read in blocks of kFileBlockSize bytes; a
// large file in ranges on several threads where there are processors free.
// The file is opened with others denied write access. `status` is 0
// (checksum valid), the DOS code of a failed open or final close, or
// kStatusNoMemory when the read buffer cannot be had. `file` is the file the
// open reached, as it was when opened (valid with status 0). A failed read,
// end-of-file test or description of the open file raises the run-time error.
struct FileChecksumResult {
  uint32_t checksum = kCrcStart;
  uint16_t status = 0;
  DosFileInfo file;
};
inline constexpr size_t kFileBlockSize = 65535;
FileChecksumResult FileChecksum(const std::string& path);

// The bytes every FileChecksum of the process has read so far, those of
// files still being read included. For the progress line.
uint64_t FileChecksumBytesRead();

// The name of the form Crc32Update uses, for benchmarks and diagnostics.
const char* Crc32FormName();

#endif  // WEXIL_CHECKSUM_CRC32_H_
