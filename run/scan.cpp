// SPDX-License-Identifier: MIT
#include "run/scan.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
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
// Files are claimed this many at a time at most, so that a claim costs
// little beside the files' own work; fewer as the end nears (ClaimJobs).
constexpr size_t kMaxClaim = 64;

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
  std::deque<FoundFile> files;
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
  // `writerWaits` or `workersWaiting` before it looks at what it waits for,
  // and whoever changes that looks at them after the change, all in one
  // sequentially consistent order: either the waiter sees the change or the
  // change sees the waiter and wakes it under the mutex. So the mutex is
  // taken only where a thread sleeps, not for every file.
  std::mutex mutex;
  std::condition_variable slotDone;     // the writer waits for its slot
  std::condition_variable writerMoved;  // workers wait for the look-ahead to open
  std::atomic<bool> writerWaits{false};
  std::atomic<unsigned> workersWaiting{0};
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

// Claims the next entries below `limit`: a few per thread of what is left,
// so that the threads run out of work together.
Jobs ClaimJobs(ScanWork& work, size_t limit) {
  const size_t count = work.files.size();
  limit = std::min(limit, count);
  size_t next = work.nextJob.load(std::memory_order_relaxed);
  for (;;) {
    if (next >= limit) return {};
    const size_t claim = std::clamp<size_t>((count - next) / (work.threads * 4), 1, kMaxClaim);
    const size_t end = std::min(limit, next + claim);
    if (work.nextJob.compare_exchange_weak(next, end, std::memory_order_relaxed)) return {next, end};
  }
}

// Makes the checksum of entry `index` and wakes the writer if it waits.
void DoJob(ScanWork& work, size_t index) {
  ScanSlot& slot = SlotOf(work, index);
  if (!KnownEmpty(work.files[index])) {
    ChecksumSlot(work.files[index], slot);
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
    std::unique_lock lock(work.mutex);
    ++work.workersWaiting;
    work.writerMoved.wait(lock, [&] { return work.stopping.load() || index < work.written.load() + kLookAhead; });
    --work.workersWaiting;
  }
  return !work.stopping.load(std::memory_order_relaxed);
}

void WorkOnSlots(ScanWork& work) {
  for (;;) {
    const Jobs jobs = ClaimJobs(work, work.files.size());
    if (jobs.first == jobs.end) return;
    for (size_t index = jobs.first; index < jobs.end; ++index) {
      if (!WaitForLookAhead(work, index)) return;
      DoJob(work, index);
    }
  }
}

// The writer waits for the checksum of entry `index`. Rather than sleep
// while there are entries no worker has claimed, it makes their checksums
// itself; it never claims past the look-ahead, which only it can move.
void WaitForSlot(ScanWork& work, size_t index) {
  const ScanSlot& slot = SlotOf(work, index);
  while (!slot.done.load()) {
    const Jobs jobs = ClaimJobs(work, work.written.load(std::memory_order_relaxed) + kLookAhead);
    for (size_t i = jobs.first; i < jobs.end; ++i) DoJob(work, i);
    if (jobs.first != jobs.end) continue;
    std::unique_lock lock(work.mutex);
    work.writerWaits.store(true);
    work.slotDone.wait(lock, [&] { return slot.done.load(); });
    work.writerWaits.store(false);
  }
}

// The writer is through with the entries before `index`.
void MoveLookAhead(ScanWork& work, size_t index) {
  work.written.store(index);
  if (work.workersWaiting.load()) {
    const std::lock_guard lock(work.mutex);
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
ProgressCounts SampleScan(const ScanWork& work, uint64_t bytesBefore) {
  ProgressCounts counts;
  counts.filesDone = work.filesDone.load();
  counts.bytesDone = FileChecksumBytesRead() - bytesBefore;
  // Past the look-ahead nothing is read yet.
  const size_t writing = work.writing.load();
  for (size_t i = writing; i < work.files.size(); ++i) {
    const bool done = i < writing + kLookAhead && work.slots[i % kLookAhead].done.load();
    if (!KnownEmpty(work.files[i]) && !done) {
      counts.name = work.files[i].name;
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
      SearchMask(run.state.mask, [&](FoundFile& found) { work.files.push_back(std::move(found)); });

  // Stopped after the workers, so that it shows them to the last.
  const uint64_t bytesBefore = FileChecksumBytesRead();
  const ProgressLine progress([&work, bytesBefore] { return SampleScan(work, bytesBefore); });
  const WorkerStopper stopper{work};
  // The claims are sized for every worker wanted, even if fewer start.
  const unsigned workers = WorkerCount(work.files.size());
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
  for (; index < work.files.size(); ++index) {
    work.writing.store(index, std::memory_order_relaxed);
    TellTrouble(run, ProcessFile(run, work.files[index], checksum));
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
