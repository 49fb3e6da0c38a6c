// SPDX-License-Identifier: MIT
// The split read of a build without threads (DOS): the one reader reads the
// file alone.
#include "checksum/crc32_blocks.h"

uint32_t ChecksumSplit(DosFile file, uint64_t, std::span<const Block> buffers, ReadFailure& failure,
                       bool& endedEarly) {
  return ChecksumBlocks(file, buffers[0].get(), failure, endedEarly);
}
