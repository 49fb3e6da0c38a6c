// SPDX-License-Identifier: MIT
#include "support/worker_pool.h"

#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace {

// More than the work of one run ever needs at once: 8 scan workers, 7
// listing helpers, 15 readers of large files and the progress timer.
constexpr unsigned kMaxPoolThreads = 64;

// One thread of the pool. Its job is handed to it under its own mutex, so
// that a start wakes each thread without the others contending for a lock.
struct PoolThread {
  std::mutex mutex;
  std::condition_variable given;
  PoolJob* job = nullptr;  // under `mutex`
  unsigned index = 0;      // the thread's index in `job`, under `mutex`
  // Under the pool's mutex: the thread, joined by whoever ends it, and the
  // next in the list the record is in.
  std::thread thread;
  PoolThread* next = nullptr;
};

struct Pool {
  std::mutex mutex;
  unsigned holds = 0;
  PoolThread* idle = nullptr;     // a stack: the thread idle the shortest is warmest
  PoolThread* leaving = nullptr;  // ended their job without a hold, to be joined
  PoolThread* unused = nullptr;   // records of threads joined, to use again
  unsigned used = 0;              // records used so far
  PoolThread threads[kMaxPoolThreads];
};

// Never destroyed, so that no thread can outlive it.
Pool& ThePool() {
  alignas(Pool) static unsigned char storage[sizeof(Pool)];
  static Pool& pool = *new (storage) Pool;
  return pool;
}

void Push(PoolThread*& list, PoolThread& thread) {
  thread.next = list;
  list = &thread;
}

void RunPoolThread(PoolThread& thread) {
  Pool& pool = ThePool();
  for (;;) {
    PoolJob* job = nullptr;
    unsigned index = 0;
    {
      std::unique_lock lock(thread.mutex);
      thread.given.wait(lock, [&] { return thread.job != nullptr; });
      job = std::exchange(thread.job, nullptr);
      index = thread.index;
    }
    job->run(job->context, index);
    // Idle before the job is told, so that work started right after the
    // join finds this thread instead of starting another.
    const std::lock_guard lock(pool.mutex);
    const bool stays = pool.holds > 0;
    Push(stays ? pool.idle : pool.leaving, thread);
    if (--job->running == 0) job->finished.notify_all();
    if (!stays) return;
  }
}

// Joins the threads of `list` and keeps their records for new ones.
void JoinThreads(Pool& pool, PoolThread* list) {
  while (list) {
    PoolThread& thread = *list;
    list = thread.next;
    thread.thread.join();
    const std::lock_guard lock(pool.mutex);
    Push(pool.unused, thread);
  }
}

// Gives `job` a thread, idle or new, as its thread number `index`; false
// where none can be had. A new thread finds its job at once.
bool GiveThread(Pool& pool, PoolJob& job, unsigned index) {
  if (PoolThread* thread = pool.idle) {
    pool.idle = thread->next;
    {
      const std::lock_guard handing(thread->mutex);
      thread->job = &job;
      thread->index = index;
    }
    thread->given.notify_one();
    return true;
  }
  const bool fresh = !pool.unused;
  if (fresh && pool.used == kMaxPoolThreads) return false;
  PoolThread& thread = fresh ? pool.threads[pool.used] : *pool.unused;
  thread.job = &job;
  thread.index = index;
  try {
    thread.thread = std::thread(RunPoolThread, std::ref(thread));
  } catch (const std::exception&) {
    // std::system_error where the system starts no more threads, and
    // std::bad_alloc where there is no memory for one (its stack, or its
    // state): either way a thread fewer.
    thread.job = nullptr;
    return false;
  }
  if (fresh)
    ++pool.used;
  else
    pool.unused = thread.next;
  return true;
}

}  // namespace

unsigned StartPoolJob(PoolJob& job, unsigned threads) {
  Pool& pool = ThePool();
  const std::lock_guard lock(pool.mutex);
  unsigned given = 0;
  for (; given < threads && GiveThread(pool, job, job.threads); ++given) {
    // Counted before the thread can count itself out: that needs the lock.
    ++job.running;
    ++job.threads;
  }
  return given;
}

void JoinPoolJob(PoolJob& job) {
  Pool& pool = ThePool();
  std::unique_lock lock(pool.mutex);
  job.finished.wait(lock, [&] { return job.running == 0; });
  job.threads = 0;
  PoolThread* leaving = std::exchange(pool.leaving, nullptr);
  lock.unlock();
  JoinThreads(pool, leaving);
}

PoolHold::PoolHold() {
  Pool& pool = ThePool();
  const std::lock_guard lock(pool.mutex);
  ++pool.holds;
}

PoolHold::~PoolHold() {
  Pool& pool = ThePool();
  const std::lock_guard lock(pool.mutex);
  --pool.holds;
}
