// SPDX-License-Identifier: MIT
// FileChecksum: a file read in blocks of kFileBlockSize, on one thread or,
// when it is large and processors are free, in chunks on several, whose
// registers are joined by Crc32Combine.
#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "checksum/crc32_file.h"
#include "checksum/crc32_forms.h"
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

// A split file of this size is read by helper threads alone while its caller
// waits; a smaller one by the caller too. Measured: on 2 cores a 1 GiB file
// kept 1.93 processors busy with the caller waiting, 1.72 with it reading
// (a helper woken by the caller was often left on the caller's processor);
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
// file stays open.
uint32_t ChecksumBlocks(DosFile file, uint8_t* buffer, ReadFailure& failure) {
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
    // A file cut short while it is read ends early; the close reports it.
    if (got == 0) return crc;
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
  // Under the reader pool's lock: a reader takes the next block and, with
  // it, a share of the work; a caller that reads takes the first.
  std::span<const Block> buffers;
  size_t buffersTaken = 0;
  size_t readersBusy = 0;            // took a block and are not done
  SplitRead* nextWaiting = nullptr;  // in the pool's queue while blocks are left
  std::condition_variable readersDone;  // every block taken and every reader done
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

// The threads that help read split files: started as they are first wanted,
// then kept waiting for the next file until the process ends. A file's work
// is handed out only once every thread it needs is there: a thread just
// started often lands on the processor of the one that started it, and
// where each began to read at once, the starter waited behind them for a
// processor before it could start the next (15 cores: the last started some
// 10 ms late, against about 1 ms). Kept threads also spare every later file
// the starts and exits, and a thread woken for a file finds an idle
// processor more often than a new one does (2 cores, 1 GiB, caller reading
// too: 1.65 instead of 1.4 processors busy).
struct ReaderPool {
  std::mutex lock;
  std::condition_variable workAdded;  // idle helpers wait for a split file
  SplitRead* firstWaiting = nullptr;  // files with blocks left, oldest first
  SplitRead* lastWaiting = nullptr;
  size_t threads = 0;
  size_t wanted = 0;  // blocks of the files being read that helpers took or will take
};

// Never destroyed: its threads wait on it until the process ends.
ReaderPool& Pool() {
  static ReaderPool* const pool = new ReaderPool;
  return *pool;
}

// Under the pool's lock: a share done; the last one wakes the file's caller.
void EndShare(SplitRead& split) {
  if (!--split.readersBusy && split.buffersTaken == split.buffers.size()) split.readersDone.notify_one();
}

// Reads shares of the waiting files, oldest first, for as long as the
// process runs. A file is not touched after its share is reported done.
void ServeReads(ReaderPool& pool) {
  std::unique_lock<std::mutex> held(pool.lock);
  for (;;) {
    SplitRead* split = pool.firstWaiting;
    if (!split) {
      pool.workAdded.wait(held);
      continue;
    }
    uint8_t* buffer = split->buffers[split->buffersTaken++].get();
    ++split->readersBusy;
    if (split->buffersTaken == split->buffers.size()) {
      pool.firstWaiting = split->nextWaiting;
      if (!pool.firstWaiting) pool.lastWaiting = nullptr;
    }
    held.unlock();
    ReadChunks(*split, buffer);
    held.lock();
    --pool.wanted;
    EndShare(*split);
  }
}

// Reads the file's chunks, one share per block, on the pool's threads and
// (below kCallerWaitsFrom) with the first block on the calling thread;
// returns when all are done. Where fewer threads can be had than shares,
// those there take the rest in turn; where none can, the caller reads alone.
void ReadWithPool(SplitRead& split) {
  ReaderPool& pool = Pool();
  std::unique_lock<std::mutex> held(pool.lock);
  const bool callerReads = split.size < kCallerWaitsFrom;
  const size_t helpers = split.buffers.size() - (callerReads ? 1 : 0);
  // A thread started here waits for the lock, so none reads before all are
  // there.
  while (pool.threads < pool.wanted + helpers) {
    try {
      std::thread(ServeReads, std::ref(pool)).detach();
    } catch (...) {
      break;
    }
    ++pool.threads;
  }
  if (!pool.threads) {
    held.unlock();
    ReadChunks(split, split.buffers[0].get());
    return;
  }
  split.buffersTaken = callerReads ? 1 : 0;
  split.readersBusy = split.buffersTaken;
  pool.wanted += helpers;
  (pool.lastWaiting ? pool.lastWaiting->nextWaiting : pool.firstWaiting) = &split;
  pool.lastWaiting = &split;
  for (size_t i = 0; i < helpers; ++i) pool.workAdded.notify_one();
  if (callerReads) {
    held.unlock();
    ReadChunks(split, split.buffers[0].get());
    held.lock();
    EndShare(split);
  }
  split.readersDone.wait(held, [&] { return split.buffersTaken == split.buffers.size() && !split.readersBusy; });
}

// The first `size` bytes (at least one block per reader), read by as many
// readers as there are blocks in `buffers`. A failed read is reported after
// every reader is done.
uint32_t ChecksumSplit(DosFile file, uint64_t size, std::span<const Block> buffers, ReadFailure& failure) {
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
  ReadWithPool(split);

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
    // Past a short chunk the file has ended; the close reports the change.
    if (chunk.bytes < ChunkLength(split, i)) break;
  }
  return crc;
}

// FileChecksum, with a failure inside the open file in `failure`, after the
// file is closed, instead of raised.
FileChecksumResult ChecksumFile(const std::string& path, uint64_t splitFrom, ReadFailure& failure) {
  FileChecksumResult result;
  DosFile file;
  if (const uint16_t status = DosOpen(path, DosOpenMode::kReadDenyWrite, file)) {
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
  if (kDosThreads && taken > 1)
    result.checksum = ChecksumSplit(file, size, std::span<const Block>(buffers.data(), taken), failure);
  else
    result.checksum = ChecksumBlocks(file, buffers[0].get(), failure);
  for (Block& buffer : buffers) buffer.reset();
  if (failure.code) {
    DosClose(file);
    return result;
  }
  result.status = DosClose(file);
  return result;
}

}  // namespace

FileChecksumResult FileChecksumSplitFrom(const std::string& path, uint64_t splitFrom) {
  ReadFailure failure;
  const FileChecksumResult result = ChecksumFile(path, splitFrom, failure);
  if (failure.code) RaiseRunTimeError(failure.code, failure.location);
  return result;
}

FileChecksumResult FileChecksum(const std::string& path) { return FileChecksumSplitFrom(path, kSplitFrom); }

uint64_t FileChecksumBytesRead() { return bytesRead.load(std::memory_order_relaxed); }

FileChecksumResult FileChecksumOrFailure(const std::string& path) {
  ReadFailure failure;
  FileChecksumResult result = ChecksumFile(path, kSplitFrom, failure);
  if (failure.code) result.status = failure.code;
  return result;
}
