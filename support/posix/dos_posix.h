// SPDX-License-Identifier: MIT
// Internal to support/: the pieces of the POSIX platform layer that its files
// share, or that tests check on their own.
#ifndef WEXIL_SUPPORT_POSIX_DOS_POSIX_H_
#define WEXIL_SUPPORT_POSIX_DOS_POSIX_H_

#include <cstdint>
#include <ctime>
#include <string_view>

// What the failed call was doing: EIO is a read fault on a read and a write
// fault on a write.
enum class DosErrnoUse : uint8_t { kRead, kWrite };

// The DOS code of an errno value, never 0. A read, open or listing gives
// ENOENT 2; ENOTDIR, ELOOP, ENAMETOOLONG 3; EMFILE, ENFILE 4; EACCES, EPERM,
// EISDIR 5; EBADF 6; ENOMEM 8; EBUSY 32; ENOSPC 39; EIO 30; anything else 31. A write
// gives ENOSPC 39 and anything else 29, as standard output promises.
uint16_t DosCodeFromErrno(int error, DosErrnoUse use);

// `seconds` as a DOS packed date-time in local time, seconds rounded down to
// even, clamped to 1980-01-01 00:00:00 .. 2107-12-31 23:59:58.
uint32_t DosPackedDateTime(time_t seconds);

// The DOS attributes in a `user.DOSATTRIB` extended attribute as Samba writes
// it: a hex text ("0x21"), or after an empty text the binary form of versions
// 1 to 5. Returns false when `value` holds neither.
bool ParseDosAttrib(std::string_view value, uint8_t& attributes);

// Puts the handlers of SIGINT, SIGTERM and SIGHUP in place, where they are
// not ignored: they erase the line DosWriteStderrLine left unfinished, then
// end the process as the signal does by default. Called by DosStartup.
void PrepareInterrupts();

#endif  // WEXIL_SUPPORT_POSIX_DOS_POSIX_H_
