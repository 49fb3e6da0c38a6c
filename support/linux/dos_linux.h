// SPDX-License-Identifier: MIT
// Internal to support/linux/: what only Linux has, for the layer's files and
// listings (files.cpp): read leases and the stops they need, the FAT
// attribute ioctl, directory entries by getdents64, Samba's attribute, and
// the memory of threads. Beside them, dos_linux.cpp gives
// WaitUntilTerminalTakesOutput, which the POSIX part asks for
// (support/posix/dos_posix.h), DosOwnExecutable, by /proc, and
// DosProcessorCount.
//
// Read leases bring DOS's deny-write sharing to Linux. The kernel refuses a
// read lease while any process has the file open for writing, and while one
// is held, a writer's open or truncate waits until it is given back (at most
// the lease-break time, 45 s by default). The holder learns of the waiting
// writer by a signal, and gives the lease back at its next read.
//
// A stopped process gives back nothing, so the stop signals (SIGTSTP,
// SIGTTIN, SIGTTOU) are blocked in every thread and taken by a thread of
// their own, which gives back every lease of the process, waiting for one
// being taken, before it stops the process by the signal's default action;
// no lease is taken until the process carries on. A file whose lease went so
// is read no further, and its close asks for the file to be read again
// (kStatusReadAgain). (A handler could not stop the process by the default
// action without making it every thread's for a moment, in which another
// stop signal would stop the process as it stands.)
#ifndef WEXIL_SUPPORT_LINUX_DOS_LINUX_H_
#define WEXIL_SUPPORT_LINUX_DOS_LINUX_H_

#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

enum class LeaseTaken : uint8_t {
  kHeld,
  kWriterPresent,  // another open has the file for writing
  kUnavailable,    // not the file's owner and no CAP_LEASE, or a file system without leases
};

// Makes the process ready for leases, first thing, before any other thread
// starts: the break signal's handler, and the break signal let through where
// the parent left it blocked (a mask is inherited, and threads take the one
// of the thread that starts them); the stop signals blocked, where they are
// not ignored, and the thread that takes them started.
void PrepareReadLeases();

// Makes the threads started from here on take the memory they need and no
// more: stacks of their own size rather than the main thread's, and under a
// limit on address space no heaps of their own. First thing.
void LimitThreadMemory();

// How many leases of this process have been broken so far.
uint64_t LeaseBreaks();

// A read lease as TakeReadLease leaves it.
struct LeaseSlot;
struct ReadLease {
  LeaseSlot* slot = nullptr;  // where a stop finds the descriptor; null when no lease was taken
  uint64_t breaksBefore = 0;  // LeaseBreaks() before it was taken
  uint64_t stopsBefore = 0;   // stops of the process before it was taken
};

// Takes a read lease on `fd`, which is open for reading only, and enters
// `fd` where a stop finds it. The break signal's handler is put in place
// before the first lease; where it cannot be, no lease is taken. While a
// stop is being made, waits until the process carries on.
LeaseTaken TakeReadLease(int fd, ReadLease& lease);

// True when the lease on `fd` is no longer held: a writer asked for the file,
// the kernel took the lease back, or a stop gave it back. While no lease of
// the process was broken or stopped since it was taken, nothing is asked. A
// lease that is being broken is given back at once, so the writer waits no
// longer.
bool LeaseLost(int fd, const ReadLease& lease);

// True when a stop of the process gave the lease back since it was taken.
bool LeaseStopped(const ReadLease& lease);

// Asks the kernel whether the read lease on `fd` is still held whole. A
// lease being broken is not: a writer waits for the file.
bool LeaseHeld(int fd);

// Once the lease's descriptor is closed: a stop looks for it no more. Does
// nothing where no lease was taken.
void ForgetReadLease(ReadLease& lease);

// True when `fd` lies on a vfat or msdos file system, whose files keep the
// DOS attribute byte.
bool IsFatFileSystem(int fd);

// The DOS attribute byte of the file open at `fd` on such a file system.
bool FatAttributesOf(int fd, uint8_t& attributes);

// A directory's entries as the kernel hands them out, a buffer at a time.
// readdir will not do: it takes the ENOENT of a directory removed while it is
// read for the end, and half a listing would pass for the whole.
struct DirectoryEntries {
  std::unique_ptr<char[]> buffer;
  size_t at = 0;              // the next entry in `buffer`
  size_t end = 0;             // the bytes the last read gave
  bool anythingRead = false;  // a read has given entries
};

// The next entry of the directory open for reading at `fd`, or nullptr at
// its end, as readdir: nullptr with errno set when a read failed, errno
// untouched otherwise.
const dirent64* NextDirectoryEntry(int fd, DirectoryEntries& entries);

// The DOS attributes in a `user.DOSATTRIB` extended attribute as Samba writes
// it: a hex text ("0x21"), or after an empty text the binary form of versions
// 1 to 5. Returns false when `value` holds neither.
bool ParseDosAttrib(std::string_view value, uint8_t& attributes);

// How many processors this process may run on; 0 when that cannot be told.
unsigned UsableProcessorCount();

#endif  // WEXIL_SUPPORT_LINUX_DOS_LINUX_H_
