// SPDX-License-Identifier: MIT
#include "support/linux/dos_linux.h"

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
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "support/dos.h"
#include "support/posix/dos_posix.h"

// A slot of a descriptor a lease is taken on: 0 when free, fd + 1 once the
// lease may be held, -(fd + 1) while it is being taken. A line each, so that
// the threads' opens do not pass lines around.
struct LeaseSlot {
  alignas(64) std::atomic<int> value{0};
};

namespace {

// As readdir's buffer: some thousand short names a read.
constexpr size_t kDirectoryBufferSize = 32768;

// What the program's threads get as stack, instead of glibc's default, the
// main thread's limit (8 MiB as a rule). All of it counts as address space,
// so that under a limit on that (ulimit -v) a few threads would take what
// the files' read blocks need. They need some 40 KiB, a split read's table
// of chunks (24 KiB) the most.
constexpr size_t kThreadStackBytes = 256 << 10;

std::atomic<uint64_t> breaks{0};

// The slots, in blocks added as more leases are held at once and never
// freed, so that the stop thread may walk them at any moment.
struct SlotBlock {
  std::array<LeaseSlot, 64> slots;
  std::atomic<SlotBlock*> next{nullptr};
};
SlotBlock firstBlock;

// The last slot this thread used, most likely free again.
thread_local LeaseSlot* slotUsedHere = nullptr;

constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// What the stop thread tells the other threads.
struct StopState {
  std::atomic<uint64_t> begun{0};      // stops begun so far
  std::atomic<unsigned> underway{0};   // begun and not yet carried on from: no lease is taken
  std::atomic<uint64_t> continues{0};  // SIGCONTs received
  bool running = false;                // the thread takes the stop signals; set before it starts
  bool takesOutputStops = false;       // SIGTTOU among them: not ignored
  std::mutex mutex;
  std::condition_variable done;  // a stop carried on from, or found discarded
  uint64_t finished = 0;         // under the mutex
  bool lastDiscarded = false;    // under the mutex: the last stop was no stop
};

// Never destroyed, since the stop thread uses it to the process's end; and
// in storage of its own, so that no shortage of memory can keep it from
// being made.
StopState& Stops() {
  alignas(StopState) static unsigned char storage[sizeof(StopState)];
  static StopState& state = *new (storage) StopState;
  return state;
}

// The break signal, SIGIO, would end the process by default.
void CountBreak(int) { breaks.fetch_add(1, std::memory_order_relaxed); }

// Tells a stop that stopped from one the kernel discarded (an orphaned
// process group): only the first is carried on from by SIGCONT, whose
// handler runs on the stop thread alone, on its way back from the stop.
void CountContinue(int) { Stops().continues.fetch_add(1, std::memory_order_relaxed); }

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

// Every lease goes back. A lease being taken is waited for, and goes back
// with the rest: a taker marks its slot before it looks whether a stop is
// underway, and a stop is counted before its slots are looked at, so either
// the stop sees the mark or the taker sees the stop.
void GiveBackLeases() {
  for (SlotBlock* block = &firstBlock; block; block = block->next.load())
    for (LeaseSlot& slot : block->slots) {
      int value = slot.value.load();
      while (value < 0) {
        sched_yield();
        value = slot.value.load();
      }
      if (value > 0) fcntl(value - 1, F_SETLEASE, F_UNLCK);
    }
}

// Takes the stop signals, which every other thread leaves blocked: each
// first gives back every lease, then stops the process by the signal's
// default action, so that a shell sees the stop it asked for and an
// orphaned process group discards it. No lease is taken until the process
// carries on.
void TakeStopSignals(sigset_t signals) {
  StopState& state = Stops();
  for (;;) {
    int signal = 0;
    if (sigwait(&signals, &signal) != 0) continue;
    state.underway.fetch_add(1);
    state.begun.fetch_add(1);
    GiveBackLeases();
    // Sent blocked, taken at the unblock. A stop signal that comes before
    // the block again stops the process once more, as it should.
    const uint64_t continuesBefore = state.continues.load();
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    raise(signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    pthread_sigmask(SIG_BLOCK, &only, nullptr);
    state.underway.fetch_sub(1);
    {
      const std::lock_guard lock(state.mutex);
      ++state.finished;
      state.lastDiscarded = state.continues.load() == continuesBefore;
    }
    state.done.notify_all();
  }
}

// Blocks the stop signals that are not ignored, and SIGCONT (which goes on
// continuing the process), in this thread and so in every thread started from
// now on, and starts the thread that takes them. Without that thread, they
// stay as they were.
void StartStopThread() {
  StopState& state = Stops();  // made before the handler that uses it is in place
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : kStopSignals) {
    struct sigaction before {};
    if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) sigaddset(&signals, signal);
  }
  if (sigisemptyset(&signals)) return;
  struct sigaction onContinue {};
  onContinue.sa_handler = CountContinue;
  onContinue.sa_flags = SA_RESTART;
  sigemptyset(&onContinue.sa_mask);
  if (sigaction(SIGCONT, &onContinue, nullptr) != 0) return;
  sigset_t continuing;
  sigemptyset(&continuing);
  sigaddset(&continuing, SIGCONT);
  sigset_t blocked = signals;
  sigaddset(&blocked, SIGCONT);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &blocked, &before);
  state.running = true;
  state.takesOutputStops = sigismember(&signals, SIGTTOU) == 1;
  try {
    std::thread([signals, continuing] {
      pthread_sigmask(SIG_UNBLOCK, &continuing, nullptr);
      TakeStopSignals(signals);
    }).detach();
  } catch (const std::exception&) {
    // No thread or no memory for it: the stops stay as they were.
    state.running = false;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
}

bool ClaimIn(LeaseSlot& slot, int marked) {
  int free = 0;
  return slot.value.load(std::memory_order_relaxed) == 0 && slot.value.compare_exchange_strong(free, marked);
}

// A free slot, marked with `marked`; nullptr without memory for one.
LeaseSlot* ClaimSlot(int marked) {
  if (slotUsedHere && ClaimIn(*slotUsedHere, marked)) return slotUsedHere;
  for (SlotBlock* block = &firstBlock;;) {
    for (LeaseSlot& slot : block->slots)
      if (ClaimIn(slot, marked)) return slotUsedHere = &slot;
    SlotBlock* next = block->next.load();
    if (!next) {
      auto* added = new (std::nothrow) SlotBlock;
      if (!added) return nullptr;
      if (block->next.compare_exchange_strong(next, added))
        next = added;
      else
        delete added;
    }
    block = next;
  }
}

// Whether a write to `fd` would have the kernel stop the process with
// SIGTTOU: it is the controlling terminal, with tostop set, of a process in
// the background.
bool OutputWouldStop(int fd) {
  termios mode{};
  if (tcgetattr(fd, &mode) != 0 || !(mode.c_lflag & TOSTOP)) return false;
  const pid_t foreground = tcgetpgrp(fd);
  return foreground > 0 && foreground != getpgrp();
}

}  // namespace

void PrepareReadLeases() {
  BreakHandlerInstalled();
  sigset_t io;
  sigemptyset(&io);
  sigaddset(&io, SIGIO);
  pthread_sigmask(SIG_UNBLOCK, &io, nullptr);
  StartStopThread();
}

// With the stop signals blocked, the kernel no longer stops a background
// process that writes to its terminal under `stty tostop`: before such a
// write, the process is stopped here by SIGTTOU to its process group, as the
// kernel would, until it is in the foreground. False where the kernel would
// refuse the write instead, since the stop was discarded (an orphaned
// process group).
bool WaitUntilTerminalTakesOutput(int fd) {
  StopState& state = Stops();
  // Where SIGTTOU is ignored, the kernel lets the write go.
  if (!state.running || !state.takesOutputStops) return true;
  while (OutputWouldStop(fd)) {
    std::unique_lock lock(state.mutex);
    const uint64_t finished = state.finished;
    // To the process group, as the kernel sends it.
    kill(0, SIGTTOU);
    state.done.wait(lock, [&] { return state.finished != finished; });
    if (state.lastDiscarded) return false;
  }
  return true;
}

uint64_t LeaseBreaks() { return breaks.load(std::memory_order_relaxed); }

LeaseTaken TakeReadLease(int fd, ReadLease& lease) {
  lease = ReadLease{};
  if (!BreakHandlerInstalled()) return LeaseTaken::kUnavailable;
  lease.breaksBefore = LeaseBreaks();
  StopState& stops = Stops();
  LeaseSlot* slot = nullptr;
  for (;;) {
    slot = ClaimSlot(-(fd + 1));
    if (!slot) break;
    lease.stopsBefore = stops.begun.load();
    if (stops.underway.load() == 0) break;
    slot->value.store(0);
    while (stops.underway.load() != 0) sched_yield();
  }
  const bool held = slot && fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
  const int error = errno;
  if (slot) slot->value.store(held ? fd + 1 : 0);
  if (held) {
    lease.slot = slot;
    return LeaseTaken::kHeld;
  }
  return slot && error == EAGAIN ? LeaseTaken::kWriterPresent : LeaseTaken::kUnavailable;
}

bool LeaseStopped(const ReadLease& lease) { return Stops().begun.load() != lease.stopsBefore; }

bool LeaseLost(int fd, const ReadLease& lease) {
  if (LeaseStopped(lease)) return true;
  if (LeaseBreaks() == lease.breaksBefore || LeaseHeld(fd)) return false;
  fcntl(fd, F_SETLEASE, F_UNLCK);
  return true;
}

bool LeaseHeld(int fd) { return fcntl(fd, F_GETLEASE) == F_RDLCK; }

void ForgetReadLease(ReadLease& lease) {
  if (!lease.slot) return;
  lease.slot->value.store(0);
  lease.slot = nullptr;
}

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
    const int error = errno;
    const int processors = got ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (got) return processors > 0 ? static_cast<unsigned>(processors) : 1;
    if (error != EINVAL) break;
  }
  return 0;
}

unsigned DosProcessorCount() {
  if (const unsigned usable = UsableProcessorCount()) return usable;
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

uint16_t DosOwnExecutable(std::string& path) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t got = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (got < 0) return DosCodeFromErrno(errno, DosErrnoUse::kRead);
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
