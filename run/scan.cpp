// SPDX-License-Identifier: MIT
#include "run/scan.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "checksum/crc32_file.h"
#include "list/process_file.h"
#include "list/run_records.h"
#include "run/diagnostics.h"
#include "run/progress.h"
#include "support/dos.h"
#include "support/dos_search.h"
#include "support/runtime_error.h"

namespace {

// Enough workers to keep the disk and the cores busy on small files.
constexpr unsigned kMaxWorkers = 8;
// How many files the workers may run ahead of the one being written. A file
// holds a read buffer only while it is being read, so this bounds threads'
// work, not memory.
constexpr size_t kLookAhead = 1024;
// The writer tells waiting workers of its progress this often.
constexpr size_t kProgressStep = 32;
// Workers claim files this many at a time at most, so that a claim costs
// little beside the files' own work; fewer as the end nears (ClaimJobs).
constexpr size_t kMaxClaim = 64;

// The scan's files in its order, in chunks the size of a deque's block, so
// that they take the place of the search's blocks, which it gives back as
// they are handed on. The writer gives the chunks back, a stretch at a time,
// once it is through with them, under the scan's mutex, so that the
// progress line never looks at one that is gone.
constexpr size_t kFileChunk = std::max<size_t>(1, 512 / sizeof(FoundFile));
constexpr size_t kChunksGivenBack = 16;  // at a time
struct FileChunk {
  FoundFile files[kFileChunk];
};
struct ScanFiles {
  std::vector<std::unique_ptr<FileChunk>> chunks;
  size_t count = 0;
  size_t chunksGone = 0;
};

FoundFile& FileAt(ScanFiles& files, size_t index) { return files.chunks[index / kFileChunk]->files[index % kFileChunk]; }

void AppendFile(ScanFiles& files, FoundFile& found) {
  if (files.count % kFileChunk == 0) files.chunks.push_back(std::make_unique<FileChunk>());
  FileAt(files, files.count++) = std::move(found);
}

// Gives back the chunks of the files before `index`.
void GiveBackFiles(ScanFiles& files, size_t index) {
  while (files.chunksGone < index / kFileChunk) files.chunks[files.chunksGone++].reset();
}

// The checksum of one entry of the scan, once a worker has made it. Only
// the look-ahead's entries have one at a time: entry i uses the slot
// i % kLookAhead, which the writer cleared when it was through with entry
// i - kLookAhead.
struct ScanSlot {
  FileChecksumResult result;
  std::optional<RunTimeError> error;
  std::atomic<bool> done{false};
};

struct ScanWork {
  ScanFiles files;
  std::vector<ScanSlot> slots = std::vector<ScanSlot>(kLookAhead);
  unsigned threads = 1;  // the writer and the workers, set before they start
  std::atomic<size_t> nextJob{0};  // the first entry no thread has claimed
  std::atomic<size_t> written{0};  // slots the writer is through with
  std::atomic<size_t> writing{0};  // the slot the writer is at
  std::atomic<uint32_t> filesDone{0};  // checksums made, for the progress line
  std::atomic<bool> stopping{false};
  // Waits go through a mutex and condition variables, not std::atomic::wait:
  // where libstdc++ has no futex (mingw-w64), that loses wake-ups and the
  // writer waits forever for a slot that is done. Whoever waits says so in
  // `writerWaits` or `wakeWorkersAt` before it looks at what it waits for,
  // and whoever changes that looks at them after the change, all in one
  // sequentially consistent order: either the waiter sees the change or the
  // change sees the waiter and wakes it under the mutex. So the mutex is
  // taken only where a thread sleeps, not for every file.
  std::mutex mutex;
  std::condition_variable slotDone;     // the writer waits for its slot
  std::condition_variable writerMoved;  // workers wait for the look-ahead to open
  std::atomic<bool> writerWaits{false};
  // The least `written` a worker waiting for the look-ahead waits for, or
  // SIZE_MAX; set under `mutex`.
  std::atomic<size_t> wakeWorkersAt{SIZE_MAX};
  std::vector<std::thread> workers;
};

ScanSlot& SlotOf(ScanWork& work, size_t index) { return work.slots[index % kLookAhead]; }

void ChecksumSlot(const FoundFile& found, ScanSlot& slot) {
  try {
    slot.result = FileChecksum(found.path);
  } catch (const RunTimeError& error) {
    slot.error = error;
  } catch (const std::bad_alloc&) {
    slot.error = RunTimeError{kErrorOutOfMemory, "heap"};
  }
}

// The entries [first, end) a thread has claimed.
struct Jobs {
  size_t first = 0;
  size_t end = 0;
};

// Claims the next entries below `limit`, at most `most`: a few per thread
// of what is left, so that the threads run out of work together.
Jobs ClaimJobs(ScanWork& work, size_t limit, size_t most) {
  const size_t count = work.files.count;
  limit = std::min(limit, count);
  size_t next = work.nextJob.load(std::memory_order_relaxed);
  for (;;) {
    if (next >= limit) return {};
    const size_t claim = std::clamp<size_t>((count - next) / (work.threads * 4), 1, most);
    const size_t end = std::min(limit, next + claim);
    if (work.nextJob.compare_exchange_weak(next, end, std::memory_order_relaxed)) return {next, end};
  }
}

// Makes the checksum of entry `index` and wakes the writer if it waits.
void DoJob(ScanWork& work, size_t index) {
  ScanSlot& slot = SlotOf(work, index);
  const FoundFile& found = FileAt(work.files, index);
  if (!KnownEmpty(found)) {
    ChecksumSlot(found, slot);
    work.filesDone.fetch_add(1, std::memory_order_relaxed);
  }
  slot.done.store(true);
  if (work.writerWaits.load()) {
    const std::lock_guard lock(work.mutex);
    work.slotDone.notify_one();
  }
}

// Waits until entry `index` is within the look-ahead; false when the scan
// stops instead.
bool WaitForLookAhead(ScanWork& work, size_t index) {
  if (index >= work.written.load() + kLookAhead) {
    // Woken once half the look-ahead is free, not at every step the writer
    // takes: the workers go on together with a stretch of files. A wake-up
    // clears `wakeWorkersAt`, so each waiter says again what it waits for.
    const size_t wanted = index + 1 - kLookAhead / 2;
    std::unique_lock lock(work.mutex);
    for (;;) {
      work.wakeWorkersAt.store(std::min(work.wakeWorkersAt.load(), wanted));
      if (work.stopping.load() || work.written.load() >= wanted) break;
      work.writerMoved.wait(lock);
    }
  }
  return !work.stopping.load(std::memory_order_relaxed);
}

void WorkOnSlots(ScanWork& work) {
  for (;;) {
    const Jobs jobs = ClaimJobs(work, work.files.count, kMaxClaim);
    if (jobs.first == jobs.end) return;
    for (size_t index = jobs.first; index < jobs.end; ++index) {
      if (!WaitForLookAhead(work, index)) return;
      DoJob(work, index);
    }
  }
}

// The writer waits for the checksum of entry `index`. Rather than sleep
// while there are entries no worker has claimed, it makes their checksums
// itself, one at a time, so that it is back at its own entry as soon as
// that is done; it never claims past the look-ahead, which only it can move.
void WaitForSlot(ScanWork& work, size_t index) {
  const ScanSlot& slot = SlotOf(work, index);
  while (!slot.done.load()) {
    const Jobs job = ClaimJobs(work, work.written.load(std::memory_order_relaxed) + kLookAhead, 1);
    if (job.first != job.end) {
      DoJob(work, job.first);
      continue;
    }
    std::unique_lock lock(work.mutex);
    work.writerWaits.store(true);
    work.slotDone.wait(lock, [&] { return slot.done.load(); });
    work.writerWaits.store(false);
  }
}

// The writer is through with the entries before `index`.
void MoveLookAhead(ScanWork& work, size_t index) {
  work.written.store(index);
  if (index >= work.wakeWorkersAt.load()) {
    const std::lock_guard lock(work.mutex);
    work.wakeWorkersAt.store(SIZE_MAX);
    work.writerMoved.notify_all();
  }
}

// Stops and joins the workers however the scan ends, before the slots they
// may still use are released.
struct WorkerStopper {
  ScanWork& work;
  ~WorkerStopper() {
    {
      const std::lock_guard lock(work.mutex);
      work.stopping.store(true);
    }
    work.writerMoved.notify_all();
    for (std::thread& worker : work.workers) worker.join();
  }
};

// Where the scan stands. The name is that of the first file from the
// writer's on that is not yet read: the one the writer waits for, however
// far ahead the workers are.
ProgressCounts SampleScan(ScanWork& work, uint64_t bytesBefore) {
  ProgressCounts counts;
  counts.filesDone = work.filesDone.load();
  counts.bytesDone = FileChecksumBytesRead() - bytesBefore;
  // Past the look-ahead nothing is read yet. Under the lock the files from
  // the writer's on are all there.
  const std::lock_guard lock(work.mutex);
  const size_t writing = work.writing.load();
  for (size_t i = writing; i < work.files.count; ++i) {
    const bool done = i < writing + kLookAhead && work.slots[i % kLookAhead].done.load();
    const FoundFile& found = FileAt(work.files, i);
    if (!KnownEmpty(found) && !done) {
      counts.name = found.name;
      break;
    }
  }
  return counts;
}

// Each worker holds one file open at a time; one descriptor stays for the
// writer's opens of the list.
unsigned WorkerCount(size_t files) {
  const unsigned processors = DosProcessorCount();
  const unsigned descriptors = DosFreeDescriptors(kMaxWorkers + 1);
  if (processors <= 1 || files <= 1 || descriptors <= 1) return 0;
  return static_cast<unsigned>(std::min<size_t>({processors, kMaxWorkers, files, descriptors - 1}));
}

// Says on standard error what the per-file step could not do.
void TellTrouble(Run& run, const FileTrouble& trouble) {
  if (trouble.kind == FileTrouble::kUnreadable)
    WarnFileUnreadable(run.findings, run.state.verify, trouble.name, trouble.realName, trouble.status);
  else if (trouble.kind == FileTrouble::kFailed)
    NoteFileFailed(run.findings, trouble.name, trouble.realName);
  else if (trouble.kind == FileTrouble::kListLost)
    WarnListLost(run.findings, trouble.name, trouble.realName, trouble.status);
}

// Hands every entry of the mask's search to `visit`, which may keep it, in
// the search's order, and returns the status of find-first.
template <typename Visit>
uint16_t SearchMask(const std::string& mask, Visit visit) {
  DosSearch search;
  const uint16_t status = DosFindFirst(DosNativePath(mask), kScanAttributes, search);
  // A directory that is not there or may not be read lists nothing; one that
  // failed while it was read must not pass for complete.
  const bool listed = status == 0 || status == kDosNoMoreFiles || status == kDosFileNotFound ||
                      status == kDosPathNotFound || status == kDosAccessDenied;
  if (!listed) RaiseRunTimeError(status, "directory.read");
  // The result of find-first is handed on whatever its status was; when it
  // found nothing, it is the empty record, which ProcessFile passes over.
  visit(search.found);
  while (DosFindNext(search) == 0) visit(search.found);
  return status;
}

}  // namespace

uint16_t ScanDirectory(Run& run) {
  // Without threads (DOS) nothing is computed ahead and no progress line is
  // drawn, and a whole directory would not fit in memory: each entry is
  // processed as the search finds it.
  if constexpr (!kDosThreads) {
    return SearchMask(run.state.mask, [&](FoundFile& found) {
      TellTrouble(run, ProcessFile(run, found, [](const FoundFile& file) { return FileChecksum(file.path); }));
    });
  }
  ScanWork work;
  const uint16_t status =
      SearchMask(run.state.mask, [&](FoundFile& found) { AppendFile(work.files, found); });

  // Stopped after the workers, so that it shows them to the last.
  const uint64_t bytesBefore = FileChecksumBytesRead();
  const ProgressLine progress([&work, bytesBefore] { return SampleScan(work, bytesBefore); });
  const WorkerStopper stopper{work};
  // The claims are sized for every worker wanted, even if fewer start.
  const unsigned workers = WorkerCount(work.files.count);
  work.threads = workers + 1;
  try {
    for (unsigned i = workers; i > 0; --i) work.workers.emplace_back(WorkOnSlots, std::ref(work));
  } catch (const std::system_error&) {
    // Fewer workers, or none: the writer checksums what they do not.
  }
  const bool ahead = !work.workers.empty();

  size_t index = 0;
  const ChecksumSource checksum = [&](const FoundFile& found) {
    ScanSlot& slot = SlotOf(work, index);
    if (!ahead) {
      const FileChecksumResult result = FileChecksum(found.path);
      work.filesDone.fetch_add(1, std::memory_order_relaxed);
      slot.done.store(true);
      return result;
    }
    WaitForSlot(work, index);
    if (slot.error) RaiseRunTimeError(slot.error->code, slot.error->location);
    return slot.result;
  };
  for (; index < work.files.count; ++index) {
    work.writing.store(index, std::memory_order_relaxed);
    if (index % (kFileChunk * kChunksGivenBack) == 0) {
      const std::lock_guard lock(work.mutex);
      GiveBackFiles(work.files, index);
    }
    TellTrouble(run, ProcessFile(run, FileAt(work.files, index), checksum));
    // Cleared for entry index + kLookAhead, once the worker at it, if the
    // line did not need its checksum, is through with it.
    ScanSlot& slot = SlotOf(work, index);
    if (ahead) WaitForSlot(work, index);
    slot.result = {};
    slot.error.reset();
    slot.done.store(false, std::memory_order_relaxed);
    if ((index + 1) % kProgressStep == 0) MoveLookAhead(work, index + 1);
  }
  return status;
}
