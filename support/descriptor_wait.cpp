// SPDX-License-Identifier: MIT
#include "support/descriptor_wait.h"

#include <atomic>

#include "support/wake.h"

namespace {

// The counts are atomic, and only a thread that waits takes a lock
// (support/wake.h), so that the common open and close pass no lock between
// the workers.
struct HeldFiles {
  Sleepers waiting;
  // Files held by all threads, each counted from before its open is tried,
  // so that a refused open sees the descriptor another open is just taking.
  std::atomic<long> held{0};
  std::atomic<unsigned long> closes{0};  // files closed so far
};

HeldFiles& Files() {
  static HeldFiles files;
  return files;
}

// The calling thread's share of `held`: it must not wait for those.
thread_local long heldHere = 0;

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
    WakeSleepers(files.waiting);
    if (result == OpenTry::kFailed) return result;
    SleepUntil(files.waiting, 0, [&] { return files.closes.load() != closesBefore || !heldElsewhere(); });
    // Nothing closed, and nothing held elsewhere that could be.
    if (files.closes.load() == closesBefore) return result;
  }
}

void CountFileClosed() {
  HeldFiles& files = Files();
  --files.held;
  --heldHere;
  ++files.closes;
  WakeSleepers(files.waiting);
}
