// SPDX-License-Identifier: MIT
// The POSIX platform layer's process: its start-up, current directory, errno
// as DOS codes, the free descriptors, and standard output and error, in UTF-8
// on a terminal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "support/codepage.h"
#include "support/dos.h"
#include "support/posix/dos_posix.h"

namespace {

// Standard output and error as start-up found them.
struct PlatformState {
  bool stdoutWasClosed = false;
  int stdoutTerminal = -1;  // -1 until asked
  int stderrTerminal = -1;
};

PlatformState& State() {
  static PlatformState state;
  return state;
}

bool IsTerminal(int fd, int& cached) {
  if (cached < 0) cached = isatty(fd) ? 1 : 0;
  return cached == 1;
}

}  // namespace

uint16_t DosCodeFromErrno(int error, DosErrnoUse use) {
  const bool diskFull = error == ENOSPC || error == EDQUOT;
  if (use == DosErrnoUse::kWrite) return diskFull ? kDosDiskFull : kDosWriteFault;
  if (diskFull) return kDosDiskFull;
  switch (error) {
    case ENOENT:
      return kDosFileNotFound;
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
      return kDosPathNotFound;
    case EMFILE:
    case ENFILE:
      return kDosTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return kDosAccessDenied;
    case EBADF:
      return kDosInvalidHandle;
    case ENOMEM:
      return kDosNotEnoughMemory;
    case EBUSY:
      return kDosSharingViolation;
    case EEXIST:
      return use == DosErrnoUse::kChange ? kDosFileExists : kDosGeneralFailure;
    case EIO:
      return use == DosErrnoUse::kChange ? kDosWriteFault : kDosReadFault;
    default:
      return kDosGeneralFailure;
  }
}

void DosStartup() {
  PlatformState& state = State();
  // A closed standard descriptor would be handed to the next open; fill it
  // with /dev/null. The lower ones are open by then, so open() takes this one.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = open("/dev/null", (fd == 0 ? O_RDONLY : O_WRONLY));
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
    // Output that nobody can see must not look as if it had been written.
    if (fd == 1) state.stdoutWasClosed = true;
  }
  // As many files open at once as the system lets this process have.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  signal(SIGPIPE, SIG_IGN);  // a closed pipe is a failed write, not a death
  signal(SIGXFSZ, SIG_IGN);  // so is a write past the file size limit
  PrepareSystemServices();
  PrepareInterrupts();
  tzset();
  state.stdoutTerminal = -1;
  state.stderrTerminal = -1;
}

uint16_t DosCurrentDirectory(std::string& directory) {
  std::string buffer(256, '\0');
  while (!getcwd(buffer.data(), buffer.size())) {
    if (errno != ERANGE) return DosCodeFromErrno(errno, DosErrnoUse::kRead);
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::strlen(buffer.c_str()));
  directory = std::move(buffer);
  return 0;
}

bool DosStdoutIsTerminal() { return IsTerminal(1, State().stdoutTerminal); }

uint16_t DosWriteStdout(std::string_view bytes) {
  if (State().stdoutWasClosed) return kDosWriteFault;
  if (!DosStdoutIsTerminal()) return WriteAllBytes(1, bytes);
  // Refused as the kernel refuses it: by a background process of an orphaned group.
  if (!WaitUntilTerminalTakesOutput(1)) return kDosWriteFault;
  return WriteAllBytes(1, Utf8FromCp437(bytes));
}

bool DosStderrIsTerminal() { return IsTerminal(2, State().stderrTerminal); }

void DosWriteStderr(std::string_view bytes) {
  if (!DosStderrIsTerminal())
    WriteAllBytes(2, bytes);
  else if (WaitUntilTerminalTakesOutput(2))
    WriteAllBytes(2, Utf8FromCp437(bytes));
}

uint16_t WriteAllBytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<size_t>(written));
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno == EAGAIN) {
      // A descriptor that another process made non-blocking: wait for room.
      pollfd ready{fd, POLLOUT, 0};
      if (poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
    }
    if (written == 0) return kDosWriteFault;
    return DosCodeFromErrno(errno, DosErrnoUse::kWrite);
  }
  return 0;
}

unsigned DosFreeDescriptors(unsigned atMost) {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return 0;
  // Descriptors are handed out lowest first: the free numbers below the
  // limit are found by asking from 0 up, until enough are found.
  const rlim_t limit = std::min<rlim_t>(files.rlim_cur, INT_MAX);
  unsigned free = 0;
  for (rlim_t fd = 0; fd < limit && free < atMost; ++fd)
    if (fcntl(static_cast<int>(fd), F_GETFD) == -1 && errno == EBADF) ++free;
  return free;
}
