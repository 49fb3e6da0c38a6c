// SPDX-License-Identifier: MIT
// The records that live for a whole run and that every step shares. Run
// control owns the one instance of each; the steps below it use them.
#ifndef WEXIL_LIST_RUN_RECORDS_H_
#define WEXIL_LIST_RUN_RECORDS_H_

#include <cstdint>
#include <string>
#include <unordered_map>

#include "list/mismatch.h"
#include "list/stored_line.h"
#include "support/worker_pool.h"

// The settings of a run, fixed once at start-up.
struct RunState {
  bool verify = false;  // a non-empty checksum list was found
  ListPlace list;       // the checksum list
  // The list is a file of the scanned directory, which verify mode shows as
  // "<WEXIL>"; a list kept elsewhere is not.
  bool listInDirectory = true;
  std::string mask;               // as typed; "*.*" in verify mode
  std::string prefix;             // the mask's directory part, as typed
  std::string shownDirectory;     // code page 437, for the directory line
  bool maskListWasEmpty = false;  // list mode: the mask's directory's list was empty at the start
  // Where the mask's directory part starts: the current directory, or for a
  // directory of a tree the one the walk holds.
  const DosDirectory* base = &kDosCurrentDirectory;
  // Verify mode shows only the result lines of files that are not well (a
  // tree's report); else the whole output, in the DOS format.
  bool troubleOnly = false;
  bool progress = true;  // a progress line may be drawn
  // Where the scan's workers come from when several directories are checked
  // at once (a tree); null where the scan has the machine to itself.
  PoolShare* threads = nullptr;
  uint32_t startTime = 0;  // milliseconds since midnight
};

// The counters of a run. Sizes are 64-bit and the count 32-bit, so that large
// files and large directories are shown as they are.
struct RunTally {
  uint32_t fileCount = 0;
  int64_t totalBytes = 0;
  uint32_t checksumSum = 0;  // modulo 2^32
  uint32_t selfCheck = 0;
};

// The empty files a verify scan found, to tell afterwards which files of the
// list it emptied. The names it looked up are marked in the list's index.
struct FoundNames {
  struct Empty {
    std::string realName;
    bool toldOf = false;
  };
  std::unordered_map<std::string, Empty> empty;  // by presented name, the files of 0 bytes
};

// What a run found wrong with the files it was to check.
struct Findings {
  bool programChanged = false;  // the program's own file failed its start-up check
  bool fileFault = false;       // a file failed, is missing, was emptied or could not be read
  bool nothingChecked = false;  // the usage text, or the mask's directory could not be read
  bool listLostToldOf = false;  // the list could not be reached for a lookup, and that was said
  // How many files were judged " OK", reported " Fehler" although read (they
  // differ, or the list was lost), missing, emptied and unreadable, for the
  // summary of a tree.
  uint32_t filesOk = 0;
  uint32_t filesFailed = 0;
  uint32_t filesMissing = 0;
  uint32_t filesEmptied = 0;
  uint32_t filesUnreadable = 0;
};

// Everything a run keeps, made once by run control at start-up.
struct Run {
  RunState state;
  RunTally tally;
  MismatchList mismatches;
  StoredListIndex storedList;
  FoundNames foundNames;
  Findings findings;
  std::string storedLine;  // what the last lookup found; its room serves the next
};

#endif  // WEXIL_LIST_RUN_RECORDS_H_
