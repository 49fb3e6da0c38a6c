// SPDX-License-Identifier: MIT
// One directory of a tree, from the walk (run/tree.cpp) to its turn to be
// shown, and the queue that takes it there: where there are threads
// (run/tree_queue.cpp), directories are checked side by side and shown in
// the order the walk added them; on DOS (run/tree_queue_alone.cpp), each is
// checked and shown as the walk adds it.
#ifndef WEXIL_RUN_TREE_DIRECTORY_H_
#define WEXIL_RUN_TREE_DIRECTORY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "list/run_records.h"
#include "support/dos.h"
#include "support/runtime_error.h"
#include "support/worker_pool.h"

struct CommandLine;

// What became of a directory.
enum class TreeOutcome : uint8_t {
  kVerified,    // verified against its list
  kUnlisted,    // it had no list, or an empty one
  kUnreadable,  // it, its list or its files could not be read
  kMade,        // --make: a list was written
  kRenewed,     // --renew: its list was verified and written anew
  kKept,        // --make: it had a list, which stays
  kAppeared,    // --make: a list appeared while its own was written, and stays
  kNotMade,     // --make: no list could be written
};
inline constexpr size_t kTreeOutcomes = 8;

struct TreeDirectory {
  std::string shown;      // the path from the top as typed, code page 437, ending in a separator
  std::string absolute;   // --make: the path a run there shows in its directory line, UTF-8
  DosDirectory held;      // the directory, held again for its check
  DosDirectory listHeld;  // --lists: where its list lies
  bool listElsewhere = false;
  uint16_t listDirectoryStatus = 0;  // --lists: why its list's directory under ROOT cannot be had, or 0
  PoolShare* threads = nullptr;      // the tree's, which its scan takes workers from
  bool entered = true;               // else nothing of it is checked
  uint16_t walkStatus = 0;           // why it could not be entered, or its subdirectories listed; or 0
  TreeOutcome outcome = TreeOutcome::kUnlisted;
  Findings findings;
  std::string output;    // for standard output, in its turn
  std::string messages;  // for standard error, in its turn
  std::optional<RunTimeError> error;
  bool done = false;  // checked; the queue's to look at
};

// The tree's summary.
struct TreeCounts {
  uint64_t outcomes[kTreeOutcomes] = {};  // by TreeOutcome
  uint64_t unreadableWalked = 0;          // directories the walk could not enter or read
  Findings files;
};

// Checks the directory, keeping its output and messages for its turn. On
// any thread.
void CheckTreeDirectory(const CommandLine& command, TreeDirectory& directory);

// Shows a directory checked, in its turn, and counts it. On the walk's
// thread.
void ShowTreeDirectory(const CommandLine& command, TreeDirectory& directory, TreeCounts& counts);

// The directories between the walk and their turn. `descriptors` are free
// for them beside what the walk holds.
struct TreeQueue;
TreeQueue* StartTreeQueue(const CommandLine& command, TreeCounts& counts, unsigned descriptors);

// The threads the directories' scans take their workers from; null where
// none are shared.
PoolShare* TreeThreads(TreeQueue& queue);

// Adds the next directory of the walk; shows those whose turn has come.
void AddToTreeQueue(TreeQueue& queue, std::unique_ptr<TreeDirectory> directory);

// Shows every directory left, in turn.
void ShowTreeQueue(TreeQueue& queue);

// Waits for every directory being checked and ends the queue, however the
// walk ended.
void EndTreeQueue(TreeQueue* queue);

#endif  // WEXIL_RUN_TREE_DIRECTORY_H_
