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
  std::atomic<size_t> nextJob{0};
  std::atomic<size_t> written{0};  // slots the writer is through with
  std::atomic<size_t> writing{0};  // the slot the writer is at
  std::atomic<uint32_t> filesDone{0};  // checksums made, for the progress line
  std::atomic<bool> stopping{false};
  // Waits go through a mutex and condition variables, not std::atomic::wait:
  // where libstdc++ has no futex (mingw-w64), that loses wake-ups and the
  // writer waits forever for a slot that is done.
  std::mutex mutex;
  std::condition_variable slotDone;     // the writer waits for its slot
  std::condition_variable writerMoved;  // workers wait for the look-ahead to open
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

void WorkOnSlots(ScanWork& work) {
  for (;;) {
    const size_t index = work.nextJob.fetch_add(1);
    if (index >= work.files.size()) return;
    if (index >= work.written.load() + kLookAhead) {
      std::unique_lock lock(work.mutex);
      work.writerMoved.wait(lock, [&] { return work.stopping.load() || index < work.written.load() + kLookAhead; });
    }
    if (work.stopping.load()) return;
    ScanSlot& slot = SlotOf(work, index);
    if (!KnownEmpty(work.files[index])) {
      ChecksumSlot(work.files[index], slot);
      work.filesDone.fetch_add(1);
    }
    {
      const std::lock_guard lock(work.mutex);
      slot.done.store(true);
    }
    work.slotDone.notify_one();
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
  try {
    for (unsigned i = WorkerCount(work.files.size()); i > 0; --i) work.workers.emplace_back(WorkOnSlots, std::ref(work));
  } catch (const std::system_error&) {
    // Fewer workers, or none: the writer checksums what they do not.
  }
  const bool ahead = !work.workers.empty();

  size_t index = 0;
  const auto waitForSlot = [&](ScanSlot& slot) {
    if (slot.done.load()) return;
    std::unique_lock lock(work.mutex);
    work.slotDone.wait(lock, [&] { return slot.done.load(); });
  };
  const ChecksumSource checksum = [&](const FoundFile& found) {
    ScanSlot& slot = SlotOf(work, index);
    if (!ahead) {
      const FileChecksumResult result = FileChecksum(found.path);
      work.filesDone.fetch_add(1);
      slot.done.store(true);
      return result;
    }
    waitForSlot(slot);
    if (slot.error) RaiseRunTimeError(slot.error->code, slot.error->location);
    return slot.result;
  };
  for (; index < work.files.size(); ++index) {
    work.writing.store(index);
    TellTrouble(run, ProcessFile(run, work.files[index], checksum));
    // Cleared for entry index + kLookAhead, once the worker at it, if the
    // line did not need its checksum, is through with it.
    ScanSlot& slot = SlotOf(work, index);
    if (ahead) waitForSlot(slot);
    slot.result = {};
    slot.error.reset();
    slot.done.store(false);
    if ((index + 1) % kProgressStep == 0) {
      {
        const std::lock_guard lock(work.mutex);
        work.written.store(index + 1);
      }
      work.writerMoved.notify_all();
    }
  }
  return status;
}
