// SPDX-License-Identifier: MIT
#include "support/descriptor_wait.h"

#include <condition_variable>
#include <mutex>

namespace {

struct HeldFiles {
  std::mutex mutex;
  std::condition_variable changed;
  // Files held by all threads, each counted from before its open is tried,
  // so that a refused open sees the descriptor another open is just taking.
  long held = 0;
  unsigned long closes = 0;  // files closed so far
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
  const auto heldElsewhere = [&] { return files.held - heldHere > 0; };
  for (;;) {
    unsigned long closesBefore;
    {
      const std::lock_guard lock(files.mutex);
      ++files.held;
      ++heldHere;
      closesBefore = files.closes;
    }
    const OpenTry result = tryOpen();
    if (result == OpenTry::kOpened) return result;
    std::unique_lock lock(files.mutex);
    --files.held;
    --heldHere;
    // Whoever waits on this try's descriptor looks again.
    files.changed.notify_all();
    if (result == OpenTry::kFailed) return result;
    files.changed.wait(lock, [&] { return files.closes != closesBefore || !heldElsewhere(); });
    // Nothing closed, and nothing held elsewhere that could be.
    if (files.closes == closesBefore) return result;
  }
}

void CountFileClosed() {
  HeldFiles& files = Files();
  {
    const std::lock_guard lock(files.mutex);
    --files.held;
    --heldHere;
    ++files.closes;
  }
  files.changed.notify_all();
}
