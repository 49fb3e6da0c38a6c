// SPDX-License-Identifier: MIT
// The progress line of a build without threads (DOS): it is never drawn,
// since no second thread could redraw it while a file is read, so standard
// error is always free of it.
#include "support/progress_hold.h"

ProgressHold EraseProgress() {
  static std::mutex display;
  return ProgressHold(display);
}
