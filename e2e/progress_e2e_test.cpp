// SPDX-License-Identifier: MIT
// The progress line, through a pseudo-terminal: shown on standard error when
// the listing goes into a file, and never part of the listing.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>

#include "e2e/e2e_util.h"

namespace {

struct Directory {
  Directory() {
    for (const char* name : {"A.TXT", "B.TXT", "C.DAT"}) WriteFile(dir / name, std::string(100000, *name));
  }
  TempDir dir;
};

// The line as first drawn, at the start of standard error.
const std::regex kFirstDraw(
    "^\rGepr\xC3\xBC"
    "ft: [0-9]+ Datei\\(en\\), [0-9]+ Byte  (A\\.TXT|B\\.TXT|C\\.DAT)");

Outcome ListOnto(const Directory& data, bool stderrOnTerminal) {
  RunOptions options;
  options.stderrOnTerminal = stderrOnTerminal;
  options.keepWineStderr = true;
  return RunWexilWith(data.dir.path, {"*.*"}, options);
}

TEST(Progress, ShownOnATerminalAndErasedWhileTheListGoesToAFile) {
  if (UnderWine()) GTEST_SKIP() << "a pseudo-terminal does not reach a Windows console";
  const Directory data;
  const Outcome plain = ListOnto(data, false);
  const Outcome shown = ListOnto(data, true);
  EXPECT_EQ(shown.exitCode, 0);
  EXPECT_EQ(Normalise(shown.out, data.dir.path), Normalise(plain.out, data.dir.path));
  EXPECT_EQ(shown.out.find("Gepr\x81"
                           "ft:"),
            std::string::npos);

  // The terminal shows UTF-8. Files the workers read while the directory
  // was read are counted from the first draw on; where they read every
  // file, there is none left to show.
  if (shown.err.empty()) return;
  std::smatch first;
  ASSERT_TRUE(std::regex_search(shown.err, first, kFirstDraw)) << shown.err;
  const size_t erase = shown.err.find_last_not_of(' ', shown.err.size() - 2);
  ASSERT_NE(erase, std::string::npos);
  EXPECT_EQ(shown.err[erase], '\r') << "ends with an erase";
  EXPECT_GE(shown.err.size() - erase - 2, first.length() - 2) << "wide enough for the first line";
  EXPECT_EQ(shown.err.back(), '\r');
}

TEST(Progress, ErasedBeforeTheMessageOfARunTimeError) {
  if (UnderWine()) GTEST_SKIP() << "a pseudo-terminal does not reach a Windows console";
  const Directory data;
  RunOptions options;
  options.stderrOnTerminal = true;
  options.stdoutTarget = StdoutTarget::kDevFull;
  const Outcome run = RunWexilWith(data.dir.path, {"*.*"}, options);
  EXPECT_EQ(run.exitCode, 39);
  const std::string error = "Runtime error 039 at output.\r\n";
  ASSERT_TRUE(run.err.ends_with(error)) << run.err;
  // Where the workers read every file while the directory was read, there
  // is no file left to show.
  const std::string line = run.err.substr(0, run.err.size() - error.size());
  if (line.empty()) return;
  std::smatch first;
  ASSERT_TRUE(std::regex_search(line, first, kFirstDraw)) << line;
  // One column a character: the erase covers the line's columns (the 'ü'
  // takes two bytes).
  EXPECT_EQ(line, first.str() + "\r" + std::string(first.length() - 2, ' ') + "\r");
}

TEST(Progress, NothingWhenStandardErrorIsNotATerminal) {
  const Directory data;
  const Outcome run = ListOnto(data, false);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err.find("Gepr"), std::string::npos);
  if (!UnderWine()) {
    EXPECT_EQ(run.err, "");
  }
}

// A sparse file read slowly on one processor: the line moves while the
// file is read, with the bytes read so far and its name.
TEST(Progress, MovesWhileALargeFileIsRead) {
  if (UnderWine()) GTEST_SKIP() << "a pseudo-terminal does not reach a Windows console";
  if (!StraceWorks()) GTEST_SKIP() << "strace is missing or may not trace here";
  constexpr uint64_t kSize = 64 << 20;
  const TempDir dir;
  WriteFile(dir / "A.TXT", "small\n");
  WriteFile(dir / "C.TXT", "small too\n");
  const int fd = open((dir / "BIG.BIN").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, kSize), 0);
  close(fd);

  RunOptions options;
  options.stderrOnTerminal = true;
  // Each of the file's some 1,000 reads waits 2 ms: two seconds or more.
  options.tracer = {"taskset", "-c", "0"};
  for (const std::string& word : TraceReadsOf(dir / "BIG.BIN", "delay_exit=2000"))
    options.tracer.push_back(word);
  const Outcome shown = RunWexilWith(dir.path, {"*.*"}, options);
  EXPECT_EQ(shown.exitCode, 0);
  const Outcome plain = RunWexil(dir.path, {"*.*"});
  EXPECT_EQ(Normalise(shown.out, dir.path), Normalise(plain.out, dir.path));

  // Every draw, then the erase: blanks after the last carriage return but one.
  static const std::regex kDraw(
      "Gepr\xC3\xBC"
      "ft: ([0-9]+) Datei\\(en\\), ([0-9]+) Byte  ([A-Z.]+) *");
  ASSERT_TRUE(shown.err.starts_with("\r") && shown.err.ends_with("\r")) << shown.err;
  std::vector<std::string> draws;
  for (size_t at = 1; at < shown.err.size();) {
    const size_t end = shown.err.find('\r', at);
    draws.push_back(shown.err.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_GE(draws.size(), 2u);
  EXPECT_EQ(draws.back().find_first_not_of(' '), std::string::npos) << "erased at the end";
  draws.pop_back();
  uint64_t lastBytes = 0;
  int withinBig = 0;
  for (const std::string& draw : draws) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(draw, match, kDraw)) << draw;
    const uint64_t bytes = std::stoull(match[2]);
    EXPECT_GE(bytes, lastBytes) << draw;
    lastBytes = bytes;
    if (match[3] == "BIG.BIN" && bytes > 0 && bytes < kSize) ++withinBig;
  }
  EXPECT_GE(withinBig, 2) << "the line moves while the file is read:\n" << shown.err;
}

}  // namespace
