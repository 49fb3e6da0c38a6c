// SPDX-License-Identifier: MIT
// A large file read in chunks by several readers on the worker pool, whose
// registers are joined by Crc32Combine.
#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "checksum/crc32.h"
#include "checksum/crc32_blocks.h"
#include "checksum/crc32_file.h"
#include "support/worker_pool.h"

namespace {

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
  std::span<const Block> buffers;   // one a reader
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
      CountBytesRead(got);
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

}  // namespace

uint32_t ChecksumSplit(DosFile file, uint64_t size, std::span<const Block> buffers, ReadFailure& failure,
                       bool& endedEarly) {
  SplitRead split;
  split.file = file;
  split.size = size;
  const auto blocksIn = [](uint64_t bytes, uint64_t parts) {
    const uint64_t blocks = (bytes + kFileBlockSize - 1) / kFileBlockSize;
    return (blocks + parts - 1) / parts;
  };
  const uint64_t chunkBlocks =
      std::max(blocksIn(size, kMaxChunks),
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
