// SPDX-License-Identifier: MIT
#include "support/dos_linux.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/msdos_fs.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "support/dos.h"
#include "support/dos_posix.h"

namespace {

// As readdir's buffer: some thousand short names a read.
constexpr size_t kDirectoryBufferSize = 32768;

// What the program's threads get as stack, instead of glibc's default, the
// main thread's limit (8 MiB as a rule). All of it counts as address space,
// so that under a limit on that (ulimit -v) a few threads would take what
// the files' read blocks need. They need some 40 KiB, a split read's table
// of chunks (24 KiB) the most.
constexpr size_t kThreadStackBytes = 256 << 10;

// Counts lease-break signals so that a reader can cheaply tell whether its lease may be gone, and
// asks Linux about FAT attributes, processors and the program's path. A reader notes LeaseBreaks,
// calls TakeReadLease, and later hands the noted count to LeaseLost.
std::atomic<uint64_t> breaks{0};

// The break signal, SIGIO, would end the process by default.
void CountBreak(int) { breaks.fetch_add(1, std::memory_order_relaxed); }

bool BreakHandlerInstalled() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = CountBreak;
    // System calls that can be restarted resume after the signal instead of failing with EINTR.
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
  // The count covers the whole process, so a change may concern another file's lease; only then is
  // the kernel asked about this one.
  if (LeaseBreaks() == breaksBefore || LeaseHeld(fd)) return false;
  fcntl(fd, F_SETLEASE, F_UNLCK);
  return true;
}

bool LeaseHeld(int fd) { return fcntl(fd, F_GETLEASE) == F_RDLCK; }

bool IsFatFileSystem(int fd) {
  struct statfs filesystem;
  return fstatfs(fd, &filesystem) == 0 && filesystem.f_type == MSDOS_SUPER_MAGIC;
}

bool FatAttributesOf(int fd, uint8_t& attributes) {
  uint32_t fat = 0;
  if (ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &fat) != 0) return false;
  attributes = static_cast<uint8_t>(fat & kDosAttributeBits);
  return true;
}

const dirent64* NextDirectoryEntry(int fd, DirectoryEntries& entries) {
  if (entries.at >= entries.end) {
    if (!entries.buffer) entries.buffer = std::make_unique<char[]>(kDirectoryBufferSize);
    const int before = errno;
    ssize_t got;
    do {
      errno = before;
      got = getdents64(fd, entries.buffer.get(), kDirectoryBufferSize);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return nullptr;
    entries.at = 0;
    entries.end = static_cast<size_t>(got);
    entries.anythingRead = true;
  }
  const auto* entry = reinterpret_cast<const dirent64*>(entries.buffer.get() + entries.at);
  entries.at += entry->d_reclen;
  return entry;
}

unsigned UsableProcessorCount() {
  // The set grows until it holds every processor the kernel knows of.
  for (int count = 1024; count <= 1 << 20; count *= 2) {
    cpu_set_t* set = CPU_ALLOC(count);
    if (!set) break;
    const size_t size = CPU_ALLOC_SIZE(count);
    const bool got = sched_getaffinity(0, size, set) == 0;
    // Saved at once, since CPU_FREE could change errno before it is tested.
    const int error = errno;
    const int processors = got ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (got) return processors > 0 ? static_cast<unsigned>(processors) : 1;
    // EINVAL means the set was too small for the kernel's mask, so a doubled one is tried; other
    // errors would not go away with size.
    if (error != EINVAL) break;
  }
  return 0;
}

uint16_t DosOwnExecutable(std::string& path) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t got = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (got < 0) return DosCodeFromErrno(errno, DosErrnoUse::kRead);
    // readlink cuts a long path without an error and adds no terminator. A result that fills the
    // buffer may be cut, so 256 bytes in 256 leads to another try with 512.
    if (static_cast<size_t>(got) < buffer.size()) {
      buffer.resize(static_cast<size_t>(got));
      path = std::move(buffer);
      return 0;
    }
    buffer.resize(buffer.size() * 2);
  }
}

void LimitThreadMemory() {
  // Under a limit on address space, every thread allocates from the main
  // thread's heap: glibc would give each its own, which reserves 64 MiB of
  // address space at once, and leave the reader of the directory short.
  rlimit space{};
  if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) mallopt(M_ARENA_MAX, 1);
  // ThreadSanitizer refuses to start a thread with a stack below some
  // 900 KiB: that build keeps glibc's.
#if !defined(__SANITIZE_THREAD__)
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return;
  if (pthread_attr_setstacksize(&attributes, kThreadStackBytes) == 0) pthread_setattr_default_np(&attributes);
  pthread_attr_destroy(&attributes);
#endif
}
