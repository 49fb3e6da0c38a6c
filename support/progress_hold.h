// SPDX-License-Identifier: MIT
// Standard error kept free of the progress line for a message: the line a
// timer redraws there (run/progress.h) must not be written through. Declared
// down here so that every build has it: the line's timer defines it
// (run/progress_timer.cpp), and a build without threads, which draws no
// line, its own form (support/msdos/progress_none.cpp).
#ifndef WEXIL_SUPPORT_PROGRESS_HOLD_H_
#define WEXIL_SUPPORT_PROGRESS_HOLD_H_

#include <mutex>

// Standard error free of the progress line: the line is erased and stays off
// while the hold lives. Write a message on standard error within it. Safe
// from any thread, whether or not a line is shown; a thread that holds it
// must not ask again.
using ProgressHold = std::unique_lock<std::mutex>;
[[nodiscard]] ProgressHold EraseProgress();

#endif  // WEXIL_SUPPORT_PROGRESS_HOLD_H_
