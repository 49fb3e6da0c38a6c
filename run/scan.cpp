#include "run/scan.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "checksum/crc32.h"
#include "list/process_file.h"
#include "run/run_state.h"
#include "support/dos.h"
#include "support/dos_search.h"
#include "support/runtime_error.h"

namespace {

// Ordinary, read-only, hidden, system and archive files; never directories
// or the volume label.
constexpr uint8_t kScanAttributes = 0x27;
// Enough workers to keep the disk and the cores busy on small files.
constexpr unsigned kMaxWorkers = 8;
// How many files may be checksummed ahead of the one being written.
constexpr unsigned kLookAheadPerWorker = 4;

struct ChecksumJob {
  std::string path;
  FileChecksumResult result;
  std::optional<RunTimeError> error;
  bool done = false;
};

struct ChecksumPool {
  std::mutex mutex;
  std::condition_variable jobWaiting;
  std::condition_variable jobDone;
  std::deque<ChecksumJob*> queue;
  bool stopping = false;
  std::vector<std::thread> workers;
};

void RunJob(ChecksumJob& job) {
  try {
    job.result = FileChecksum(job.path);
  } catch (const RunTimeError& error) {
    job.error = error;
  } catch (const std::bad_alloc&) {
    job.error = RunTimeError{kErrorOutOfMemory, "heap"};
  }
}

void WorkOnJobs(ChecksumPool& pool) {
  std::unique_lock lock(pool.mutex);
  for (;;) {
    pool.jobWaiting.wait(lock, [&] { return pool.stopping || !pool.queue.empty(); });
    if (pool.stopping) return;
    ChecksumJob* job = pool.queue.front();
    pool.queue.pop_front();
    lock.unlock();
    RunJob(*job);
    lock.lock();
    job->done = true;
    pool.jobDone.notify_all();
  }
}

// Stops and joins the workers however the scan ends, before the jobs they
// may still hold are released.
struct PoolStopper {
  ChecksumPool& pool;
  ~PoolStopper() {
    {
      std::lock_guard lock(pool.mutex);
      pool.stopping = true;
    }
    pool.jobWaiting.notify_all();
    for (std::thread& worker : pool.workers) worker.join();
  }
};

struct ScanEntry {
  FoundFile found;
  std::unique_ptr<ChecksumJob> job;  // none for an empty file, or without workers
};

unsigned WorkerCount() {
  const unsigned processors = DosProcessorCount();
  return processors <= 1 ? 0 : std::min(processors, kMaxWorkers);
}

}  // namespace

void ScanDirectory(Run& run) {
  ChecksumPool pool;
  std::deque<ScanEntry> window;
  const PoolStopper stopper{pool};  // declared last: joins before the jobs go
  const unsigned workers = WorkerCount();
  for (unsigned i = 0; i < workers; ++i) pool.workers.emplace_back(WorkOnJobs, std::ref(pool));
  const size_t lookAhead = std::max(1u, workers * kLookAheadPerWorker);

  const auto enter = [&](const FoundFile& found) {
    ScanEntry& entry = window.emplace_back(ScanEntry{found, nullptr});
    if (workers == 0 || found.size == 0) return;
    entry.job = std::make_unique<ChecksumJob>();
    entry.job->path = found.path;
    {
      std::lock_guard lock(pool.mutex);
      pool.queue.push_back(entry.job.get());
    }
    pool.jobWaiting.notify_one();
  };

  DosSearch search;
  DosFindFirst(DosNativePath(run.state.mask), kScanAttributes, search);
  enter(search.found);
  bool searching = true;
  const auto refill = [&] {
    while (searching && window.size() < lookAhead) {
      searching = DosFindNext(search) == 0;
      if (searching) enter(search.found);
    }
  };

  const ChecksumSource checksum = [&](const FoundFile& found) {
    ChecksumJob* job = window.front().job.get();
    if (!job) return FileChecksum(found.path);
    std::unique_lock lock(pool.mutex);
    pool.jobDone.wait(lock, [&] { return job->done; });
    if (job->error) RaiseRunTimeError(job->error->code, job->error->location);
    return job->result;
  };
  for (refill(); !window.empty(); refill()) {
    ProcessFile(run, window.front().found, checksum);
    window.pop_front();
  }
}
