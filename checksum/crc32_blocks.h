// SPDX-License-Identifier: MIT
// Internal to checksum/: the reads FileChecksum makes of an open file, one
// reader's (crc32_file.cpp) and the split among several (crc32_split.cpp on
// a platform with threads; crc32_split_alone.cpp where one reader does all).
#ifndef WEXIL_CHECKSUM_CRC32_BLOCKS_H_
#define WEXIL_CHECKSUM_CRC32_BLOCKS_H_

#include <cstdint>
#include <memory>
#include <span>

#include "support/dos.h"

struct BlockRelease {
  void operator()(uint8_t* block) const { DosRelease(block); }
};
using Block = std::unique_ptr<uint8_t, BlockRelease>;

// A size query, end-of-file test or read that failed inside the open file.
struct ReadFailure {
  uint16_t code = 0;
  const char* location = nullptr;
};

// Adds to the bytes every checksum of the process has read.
void CountBytesRead(uint64_t count);

// From the current position to the end, one block a read. On a failure the
// file stays open. `endedEarly` tells of data that ended before the size
// the open found.
uint32_t ChecksumBlocks(DosFile file, uint8_t* buffer, ReadFailure& failure, bool& endedEarly);

// The first `size` bytes (at least one block per reader), read by as many
// readers as there are blocks in `buffers`. A failed read is reported after
// every reader is done; so is data that ended before `size`, in
// `endedEarly`.
uint32_t ChecksumSplit(DosFile file, uint64_t size, std::span<const Block> buffers, ReadFailure& failure,
                       bool& endedEarly);

#endif  // WEXIL_CHECKSUM_CRC32_BLOCKS_H_
