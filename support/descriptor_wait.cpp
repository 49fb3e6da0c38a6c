// SPDX-License-Identifier: MIT
#include "support/descriptor_wait.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

// The counts are atomic and the mutex is taken only by a thread that waits
// and by whoever wakes it, so that the common open and close pass no lock
// between the workers. A waiter counts itself in `waiters` before it looks at
// the counts, and a change looks at `waiters` after it is made: with both in
// one sequentially consistent order, either the waiter sees the change or the
// change sees the waiter and wakes it under the mutex.
struct HeldFiles {
  std::mutex mutex;
  std::condition_variable changed;
  // Files held by all threads, each counted from before its open is tried,
  // so that a refused open sees the descriptor another open is just taking.
  std::atomic<long> held{0};
  std::atomic<unsigned long> closes{0};  // files closed so far
  std::atomic<unsigned> waiters{0};
};

HeldFiles& Files() {
  static HeldFiles files;
  return files;
}

// The calling thread's share of `held`: it must not wait for those.
thread_local long heldHere = 0;

void WakeWaiters(HeldFiles& files) {
  if (files.waiters.load() == 0) return;
  const std::lock_guard lock(files.mutex);
  files.changed.notify_all();
}

}  // namespace

OpenTry OpenWaitingForDescriptor(const std::function<OpenTry()>& tryOpen) {
  HeldFiles& files = Files();
  const auto heldElsewhere = [&] { return files.held.load() - heldHere > 0; };
  for (;;) {
    ++files.held;
    ++heldHere;
    const unsigned long closesBefore = files.closes.load();
    const OpenTry result = tryOpen();
    if (result == OpenTry::kOpened) return result;
    --files.held;
    --heldHere;
    // Whoever waits on this try's descriptor looks again.
    WakeWaiters(files);
    if (result == OpenTry::kFailed) return result;
    std::unique_lock lock(files.mutex);
    ++files.waiters;
    files.changed.wait(lock, [&] { return files.closes.load() != closesBefore || !heldElsewhere(); });
    --files.waiters;
    // Nothing closed, and nothing held elsewhere that could be.
    if (files.closes.load() == closesBefore) return result;
  }
}

void CountFileClosed() {
  HeldFiles& files = Files();
  --files.held;
  --heldHere;
  ++files.closes;
  WakeWaiters(files);
}
