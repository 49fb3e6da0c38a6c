// SPDX-License-Identifier: MIT
// Internal to support/: what only Linux offers the POSIX platform layer. A
// port to another POSIX system gives these in a file of its own (a system
// without leases: every lease unavailable, no FAT attributes, no count).
// dos_linux.cpp also defines DosOwnExecutable, which needs /proc.
//
// Read leases bring DOS's deny-write sharing to Linux. The kernel refuses a
// read lease while any process has the file open for writing, and while one
// is held, a writer's open or truncate waits until it is given back (at most
// the lease-break time, 45 s by default). The holder learns of the waiting
// writer by a signal, and gives the lease back at its next read.
#ifndef WEXIL_SUPPORT_DOS_LINUX_H_
#define WEXIL_SUPPORT_DOS_LINUX_H_

#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <memory>

enum class LeaseTaken : uint8_t {
  kHeld,
  kWriterPresent,  // another open has the file for writing
  kUnavailable,    // not the file's owner and no CAP_LEASE, or a file system without leases
};

// Makes the process ready for leases, first thing: the break signal's
// handler, and the signal let through where the parent left it blocked (a
// mask is inherited, and threads take the one of the thread that starts them).
void PrepareReadLeases();

// Makes the threads started from here on take the memory they need and no
// more: stacks of their own size rather than the main thread's, and under a
// limit on address space no heaps of their own. First thing.
void LimitThreadMemory();

// How many leases of this process have been broken so far. Taken before a
// lease, it tells LeaseLost whether the kernel needs to be asked at all.
uint64_t LeaseBreaks();

// Takes a read lease on `fd`, which is open for reading only. The handler of
// the break signal is put in place before the first lease; where it cannot
// be, no lease is taken.
LeaseTaken TakeReadLease(int fd);

// True when the lease on `fd` is no longer held: a writer asked for the file,
// or the kernel took the lease back. `breaksBefore` is LeaseBreaks() from
// before the lease was taken; while it is unchanged nothing is asked. A lease
// that is being broken is given back at once, so the writer waits no longer.
bool LeaseLost(int fd, uint64_t breaksBefore);

// Asks the kernel whether the read lease on `fd` is still held whole. A
// lease being broken is not: a writer waits for the file.
bool LeaseHeld(int fd);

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
  size_t at = 0;   // the next entry in `buffer`
  size_t end = 0;  // the bytes the last read gave
  bool anythingRead = false;  // a read has given entries
};

// The next entry of the directory open for reading at `fd`, or nullptr at
// its end, as readdir: nullptr with errno set when a read failed, errno
// untouched otherwise.
const dirent64* NextDirectoryEntry(int fd, DirectoryEntries& entries);

// How many processors this process may run on; 0 when that cannot be told.
unsigned UsableProcessorCount();

#endif  // WEXIL_SUPPORT_DOS_LINUX_H_
