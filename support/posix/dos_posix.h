// SPDX-License-Identifier: MIT
// Internal to the platform layer on a POSIX system. support/posix/ gives what
// any POSIX system has: start-up, the arguments, the current directory and
// typed paths, errno as DOS codes, standard output and error, dates and
// clocks, the end by an interrupt. The part of the particular system
// (support/linux/ on Linux) builds on it: it gives the two functions at the
// end of this header, and the services of support/dos.h that support/posix/
// leaves out: files, held directories and their listings, stamps, the
// processor count and the program's own path. That part may include this
// header; support/posix/ includes nothing of it.
#ifndef WEXIL_SUPPORT_POSIX_DOS_POSIX_H_
#define WEXIL_SUPPORT_POSIX_DOS_POSIX_H_

#include <cstdint>
#include <ctime>
#include <string_view>

// What the failed call was doing: EIO is a read fault on a read and a write
// fault on a write or a change, and only a change that makes a name finds
// one taken (EEXIST).
enum class DosErrnoUse : uint8_t {
  kRead,
  kWrite,
  kChange,  // a directory changed: a name made, renamed or removed
};

// The DOS code of an errno value, never 0. A read, open or listing gives
// ENOENT 2; ENOTDIR, ELOOP, ENAMETOOLONG 3; EMFILE, ENFILE 4; EACCES, EPERM,
// EISDIR, EROFS 5; EBADF 6; ENOMEM 8; EBUSY 32; ENOSPC, EDQUOT 39; EIO 30;
// anything else 31. A write gives ENOSPC and EDQUOT 39 and anything else 29,
// as standard output promises. A change gives what a read gives, but EEXIST
// 80 and EIO 29.
uint16_t DosCodeFromErrno(int error, DosErrnoUse use);

// Writes all of `bytes` to `fd`, over short writes, interruptions and a
// descriptor another process made non-blocking. Returns 0 or the code of
// the failure (39 disk full, else 29).
uint16_t WriteAllBytes(int fd, std::string_view bytes);

// `seconds` as a DOS packed date-time in local time, seconds rounded down to
// even, clamped to 1980-01-01 00:00:00 .. 2107-12-31 23:59:58.
uint32_t DosPackedDateTime(time_t seconds);

// Puts the handlers of SIGINT, SIGTERM and SIGHUP in place, where they are
// not ignored: they erase the line DosWriteStderrLine left unfinished, then
// end the process as the signal does by default. Called by DosStartup.
void PrepareInterrupts();

// Given by the system's part. Prepares it, first thing, before any other
// thread starts: called by DosStartup once standard input, output and error
// are open, and before the interrupt handlers are put in place.
void PrepareSystemServices();

// Given by the system's part. Called before each write to `fd` where it is a
// terminal; returns once the write may go, or false where it is to fail as
// the kernel would fail it.
bool WaitUntilTerminalTakesOutput(int fd);

#endif  // WEXIL_SUPPORT_POSIX_DOS_POSIX_H_
