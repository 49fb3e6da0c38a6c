// SPDX-License-Identifier: MIT
// FileChecksum: a file read in blocks of kFileBlockSize, on one thread or,
// when it is large and processors are free, in chunks on several, whose
// registers are joined by Crc32Combine.
#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>

#include "checksum/crc32_file.h"
#include "checksum/crc32_forms.h"
#include "support/dos.h"
#include "support/runtime_error.h"
#include "support/worker_pool.h"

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

// A split file of this size is read by helper threads alone while its caller
// waits; a smaller one by the caller too. Measured: on 2 cores a 1 GiB file
// kept 1.93 processors busy with the caller waiting, 1.72 with it reading
// (a helper the caller set going was often left on the caller's processor);
// 256 files of 2.5 MiB on 15 cores took 44 ms with their callers waiting,
// 35 ms with them reading (a wake-up per file); files of 80 MiB alike.
constexpr uint64_t kCallerWaitsFrom = 64 << 20;

// A split file is cut into chunks handed out in turn, so that a reader held
// up by the system, or started late, delays the rest by no more than a chunk:
// about kChunkBytes each (a few milliseconds of one reader's work), at least
// kChunksPerReader per reader for a file just big enough to split, and at
// most kMaxChunks, so that the chunks' registers fit on the stack.
constexpr uint64_t kChunkBytes = 4 << 20;
constexpr size_t kChunksPerReader = 4;
constexpr size_t kMaxChunks = 1024;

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
    } while (count && !helpersRunning.compare_exchange_weak(running, running + count, std::memory_order_relaxed));
  }
  ~HelperClaim() {
    if (count) helpersRunning.fetch_sub(count, std::memory_order_relaxed);
  }
  HelperClaim(const HelperClaim&) = delete;
  HelperClaim& operator=(const HelperClaim&) = delete;
};

struct BlockRelease {
  void operator()(uint8_t* block) const { DosRelease(block); }
};
using Block = std::unique_ptr<uint8_t, BlockRelease>;

Block TakeBlock() { return Block(static_cast<uint8_t*>(DosAllocate(kFileBlockSize))); }

// A size query, end-of-file test or read that failed inside the open file.
struct ReadFailure {
  uint16_t code = 0;
  const char* location = nullptr;
};

// From the current position to the end, one block a read. On a failure the
// file stays open. `endedEarly` tells of data that ended before the size
// the open found.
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
    bytesRead.fetch_add(got, std::memory_order_relaxed);
  }
}

// One chunk of a split file, as the reader that claimed it left it.
struct Chunk {
  uint32_t crc = kCrcStart;  // over the bytes read, from kCrcStart
  uint64_t bytes = 0;        // read: short of the chunk's length if the file ended early
  uint16_t error = 0;        // DOS code of a failed read
};

// A file read in chunks by several readers. A chunk is written only by the
// reader that claimed it and looked at only after every reader is done.
struct SplitRead {
  DosFile file;
  uint64_t size = 0;        // at the start of the read
  uint64_t chunkBytes = 0;  // whole blocks, so every read but the file's last is a full block
  size_t chunkCount = 0;
  std::array<Chunk, kMaxChunks> chunks{};
  std::atomic<size_t> nextChunk{0};
  std::atomic<bool> failed{false};  // no more chunks are claimed
  std::span<const Block> buffers;  // one a reader
  size_t firstHelper = 0;           // the buffer of the first helper thread
  std::shared_mutex startGate;      // held by the caller while it starts the readers
};

uint64_t ChunkLength(const SplitRead& split, size_t index) {
  const uint64_t start = index * split.chunkBytes;
  return std::min(split.size, start + split.chunkBytes) - start;
}

// Claims chunks until none are left or a read has failed. Never throws.
void ReadChunks(SplitRead& split, uint8_t* buffer) {
  while (!split.failed.load(std::memory_order_relaxed)) {
    const size_t index = split.nextChunk.fetch_add(1, std::memory_order_relaxed);
    if (index >= split.chunkCount) return;
    Chunk& chunk = split.chunks[index];
    const uint64_t length = ChunkLength(split, index);
    const uint64_t start = index * split.chunkBytes;
    while (chunk.bytes < length) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(kFileBlockSize, length - chunk.bytes));
      size_t got = 0;
      if (const uint16_t status = DosReadAt(split.file, start + chunk.bytes, buffer, want, got)) {
        chunk.error = status;
        split.failed.store(true, std::memory_order_relaxed);
        return;
      }
      if (got == 0) break;  // the file ended early
      chunk.crc = Crc32Update(chunk.crc, buffer, got);
      chunk.bytes += got;
      bytesRead.fetch_add(got, std::memory_order_relaxed);
    }
  }
}

// A helper thread of a split read.
void HelpRead(void* context, unsigned index) {
  SplitRead& split = *static_cast<SplitRead*>(context);
  split.startGate.lock_shared();
  split.startGate.unlock_shared();
  ReadChunks(split, split.buffers[split.firstHelper + index].get());
}

// Reads the file's chunks, one share per block: each on a thread of the
// pool, but below kCallerWaitsFrom the first on the calling thread. Returns
// when all are done. Where fewer threads can be had than shares, the readers
// there take the rest in turn; where none can, the caller reads alone.
//
// The threads start reading only once all are given the read: a thread
// just woken often lands on the processor of the one that woke it, and
// where each began to read at once, the caller waited behind them for a
// processor before it could wake the next (15 cores, 1 GiB: the last began
// some 10 ms late, against about 1 ms). They wait at a shared lock the caller
// holds while it hands out the read, so that all go at once when it lets go
// of it; a condition variable would let them through its mutex one after
// another, a wake-up each.
void ReadWithHelpers(SplitRead& split) {
  const bool callerReads = split.size < kCallerWaitsFrom;
  split.firstHelper = callerReads ? 1 : 0;
  PoolJob helpers{.run = HelpRead, .context = &split};
  {
    const std::unique_lock<std::shared_mutex> starting(split.startGate);
    StartPoolJob(helpers, static_cast<unsigned>(split.buffers.size() - split.firstHelper));
  }
  if (callerReads || !helpers.threads) ReadChunks(split, split.buffers[0].get());
  JoinPoolJob(helpers);
}

// The first `size` bytes (at least one block per reader), read by as many
// readers as there are blocks in `buffers`. A failed read is reported after
// every reader is done; so is data that ended before `size`, in
// `endedEarly`.
uint32_t ChecksumSplit(DosFile file, uint64_t size, std::span<const Block> buffers, ReadFailure& failure,
                       bool& endedEarly) {
  SplitRead split;
  split.file = file;
  split.size = size;
  const auto blocksIn = [](uint64_t bytes, uint64_t parts) {
    const uint64_t blocks = (bytes + kFileBlockSize - 1) / kFileBlockSize;
    return (blocks + parts - 1) / parts;
  };
  const uint64_t chunkBlocks = std::max(blocksIn(size, kMaxChunks),
                                        std::min(blocksIn(kChunkBytes, 1), blocksIn(size, buffers.size() * kChunksPerReader)));
  split.chunkBytes = chunkBlocks * kFileBlockSize;
  split.chunkCount = static_cast<size_t>((size + split.chunkBytes - 1) / split.chunkBytes);

  split.buffers = buffers;
  ReadWithHelpers(split);

  uint32_t crc = kCrcStart;
  for (size_t i = 0; i < split.chunkCount; ++i)
    if (split.chunks[i].error) {
      failure = {split.chunks[i].error, "checksum.read"};
      return crc;
    }
  // Every chunk read whole but the file's last has the same length.
  const uint32_t chunkShift = Crc32ShiftOver(split.chunkBytes);
  for (size_t i = 0; i < split.chunkCount; ++i) {
    const Chunk& chunk = split.chunks[i];
    crc = chunk.bytes == split.chunkBytes ? Crc32CombineShifted(crc, chunk.crc, chunkShift)
                                          : Crc32Combine(crc, chunk.crc, chunk.bytes);
    // Past a short chunk the file has ended.
    if (chunk.bytes < ChunkLength(split, i)) {
      endedEarly = true;
      break;
    }
  }
  return crc;
}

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
  // Without threads (DOS) there is no split read to make.
  bool endedEarly = false;
  if (kPlatformHasThreads && taken > 1)
    result.checksum = ChecksumSplit(file, size, std::span<const Block>(buffers.data(), taken), failure, endedEarly);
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
