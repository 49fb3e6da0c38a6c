// SPDX-License-Identifier: MIT
// The progress display of a scan whose listing goes into a file: one line on
// standard error, shown only when standard output is not a terminal and
// standard error is one. Nothing of it reaches standard output.
#ifndef WEXIL_RUN_PROGRESS_H_
#define WEXIL_RUN_PROGRESS_H_

#include <cstddef>
#include <cstdint>

struct FoundFile;

struct ProgressLine {
  ProgressLine();  // decides, from the terminals, whether the line is shown
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine();  // erases the line, however the scan ends

  bool shown = false;
  uint32_t filesDone = 0;
  uint64_t bytesDone = 0;
  uint64_t currentSize = 0;   // of the file being worked on, 0 before the first
  uint64_t nextDrawAt = 0;    // monotonic milliseconds
  size_t drawnWidth = 0;      // columns on the screen now, 0 when erased
};

// Counts the file before as done and makes `found` the current one. Redraws
// the line, files and bytes done and the current name, at the first file and
// then at most four times a second. Empty files, which the scan skips, are
// not counted. Control characters of a name show as '?'.
void ShowProgress(ProgressLine& line, const FoundFile& found);

#endif  // WEXIL_RUN_PROGRESS_H_
