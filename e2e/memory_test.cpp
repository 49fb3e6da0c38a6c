// SPDX-License-Identifier: MIT
// The built program under limits on its address space (ulimit -v), on a
// directory of many small files and two large ones: a run gives its whole
// output, ends with run-time error 203, or finds files short of memory only
// where one thread alone cannot read them either. None aborts.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "e2e/e2e_util.h"

namespace {

constexpr rlim_t kMegabyte = 1'000'000;

// A file of `size` bytes, mostly a hole, with random bytes at its start and
// end, so that its checksum depends on where they lie.
void WriteSparseFile(const std::string& path, off_t size, unsigned seed) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  std::mt19937 random(seed);
  std::string bytes(70000, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  const bool written = ftruncate(fd, size) == 0 &&
                       pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()) &&
                       pwrite(fd, bytes.data(), bytes.size(), size - static_cast<off_t>(bytes.size())) ==
                           static_cast<ssize_t>(bytes.size());
  close(fd);
  ASSERT_TRUE(written) << path;
  const timespec times[2] = {{kFileTime, 0}, {kFileTime, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// 3,000 small files, and files of 40 and 100 MB, which are split among
// readers.
void MakeDirectory(const TempDir& dir) {
  std::mt19937 random(7);
  for (int i = 0; i < 3000; ++i) {
    std::string contents(static_cast<size_t>(1 + i * 37 % 5000), '\0');
    for (char& c : contents) c = static_cast<char>(random());
    char name[16];
    std::snprintf(name, sizeof name, "F%d.DAT", 10000 + i);
    WriteFile(dir / name, contents);
  }
  WriteSparseFile(dir / "BIG40.DAT", 40'000'000, 1);
  WriteSparseFile(dir / "BIG100.DAT", 100'000'000, 2);
}

enum class Kind { kWhole, kOutOfMemory, kShortFiles, kWrong };

const char* Shown(Kind kind) {
  switch (kind) {
    case Kind::kWhole:
      return "whole";
    case Kind::kOutOfMemory:
      return "203";
    case Kind::kShortFiles:
      return "short";
    case Kind::kWrong:
      break;
  }
  return "WRONG";
}

// Every line of `err` tells of a file short of memory.
bool OnlyShortages(const std::string& err) {
  if (err.empty()) return false;
  for (size_t start = 0; start < err.size();) {
    const size_t end = err.find("\r\n", start);
    if (end == std::string::npos) return false;
    const std::string line = err.substr(start, end - start);
    if (!line.starts_with("wexil: Nicht lesbar (zu wenig Speicher), ")) return false;
    start = end + 2;
  }
  return true;
}

struct Mode {
  const char* name;
  std::vector<std::string> arguments;
  std::string whole;  // the output without a limit, normalised
};

Kind Judge(const Outcome& run, const Mode& mode, const std::string& directory) {
  const size_t last = run.out.rfind("\r\n", run.out.size() - 3);
  if (run.exitCode == 203 && run.out.ends_with(".\r\n") &&
      run.out.compare(last == std::string::npos ? 0 : last + 2, 21, "Runtime error 203 at ") == 0)
    return Kind::kOutOfMemory;
  if (run.exitCode == 0 && run.err.empty() && Normalise(run.out, directory) == mode.whole)
    return Kind::kWhole;
  // Under --status a file left out or failed gives 1.
  if (run.exitCode == 1 && OnlyShortages(run.err)) return Kind::kShortFiles;
  return Kind::kWrong;
}

TEST(Memory, AnAddressSpaceLimitNeverAbortsARunNorBlamesAFileForOtherThreads) {
  if (UnderWine()) GTEST_SKIP() << "a POSIX resource limit";
#ifdef WEXIL_SANITIZED
  GTEST_SKIP() << "the sanitizer runtimes reserve address space of their own";
#endif
  const TempDir dir;
  MakeDirectory(dir);
  const std::string list = dir / "WEXILCRC.TXT";
  const std::string shown = ShownCurrentDirectory(dir.path);
  Mode modes[] = {{"list", {"--status", "*.*"}, ""}, {"verify", {"--status"}, ""}};
  const Outcome listed = RunWexil(dir.path, modes[0].arguments);
  ASSERT_EQ(listed.exitCode, 0);
  ASSERT_EQ(listed.err, "");
  modes[0].whole = Normalise(listed.out, shown);
  WriteFile(list, listed.out);
  const Outcome verified = RunWexil(dir.path, modes[1].arguments);
  ASSERT_EQ(verified.exitCode, 0);
  ASSERT_EQ(verified.err, "");
  modes[1].whole = Normalise(verified.out, shown);

  std::string table = "limit  mode    5 runs\n";
  // Every 8 MB from 16 to 96, and 41 MB, where workers once ended the
  // process with an exception in every run.
  std::vector<rlim_t> limits = {41};
  for (rlim_t megabytes = 16; megabytes <= 96; megabytes += 8) limits.push_back(megabytes);
  std::sort(limits.begin(), limits.end());
  for (rlim_t megabytes : limits) {
    RunOptions options;
    options.maxAddressSpace = megabytes * kMegabyte;
    // Where the program cannot even start, the limit says nothing of it.
    const Outcome started = RunWexilWith(dir.path, {"--version"}, options);
    if (started.exitCode != 0) {
      char line[64];
      std::snprintf(line, sizeof line, "%2d MB  the program does not start (%d)\n",
                    static_cast<int>(megabytes), started.exitCode);
      table += line;
      continue;
    }
    for (const Mode& mode : modes) {
      SCOPED_TRACE(std::to_string(megabytes) + " MB, " + mode.name);
      const bool verify = mode.arguments.size() == 1;
      if (verify)
        WriteFile(list, listed.out);
      else
        std::remove(list.c_str());
      std::map<Kind, int> kinds;
      for (int run = 0; run < 5; ++run) {
        const Outcome outcome = RunWexilWith(dir.path, mode.arguments, options);
        const Kind kind = Judge(outcome, mode, shown);
        ++kinds[kind];
        EXPECT_NE(kind, Kind::kWrong) << "run " << run << " ended with " << outcome.exitCode << "\n"
                                      << outcome.err.substr(0, 2000) << outcome.out.substr(0, 2000);
      }
      // Files short of memory are the files' only where one thread alone
      // finds them so too.
      RunOptions oneThread = options;
      oneThread.oneProcessor = true;
      const Kind alone = Judge(RunWexilWith(dir.path, mode.arguments, oneThread), mode, shown);
      if (kinds.count(Kind::kShortFiles)) {
        EXPECT_NE(alone, Kind::kWhole) << "one thread read every file";
      }
      char line[64];
      std::snprintf(line, sizeof line, "%2d MB  %-7s", static_cast<int>(megabytes), mode.name);
      table += line;
      for (const auto& [kind, count] : kinds) {
        std::snprintf(line, sizeof line, " %d %s", count, Shown(kind));
        table += line;
      }
      table += std::string(", on one processor ") + Shown(alone) + "\n";
    }
  }
  RecordProperty("Outcomes", table);
  std::printf("%s", table.c_str());
}

}  // namespace
