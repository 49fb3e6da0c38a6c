// SPDX-License-Identifier: MIT
#include "support/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "support/wake.h"

namespace {

// Counts the pool threads that have ended: a thread that ran a job counts
// itself when its thread-local storage goes, which is before it is joined.
std::atomic<unsigned> threadsEnded{0};
struct EndCounter {
  bool armed = false;
  ~EndCounter() {
    if (armed) ++threadsEnded;
  }
};
thread_local EndCounter endCounter;

// What the threads of one job did.
struct Runs {
  std::mutex mutex;
  std::vector<unsigned> indices;
  std::set<std::thread::id> threads;
};

void Record(void* context, unsigned index) {
  Runs& runs = *static_cast<Runs*>(context);
  endCounter.armed = true;
  const std::lock_guard lock(runs.mutex);
  runs.indices.push_back(index);
  runs.threads.insert(std::this_thread::get_id());
}

// Runs `Record` on `threads` threads into `runs` and joins them.
void RunRecorded(Runs& runs, unsigned threads) {
  PoolJob job{.run = Record, .context = &runs};
  const unsigned given = StartPoolJob(job, threads);
  EXPECT_EQ(job.threads, given);
  JoinPoolJob(job);
  EXPECT_EQ(job.threads, 0u);
  EXPECT_EQ(runs.indices.size(), given);
}

TEST(WorkerPool, EveryThreadGivenAJobRunsItOnceWithItsOwnIndex) {
  Runs runs;
  RunRecorded(runs, 5);
  ASSERT_EQ(runs.indices.size(), 5u);
  std::sort(runs.indices.begin(), runs.indices.end());
  EXPECT_EQ(runs.indices, (std::vector<unsigned>{0, 1, 2, 3, 4}));
  EXPECT_EQ(runs.threads.size(), 5u);
  EXPECT_EQ(runs.threads.count(std::this_thread::get_id()), 0u);
}

TEST(WorkerPool, AJobStartedInStepsNumbersItsThreadsOnAndIsJoinedOnce) {
  Runs runs;
  PoolJob job{.run = Record, .context = &runs};
  const unsigned first = StartPoolJob(job, 2);
  const unsigned more = StartPoolJob(job, 3);
  EXPECT_EQ(job.threads, first + more);
  JoinPoolJob(job);
  std::sort(runs.indices.begin(), runs.indices.end());
  std::vector<unsigned> expected(first + more);
  for (unsigned i = 0; i < expected.size(); ++i) expected[i] = i;
  EXPECT_EQ(runs.indices, expected);
}

TEST(WorkerPool, WhileHeldTheThreadsWaitForTheNextJob) {
  const unsigned endedBefore = threadsEnded.load();
  Runs first, second, unheld;
  {
    const PoolHold hold;
    RunRecorded(first, 4);
    RunRecorded(second, 4);
    // The second job found the first one's threads idle.
    for (const std::thread::id thread : second.threads) EXPECT_EQ(first.threads.count(thread), 1u);
    EXPECT_EQ(threadsEnded.load(), endedBefore);
  }
  // Idle still once the hold is gone, they are taken by the next job and end
  // with it, as it has no hold.
  EXPECT_EQ(threadsEnded.load(), endedBefore);
  RunRecorded(unheld, 4);
  for (const std::thread::id thread : unheld.threads) EXPECT_EQ(first.threads.count(thread), 1u);
  EXPECT_EQ(threadsEnded.load(), endedBefore + unheld.threads.size());
}

TEST(WorkerPool, WithoutAHoldAJobsThreadsEndWithIt) {
  const unsigned endedBefore = threadsEnded.load();
  Runs runs;
  RunRecorded(runs, 3);
  EXPECT_EQ(threadsEnded.load(), endedBefore + runs.threads.size());
}

// Threads that wait until the test lets them go.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  std::atomic<unsigned> runs{0};
};

void WaitAtGate(void* context, unsigned) {
  Gate& gate = *static_cast<Gate*>(context);
  ++gate.runs;
  std::unique_lock lock(gate.mutex);
  gate.opened.wait(lock, [&] { return gate.open; });
}

// Where no more threads can be had, a job gets fewer than it asked for, or
// none, and those it got still run it and are joined.
TEST(WorkerPool, PastTheThreadsThatCanBeHadAJobGetsFewer) {
  Gate gate;
  PoolJob job{.run = WaitAtGate, .context = &gate};
  const unsigned given = StartPoolJob(job, 1000);
  EXPECT_GT(given, 0u);
  EXPECT_LT(given, 1000u);
  EXPECT_EQ(StartPoolJob(job, 1), 0u) << "a thread beyond the pool's";
  EXPECT_EQ(job.threads, given);
  {
    const std::lock_guard lock(gate.mutex);
    gate.open = true;
  }
  gate.opened.notify_all();
  JoinPoolJob(job);
  EXPECT_EQ(gate.runs.load(), given);
}

// A job whose threads each give work to others and join them, as a scan
// worker does with the readers of a large file.
struct Nested {
  std::atomic<unsigned> innerRuns{0};
  std::atomic<unsigned> innerGiven{0};
};

void CountInnerRun(void* context, unsigned) { ++static_cast<Nested*>(context)->innerRuns; }

void StartInnerJob(void* context, unsigned) {
  Nested& nested = *static_cast<Nested*>(context);
  PoolJob inner{.run = CountInnerRun, .context = &nested};
  nested.innerGiven += StartPoolJob(inner, 3);
  JoinPoolJob(inner);
}

TEST(WorkerPool, AJobsThreadMayStartAndJoinAnotherJob) {
  const PoolHold hold;
  Nested nested;
  PoolJob job{.run = StartInnerJob, .context = &nested};
  StartPoolJob(job, 3);
  JoinPoolJob(job);
  EXPECT_GT(nested.innerGiven.load(), 0u);
  EXPECT_EQ(nested.innerRuns.load(), nested.innerGiven.load());
}

// A sleeper that waits for progress is woken by the progress it waits for,
// not before; one that waits for any change, by any.
TEST(Wake, ASleeperIsWokenOnceTheProgressItWaitsForIsReached) {
  Sleepers sleepers;
  std::atomic<uint64_t> progress{0};
  std::thread sleeper([&] { SleepUntil(sleepers, 10, [&] { return progress.load() >= 10; }); });
  while (sleepers.wakeAt.load() != 10) std::this_thread::yield();
  progress = 5;
  WakeSleepersAt(sleepers, 5);
  EXPECT_EQ(sleepers.wakeAt.load(), 10u) << "woken short of its mark";
  progress = 10;
  WakeSleepersAt(sleepers, 10);
  sleeper.join();

  // A sleeper woken on its last look leaves its mark, for one lock more.
  sleepers.wakeAt = kNobodySleeps;
  std::atomic<bool> changed{false};
  std::thread any([&] { SleepUntil(sleepers, 0, [&] { return changed.load(); }); });
  while (sleepers.wakeAt.load() != 0) std::this_thread::yield();
  changed = true;
  WakeSleepers(sleepers);
  any.join();
}

}  // namespace
