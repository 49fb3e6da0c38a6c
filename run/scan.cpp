// SPDX-License-Identifier: MIT
#include "run/scan.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "checksum/crc32_file.h"
#include "list/process_file.h"
#include "list/run_records.h"
#include "run/diagnostics.h"
#include "run/progress.h"
#include "support/dos.h"
#include "support/dos_search.h"
#include "support/runtime_error.h"
#include "support/wake.h"
#include "support/worker_pool.h"

namespace {

// Enough workers to keep the disk and the cores busy on small files.
constexpr unsigned kMaxWorkers = 8;
// How many files the workers may run ahead of the one being written. A file
// holds a read buffer only while it is being read; the scan holds these
// files whole (some 140 bytes each) and a slot for each. Files started while
// the directory was read are passed over within it, so it is wide enough to
// keep the workers going where many were. A directory of fewer files has a
// look-ahead of its size (a tree has many small ones).
constexpr size_t kLookAhead = 4096;
// The writer tells waiting workers of its progress this often.
constexpr size_t kProgressStep = 32;
// Workers claim files this many at a time at most, so that a claim costs
// little beside the files' own work; fewer as the end nears (ClaimJobs).
constexpr size_t kMaxClaim = 64;
// While the directory is read, at most this many of its files wait for a
// worker; the others are checksummed once the order is known.
constexpr size_t kEarlyWaiting = 4096;

// The look-ahead's files in the scan's order, entry i in place
// i % the look-ahead's size: only these are held whole. The writer takes them from the
// search as the look-ahead moves, under the scan's mutex, so that the
// progress line never looks at one being replaced.
struct ScanFiles {
  std::vector<FoundFile> ahead;         // sized once the first files are taken
  std::atomic<size_t> taken{0};         // entries taken from the search so far
  std::atomic<size_t> count{SIZE_MAX};  // all entries, once the search has no more
};

FoundFile& FileAt(ScanFiles& files, size_t index) { return files.ahead[index % files.ahead.size()]; }

// The checksum of one entry of the scan, once a worker has made it. Only
// the look-ahead's entries have one at a time: entry i uses the slot
// i % the look-ahead's size, which the writer cleared when it was through
// with the entry a look-ahead before. A file started early has its own (EarlyResult), and its
// entry's slot only says that the workers are through with the entry.
struct ScanSlot {
  FileChecksumResult result;
  std::optional<RunTimeError> error;
  // Given back by the thread that tried it, short of memory: the writer
  // makes the checksum alone (ChecksumAlone). Set before `done`.
  bool handedBack = false;
  std::atomic<bool> done{false};
};

// A file the workers may checksum while the directory is still read, and
// the result it goes to.
struct EarlyJob {
  ScanSlot* slot = nullptr;
  std::string name;  // as DosOpen takes it
  DosLink link = DosLink::kRefuse;
};

// The checksum of a file started early, kept until the writer reaches it.
struct EarlyResult {
  uint32_t order = 0;
  ScanSlot slot;
};

struct ScanWork {
  // The directory the search holds, whose files the workers open.
  const DosDirectory* directory = nullptr;
  // While the directory is read, under `mutex`: the files certain to be
  // listed that wait for a worker, in the directory's order, and the results
  // of all of them, in the same order (the deque keeps each where it is, so
  // its worker fills it in without the lock). The writer makes a result as
  // it queues its file, so that the workers take no memory for it.
  std::deque<EarlyJob> waiting;
  std::deque<EarlyResult> early;
  // Once the order is known (`sorted`, under `mutex`): by a file's order
  // 1 + the index of its early result, or 0; and the files in that order.
  bool sorted = false;
  std::vector<uint32_t> earlyByOrder;
  ScanFiles files;
  std::vector<ScanSlot> slots;         // as many as the look-ahead has files
  std::atomic<unsigned> threads{1};    // the writer and the workers, for the claims' size
  std::atomic<size_t> nextJob{0};      // the first entry no thread has claimed
  std::atomic<size_t> written{0};      // slots the writer is through with
  std::atomic<size_t> writing{0};      // the slot the writer is at
  std::atomic<uint32_t> filesDone{0};  // checksums made, for the progress line
  std::atomic<bool> stopping{false};
  PoolShare* share = nullptr;  // the threads the workers are taken from, where they are shared
  // Of every file, without a lock unless a thread sleeps (support/wake.h).
  Sleepers slotDone;     // the writer waits for its slot
  Sleepers writerMoved;  // workers wait for `written` to open the look-ahead
  std::mutex mutex;
  std::condition_variable moreWork;  // workers wait for early files or the order
  unsigned workersIdle = 0;          // waiting for more work, under `mutex`
  PoolJob workers;
};

ScanSlot& SlotOf(ScanWork& work, size_t index) { return work.slots[index % work.slots.size()]; }

// Whether a checksum failed for want of memory: of the read block, or of
// the open's own bookkeeping.
bool ShortOfMemory(const FileChecksumResult& result) {
  return result.status == kStatusNoMemory || result.status == kDosNotEnoughMemory;
}

// Makes the checksum of file `name` into `slot`, or hands the file back
// (false): other threads may hold the memory it is short of, so that the
// shortage is not yet the file's. So is any exception but a failure inside
// the file, which the writer meets again alone if it is real.
bool ChecksumSlot(const ScanWork& work, const std::string& name, DosLink link, ScanSlot& slot) {
  try {
    slot.result = FileChecksum(*work.directory, name, link);
    if (!ShortOfMemory(slot.result)) return true;
  } catch (const RunTimeError& error) {
    slot.error = error;
    return true;
  } catch (...) {
  }
  slot.result = {};
  slot.handedBack = true;
  return false;
}

// The entries [first, end) a thread has claimed.
struct Jobs {
  size_t first = 0;
  size_t end = 0;
};

// Claims the next entries below `limit`, at most `most`: once the count is
// known, a few per thread of what is left, so that the threads run out of
// work together.
Jobs ClaimJobs(ScanWork& work, size_t limit, size_t most) {
  const size_t count = work.files.count.load();
  limit = std::min(limit, count);
  size_t next = work.nextJob.load(std::memory_order_relaxed);
  for (;;) {
    if (next >= limit) return {};
    const size_t left = count == SIZE_MAX ? SIZE_MAX : count - next;
    const size_t claim = std::clamp<size_t>(left / (work.threads.load() * 4), 1, most);
    const size_t end = std::min(limit, next + claim);
    if (work.nextJob.compare_exchange_weak(next, end, std::memory_order_relaxed)) return {next, end};
  }
}

// The early result of entry `index`, or none.
ScanSlot* EarlyOf(ScanWork& work, size_t index) {
  const uint32_t order = FileAt(work.files, index).order;
  const uint32_t early = order < work.earlyByOrder.size() ? work.earlyByOrder[order] : 0;
  return early ? &work.early[early - 1].slot : nullptr;
}

// Marks `slot` done and wakes the writer if it waits.
void MarkDone(ScanWork& work, ScanSlot& slot) {
  slot.done.store(true);
  WakeSleepers(work.slotDone);
}

// Leaves `slot` to the writer and marks it done.
void HandBack(ScanWork& work, ScanSlot& slot) {
  slot.handedBack = true;
  MarkDone(work, slot);
}

// Makes the checksum of entry `index`, unless its file has none to make or
// was started early. False when the file was handed back.
bool DoJob(ScanWork& work, size_t index) {
  ScanSlot& slot = SlotOf(work, index);
  const FoundFile& found = FileAt(work.files, index);
  bool made = true;
  if (!KnownEmpty(found) && !EarlyOf(work, index)) {
    made = ChecksumSlot(work, found.realName, LinkOf(found), slot);
    if (made) work.filesDone.fetch_add(1, std::memory_order_relaxed);
  }
  MarkDone(work, slot);
  return made;
}

// While the directory is read: checksums the files that wait, a few at a
// time, and sleeps while none do. True once the order is known, false when
// the scan stops first or the worker leaves, short of memory, after handing
// back the rest of what it took. Takes no memory of its own.
bool WorkEarly(ScanWork& work) {
  std::array<EarlyJob, kMaxClaim> taken;
  std::unique_lock lock(work.mutex);
  for (;;) {
    if (work.stopping.load()) return false;
    if (work.sorted) return true;
    if (work.waiting.empty()) {
      ++work.workersIdle;
      work.moreWork.wait(lock);
      --work.workersIdle;
      continue;
    }
    const size_t claim = std::min(
        work.waiting.size(), std::clamp<size_t>(work.waiting.size() / work.threads.load(), 1, kMaxClaim));
    for (size_t i = 0; i < claim; ++i) {
      taken[i] = std::move(work.waiting.front());
      work.waiting.pop_front();
    }
    lock.unlock();
    bool leaving = false;
    for (size_t i = 0; i < claim; ++i) {
      ScanSlot& slot = *taken[i].slot;
      if (leaving) {
        HandBack(work, slot);
      } else if (ChecksumSlot(work, taken[i].name, taken[i].link, slot)) {
        work.filesDone.fetch_add(1, std::memory_order_relaxed);
        MarkDone(work, slot);
      } else {
        MarkDone(work, slot);
        leaving = true;
      }
    }
    if (leaving) return false;
    lock.lock();
  }
}

// Waits until entry `index` is within the look-ahead; false when the scan
// stops instead.
bool WaitForLookAhead(ScanWork& work, size_t index) {
  const size_t lookAhead = work.slots.size();
  if (index >= work.written.load() + lookAhead) {
    // Woken once half the look-ahead is free, not at every step the writer
    // takes: the workers go on together with a stretch of files.
    const size_t wanted = index + 1 - lookAhead / 2;
    SleepUntil(work.writerMoved, wanted,
               [&] { return work.stopping.load() || work.written.load() >= wanted; });
  }
  return !work.stopping.load(std::memory_order_relaxed);
}

// A worker. Short of memory for a file, it hands the file back, and the
// rest of its claim, and leaves: fewer workers hold fewer blocks.
void WorkOnSlots(ScanWork& work) {
  if (!WorkEarly(work)) return;
  for (bool leaving = false; !leaving;) {
    const Jobs jobs = ClaimJobs(work, SIZE_MAX, kMaxClaim);
    if (jobs.first == jobs.end) return;
    for (size_t index = jobs.first; index < jobs.end; ++index) {
      // Within the look-ahead an entry is taken, or there is none.
      if (!WaitForLookAhead(work, index) || index >= work.files.count.load()) return;
      if (leaving)
        HandBack(work, SlotOf(work, index));
      else
        leaving = !DoJob(work, index);
    }
  }
}

// The writer waits for `slot` to be done. Rather than sleep while there are
// entries no worker has claimed, it makes their checksums itself, one at a
// time, so that it is back at its own entry as soon as that is done; it
// claims only entries it has taken from the search.
void WaitForSlot(ScanWork& work, const ScanSlot& slot) {
  while (!slot.done.load()) {
    const Jobs job = ClaimJobs(work, work.files.taken.load(std::memory_order_relaxed), 1);
    if (job.first != job.end) {
      DoJob(work, job.first);
      continue;
    }
    SleepUntil(work.slotDone, 0, [&] { return slot.done.load(); });
  }
}

// The writer is through with the entries before `index`.
void MoveLookAhead(ScanWork& work, size_t index) {
  work.written.store(index);
  WakeSleepersAt(work.writerMoved, index);
}

// Stops and joins the workers. What they claimed and did not finish is
// left undone, for the writer to make.
void StopWorkers(ScanWork& work) {
  {
    const std::lock_guard lock(work.mutex);
    work.stopping.store(true);
  }
  WakeSleepers(work.writerMoved);
  work.moreWork.notify_all();
  const unsigned joined = work.workers.threads;
  JoinPoolJob(work.workers);
  if (work.share) GiveToShare(*work.share, joined);
}

// Stops the workers however the scan ends, before the slots they may still
// use are released.
struct WorkerStopper {
  ScanWork& work;
  ~WorkerStopper() { StopWorkers(work); }
};

// The checksum of a file the writer makes itself. Where memory is short
// while workers run, they may hold it: they are stopped for the rest of the
// scan, and the file is tried again. Only then, with no other thread
// holding any, is a shortage the file's (0xFFFF) or the run's (203).
FileChecksumResult ChecksumAlone(ScanWork& work, const std::string& name, DosLink link) {
  if (work.workers.threads) {
    try {
      const FileChecksumResult result = FileChecksum(*work.directory, name, link);
      if (!ShortOfMemory(result)) return result;
    } catch (const std::bad_alloc&) {
    }
    StopWorkers(work);
  }
  return FileChecksum(*work.directory, name, link);
}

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
  for (size_t i = writing; i < work.files.taken.load(); ++i) {
    const ScanSlot* early = EarlyOf(work, i);
    const bool done = early ? early->done.load() : SlotOf(work, i).done.load();
    const FoundFile& found = FileAt(work.files, i);
    if (!KnownEmpty(found) && !done) {
      counts.name = found.name;
      break;
    }
  }
  return counts;
}

// Each worker holds one file open at a time; one open's descriptors stay
// for the writer's opens of the list.
unsigned WorkerLimit() {
  const unsigned processors = DosProcessorCount();
  const unsigned perOpen = DosDescriptorsPerOpen();
  const unsigned descriptors = DosFreeDescriptors((kMaxWorkers + 1) * perOpen) / perOpen;
  if (processors <= 1 || descriptors <= 1) return 0;
  return std::min({processors, kMaxWorkers, descriptors - 1});
}

// Starts workers, within `limit`, up to one for each of `files` files
// known so far; none for a single file. Where fewer threads can be had, the
// writer checksums what they do not.
void StartWorkers(ScanWork& work, unsigned& limit, size_t files) {
  // Where threads are shared, the other directories keep them busy: a few
  // files are done sooner by the writer alone than handed out.
  const size_t fewest = work.share ? kMaxClaim : 2;
  const unsigned wanted = files < fewest ? 0 : static_cast<unsigned>(std::min<size_t>(limit, files));
  if (work.workers.threads >= wanted) return;
  // Where the threads are shared, only those spare now start; more may be
  // later, as other directories are done.
  const unsigned more = wanted - work.workers.threads;
  const unsigned allowed = work.share ? TakeFromShare(*work.share, more) : more;
  if (allowed == 0) return;
  // The claims are sized for every worker wanted, even if fewer start.
  work.threads.store(wanted + 1);
  const unsigned started = StartPoolJob(work.workers, allowed);
  if (work.share) GiveToShare(*work.share, allowed - started);
  if (started < allowed) limit = work.workers.threads;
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

// Whether a search's status leaves a listing that counts: a directory that
// is not there or may not be read lists nothing; one that failed while it
// was read must not pass for complete. The listing gives 2, 3 and 5 only
// before it read anything (DosReadDirectory).
void CheckListed(uint16_t status) {
  const bool listed = status == 0 || status == kDosNoMoreFiles || status == kDosFileNotFound ||
                      status == kDosPathNotFound || status == kDosAccessDenied;
  if (!listed) RaiseRunTimeError(status, "directory.read");
}

// Hands every entry of the mask's search to `visit`, which may keep it, in
// the search's order, and returns the status of find-first.
template <typename Visit>
uint16_t SearchMask(DosSearch& search, const std::string& mask, Visit visit) {
  const uint16_t status = DosFindFirst(DosNativePath(mask), kScanAttributes, search);
  CheckListed(status);
  // The result of find-first is handed on whatever its status was; when it
  // found nothing, it is the empty record, which ProcessFile passes over.
  visit(search.found);
  while (DosFindNext(search) == 0) visit(search.found);
  return status;
}

// Reads the mask's directory whole into `search` and returns the status of
// find-first. While the directory is read, its files certain to be listed
// wait for the workers, started as files come.
uint16_t ListMask(ScanWork& work, DosSearch& search, const std::string& mask, unsigned& workerLimit) {
  uint16_t status = DosStartSearch(DosNativePath(mask), kScanAttributes, search);
  std::vector<FoundFile> certain;
  size_t known = 0;
  while (status == 0) {
    status = DosSearchMore(search, certain);
    known += certain.size();
    if (workerLimit > 0 && !certain.empty()) {
      {
        const std::lock_guard lock(work.mutex);
        for (FoundFile& found : certain)
          if (!KnownEmpty(found) && work.waiting.size() < kEarlyWaiting) {
            EarlyResult& early = work.early.emplace_back();
            early.order = found.order;
            work.waiting.push_back({&early.slot, found.realName, LinkOf(found)});
          }
        if (work.workersIdle) work.moreWork.notify_all();
      }
      StartWorkers(work, workerLimit, known);
    }
    certain.clear();
  }
  if (status == kDosNoMoreFiles) status = DosFinishSearch(search);
  CheckListed(status);
  return status;
}

// Takes the search's entries up to entry `end`, as SearchMask hands them
// on: the result of find-first first, whatever its status was (when it
// found nothing, the empty record, which ProcessFile passes over).
void TakeFiles(ScanWork& work, DosSearch& search, size_t end) {
  ScanFiles& files = work.files;
  if (files.count.load() != SIZE_MAX) return;
  const std::lock_guard lock(work.mutex);
  size_t taken = files.taken.load();
  for (; taken < end; ++taken) {
    if (taken > 0 && DosFindNext(search) != 0) {
      files.count.store(taken);
      break;
    }
    FileAt(files, taken) = std::move(search.found);
  }
  files.taken.store(taken);
}

// Takes the first files of the search, as many as a look-ahead holds at
// most, and makes the look-ahead as wide as they are where that is all.
void TakeFirstFiles(ScanWork& work, DosSearch& search) {
  // As TakeFiles takes them: the next is found only once there is room for it.
  std::vector<FoundFile> first;
  bool more = true;
  for (first.push_back(std::move(search.found)); first.size() < kLookAhead && more;)
    if ((more = DosFindNext(search) == 0)) first.push_back(std::move(search.found));
  ScanFiles& files = work.files;
  const size_t taken = first.size();
  const std::lock_guard lock(work.mutex);
  first.resize(more ? kLookAhead : taken);
  files.ahead = std::move(first);
  work.slots = std::vector<ScanSlot>(files.ahead.size());
  files.taken.store(taken);
  if (!more) files.count.store(taken);
}

// The order is known: early files no longer wait, and the workers go on
// with the files in the scan's order, passing over those started early.
// The files still waiting have the last results, which go with them.
void KnowOrder(ScanWork& work) {
  const std::lock_guard lock(work.mutex);
  for (size_t i = 0; i < work.waiting.size(); ++i) work.early.pop_back();
  work.waiting = std::deque<EarlyJob>();
  if (!work.early.empty()) {
    work.earlyByOrder.resize(work.early.back().order + 1);
    for (size_t i = 0; i < work.early.size(); ++i)
      work.earlyByOrder[work.early[i].order] = static_cast<uint32_t>(i + 1);
  }
  work.sorted = true;
  work.moreWork.notify_all();
}

// The checksum of entry `index` for the writer: the one a worker made, or,
// once the workers are stopped (or where none started), its own.
FileChecksumResult ChecksumForWriter(ScanWork& work, size_t index, const FoundFile& found) {
  ScanSlot* early = EarlyOf(work, index);
  ScanSlot& slot = early ? *early : SlotOf(work, index);
  if (work.workers.threads) WaitForSlot(work, slot);
  if (slot.done.load() && !slot.handedBack) {
    if (slot.error) RaiseRunTimeError(slot.error->code, slot.error->location);
    return slot.result;
  }
  const FileChecksumResult result = ChecksumAlone(work, found.realName, LinkOf(found));
  work.filesDone.fetch_add(1, std::memory_order_relaxed);
  slot.done.store(true);
  return result;
}

// Clears the slot of entry `index` for the entry a look-ahead on, once the
// worker at it, if the line did not need its checksum, is through with it.
void ClearSlot(ScanWork& work, size_t index) {
  ScanSlot& slot = SlotOf(work, index);
  if (work.workers.threads) WaitForSlot(work, slot);
  slot.result = {};
  slot.error.reset();
  slot.handedBack = false;
  slot.done.store(false, std::memory_order_relaxed);
}

}  // namespace

uint16_t ScanDirectory(Run& run) {
  // Without threads (DOS) nothing is computed ahead and no progress line is
  // drawn, and a whole directory would not fit in memory: each entry is
  // processed as the search finds it. What follows, which needs threads and
  // the staged search, never runs there and is left out of its program.
  if constexpr (!kPlatformHasThreads) {
    DosSearch search;
    search.base = run.state.base;
    return SearchMask(search, run.state.mask, [&](FoundFile& found) {
      TellTrouble(run, ProcessFile(run, search.held, found, [&](const FoundFile& file) {
                    return FileChecksum(search.held, file.realName, LinkOf(file));
                  }));
    });
  }
  // The threads the scan's work needs stay until everything below is done.
  const PoolHold threads;
  ScanWork work;
  DosSearch search;
  search.base = run.state.base;
  work.directory = &search.held;
  work.share = run.state.threads;
  work.workers.run = [](void* scan, unsigned) { WorkOnSlots(*static_cast<ScanWork*>(scan)); };
  work.workers.context = &work;
  const uint64_t bytesBefore = FileChecksumBytesRead();
  // Drawn once the order is known; stopped after the workers, so that it
  // shows them to the last.
  std::optional<ProgressLine> progress;
  const WorkerStopper stopper{work};
  // Where threads are shared (a tree), the share bounds them, and the tree
  // its descriptors.
  unsigned workerLimit = work.share ? kMaxWorkers : WorkerLimit();
  const uint16_t status = ListMask(work, search, run.state.mask, workerLimit);
  TakeFirstFiles(work, search);
  KnowOrder(work);
  StartWorkers(work, workerLimit, work.files.taken.load());
  if (run.state.progress) progress.emplace([&work, bytesBefore] { return SampleScan(work, bytesBefore); });

  size_t index = 0;
  const ChecksumSource checksum = [&](const FoundFile& found) {
    return ChecksumForWriter(work, index, found);
  };
  for (; index < work.files.taken.load(std::memory_order_relaxed); ++index) {
    work.writing.store(index, std::memory_order_relaxed);
    TellTrouble(run, ProcessFile(run, search.held, FileAt(work.files, index), checksum));
    ClearSlot(work, index);
    if ((index + 1) % kProgressStep == 0) {
      TakeFiles(work, search, index + 1 + work.slots.size());
      MoveLookAhead(work, index + 1);
      if (work.share && !work.stopping.load())
        StartWorkers(work, workerLimit, work.files.taken.load() - index - 1);
    }
  }
  return status;
}
