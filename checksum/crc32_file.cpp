// SPDX-License-Identifier: MIT
// FileChecksum: a file read in blocks of kFileBlockSize, on one thread or,
// when it is large and processors are free, split among several readers
// (crc32_split.cpp).
#include <algorithm>
#include <array>
#include <atomic>
#include <span>

#include "checksum/crc32_blocks.h"
#include "checksum/crc32_file.h"
#include "support/dos.h"
#include "support/runtime_error.h"

namespace {

// A file of this size is split between two readers, and one more reader
// joins for every further half of it, as far as there are processors.
// Measured on 15 Zen 3 cores: a thread takes tens of microseconds to get
// going, one reader needs some 130 for a cached megabyte, and splitting
// pays from about 2 MiB (1.4 times as fast at 3 MiB, 8 at 1 GiB).
constexpr uint64_t kSplitFrom = 2 << 20;

// At most this many readers, each with its own block: 16 blocks stay far
// below the program's memory bound.
constexpr unsigned kMaxReaders = 16;

// Helper threads of every split read in the process, so that files read
// side by side (the scan's look-ahead) share the processors instead of each
// taking them all.
std::atomic<unsigned> helpersRunning{0};

// Every byte the checksums of the process have read, as it arrives.
std::atomic<uint64_t> bytesRead{0};

// Up to `wanted` helpers, keeping all of them together within `limit`;
// given back when it ends. A file that wants none (every small file) leaves
// the count alone, so that the workers do not pass its cache line around.
struct HelperClaim {
  unsigned count = 0;
  HelperClaim(unsigned wanted, unsigned limit) {
    if (wanted == 0) return;
    unsigned running = helpersRunning.load(std::memory_order_relaxed);
    do {
      count = std::min(wanted, limit > running ? limit - running : 0);
    } while (count &&
             !helpersRunning.compare_exchange_weak(running, running + count, std::memory_order_relaxed));
  }
  ~HelperClaim() {
    if (count) helpersRunning.fetch_sub(count, std::memory_order_relaxed);
  }
  HelperClaim(const HelperClaim&) = delete;
  HelperClaim& operator=(const HelperClaim&) = delete;
};

Block TakeBlock() { return Block(static_cast<uint8_t*>(DosAllocate(kFileBlockSize))); }

// The file FileChecksum reads.
struct FileToRead {
  const DosDirectory& directory;
  const std::string& name;
  DosLink link;
};

// FileChecksum, with a failure inside the open file in `failure`, after the
// file is closed, instead of raised.
FileChecksumResult ChecksumFile(const FileToRead& target, uint64_t splitFrom, ReadFailure& failure) {
  FileChecksumResult result;
  DosFile file;
  if (const uint16_t status =
          DosOpen(target.directory, target.name, target.link, DosOpenMode::kReadDenyWrite, file)) {
    result.status = status;
    return result;
  }
  std::array<Block, kMaxReaders> buffers;
  buffers[0] = TakeBlock();
  if (!buffers[0]) {
    DosClose(file);
    result.status = kStatusNoMemory;
    return result;
  }
  if (const uint16_t status = DosDescribeFile(file, result.file)) {
    DosClose(file);
    failure = {status, "checksum.size"};
    return result;
  }
  const uint64_t size = result.file.size;
  // Only a file worth splitting asks how many processors there are.
  const unsigned processors = size >= splitFrom ? std::clamp(DosProcessorCount(), 1u, kMaxReaders) : 1;
  const uint64_t blocks = (size + kFileBlockSize - 1) / kFileBlockSize;
  const uint64_t worth = size / std::max<uint64_t>(1, splitFrom / 2);
  const uint64_t readers = size >= splitFrom ? std::min<uint64_t>({processors, blocks, worth}) : 1;
  const HelperClaim helpers(static_cast<unsigned>(std::max<uint64_t>(readers, 1) - 1), processors - 1);
  // Short of memory for more blocks, fewer readers do the work.
  size_t taken = 1;
  for (; taken <= helpers.count; ++taken)
    if (!(buffers[taken] = TakeBlock())) break;
  bool endedEarly = false;
  if (taken > 1)
    result.checksum =
        ChecksumSplit(file, size, std::span<const Block>(buffers.data(), taken), failure, endedEarly);
  else
    result.checksum = ChecksumBlocks(file, buffers[0].get(), failure, endedEarly);
  for (Block& buffer : buffers) buffer.reset();
  if (failure.code) {
    DosClose(file);
    return result;
  }
  result.status = DosClose(file);
  // A file cut short while it was read is a change the close tells of where
  // it can; where it cannot (DOS, whose close checks nothing, or a size the
  // system gives wrong), the data that ended early is a read fault of the
  // file, never a line of its full size with the checksum of a part.
  if (endedEarly && result.status == 0) result.status = kDosReadFault;
  return result;
}

// ChecksumFile, made again from a fresh open as long as a stop of the
// process (Ctrl-Z) cut its read short: the stop is no fault of the file's.
FileChecksumResult ChecksumFileWhole(const FileToRead& target, uint64_t splitFrom, ReadFailure& failure) {
  FileChecksumResult result;
  do result = ChecksumFile(target, splitFrom, failure);
  while (result.status == kStatusReadAgain && !failure.code);
  return result;
}

// FileChecksum, raising a failure inside the open file.
FileChecksumResult ChecksumOrRaise(const FileToRead& target, uint64_t splitFrom) {
  ReadFailure failure;
  const FileChecksumResult result = ChecksumFileWhole(target, splitFrom, failure);
  if (failure.code) RaiseRunTimeError(failure.code, failure.location);
  return result;
}

}  // namespace

void CountBytesRead(uint64_t count) { bytesRead.fetch_add(count, std::memory_order_relaxed); }

uint32_t ChecksumBlocks(DosFile file, uint8_t* buffer, ReadFailure& failure, bool& endedEarly) {
  uint32_t crc = kCrcStart;
  for (;;) {
    bool atEnd = false;
    if (const uint16_t status = DosEndOfFile(file, atEnd)) {
      failure = {status, "checksum.eof"};
      return crc;
    }
    if (atEnd) return crc;
    size_t got = 0;
    if (const uint16_t status = DosRead(file, buffer, kFileBlockSize, got)) {
      failure = {status, "checksum.read"};
      return crc;
    }
    if (got == 0) {
      endedEarly = true;
      return crc;
    }
    crc = Crc32Update(crc, buffer, got);
    CountBytesRead(got);
  }
}

FileChecksumResult FileChecksumSplitFrom(const std::string& path, uint64_t splitFrom) {
  return ChecksumOrRaise({kDosCurrentDirectory, path, DosLink::kFollow}, splitFrom);
}

FileChecksumResult FileChecksum(const DosDirectory& directory, const std::string& name, DosLink link) {
  return ChecksumOrRaise({directory, name, link}, kSplitFrom);
}

uint64_t FileChecksumBytesRead() { return bytesRead.load(std::memory_order_relaxed); }

FileChecksumResult FileChecksumOrFailure(const std::string& path) {
  ReadFailure failure;
  FileChecksumResult result =
      ChecksumFileWhole({kDosCurrentDirectory, path, DosLink::kFollow}, kSplitFrom, failure);
  if (failure.code) result.status = failure.code;
  return result;
}
