// SPDX-License-Identifier: MIT
// The end of a POSIX process by an interrupt (SIGINT, SIGTERM, SIGHUP): an
// unfinished line on standard error is erased first, and the process then
// ends as the signal ends it by default, with the same status.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "support/dos.h"
#include "support/posix/dos_posix.h"

namespace {

std::atomic<size_t> lineColumns{0};  // of the unfinished line on standard error
std::atomic<bool> lineBeingWritten{false};
std::atomic<bool> ending{false};  // an interrupt ends the process: no line is drawn any more
// For a handler that runs on the thread writing the line, which must not
// wait for itself.
thread_local bool lineWrittenHere = false;

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

// Bytes to standard error from a handler: write(2) alone.
void WriteFromHandler(const char* bytes, size_t count) {
  while (count > 0) {
    const ssize_t written = write(2, bytes, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes += written;
    count -= static_cast<size_t>(written);
  }
}

void EraseLineFromHandler(size_t columns) {
  static constexpr char kBlanks[] = "                                                                ";
  WriteFromHandler("\r", 1);
  for (size_t left = columns; left > 0;) {
    const size_t count = std::min(left, sizeof kBlanks - 1);
    WriteFromHandler(kBlanks, count);
    left -= count;
  }
  WriteFromHandler("\r", 1);
}

// An interrupt's handler. Calls only what a handler may call. A line being
// drawn on another thread is waited for; a second interrupt meanwhile ends
// the process at once.
void EraseLineAndEnd(int signal) {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(signal, &byDefault, nullptr);
  ending.store(true);
  while (!lineWrittenHere && lineBeingWritten.load()) {
    const timespec pause{0, 100'000};
    nanosleep(&pause, nullptr);
  }
  if (const size_t columns = lineColumns.load()) EraseLineFromHandler(columns);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  _exit(128 + signal);  // not reached: the default action ends the process
}

}  // namespace

void PrepareInterrupts() {
  struct sigaction action {};
  action.sa_handler = EraseLineAndEnd;
  sigemptyset(&action.sa_mask);
  for (int signal : kInterrupts) {
    // An interrupt ignored from the start (nohup, a background job) stays so.
    struct sigaction before {};
    if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
      sigaction(signal, &action, nullptr);
  }
}

void DosWriteStderrLine(std::string_view bytes, size_t columns) {
  // Marked as being written before an end is looked for, and an end marked
  // before its handler looks at the line: either the handler waits for this
  // write, or nothing is written.
  lineWrittenHere = true;
  lineBeingWritten.store(true);
  if (!ending.load()) {
    // While the bytes go out, the old line or the new one may show.
    lineColumns.store(std::max(lineColumns.load(), columns));
    DosWriteStderr(bytes);
    lineColumns.store(columns);
  }
  lineBeingWritten.store(false);
  lineWrittenHere = false;
}
