// SPDX-License-Identifier: MIT
// Files and directories swapped for others while a run reads them: a list
// describes one directory, nothing but a regular file is ever opened, and
// the program's own output is no other program's file. The swap is made
// while strace holds the program at a read of an earlier file.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_util.h"

namespace {

size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

std::string Numbered(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "F%03d.TXT", i);
  return name;
}

// The run on one processor, so that the files after `held` in the list's
// order are read one by one after the swap, held by strace at its first
// read of `held` while `swap` is made.
Outcome RunSwappingWhileReading(const std::string& directory, const std::vector<std::string>& arguments,
                                const std::string& held, const std::function<void()>& swap) {
  RunOptions options;
  options.tracer = {"taskset", "-c", "0"};
  const HeldRun run = RunHeldAt(directory, arguments, options, held, kReadCalls, 1, swap);
  EXPECT_TRUE(run.held) << held << " was read";
  return run.outcome;
}

bool TasksetWorks() { return std::system("taskset -c 0 true >/dev/null 2>&1") == 0; }

#define SKIP_WITHOUT_TRACING()                                                   \
  if (UnderWine()) GTEST_SKIP() << "strace traces POSIX programs";               \
  if (!StraceWorks()) GTEST_SKIP() << "strace is missing or may not trace here"; \
  if (!TasksetWorks()) GTEST_SKIP() << "taskset cannot pin the run to one processor here"

TEST(Swaps, ADirectoryTurnedElsewhereBringsInNoOtherFiles) {
  SKIP_WITHOUT_TRACING();
  // A and B hold files of the same names and other contents; X leads to A
  // when the run starts and to B from the first read on.
  const TempDir dir;
  constexpr int kFiles = 200;
  for (const char* sub : {"A", "B"}) {
    ASSERT_EQ(mkdir((dir / sub).c_str(), 0755), 0);
    for (int i = 0; i < kFiles; ++i)
      WriteFile(dir / sub + "/" + Numbered(i), std::string(sub) + std::to_string(i));
  }
  ASSERT_EQ(symlink("A", (dir / "X").c_str()), 0);
  const std::string listedFromA = RunWexil(dir.path, {"A/*.*"}).out;
  ASSERT_EQ(Count(listedFromA, " Byte   "), static_cast<size_t>(kFiles));
  const auto swap = [&] {
    ASSERT_EQ(symlink("B", (dir / "X.new").c_str()), 0);
    ASSERT_EQ(rename((dir / "X.new").c_str(), (dir / "X").c_str()), 0);
  };
  const Outcome run = RunSwappingWhileReading(dir.path, {"--status", "X/*.*"}, dir / "A/F000.TXT", swap);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  // Every line is A's: the file lines from the first to the totals.
  const auto fileLines = [](const std::string& out) {
    const size_t first = out.find("F000.TXT");
    return out.substr(first, out.find("Gesamt:") - first);
  };
  EXPECT_EQ(fileLines(run.out), fileLines(listedFromA));
}

// ZZ.TXT, the last file, is swapped for something that is no regular file
// while AA.TXT is read.
struct NoFile {
  const char* what;
  std::function<void(const TempDir&)> swap;
};

TEST(Swaps, WhatIsSwappedInForAFileIsNeverOpened) {
  SKIP_WITHOUT_TRACING();
  const TempDir outside;
  ASSERT_EQ(mkfifo((outside / "FIFO").c_str(), 0644), 0);
  const NoFile swaps[] = {
      {"a link to a FIFO",
       [&](const TempDir& dir) {
         ASSERT_EQ(symlink((outside / "FIFO").c_str(), (dir / "ZZ.new").c_str()), 0);
         ASSERT_EQ(rename((dir / "ZZ.new").c_str(), (dir / "ZZ.TXT").c_str()), 0);
       }},
      {"a FIFO renamed over it",
       [](const TempDir& dir) {
         ASSERT_EQ(mkfifo((dir / "ZZ.new").c_str(), 0644), 0);
         ASSERT_EQ(rename((dir / "ZZ.new").c_str(), (dir / "ZZ.TXT").c_str()), 0);
       }},
      {"a link to a device",
       [](const TempDir& dir) {
         ASSERT_EQ(symlink("/dev/zero", (dir / "ZZ.new").c_str()), 0);
         ASSERT_EQ(rename((dir / "ZZ.new").c_str(), (dir / "ZZ.TXT").c_str()), 0);
       }},
  };
  for (const NoFile& swap : swaps)
    for (const bool verify : {false, true}) {
      SCOPED_TRACE(std::string(swap.what) + (verify ? ", verify" : ", list"));
      const TempDir dir;
      WriteFile(dir / "AA.TXT", "first");
      WriteFile(dir / "ZZ.TXT", "last");
      if (verify) {
        ASSERT_EQ(RunWexil(dir.path, {"*.*"}, dir / "WEXILCRC.TXT").exitCode, 0);
      }
      // A writer waits in its open of the FIFO: an open for reading would
      // let it through.
      std::promise<pid_t> writerId;
      std::thread writer([&] {
        writerId.set_value(static_cast<pid_t>(gettid()));
        const int fd = open((outside / "FIFO").c_str(), O_WRONLY);
        if (fd >= 0) close(fd);
      });
      const pid_t writerThread = writerId.get_future().get();
      const bool waiting = WaitForCall(writerThread, SYS_openat);
      EXPECT_TRUE(waiting) << "the writer never reached its open";
      const std::vector<std::string> arguments =
          verify ? std::vector<std::string>{"--status"} : std::vector<std::string>{"--status", "*.*"};
      const Outcome run =
          RunSwappingWhileReading(dir.path, arguments, dir / "AA.TXT", [&] { swap.swap(dir); });
      EXPECT_TRUE(!waiting || WaitsInCall(writerThread, SYS_openat)) << "the FIFO was opened";
      // Let the writer go.
      const int reader = open((outside / "FIFO").c_str(), O_RDONLY | O_NONBLOCK);
      writer.join();
      if (reader >= 0) close(reader);
      EXPECT_EQ(run.exitCode, 1);
      const std::string why = "Nicht lesbar (wird gerade von einem anderen Programm geschrieben), ";
      if (verify) {
        EXPECT_EQ(run.err, Diagnostic(why + "daher Fehler: ZZ.TXT"));
        EXPECT_NE(Results(run).find("ZZ.TXT               Fehler\r\n"), std::string::npos) << run.out;
      } else {
        EXPECT_EQ(run.err, Diagnostic(why + "nicht in der Liste: ZZ.TXT"));
        EXPECT_EQ(run.out.find("ZZ.TXT"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("              1 Datei wurde \x81"
                               "berpr\x81"
                               "ft.\r\n"),
                  std::string::npos);
      }
    }
}

TEST(Swaps, TheProgramsOwnOutputIsNoOtherProgramsFile) {
  // The scan may read the output file at any time from the listing on, the
  // workers while the directory is read: where it was still empty then it
  // has no line (so AAA.TXT, first, and often LISTE.TXT), else its line
  // shows it as it stood, the start of what the run wrote. Appended to a
  // file that holds a line already, it is never empty and always listed.
  const TempDir dir;
  constexpr int kFiles = 3000;
  for (int i = 0; i < kFiles; ++i) {
    std::string name = "B";
    name += std::to_string(1000000 + i);
    WriteFile(dir / name, std::to_string(i));
  }
  const struct {
    const char* name;
    bool append;
  } outputs[] = {{"LISTE.TXT", false}, {"AAA.TXT", false}, {"LISTE.TXT", true}};
  for (const auto& output : outputs) {
    SCOPED_TRACE(std::string(output.name) + (output.append ? " appended to" : ""));
    RunOptions options;
    options.listFile = dir / output.name;
    options.appendToList = output.append;
    if (output.append) WriteFile(options.listFile, "an earlier line\r\n");
    const Outcome run = RunWexilWith(dir.path, {"--status", "*.*"}, options);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    const auto shown = ListedSizeAndChecksum(run.out, output.name);
    EXPECT_EQ(Count(run.out, " Byte   "), static_cast<size_t>(kFiles) + (shown ? 1 : 0));
    if (output.append) {
      EXPECT_TRUE(shown) << "not empty when read";
    }
    if (shown) {
      ASSERT_LE(shown->first, run.out.size());
      EXPECT_EQ(shown->second, ShownChecksum(run.out.substr(0, shown->first)))
          << "the file as it stood when read";
    }
    std::remove(options.listFile.c_str());
  }
}

TEST(Swaps, StandardErrorIntoAFileOfTheDirectoryIsAnOrdinaryFile) {
  if (UnderWine()) GTEST_SKIP() << "the output files of a POSIX shell's redirection";
  // A verify run that writes to standard error before it reaches err.txt.
  const TempDir dir;
  for (int i = 0; i < 100; ++i) WriteFile(dir / Numbered(i), std::to_string(i));
  ASSERT_EQ(RunWexil(dir.path, {"*.*"}, dir / "WEXILCRC.TXT").exitCode, 0);
  const std::string command = "cd '" + dir.path + "' && '" + ProgramUnderTest() +
                              "' --status ignored >out.txt 2>err.txt; echo $? >code.txt";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(ReadFile(dir / "code.txt"), "1\n") << "err.txt and out.txt are not in the list";
  const std::string err = ReadFile(dir / "err.txt");
  EXPECT_EQ(err, ArgumentsIgnored("ignored")) << "no file is held by another program";
  const std::string out = ReadFile(dir / "out.txt");
  EXPECT_NE(out.find("\r\nerr.txt              Fehler\r\n"), std::string::npos) << out;
  EXPECT_EQ(Count(out, " OK\r\n"), 100u);
}

}  // namespace
