// SPDX-License-Identifier: MIT
// Sleeping until another thread's change, where the changes are many and the
// sleeps rare: the mutex is taken only by a thread that sleeps and by
// whoever wakes it, so that a change nobody waits for passes no lock. A
// sleeper says what it waits for before it looks, and a change looks for
// sleepers after it is made, both in one sequentially consistent order:
// either the sleeper sees the change, or the change sees the sleeper and
// wakes it under the mutex.
//
// Waits go through a mutex and a condition variable, not std::atomic::wait:
// where libstdc++ has no futex (mingw-w64), that loses wake-ups.
#ifndef WEXIL_SUPPORT_WAKE_H_
#define WEXIL_SUPPORT_WAKE_H_

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

inline constexpr uint64_t kNobodySleeps = UINT64_MAX;

// The threads that sleep until one thing changes.
struct Sleepers {
  std::mutex mutex;
  std::condition_variable woken;
  // The least progress a sleeper waits for (SleepUntil), or kNobodySleeps.
  std::atomic<uint64_t> wakeAt{kNobodySleeps};
};

// Sleeps until `ready()`, which looks only at what its changers change
// before they wake the sleepers (sequentially consistent atomics). A sleeper
// woken by WakeSleepersAt waits for the progress to reach `at` at least; 0
// for one woken by any change. A wake-up clears what the sleepers wait for,
// so each says it again; one that then finds `ready()` leaves its mark, which
// costs the next change a needless lock.
template <typename Ready>
void SleepUntil(Sleepers& sleepers, uint64_t at, Ready ready) {
  std::unique_lock lock(sleepers.mutex);
  for (;;) {
    sleepers.wakeAt.store(std::min(sleepers.wakeAt.load(), at));
    if (ready()) return;
    sleepers.woken.wait(lock);
  }
}

// After a change: wakes every sleeper, if any.
inline void WakeSleepers(Sleepers& sleepers) {
  if (sleepers.wakeAt.load() == kNobodySleeps) return;
  const std::lock_guard lock(sleepers.mutex);
  sleepers.wakeAt.store(kNobodySleeps);
  sleepers.woken.notify_all();
}

// After a change that brought the progress to `reached` (below
// kNobodySleeps): wakes every sleeper if one waits for no more than that.
inline void WakeSleepersAt(Sleepers& sleepers, uint64_t reached) {
  if (reached < sleepers.wakeAt.load()) return;
  WakeSleepers(sleepers);
}

#endif  // WEXIL_SUPPORT_WAKE_H_
