// SPDX-License-Identifier: MIT
#include "support/dos_linux.h"

#include <fcntl.h>
#include <signal.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<uint64_t> breaks{0};

// The break signal, SIGIO, would end the process by default.
void CountBreak(int) { breaks.fetch_add(1, std::memory_order_relaxed); }

bool BreakHandlerInstalled() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = CountBreak;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGIO, &action, nullptr) == 0;
  }();
  return installed;
}

}  // namespace

void PrepareReadLeases() {
  BreakHandlerInstalled();
  sigset_t io;
  sigemptyset(&io);
  sigaddset(&io, SIGIO);
  pthread_sigmask(SIG_UNBLOCK, &io, nullptr);
}

uint64_t LeaseBreaks() { return breaks.load(std::memory_order_relaxed); }

LeaseTaken TakeReadLease(int fd) {
  if (!BreakHandlerInstalled()) return LeaseTaken::kUnavailable;
  if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) return LeaseTaken::kHeld;
  return errno == EAGAIN ? LeaseTaken::kWriterPresent : LeaseTaken::kUnavailable;
}

bool LeaseLost(int fd, uint64_t breaksBefore) {
  if (LeaseBreaks() == breaksBefore || LeaseHeld(fd)) return false;
  fcntl(fd, F_SETLEASE, F_UNLCK);
  return true;
}

bool LeaseHeld(int fd) { return fcntl(fd, F_GETLEASE) == F_RDLCK; }
