// SPDX-License-Identifier: MIT
// The progress display of a scan whose listing goes into a file: one line on
// standard error, shown only when standard output is not a terminal and
// standard error is one, and redrawn about four times a second by a timer
// thread. Nothing of it reaches standard output.
//
// progress.cpp holds what the line shows and when, progress_timer.cpp the
// thread and EraseProgress (support/progress_hold.h): a build without threads
// (DOS) has support/msdos/progress_none.cpp instead, and its scan shows no
// line.
#ifndef WEXIL_RUN_PROGRESS_H_
#define WEXIL_RUN_PROGRESS_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "support/worker_pool.h"

#include "support/progress_hold.h"

// The redraw interval.
inline constexpr uint64_t kProgressMilliseconds = 250;

// Where the scan stands.
struct ProgressCounts {
  uint32_t filesDone = 0;
  uint64_t bytesDone = 0;  // the bytes of files still being read included
  std::string name;        // of the file being read; empty between files
};

// The line as it stands on the screen.
struct ProgressScreen {
  std::string text;         // code page 437, one column a byte; empty when erased
  std::string name;         // the name shown last
  uint64_t nextDrawAt = 0;  // monotonic milliseconds
};

// The bytes that bring the line up to date at `now`: none before the next
// draw is due or when the text stays the same, else the new text after a
// carriage return, with blanks over what is left of a longer one. A due
// draw sets the next one an interval later. An empty name keeps the name
// shown, and nothing is drawn before there is a name; control characters of a name show as '?'; the text is
// cut to fit the narrowest console.
std::string RedrawProgress(ProgressScreen& screen, uint64_t now, const ProgressCounts& counts);

// The bytes that take the line off the screen; none when it is not there.
std::string EraseProgressText(ProgressScreen& screen);

// Where the scan stands now. Called on the timer thread.
using ProgressSample = std::function<ProgressCounts()>;

// The line of one scan: drawn at once, when it is shown at all, then kept
// up to date from `sample` until the destructor stops the timer and erases
// the line, however the scan ends.
struct ProgressLine {
  explicit ProgressLine(ProgressSample sample);
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine();

  const bool shown;
  ProgressSample sample;
  bool stopping = false;  // under the display's lock
  std::condition_variable wake;
  PoolJob timer;
};

#endif  // WEXIL_RUN_PROGRESS_H_
