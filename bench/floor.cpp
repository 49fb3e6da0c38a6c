// SPDX-License-Identifier: MIT
// The least a checksum program can do, to measure wexil against:
//
//   wexil_floor bare  DIRECTORY THREADS   openat, read, close of every file
//   wexil_floor rules DIRECTORY THREADS   what our rules ask of every file:
//       open, read lease, fstat, attribute query, read, CRC, lease check,
//       lease release, close
//   wexil_floor pread FILE THREADS        one file read by pread and
//       checksummed in chunks on THREADS threads
//
// The directory is read once on the main thread (that is part of the time),
// its regular files are then handed out in batches to THREADS threads.
// Prints the files, bytes and elapsed wall time; the CRC keeps the work from
// being optimised away and lets a run be checked against wexil's.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The calls our rules require, with the CRC, and nothing else.
void RulesFile(int directory, const char* name, uint8_t* buffer, Totals& totals) {
  const int fd = openat(directory, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    ++totals.failed;
    return;
  }
  const bool leased = fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !leased) ++totals.failed;
  char attribute[256];
  (void)fgetxattr(fd, "user.DOSATTRIB", attribute, sizeof attribute);
  uint32_t crc = kCrcStart;
  uint64_t bytes = 0;
  while (bytes < static_cast<uint64_t>(info.st_size)) {
    const ssize_t got = read(fd, buffer, kBlock);
    if (got <= 0) break;
    crc = Crc32Update(crc, buffer, static_cast<size_t>(got));
    bytes += static_cast<uint64_t>(got);
  }
  if (leased && (fcntl(fd, F_GETLEASE) != F_RDLCK || fcntl(fd, F_SETLEASE, F_UNLCK) != 0)) ++totals.failed;
  close(fd);
  ++totals.files;
  totals.bytes += bytes;
  totals.crcs ^= crc;
}

void RunDirectory(const char* path, unsigned threads, bool rules, Totals& totals) {
  DIR* listing = opendir(path);
  if (!listing) Fail(path);
  const int directory = dirfd(listing);
  const std::vector<std::string> names = RegularFiles(listing);
  std::atomic<size_t> next{0};
  const auto work = [&] {
    std::vector<uint8_t> buffer(kBlock);
    for (;;) {
      const size_t first = next.fetch_add(kFilesPerClaim);
      if (first >= names.size()) return;
      const size_t last = std::min(names.size(), first + kFilesPerClaim);
      for (size_t i = first; i < last; ++i)
        (rules ? RulesFile : BareFile)(directory, names[i].c_str(), buffer.data(), totals);
    }
  };
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < threads; ++i) workers.emplace_back(work);
  for (std::thread& worker : workers) worker.join();
  closedir(listing);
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
        const ssize_t got = pread(fd, buffer.data(), std::min<uint64_t>(kBlock, end - at), static_cast<off_t>(at));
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

}  // namespace

int main(int argc, char** argv) {
  const long threads = argc == 4 ? std::strtol(argv[3], nullptr, 10) : 0;
  const std::string_view mode = argc == 4 ? argv[1] : "";
  if (threads < 1 || threads > 1024 || (mode != "bare" && mode != "rules" && mode != "pread")) {
    std::fprintf(stderr, "usage: %s bare|rules DIRECTORY THREADS\n       %s pread FILE THREADS\n", argv[0], argv[0]);
    return 2;
  }
  // A broken lease sends SIGIO, which would end the process.
  signal(SIGIO, SIG_IGN);
  Totals totals;
  const auto start = std::chrono::steady_clock::now();
  if (mode == "pread") RunPread(argv[2], static_cast<unsigned>(threads), totals);
  else RunDirectory(argv[2], static_cast<unsigned>(threads), mode == "rules", totals);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::printf("%s: %llu files, %llu bytes, %ld threads, %.4f s, CRC xor %08X, %llu failed (%s)\n", argv[1],
              static_cast<unsigned long long>(totals.files.load()), static_cast<unsigned long long>(totals.bytes.load()),
              threads, elapsed.count(), totals.crcs.load(), static_cast<unsigned long long>(totals.failed.load()),
              Crc32FormName());
  return 0;
}
