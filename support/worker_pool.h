// SPDX-License-Identifier: MIT
// The process's threads besides its own: the scan's workers, a large file's
// readers, a directory's helpers and the progress line's timer all run on
// them (the thread that takes the stop signals is the platform's). A thread
// is started only when work finds none idle. While the pool is held (the
// scan holds it), a thread whose job ends waits for the next, so that work
// that comes again (the next large file, the next directory) finds the
// threads it had before instead of starting new ones. A build without
// threads gives no work a thread: its callers do all of it themselves.
#ifndef WEXIL_SUPPORT_WORKER_POOL_H_
#define WEXIL_SUPPORT_WORKER_POOL_H_

#include <atomic>
#include <condition_variable>

// Work that several threads do side by side, each calling `run` once with
// `context` and its own `index` (0 for the first thread given it, then 1,
// ...). It stays where it is while threads run it.
struct PoolJob {
  void (*run)(void* context, unsigned index) = nullptr;
  void* context = nullptr;
  // Threads given it and not yet joined: the caller's alone.
  unsigned threads = 0;
  // The pool's, under its mutex: threads in `run`.
  unsigned running = 0;
  std::condition_variable finished{};
};

// Gives `job` up to `threads` more threads: idle ones first, then new ones,
// as far as the system can start them (a thread it cannot start, for want of
// memory or of threads, means fewer). Returns how many were given; each
// runs `job` at once. Never throws.
unsigned StartPoolJob(PoolJob& job, unsigned threads);

// Waits until every thread given `job` has returned from it; they are idle
// again, or, where the pool is not held, ended. `job.threads` is then 0.
void JoinPoolJob(PoolJob& job);

// Threads that several jobs take theirs from, so that together they run no
// more than the share holds: the directories of a tree and the scans of
// their files. A job that ends gives its threads back for another to take.
struct PoolShare {
  std::atomic<unsigned> spare{0};
};

// Takes up to `wanted` threads from the share; returns how many it took.
inline unsigned TakeFromShare(PoolShare& share, unsigned wanted) {
  unsigned spare = share.spare.load();
  unsigned taken = 0;
  do taken = spare < wanted ? spare : wanted;
  while (taken && !share.spare.compare_exchange_weak(spare, spare - taken));
  return taken;
}

inline void GiveToShare(PoolShare& share, unsigned count) { share.spare.fetch_add(count); }

// While a hold lives, a thread whose job ends waits for the next; without
// one, it ends with its job (JoinPoolJob joins it), so that a process that
// holds nothing keeps no thread of the pool once its work is done (a test
// that forks needs that). Threads idle when the last hold goes stay so until a
// job takes them, or the process ends: ending them would cost the end of a
// run a millisecond.
struct PoolHold {
  PoolHold();
  ~PoolHold();
  PoolHold(const PoolHold&) = delete;
  PoolHold& operator=(const PoolHold&) = delete;
};

#endif  // WEXIL_SUPPORT_WORKER_POOL_H_
