// SPDX-License-Identifier: MIT
// The least a checksum program can do, to measure wexil against:
//
//   wexil_floor bare  DIRECTORY THREADS   openat, read, close of every file
//   wexil_floor rules DIRECTORY THREADS   what our rules ask of every file:
//       a path descriptor and its fstat, the open through /proc and the
//       path descriptor's close, read lease, fstat, attribute query, read,
//       CRC, lease check, lease release, close
//   wexil_floor phased DIRECTORY THREADS  the same calls, each made for all
//       the files of a claim before the next
//   wexil_floor uring-bare DIRECTORY THREADS   the bare floor's calls
//       through io_uring on direct descriptors, which no lease can take
//   wexil_floor uring DIRECTORY THREADS   the rules' calls, the opens, reads
//       and closes through io_uring, the rest around them as system calls on
//       ordinary descriptors
//   wexil_floor pread FILE THREADS        one file read by pread and
//       checksummed in chunks on THREADS threads
//
// The directory is read once on the main thread (that is part of the time),
// its regular files are then handed out in batches to THREADS threads. The
// io_uring forms need a build with liburing and a kernel and sandbox that
// allow io_uring; they say so and fail where either is missing.
// Prints the files, bytes and elapsed wall time; the CRC keeps the work from
// being optimised away and lets a run be checked against wexil's.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#ifdef WEXIL_FLOOR_URING
#include <liburing.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "checksum/crc32.h"

namespace {

constexpr size_t kBlock = 64 * 1024;
constexpr size_t kFilesPerClaim = 64;
constexpr uint64_t kChunkBytes = 4 << 20;

struct Totals {
  std::atomic<uint64_t> files{0};
  std::atomic<uint64_t> bytes{0};
  std::atomic<uint64_t> failed{0};  // opens, leases or reads refused
  std::atomic<uint32_t> crcs{0};    // the files' CRCs, xored
};

[[noreturn]] void Fail(const char* what) {
  std::perror(what);
  std::exit(1);
}

std::vector<std::string> RegularFiles(DIR* listing) {
  std::vector<std::string> names;
  while (const dirent* entry = readdir(listing))
    if (entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN) names.emplace_back(entry->d_name);
  return names;
}

// openat, read to the end, close.
void BareFile(int directory, const char* name, uint8_t* buffer, Totals& totals) {
  const int fd = openat(directory, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    ++totals.failed;
    return;
  }
  uint64_t bytes = 0;
  for (ssize_t got; (got = read(fd, buffer, kBlock)) > 0;) {
    bytes += static_cast<uint64_t>(got);
    if (static_cast<size_t>(got) < kBlock) break;  // a regular file: the end
  }
  close(fd);
  ++totals.files;
  totals.bytes += bytes;
}

// A file of the rules' floors from its open to its close.
struct OpenFile {
  int fd = -1;
  bool leased = false;
  uint64_t size = 0;   // by the fstat
  uint64_t bytes = 0;  // read so far
  uint32_t crc = kCrcStart;
};

// /proc/self/fd, held open as the program holds it.
int DescriptorsInProc() {
  static const int proc = open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC);
  return proc;
}

// The path descriptor's name in DescriptorsInProc(), through which the file
// it was looked at by is opened.
struct ProcPath {
  char text[16];
};

ProcPath PathOf(int where) {
  ProcPath path;
  std::snprintf(path.text, sizeof path.text, "%d", where);
  return path;
}

// Where the name leads, looked at by a path descriptor that opens nothing;
// -1 unless it is a regular file.
int LookAt(int directory, const char* name) {
  const int where = openat(directory, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  struct stat info {};
  if (where >= 0 && (fstat(where, &info) != 0 || !S_ISREG(info.st_mode))) {
    close(where);
    return -1;
  }
  return where;
}

// The rules' open: the name looked at, then the regular file opened through
// the path descriptor, which is closed again.
int OpenRegular(int directory, const char* name) {
  const int where = LookAt(directory, name);
  if (where < 0) return -1;
  const int fd = openat(DescriptorsInProc(), PathOf(where).text, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  close(where);
  return fd;
}

// After the open: the read lease, the fstat and the attribute query.
void LeaseAndDescribe(OpenFile& file, Totals& totals) {
  file.leased = fcntl(file.fd, F_SETLEASE, F_RDLCK) == 0;
  struct stat info {};
  if (fstat(file.fd, &info) != 0 || !file.leased) ++totals.failed;
  file.size = static_cast<uint64_t>(info.st_size);
  char attribute[256];
  (void)fgetxattr(file.fd, "user.DOSATTRIB", attribute, sizeof attribute);
}

void ReadToSize(OpenFile& file, uint8_t* buffer) {
  while (file.bytes < file.size) {
    const ssize_t got = read(file.fd, buffer, kBlock);
    if (got <= 0) break;
    file.crc = Crc32Update(file.crc, buffer, static_cast<size_t>(got));
    file.bytes += static_cast<uint64_t>(got);
  }
}

// Before the close: the lease check and release, and the file's totals.
void ReleaseAndCount(const OpenFile& file, Totals& totals) {
  if (file.leased && (fcntl(file.fd, F_GETLEASE) != F_RDLCK || fcntl(file.fd, F_SETLEASE, F_UNLCK) != 0))
    ++totals.failed;
  ++totals.files;
  totals.bytes += file.bytes;
  totals.crcs ^= file.crc;
}

// The calls our rules require, with the CRC, and nothing else.
void RulesFile(int directory, const char* name, uint8_t* buffer, Totals& totals) {
  OpenFile file{.fd = OpenRegular(directory, name)};
  if (file.fd < 0) {
    ++totals.failed;
    return;
  }
  LeaseAndDescribe(file, totals);
  ReadToSize(file, buffer);
  ReleaseAndCount(file, totals);
  close(file.fd);
}

// A directory's regular files, read once, claimed by the threads in turn.
struct Listing {
  int directory = -1;
  std::vector<std::string> names;
  std::atomic<size_t> next{0};
};

// The next claim of up to kFilesPerClaim names; empty once all are taken.
std::span<const std::string> ClaimNames(Listing& listing) {
  const size_t first = listing.next.fetch_add(kFilesPerClaim);
  if (first >= listing.names.size()) return {};
  return std::span(listing.names).subspan(first, std::min(kFilesPerClaim, listing.names.size() - first));
}

// Reads the directory, then runs work(listing) on THREADS threads.
template <typename Work>
void RunDirectory(const char* path, unsigned threads, Work work) {
  DIR* stream = opendir(path);
  if (!stream) Fail(path);
  Listing listing;
  listing.directory = dirfd(stream);
  listing.names = RegularFiles(stream);
  // The phased and io_uring forms hold a claim's descriptors open at once.
  // Grow the descriptor table to that while this is the only thread: growing
  // a table that threads share waits for an RCU grace period each time.
  const int highest =
      fcntl(listing.directory, F_DUPFD_CLOEXEC, static_cast<int>(threads * kFilesPerClaim + 16));
  if (highest >= 0) close(highest);
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < threads; ++i) workers.emplace_back([&] { work(listing); });
  for (std::thread& worker : workers) worker.join();
  closedir(stream);
}

// Every claimed file through perFile, one system call at a time.
void CheckPlainly(Listing& listing, void (*perFile)(int, const char*, uint8_t*, Totals&), Totals& totals) {
  std::vector<uint8_t> buffer(kBlock);
  for (auto claim = ClaimNames(listing); !claim.empty(); claim = ClaimNames(listing))
    for (const std::string& name : claim) perFile(listing.directory, name.c_str(), buffer.data(), totals);
}

// The rules' calls a claim at a time, each step for every file of the claim
// before the next step: the opens, the leases and descriptions, the reads,
// the lease checks and releases, the closes.
void CheckPhased(Listing& listing, Totals& totals) {
  std::vector<uint8_t> buffer(kBlock);
  std::vector<OpenFile> files(kFilesPerClaim);
  for (auto claim = ClaimNames(listing); !claim.empty(); claim = ClaimNames(listing)) {
    const std::span open = std::span(files).first(claim.size());
    for (size_t i = 0; i < claim.size(); ++i) {
      open[i] = OpenFile{.fd = OpenRegular(listing.directory, claim[i].c_str())};
      if (open[i].fd < 0) ++totals.failed;
    }
    for (OpenFile& file : open)
      if (file.fd >= 0) LeaseAndDescribe(file, totals);
    for (OpenFile& file : open)
      if (file.fd >= 0) ReadToSize(file, buffer.data());
    for (OpenFile& file : open)
      if (file.fd >= 0) ReleaseAndCount(file, totals);
    for (OpenFile& file : open)
      if (file.fd >= 0) close(file.fd);
  }
}

// Chunks of the file claimed in turn, each read by pread; their CRCs joined
// in order at the end.
void RunPread(const char* path, unsigned threads, Totals& totals) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) Fail(path);
  const auto size = static_cast<uint64_t>(info.st_size);
  const size_t chunks = static_cast<size_t>((size + kChunkBytes - 1) / kChunkBytes);
  std::vector<uint32_t> crcs(chunks, kCrcStart);
  std::vector<uint64_t> lengths(chunks, 0);
  std::atomic<size_t> next{0};
  const auto work = [&] {
    std::vector<uint8_t> buffer(kBlock);
    for (size_t chunk; (chunk = next.fetch_add(1)) < chunks;) {
      const uint64_t start = chunk * kChunkBytes;
      const uint64_t end = std::min(size, start + kChunkBytes);
      uint32_t crc = kCrcStart;
      uint64_t at = start;
      while (at < end) {
        const ssize_t got =
            pread(fd, buffer.data(), std::min<uint64_t>(kBlock, end - at), static_cast<off_t>(at));
        if (got <= 0) {
          ++totals.failed;
          break;
        }
        crc = Crc32Update(crc, buffer.data(), static_cast<size_t>(got));
        at += static_cast<uint64_t>(got);
      }
      crcs[chunk] = crc;
      lengths[chunk] = at - start;
    }
  };
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < threads; ++i) workers.emplace_back(work);
  for (std::thread& worker : workers) worker.join();
  uint32_t crc = kCrcStart;
  for (size_t i = 0; i < chunks; ++i) {
    crc = Crc32Combine(crc, crcs[i], lengths[i]);
    totals.bytes += lengths[i];
  }
  close(fd);
  totals.files = 1;
  totals.crcs = crc;
}

#ifdef WEXIL_FLOOR_URING
// The small-file floors again with the calls io_uring can take batched: a
// claim of files at a time, on a ring for each thread.
constexpr unsigned kRingEntries = 4 * kFilesPerClaim;
// A completion's user_data: the file's place in the claim and what finished.
constexpr uint64_t kOpened = 1ull << 32, kRead = 2ull << 32, kClosed = 3ull << 32;
constexpr uint64_t kPlace = 0xFFFFFFFF;

[[noreturn]] void Refused(const char* what, int error) {
  std::fprintf(stderr, "%s: io_uring refused: %s\n", what, std::strerror(error));
  std::exit(1);
}

void OpenRing(io_uring& ring, bool directDescriptors) {
  // One thread submits and reaps, so the kernel's completion work can wait
  // until it asks.
  int error =
      io_uring_queue_init(kRingEntries, &ring, IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN);
  if (error == -EINVAL) error = io_uring_queue_init(kRingEntries, &ring, 0);  // a kernel before 6.1
  if (error < 0) Refused("io_uring_queue_init", -error);
  // Two halves, so that a claim opens into one while the last claim's
  // closes empty the other in the same submission.
  if (directDescriptors && (error = io_uring_register_files_sparse(&ring, 2 * kFilesPerClaim)) < 0)
    Refused("io_uring_register_files_sparse", -error);
}

// Ends the process, saying why, unless this kernel and sandbox let a ring
// do every operation the forms queue.
void CheckRing() {
  io_uring ring;
  OpenRing(ring, true);
  io_uring_probe* probe = io_uring_get_probe_ring(&ring);
  if (!probe) Refused("io_uring_get_probe_ring", ENOSYS);
  for (const auto& [operation, name] :
       {std::pair{IORING_OP_OPENAT, "OPENAT"}, std::pair{IORING_OP_READ, "READ"},
        std::pair{IORING_OP_CLOSE, "CLOSE"}})
    if (!io_uring_opcode_supported(probe, operation)) Refused(name, EOPNOTSUPP);
  io_uring_free_probe(probe);
  io_uring_queue_exit(&ring);
}

io_uring_sqe* Queue(io_uring& ring, uint64_t userData) {
  io_uring_sqe* entry = io_uring_get_sqe(&ring);
  if (!entry) Refused("io_uring_get_sqe", ENOSPC);  // a claim needs at most kRingEntries
  io_uring_sqe_set_data64(entry, userData);
  return entry;
}

// Submits what is queued and hands the next `count` completions to
// take(user_data, result).
template <typename Take>
void SubmitAndReap(io_uring& ring, unsigned count, Take take) {
  for (int error; (error = io_uring_submit_and_wait(&ring, count)) < 0;)
    if (error != -EINTR) Refused("io_uring_submit_and_wait", -error);
  for (; count > 0; --count) {
    io_uring_cqe* completion;
    for (int error; (error = io_uring_wait_cqe(&ring, &completion)) < 0;)
      if (error != -EINTR) Refused("io_uring_wait_cqe", -error);
    take(completion->user_data, completion->res);
    io_uring_cqe_seen(&ring, completion);
  }
}

// One file of a claim in flight.
struct RingFile {
  OpenFile file;    // on direct descriptors, its fd is its slot in the ring's table
  int32_t got = 0;  // the last read's result
  uint8_t* buffer = nullptr;
  ProcPath through{};  // the rules' open: the path descriptor's name in DescriptorsInProc()
};

void QueueRead(io_uring& ring, unsigned place, const RingFile& ringFile, bool direct) {
  io_uring_sqe* read = Queue(ring, kRead | place);
  io_uring_prep_read(read, ringFile.file.fd, ringFile.buffer, kBlock, ringFile.file.bytes);
  if (direct) read->flags |= IOSQE_FIXED_FILE;
}

// Queues a block more of every file that `more` says is not at its end, and
// takes the reads, until none is left.
template <typename More, typename Take>
void ReadOn(io_uring& ring, std::span<RingFile> files, bool direct, More more, Take take) {
  for (unsigned reading = 1; reading > 0;) {
    reading = 0;
    for (unsigned i = 0; i < files.size(); ++i)
      if (files[i].file.fd >= 0 && more(files[i])) {
        QueueRead(ring, i, files[i], direct);
        ++reading;
      }
    if (reading > 0) SubmitAndReap(ring, reading, take);
  }
}

// The bare floor's calls on direct descriptors, no ordinary descriptor and
// so no lock of the process's file table: each file's open and first read
// linked, in one submission with the last claim's closes.
void CheckBareByRing(Listing& listing, Totals& totals) {
  io_uring ring;
  OpenRing(ring, true);
  std::vector<uint8_t> buffers(kFilesPerClaim * kBlock);
  std::vector<RingFile> files(kFilesPerClaim);
  const auto take = [&](uint64_t what, int32_t result) {
    RingFile& ringFile = files[what & kPlace];
    if ((what & ~kPlace) == kOpened && result < 0) ringFile.file.fd = -1;
    if ((what & ~kPlace) == kRead) {
      ringFile.got = result;
      if (result > 0) ringFile.file.bytes += static_cast<uint64_t>(result);
    }
  };
  unsigned closing = 0, half = 0;
  for (auto claim = ClaimNames(listing); !claim.empty(); claim = ClaimNames(listing)) {
    const std::span open = std::span(files).first(claim.size());
    for (unsigned i = 0; i < open.size(); ++i) {
      open[i] = RingFile{.file = {.fd = static_cast<int>(half + i)}, .buffer = &buffers[i * kBlock]};
      io_uring_sqe* entry = Queue(ring, kOpened | i);
      io_uring_prep_openat_direct(entry, listing.directory, claim[i].c_str(), O_RDONLY | O_NONBLOCK, 0,
                                  half + i);
      entry->flags |= IOSQE_IO_HARDLINK;  // the read waits for the open, and fails if it failed
      QueueRead(ring, i, open[i], true);
    }
    SubmitAndReap(ring, closing + 2 * static_cast<unsigned>(open.size()), take);
    // A full block may not be the end: read on until a short one.
    ReadOn(
        ring, open, true,
        [](const RingFile& ringFile) { return ringFile.got == static_cast<int32_t>(kBlock); }, take);
    closing = 0;
    for (unsigned i = 0; i < open.size(); ++i) {
      const OpenFile& file = open[i].file;
      if (file.fd < 0) {
        ++totals.failed;
        continue;
      }
      io_uring_prep_close_direct(Queue(ring, kClosed | i), static_cast<unsigned>(file.fd));
      ++closing;
      ++totals.files;
      totals.bytes += file.bytes;
    }
    half ^= kFilesPerClaim;
  }
  SubmitAndReap(ring, closing, take);
  io_uring_queue_exit(&ring);
}

// The rules' calls with ordinary descriptors, since a lease needs one: each
// name looked at by a path descriptor and its fstat as system calls, the
// last claim's closes, this claim's opens through /proc and the path
// descriptors' closes in one submission, then the lease, the fstat and the
// attribute query as system calls, the reads in a second submission, and
// the lease check and release as system calls again.
// The ring could take the fstat as a STATX, but it runs every STATX on one of
// its kernel worker threads, which costs more than the call saves.
void CheckRulesByRing(Listing& listing, Totals& totals) {
  io_uring ring;
  OpenRing(ring, false);
  std::vector<uint8_t> buffers(kFilesPerClaim * kBlock);
  std::vector<RingFile> files(kFilesPerClaim);
  const auto take = [&](uint64_t what, int32_t result) {
    RingFile& ringFile = files[what & kPlace];
    OpenFile& file = ringFile.file;
    if ((what & ~kPlace) == kOpened) file.fd = result < 0 ? -1 : result;
    if ((what & ~kPlace) == kRead) {
      ringFile.got = result;
      if (result > 0) {
        file.crc = Crc32Update(file.crc, ringFile.buffer, static_cast<size_t>(result));
        file.bytes += static_cast<uint64_t>(result);
      }
    }
  };
  unsigned closing = 0;
  for (auto claim = ClaimNames(listing); !claim.empty(); claim = ClaimNames(listing)) {
    const std::span open = std::span(files).first(claim.size());
    unsigned submitted = closing;
    for (unsigned i = 0; i < open.size(); ++i) {
      open[i] = RingFile{.file = {}, .got = 1, .buffer = &buffers[i * kBlock]};  // no read has ended it yet
      const int where = LookAt(listing.directory, claim[i].c_str());
      if (where < 0) continue;
      open[i].through = PathOf(where);
      io_uring_sqe* opening = Queue(ring, kOpened | i);
      io_uring_prep_openat(opening, DescriptorsInProc(), open[i].through.text,
                           O_RDONLY | O_NOCTTY | O_CLOEXEC, 0);
      opening->flags |= IOSQE_IO_HARDLINK;  // the path descriptor is closed after its open, whatever it gave
      io_uring_prep_close(Queue(ring, kClosed | i), where);
      submitted += 2;
    }
    SubmitAndReap(ring, submitted, take);
    for (RingFile& ringFile : open)
      if (ringFile.file.fd < 0)
        ++totals.failed;
      else
        LeaseAndDescribe(ringFile.file, totals);
    // Every file to its size, a block of each in every submission.
    ReadOn(
        ring, open, false,
        [](const RingFile& ringFile) { return ringFile.got > 0 && ringFile.file.bytes < ringFile.file.size; },
        take);
    closing = 0;
    for (unsigned i = 0; i < open.size(); ++i) {
      const OpenFile& file = open[i].file;
      if (file.fd < 0) continue;
      ReleaseAndCount(file, totals);
      io_uring_prep_close(Queue(ring, kClosed | i), file.fd);
      ++closing;
    }
  }
  SubmitAndReap(ring, closing, take);
  io_uring_queue_exit(&ring);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const long threads = argc == 4 ? std::strtol(argv[3], nullptr, 10) : 0;
  const std::string_view mode = argc == 4 ? argv[1] : "";
  const bool byRing = mode == "uring" || mode == "uring-bare";
  if (threads < 1 || threads > 1024 ||
      (mode != "bare" && mode != "rules" && mode != "phased" && mode != "pread" && !byRing)) {
    std::fprintf(
        stderr,
        "usage: %s bare|rules|phased|uring-bare|uring DIRECTORY THREADS\n       %s pread FILE THREADS\n",
        argv[0], argv[0]);
    return 2;
  }
#ifdef WEXIL_FLOOR_URING
  if (byRing) CheckRing();
#else
  if (byRing) {
    std::fprintf(stderr, "%s: this floor was built without liburing\n", argv[1]);
    return 1;
  }
#endif
  // A broken lease sends SIGIO, which would end the process.
  signal(SIGIO, SIG_IGN);
  Totals totals;
  const auto unsignedThreads = static_cast<unsigned>(threads);
  const auto start = std::chrono::steady_clock::now();
  if (mode == "pread")
    RunPread(argv[2], unsignedThreads, totals);
  else if (mode == "bare" || mode == "rules")
    RunDirectory(argv[2], unsignedThreads,
                 [&, perFile = mode == "rules" ? RulesFile : BareFile](Listing& listing) {
                   CheckPlainly(listing, perFile, totals);
                 });
  else if (mode == "phased")
    RunDirectory(argv[2], unsignedThreads, [&](Listing& listing) { CheckPhased(listing, totals); });
#ifdef WEXIL_FLOOR_URING
  else
    RunDirectory(argv[2], unsignedThreads, [&, rules = mode == "uring"](Listing& listing) {
      (rules ? CheckRulesByRing : CheckBareByRing)(listing, totals);
    });
#endif
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::printf("%s: %llu files, %llu bytes, %ld threads, %.4f s, CRC xor %08X, %llu failed (%s)\n", argv[1],
              static_cast<unsigned long long>(totals.files.load()),
              static_cast<unsigned long long>(totals.bytes.load()), threads, elapsed.count(),
              totals.crcs.load(), static_cast<unsigned long long>(totals.failed.load()), Crc32FormName());
  return 0;
}
