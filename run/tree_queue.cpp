// SPDX-License-Identifier: MIT
// The queue of a tree's directories where there are threads: checked side by
// side on threads of the pool, and shown by the walk's thread in the order
// it added them.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "run/tree_directory.h"
#include "support/dos.h"
#include "support/worker_pool.h"

namespace {

// Directories checked side by side at most, the walk's own thread among them.
constexpr unsigned kMaxRunners = 16;
// And at least, where there is more than one processor: a directory read
// from the disk waits for it far longer than it computes, so that a thread
// for each processor leaves the disk idle.
constexpr unsigned kMinRunners = 8;
// Directories walked ahead of the one shown, for each thread that checks
// them: their outputs wait in memory for their turn.
constexpr size_t kAheadPerRunner = 4;
// Descriptors a directory's check takes beside its scan's workers: the
// directory and its list's held twice, the search's hold and listing, the
// list and a file open.
constexpr unsigned kDescriptorsPerDirectory = 8;

// The threads that check directories beside the walk's, by the processors
// and within the descriptors: each directory waiting holds two, each one
// being checked some more. One processor has none.
unsigned RunnerLimit(unsigned descriptors) {
  const unsigned processors = DosProcessorCount();
  const unsigned wanted = processors > 1 ? std::max(processors, kMinRunners) : 1;
  const unsigned byDescriptors = descriptors / (2 * kDescriptorsPerDirectory);
  return std::min({wanted, kMaxRunners, std::max(byDescriptors, 1u)}) - 1;
}

}  // namespace

// Directory i of the walk is jobs[i - shown].
struct TreeQueue {
  const CommandLine& command;
  TreeCounts& counts;
  std::mutex mutex{};
  std::condition_variable changed{};
  std::deque<std::unique_ptr<TreeDirectory>> jobs{};
  size_t shown = 0;
  size_t claimed = 0;
  size_t walked = 0;
  unsigned runners = 0;  // threads checking directories, under `mutex`
  unsigned runnerLimit = 0;
  // The threads of the run beside the walk's: a thread checking directories
  // takes one, and a scan takes what is spare for its files.
  PoolShare threads{};
  size_t ahead = 1;
  PoolJob pool{};
  PoolHold hold{};
};

namespace {

// Claims the next directory no thread has claimed, or none.
TreeDirectory* ClaimDirectory(TreeQueue& queue) {
  if (queue.claimed == queue.walked) return nullptr;
  return queue.jobs[queue.claimed++ - queue.shown].get();
}

// A thread of the pool: checks directories while there are any, and leaves
// when there are none, so that its thread may serve a large directory's
// files instead.
void RunDirectories(void* context, unsigned) {
  TreeQueue& queue = *static_cast<TreeQueue*>(context);
  std::unique_lock lock(queue.mutex);
  while (TreeDirectory* directory = ClaimDirectory(queue)) {
    lock.unlock();
    CheckTreeDirectory(queue.command, *directory);
    lock.lock();
    directory->done = true;
    queue.changed.notify_all();
  }
  --queue.runners;
  GiveToShare(queue.threads, 1);
}

// Shows the directories whose turn has come; with `wait`, all of them,
// checking another directory while the first is not done rather than
// sleeping.
void ShowDone(TreeQueue& queue, bool wait) {
  std::unique_lock lock(queue.mutex);
  while (!queue.jobs.empty()) {
    TreeDirectory& first = *queue.jobs.front();
    if (!first.done) {
      if (!wait) return;
      if (TreeDirectory* other = ClaimDirectory(queue)) {
        lock.unlock();
        CheckTreeDirectory(queue.command, *other);
        lock.lock();
        other->done = true;
        continue;
      }
      queue.changed.wait(lock, [&] { return first.done; });
    }
    const std::unique_ptr<TreeDirectory> directory = std::move(queue.jobs.front());
    queue.jobs.pop_front();
    ++queue.shown;
    lock.unlock();
    ShowTreeDirectory(queue.command, *directory, queue.counts);
    lock.lock();
  }
}

}  // namespace

TreeQueue* StartTreeQueue(const CommandLine& command, TreeCounts& counts, unsigned descriptors) {
  auto* queue = new TreeQueue{.command = command, .counts = counts};
  queue->runnerLimit = RunnerLimit(descriptors);
  queue->threads.spare = queue->runnerLimit;
  queue->ahead = std::clamp<size_t>(descriptors / 8, 1, kAheadPerRunner * (queue->runnerLimit + 1));
  queue->pool.run = RunDirectories;
  queue->pool.context = queue;
  return queue;
}

PoolShare* TreeThreads(TreeQueue& queue) { return &queue.threads; }

void AddToTreeQueue(TreeQueue& queue, std::unique_ptr<TreeDirectory> directory) {
  bool start = false;
  {
    const std::lock_guard lock(queue.mutex);
    queue.jobs.push_back(std::move(directory));
    ++queue.walked;
    start = queue.runners < queue.runnerLimit && TakeFromShare(queue.threads, 1);
    if (start) ++queue.runners;
  }
  if (start && StartPoolJob(queue.pool, 1) == 0) {
    GiveToShare(queue.threads, 1);
    const std::lock_guard lock(queue.mutex);
    --queue.runners;
    queue.runnerLimit = queue.runners;
  }
  ShowDone(queue, queue.jobs.size() >= queue.ahead);
}

void ShowTreeQueue(TreeQueue& queue) { ShowDone(queue, true); }

void EndTreeQueue(TreeQueue* queue) {
  JoinPoolJob(queue->pool);
  delete queue;
}
