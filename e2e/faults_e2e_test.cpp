// SPDX-License-Identifier: MIT
// Faults met by the built program on real directories: standard output that
// cannot be written, reads that fail or files that change while read (made
// to happen with strace), damaged lists, special checksums, many files,
// files of 4 GiB, and a check that no run changes any file.
#include <dirent.h>
#include <fcntl.h>
#include <linux/userfaultfd.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_util.h"

namespace {

std::string Error(unsigned code, const char* location) {
  char text[64];
  std::snprintf(text, sizeof text, "Runtime error %03u at %s.\r\n", code, location);
  return text;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

std::string RandomBytes(size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(count, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// A.TXT, B.BIN (several blocks) and C.TXT, and with `listed` their list.
void MakeFiles(const TempDir& dir, bool listed) {
  WriteFile(dir / "A.TXT", "first file\n");
  WriteFile(dir / "B.BIN", RandomBytes(200000, 1));
  WriteFile(dir / "C.TXT", "third file\n");
  if (listed) {
    ASSERT_EQ(RunWexil(dir.path, {"*.*"}, dir / "WEXILCRC.TXT").exitCode, 0);
  }
}

TEST(Faults, StandardOutputThatCannotBeWritten) {
  if (UnderWine()) GTEST_SKIP() << "POSIX descriptors";
  // One file: the only write is the final flush. 5,000: the buffer fills.
  std::map<std::pair<bool, int>, TempDir> dirs;
  for (bool verify : {false, true})
    for (int files : {1, 5000}) {
      const TempDir& dir = dirs[{verify, files}];
      for (int i = 0; i < files; ++i) WriteFile(dir / (std::to_string(10000 + i) + ".DAT"), "data\n");
      if (verify) {
        ASSERT_EQ(RunWexil(dir.path, {"*.*"}, dir / "WEXILCRC.TXT").exitCode, 0);
      }
    }
  const struct {
    const char* what;
    StdoutTarget target;
    bool ignoreSigpipe;
    unsigned code;
  } cases[] = {
      {"/dev/full", StdoutTarget::kDevFull, false, 39},
      {"a closed pipe, SIGPIPE at its default", StdoutTarget::kClosedPipe, false, 29},
      {"a closed pipe, SIGPIPE ignored", StdoutTarget::kClosedPipe, true, 29},
      {"descriptor 1 closed", StdoutTarget::kClosed, false, 29},
  };
  for (const auto& c : cases)
    for (const auto& [key, dir] : dirs) {
      SCOPED_TRACE(std::string(c.what) + (key.first ? ", verify, " : ", list, ") +
                   std::to_string(key.second));
      const std::string listBefore = ReadFile(dir / "WEXILCRC.TXT");
      RunOptions options;
      options.stdoutTarget = c.target;
      options.ignoreSigpipe = c.ignoreSigpipe;
      const Outcome run = RunWexilWith(dir.path, {"*.*"}, options);
      EXPECT_EQ(run.exitCode, static_cast<int>(c.code));
      EXPECT_EQ(run.err, (key.first ? ArgumentsIgnored("*.*") : "") + Error(c.code, "output"));
      EXPECT_EQ(ReadFile(dir / "WEXILCRC.TXT"), listBefore) << "the list is never written";
    }
}

TEST(Faults, AFileSizeLimitEndsTheRunWithAWriteFault) {
  if (UnderWine()) GTEST_SKIP() << "a POSIX resource limit";
  // A thousand files make a list and a verify report well past 16 KiB.
  constexpr rlim_t kLimit = 16 * 1024;
  for (bool verify : {false, true}) {
    SCOPED_TRACE(verify ? "verify" : "list");
    const TempDir dir;
    for (int i = 0; i < 1000; ++i) WriteFile(dir / (std::to_string(10000 + i) + ".DAT"), "data\n");
    if (verify) {
      ASSERT_EQ(RunWexil(dir.path, {"*.*"}, dir / "WEXILCRC.TXT").exitCode, 0);
    }
    const Outcome whole = RunWexil(dir.path, {"*.*"});
    ASSERT_GT(whole.out.size(), kLimit);
    RunOptions options;
    options.maxFileBytes = kLimit;
    const Outcome run = RunWexilWith(dir.path, {"*.*"}, options);
    EXPECT_EQ(run.exitCode, 29) << "not killed by SIGXFSZ";
    EXPECT_EQ(run.err, (verify ? ArgumentsIgnored("*.*") : "") + Error(29, "output"));
    EXPECT_EQ(run.out, whole.out.substr(0, kLimit)) << "everything up to the limit, then nothing";
  }
}

TEST(Faults, FewDescriptorsLeaveNoFileOut) {
  if (UnderWine()) GTEST_SKIP() << "descriptor limits do not reach a Windows program";
#ifdef WEXIL_SANITIZED
  GTEST_SKIP() << "the sanitizer runtimes need descriptors of their own, beside the program's";
#endif
  // Three descriptors are the standard ones; the run has what is left.
  const TempDir dir;
  constexpr int kFiles = 3000;
  for (int i = 0; i < kFiles; ++i) WriteFile(dir / (std::to_string(10000 + i) + ".DAT"), std::to_string(i));
  // Up to the creation line, which tells the time.
  const auto lines = [](const std::string& out) { return out.substr(0, out.find(" Erstellt am ")); };
  const std::string whole = lines(RunWexil(dir.path, {"*.*"}).out);
  ASSERT_EQ(Count(whole, " Byte   "), static_cast<size_t>(kFiles));
  // Short of the two descriptors an open takes beside the one held on
  // /proc/self/fd, no file can be opened safely: a file is looked at
  // through a descriptor of its own before it is opened.
  for (rlim_t limit : {4, 5}) {
    SCOPED_TRACE(limit);
    const Outcome list = RunWexil(dir.path, {"*.*"}, "", limit);
    EXPECT_EQ(list.exitCode, 4);
    EXPECT_EQ(list.out, "Runtime error 004 at open.\r\n") << "not a list that leaves files out";
  }
  for (rlim_t limit : {6, 8, 12, 32}) {
    SCOPED_TRACE(limit);
    std::remove((dir / "WEXILCRC.TXT").c_str());
    const Outcome list = RunWexil(dir.path, {"*.*"}, "", limit);
    EXPECT_EQ(list.exitCode, 0);
    EXPECT_EQ(list.err, "");
    EXPECT_TRUE(lines(list.out) == whole) << "every file listed, as without the limit";
    WriteFile(dir / "WEXILCRC.TXT", list.out);
    const Outcome verify = RunWexil(dir.path, {}, "", limit);
    EXPECT_EQ(verify.exitCode, 0);
    EXPECT_EQ(verify.err, "");
    EXPECT_EQ(Count(verify.out, " OK\r\n"), static_cast<size_t>(kFiles));
    EXPECT_EQ(Count(verify.out, " Fehler\r\n"), 0u);
  }
}

// The last whole line of `text`, which ends in CR LF.
std::string LastLine(const std::string& text) {
  if (!text.ends_with("\r\n")) return "";
  const size_t start = text.rfind("\r\n", text.size() - 3);
  return text.substr(start == std::string::npos ? 0 : start + 2);
}

TEST(Faults, AReadFailingAfterAPartialReadEndsTheRun) {
  if (UnderWine()) GTEST_SKIP() << "strace traces POSIX programs";
  if (!StraceWorks()) GTEST_SKIP() << "strace is missing or may not trace here";
  for (bool verify : {false, true}) {
    SCOPED_TRACE(verify ? "verify" : "list");
    const TempDir dir;
    MakeFiles(dir, verify);
    RunOptions options;
    // The first read of B.BIN delivers a block, the second fails.
    options.tracer = TraceReadsOf(dir / "B.BIN", "error=EIO:when=2");
    const Outcome run = RunWexilWith(dir.path, {"*.*"}, options);
    EXPECT_EQ(run.exitCode, 30);
    const std::string error = Error(30, "checksum.read");
    ASSERT_TRUE(run.out.ends_with(error)) << run.out;
    const std::string before = LastLine(run.out.substr(0, run.out.size() - error.size()));
    EXPECT_TRUE(before.starts_with(verify ? "A.TXT                OK" : "A.TXT         ")) << run.out;
    EXPECT_EQ(run.out.find("B.BIN"), std::string::npos) << "no line and no checksum for it";
    EXPECT_EQ(run.err, verify ? ArgumentsIgnored("*.*") : "");
  }
}

TEST(Faults, AnIoErrorWhileTheDirectoryIsReadEndsTheRun) {
  if (UnderWine()) GTEST_SKIP() << "strace traces POSIX programs";
  if (!StraceWorks()) GTEST_SKIP() << "strace is missing or may not trace here";
  // A call on the directory fails: the second read, which would find the
  // end of the listing, or the first look at a name, which only a name whose
  // entry shows no regular file gets (a symbolic link).
  const struct {
    std::string call;
    const char* when;
  } calls[] = {{"getdents64", "2"}, {"newfstatat", "1"}};
  for (const auto& [call, when] : calls)
    for (bool verify : {false, true}) {
      SCOPED_TRACE(call + (verify ? ", verify" : ", list"));
      const TempDir dir;
      MakeFiles(dir, verify);
      if (call == "newfstatat") {
        ASSERT_EQ(symlink("C.TXT", (dir / "D.TXT").c_str()), 0);
      }
      RunOptions options;
      options.tracer = {"strace",
                        "-f",
                        "-qq",
                        "-o",
                        "/dev/null",
                        "-e",
                        "trace=" + call,
                        "-e",
                        "inject=" + call + ":error=EIO:when=" + when,
                        "-P",
                        dir.path};
      const Outcome run = RunWexilWith(dir.path, {"*.*"}, options);
      EXPECT_EQ(run.exitCode, 30);
      const std::string error = Error(30, "directory.read");
      EXPECT_TRUE(run.out.ends_with(error)) << run.out;
      for (const char* name : {"A.TXT", "B.BIN", "C.TXT"})
        EXPECT_EQ(run.out.find(name), std::string::npos) << run.out;
      EXPECT_EQ(run.out.find("berpr\x81"
                             "ft."),
                std::string::npos)
          << "no count, no summary";
    }
}

// Any line of a file's result: a file line, or a verify result.
bool HasFileLine(const std::string& out) {
  return out.find(" Byte ") != std::string::npos || out.find(" OK\r\n") != std::string::npos ||
         out.find(" Fehler\r\n") != std::string::npos;
}

TEST(Faults, ADirectoryFailingAfterItsFirstNamesEndsTheRun) {
  if (UnderWine()) GTEST_SKIP() << "strace traces POSIX programs";
  if (!StraceWorks()) GTEST_SKIP() << "strace is missing or may not trace here";
  // The first getdents64 gives some thousand names, more than a batch of
  // them, which may be at work already when the second fails. Once names
  // were read, a directory gone or denied is no empty one: every failure
  // ends the run, 30 for those, and no line of a file passes for a whole
  // list. A failure of the first read says what it would at the open.
  const struct {
    const char* error;
    const char* when;
    int code;             // the run-time error, or 0
    const char* warning;  // without one: what standard error says of the directory
  } cases[] = {
      {"ENOENT", "2", 30, ""},
      {"EACCES", "2", 30, ""},
      {"EIO", "2", 30, ""},
      {"ENOMEM", "2", 8, ""},
      {"EINVAL", "2", 31, ""},
      {"ENOENT", "1", 0, " nicht gefunden."},
      {"EACCES", "1", 0, " nicht lesbar (Zugriff verweigert)."},
      {"EIO", "1", 30, ""},
  };
  for (bool verify : {false, true}) {
    const TempDir dir;
    for (int i = 0; i < 3000; ++i) WriteFile(dir / (std::to_string(10000 + i) + ".TXT"), "some file\n");
    if (verify) {
      ASSERT_EQ(RunWexil(dir.path, {"*.*"}, dir / "WEXILCRC.TXT").exitCode, 0);
    }
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.error) + " at getdents64 " + c.when + (verify ? ", verify" : ", list"));
      RunOptions options;
      options.tracer = {"strace",
                        "-f",
                        "-qq",
                        "-o",
                        "/dev/null",
                        "-e",
                        "trace=getdents64",
                        "-e",
                        std::string("inject=getdents64:error=") + c.error + ":when=" + c.when,
                        "-P",
                        dir.path};
      const std::vector<std::string> arguments =
          verify ? std::vector<std::string>{"--status"} : std::vector<std::string>{"--status", "*.*"};
      const Outcome run = RunWexilWith(dir.path, arguments, options);
      if (c.code) {
        EXPECT_EQ(run.exitCode, c.code);
        EXPECT_TRUE(run.out.ends_with(Error(c.code, "directory.read"))) << run.out.substr(0, 2000);
        EXPECT_EQ(run.out.find("berpr\x81"
                               "ft."),
                  std::string::npos)
            << "no count, no summary";
        EXPECT_EQ(run.err, "");
      } else {
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.err, "wexil: Verzeichnis \"" + dir.path + "\"" + c.warning + "\r\n");
      }
      EXPECT_FALSE(HasFileLine(run.out)) << run.out.substr(0, 2000);
    }
  }
}

TEST(Faults, ADirectoryThatIsNotThereListsNothing) {
  const TempDir dir;
  WriteFile(dir / "A.TXT", "a file\n");
  for (const char* mask : {"nowhere/*.*", "A.TXT/*.*"}) {
    SCOPED_TRACE(mask);
    const Outcome run = RunWexil(dir.path, {mask});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("              0 Datei wurde \x81"
                           "berpr\x81"
                           "ft.\r\n"),
              std::string::npos)
        << run.out;
  }
}

// The state /proc/locks shows of a lease on the file `info` describes:
// "ACTIVE", "BREAKING" while a writer waits for it, "" where there is none.
std::string LeaseState(const struct stat& info) {
  char file[64];
  std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(info.st_dev), minor(info.st_dev),
                static_cast<unsigned long long>(info.st_ino));
  std::istringstream locks(ReadFile("/proc/locks"));
  for (std::string line; std::getline(locks, line);) {
    // "1: LEASE  ACTIVE    READ 4711 fe:00:1234 0 EOF"; a waiter's line has "->" second.
    std::istringstream fields(line);
    std::string number, kind, state, type, pid, where;
    fields >> number >> kind >> state >> type >> pid >> where;
    if (kind == "LEASE" && where == file) return state;
  }
  return "";
}

// Starts `change` of `path` on a thread of its own, as another program would
// make it, and returns once the change is made or waits for a read lease on
// the file to be given back (an open for writing and a truncate wait so).
// The caller joins the thread.
std::thread StartChange(const std::string& path, const std::function<void()>& change) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  const auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([change, done] {
    change();
    *done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!*done && LeaseState(info) != "BREAKING") {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the change of " << path << " neither made nor waiting for a lease";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return thread;
}

TEST(Faults, AFileChangingWhileReadIsNeverReportedAsRead) {
  if (UnderWine()) GTEST_SKIP() << "strace traces POSIX programs";
  if (!StraceWorks()) GTEST_SKIP() << "strace is missing or may not trace here";
  const struct {
    const char* what;
    std::function<void(const std::string&)> change;
  } changes[] = {
      {"grows",
       [](const std::string& path) { std::ofstream(path, std::ios::binary | std::ios::app) << "more"; }},
      {"shrinks", [](const std::string& path) { ASSERT_EQ(truncate(path.c_str(), 100), 0); }},
  };
  for (const auto& c : changes)
    for (bool verify : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (verify ? ", verify" : ", list"));
      const TempDir dir;
      MakeFiles(dir, verify);
      const std::string path = dir / "B.BIN";
      // Held at the first read of B.BIN: opened and looked at, nothing read.
      std::thread change;
      const HeldRun run = RunHeldAt(dir.path, {"*.*"}, {}, "B.BIN", kReadCalls, 1,
                                    [&] { change = StartChange(path, [&] { c.change(path); }); });
      if (change.joinable()) change.join();
      EXPECT_TRUE(run.held) << "B.BIN was read";
      EXPECT_EQ(run.outcome.exitCode, 0);
      EXPECT_EQ(
          run.outcome.err,
          (verify ? ArgumentsIgnored("*.*") : "") +
              Diagnostic(std::string("Nicht lesbar (wird gerade von einem anderen Programm geschrieben), ") +
                         (verify ? "daher Fehler: B.BIN" : "nicht in der Liste: B.BIN")));
      const std::string& out = run.outcome.out;
      if (verify) {
        EXPECT_NE(Results(run.outcome).find("B.BIN                Fehler\r\n"), std::string::npos) << out;
        EXPECT_TRUE(out.ends_with("\r\n\r\nB.BIN               \r\n")) << out;
      } else {
        EXPECT_EQ(out.find("B.BIN"), std::string::npos) << out;
        EXPECT_NE(out.find("\r\nA.TXT "), std::string::npos);
        EXPECT_NE(out.find("\r\nC.TXT "), std::string::npos);
        EXPECT_NE(out.find("              2 Dateien wurden \x81"
                           "berpr\x81"
                           "ft.\r\n"),
                  std::string::npos);
      }
    }
}

// A write of a file's whole length in one call, held by the test before
// its copy: the system has moved the file's times, and the copy waits for
// its first page, a page of a userfaultfd, until FinishHeldWrite hands the
// bytes over.
struct HeldWrite {
  int faults = -1;
  void* pages = MAP_FAILED;
  size_t size = 0;
  std::thread writer;
};

// Starts the write over `path`, the length it has now. False where no
// userfaultfd can be had that catches the system's own accesses (that takes
// CAP_SYS_PTRACE unless the system allows it to all), or the write could
// not be started.
bool StartHeldWrite(HeldWrite& held, const std::string& path) {
  held.faults = static_cast<int>(syscall(SYS_userfaultfd, O_CLOEXEC));
  uffdio_api api{};
  api.api = UFFD_API;
  if (held.faults < 0 || ioctl(held.faults, UFFDIO_API, &api) != 0) {
    std::printf("no userfaultfd to hold a write with here\n");
    if (held.faults >= 0) close(held.faults);
    return false;
  }
  struct stat info {};
  const int fd = open(path.c_str(), O_WRONLY);
  if (fd >= 0 && fstat(fd, &info) == 0) {
    held.size = static_cast<size_t>(info.st_size);
    held.pages = mmap(nullptr, held.size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  }
  uffdio_register missing{};
  missing.range = {reinterpret_cast<uintptr_t>(held.pages), held.size};
  missing.mode = UFFDIO_REGISTER_MODE_MISSING;
  if (held.pages == MAP_FAILED || ioctl(held.faults, UFFDIO_REGISTER, &missing) != 0) {
    ADD_FAILURE() << "no write to hold";
    if (fd >= 0) close(fd);
    close(held.faults);
    return false;
  }
  held.writer = std::thread([fd, &held] {
    EXPECT_EQ(pwrite(fd, held.pages, held.size, 0), static_cast<ssize_t>(held.size));
    close(fd);
  });
  // The copy waits for its first page.
  pollfd fault{held.faults, POLLIN, 0};
  EXPECT_EQ(poll(&fault, 1, 60'000), 1) << "the write never came to its copy";
  uffd_msg message{};
  EXPECT_EQ(read(held.faults, &message, sizeof message), static_cast<ssize_t>(sizeof message));
  EXPECT_EQ(message.event, UFFD_EVENT_PAGEFAULT);
  return true;
}

void FinishHeldWrite(HeldWrite& held, const std::string& bytes) {
  // Copied in from pages of their own, as the userfaultfd takes them.
  void* staged = mmap(nullptr, held.size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  EXPECT_NE(staged, MAP_FAILED);
  if (staged != MAP_FAILED) {
    std::memcpy(staged, bytes.data(), std::min(bytes.size(), held.size));
    uffdio_copy copy{};
    copy.dst = reinterpret_cast<uintptr_t>(held.pages);
    copy.src = reinterpret_cast<uintptr_t>(staged);
    copy.len = held.size;
    EXPECT_EQ(ioctl(held.faults, UFFDIO_COPY, &copy), 0);
    munmap(staged, held.size);
  }
  // Once closed, the userfaultfd holds the write up no more in any case.
  close(held.faults);
  held.writer.join();
  munmap(held.pages, held.size);
}

// Where a new version of F.BIN meets the run that lists it: the program is
// held there while the version is written.
enum class Meeting {
  kAtTheOpen,         // F.BIN opened, not yet looked at
  kWhileRead,         // a block of it read
  kAcrossTheListing,  // in place, by one write begun before the run and copying while the file is read
};

// Every run writes a new version of F.BIN while strace holds the program at
// a point of its work on the file, so that every run overlaps a write, and
// the line it shows pairs the size and checksum of one version: the one the
// open reached where the write came before the open looked at the file (so
// such a run always lists it), none where the file was being read. Once as
// the file's owner, who gets a read lease; once as a user who is not and has
// none, so that only the checks of the stamps and of the listing against
// the open stand guard. Those cannot see one write in place that began
// before the listing and is still copying when the file is read (README
// says so): the test holds such a write before its copy, and such a line to
// the file's size only.
void ExpectNoTornLine(bool asOwner) {
  const TempDir dir;
  const TempDir scratch;
  ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);  // for a reader who is not the owner
  RunOptions options;
  if (!asOwner)
    options.tracer = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=-all"};
  WriteFile(dir / "A.TXT", "another file\n");
  ASSERT_EQ(chmod((dir / "A.TXT").c_str(), 0644), 0);
  const std::string path = dir / "F.BIN";
  // Files of 2 MiB and more are read by several threads at once.
  const struct {
    const char* what;
    bool inPlace;  // else a new file renamed over it
    std::vector<std::string> versions;
  } ways[] = {
      {"in place", true, {RandomBytes(4 << 20, 3), RandomBytes(4 << 20, 4)}},
      {"by rename", false, {RandomBytes(1 << 20, 5), RandomBytes(3 << 20, 6)}},
  };
  const struct {
    const char* what;
    Meeting meeting;
    const char* calls;  // held on entering the `when`th of these on F.BIN in one thread
    unsigned when;
  } meetings[] = {
      {"at the open", Meeting::kAtTheOpen, "openat", 1},
      {"while read", Meeting::kWhileRead, kReadCalls, 2},
      {"a write from before the listing copying while read", Meeting::kAcrossTheListing, kReadCalls, 2},
  };
  const std::string refused = Diagnostic(
      "Nicht lesbar (wird gerade von einem anderen Programm geschrieben), "
      "nicht in der Liste: F.BIN");
  for (const auto& way : ways)
    for (const auto& m : meetings)
      for (size_t from : {0, 1}) {
        if (m.meeting == Meeting::kAcrossTheListing && !way.inPlace) continue;
        SCOPED_TRACE(std::string(way.what) + ", " + m.what + ", from version " + std::to_string(from));
        const std::string& before = way.versions[from];
        const std::string& after = way.versions[1 - from];
        WriteFile(path, before);
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
        HeldWrite copying;
        if (m.meeting == Meeting::kAcrossTheListing && !StartHeldWrite(copying, path)) continue;
        std::thread change;
        const auto write = [&] {
          if (m.meeting == Meeting::kAcrossTheListing) {
            FinishHeldWrite(copying, after);
          } else if (way.inPlace) {
            change = StartChange(path, [&] {
              const int fd = open(path.c_str(), O_WRONLY);
              EXPECT_EQ(pwrite(fd, after.data(), after.size(), 0), static_cast<ssize_t>(after.size()));
              close(fd);
            });
          } else {
            WriteFile(scratch / "F.NEW", after);
            ASSERT_EQ(chmod((scratch / "F.NEW").c_str(), 0644), 0);
            ASSERT_EQ(rename((scratch / "F.NEW").c_str(), path.c_str()), 0);
          }
        };
        const HeldRun run = RunHeldAt(dir.path, {"*.*"}, options, "F.BIN", m.calls, m.when, write);
        // With a lease, the held write keeps the program from reading the file.
        if (!run.held) write();
        if (change.joinable()) change.join();
        EXPECT_EQ(ReadFile(path), after) << "the new version is written";

        const Outcome& outcome = run.outcome;
        EXPECT_EQ(outcome.exitCode, 0);
        EXPECT_NE(outcome.out.find("\r\nA.TXT "), std::string::npos) << outcome.out;
        const auto shown = ListedSizeAndChecksum(outcome.out, "F.BIN");
        EXPECT_EQ(outcome.err, shown ? "" : refused);
        const auto version = [](const std::string& bytes) {
          return std::make_pair(bytes.size(), ShownChecksum(bytes));
        };
        switch (m.meeting) {
          case Meeting::kAtTheOpen:
            EXPECT_TRUE(run.held);
            // The listing knew the file by its name and inode only, so the
            // open decides: in place, its file then has the new bytes;
            // renamed over, it keeps the old file.
            EXPECT_EQ(shown, version(way.inPlace ? after : before)) << "listed, as the open found it";
            break;
          case Meeting::kWhileRead:
            EXPECT_TRUE(run.held);
            EXPECT_FALSE(shown) << "changed while read, not listed";
            break;
          case Meeting::kAcrossTheListing:
            EXPECT_EQ(run.held, !asOwner) << "with a lease a file open for writing is not read";
            if (asOwner) {
              EXPECT_FALSE(shown) << "written while read, not listed";
            } else if (shown) {
              EXPECT_EQ(shown->first, after.size()) << "the file's only size";
            }
            std::printf("%s, %s: %s\n", asOwner ? "with a lease" : "without a lease", m.what,
                        !shown                                                  ? "not listed"
                        : *shown == version(before) || *shown == version(after) ? "listed whole"
                                                                                : "listed torn");
            break;
        }
      }
}

TEST(Faults, NoTornLineWithALease) {
  if (UnderWine()) GTEST_SKIP() << "Linux read leases";
  if (!StraceWorks()) GTEST_SKIP() << "strace is missing or may not trace here";
  const TempDir probe;
  if (!LeasesWork(probe.path)) GTEST_SKIP() << "no read leases here";
  ExpectNoTornLine(true);
}

TEST(Faults, NoTornLineWithoutALease) {
  if (UnderWine()) GTEST_SKIP() << "Linux read leases";
  if (!StraceWorks()) GTEST_SKIP() << "strace is missing or may not trace here";
  if (geteuid() != 0 || std::system("setpriv --reuid=65534 true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs root and setpriv to read as a user who does not own the file";
  ExpectNoTornLine(false);
}

TEST(Faults, AFileHeldOpenForWritingIsNotRead) {
  // As on DOS with file sharing: a daemon's log, open for writing, is left
  // out of every list and fails every verification while it is held.
  if (UnderWine()) GTEST_SKIP() << "wine's file sharing does not see a writer outside wine";
  const TempDir dir;
  if (!LeasesWork(dir.path)) GTEST_SKIP() << "no read leases here";
  WriteFile(dir / "A.TXT", "first file\n");
  WriteFile(dir / "LOG.TXT", "a line of the log\n");
  const std::string listPath = dir / "WEXILCRC.TXT";
  ASSERT_EQ(RunWexil(dir.path, {"*.*"}, listPath).exitCode, 0);
  const int writer = open((dir / "LOG.TXT").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(writer, 0);
  const std::string list = ReadFile(listPath);
  std::remove(listPath.c_str());
  const Outcome held = RunWexil(dir.path, {"*.*"});
  WriteFile(listPath, list);
  const Outcome verify = RunWexil(dir.path, {});
  close(writer);
  EXPECT_EQ(held.exitCode, 0);
  EXPECT_NE(held.out.find("\r\nA.TXT "), std::string::npos) << held.out;
  EXPECT_EQ(held.out.find("LOG.TXT"), std::string::npos) << held.out;
  const std::string writing = "Nicht lesbar (wird gerade von einem anderen Programm geschrieben), ";
  EXPECT_EQ(held.err, Diagnostic(writing + "nicht in der Liste: LOG.TXT"));
  EXPECT_NE(Results(verify).find("LOG.TXT              Fehler\r\n"), std::string::npos) << verify.out;
  EXPECT_NE(Results(verify).find("A.TXT                OK\r\n"), std::string::npos) << verify.out;
  EXPECT_EQ(verify.err, Diagnostic(writing + "daher Fehler: LOG.TXT"));
  // Let go, it verifies again.
  const Outcome released = RunWexil(dir.path, {});
  EXPECT_NE(Results(released).find("LOG.TXT              OK\r\n"), std::string::npos);
  EXPECT_EQ(released.err, "");
}

TEST(Faults, DamagedListsAreVerifiedToTheEnd) {
  const TempDir dir;
  MakeFiles(dir, true);
  const std::string real = ReadFile(dir / "WEXILCRC.TXT");
  const struct {
    const char* what;
    std::string list;
  } cases[] = {
      {"binary garbage", RandomBytes(100000, 2)},
      {"NUL bytes", std::string(4096, '\0')},
      {"a line of 1 MB", std::string(1 << 20, 'x') + "\r\n"},
      {"no line end at all", std::string(5000, 'y')},
      {"only Ctrl-Z", "\x1A"},
      {"cut in the middle of a file line", real.substr(0, real.find("\r\nB.BIN") + 30)},
      {"cut before the count line", real.substr(0, real.find(" Dateien wurden") - 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir / "WEXILCRC.TXT", c.list);
    const Outcome run = RunWexil(dir.path, {});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    const std::string results = Results(run);
    EXPECT_EQ(Count(results, " Fehler\r\n") + Count(results, " OK\r\n"), 3u) << results;
    EXPECT_NE(results.find("WEXILCRC.TXT        <WEXIL>\r\n"), std::string::npos);
    EXPECT_NE(results.find(" Datei(en) sind in der WEXILCRC.TXT.  3 wurden \x81"
                           "berpr\x81"
                           "ft.\r\n"),
              std::string::npos)
        << results;
  }
}

TEST(Faults, ChecksumsOfAllZeroAndAllOneBitsListAndVerify) {
  const TempDir dir;
  WriteFile(dir / "ZERO.BIN", "\x9D\x0A\xD9\x6D");  // common CRC-32 0x00000000
  WriteFile(dir / "ONES.BIN", "\xFF\xFF\xFF\xFF");  // common CRC-32 0xFFFFFFFF
  WriteFile(dir / "EMPTY.BIN", "");
  const Outcome list = RunWexil(dir.path, {"*.*"}, dir / "WEXILCRC.TXT");
  EXPECT_EQ(list.exitCode, 0);
  // The program shows the complement.
  EXPECT_NE(list.out.find("\r\nONES.BIN      05-03-1995  14:07:08            4 Byte   00000000    ___A\r\n"),
            std::string::npos)
      << list.out;
  EXPECT_NE(list.out.find("\r\nZERO.BIN      05-03-1995  14:07:08            4 Byte   FFFFFFFF    ___A\r\n"),
            std::string::npos)
      << list.out;
  EXPECT_EQ(list.out.find("EMPTY.BIN"), std::string::npos);
  const Outcome verify = RunWexil(dir.path, {});
  EXPECT_EQ(verify.exitCode, 0);
  ExpectGolden("verify-zero-and-ones", verify, dir.path);
}

// True when every byte below 32 and 127 is part of a CR LF line end.
bool OnlyLineEndsAreControlCharacters(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
      ++i;
    else if (c < 32 || c == 127)
      return false;
  }
  return true;
}

TEST(Faults, ControlCharactersOfAPathNeverReachTheList) {
  if (UnderWine()) GTEST_SKIP() << "POSIX names";
  const TempDir base;
  // The line an evil A.TXT gets, listed elsewhere.
  const std::string evil = "evil contents\n";
  ASSERT_EQ(mkdir((base / "elsewhere").c_str(), 0755), 0);
  WriteFile(base / "elsewhere/A.TXT", evil);
  const Outcome elsewhere = RunWexil(base / "elsewhere", {"*.*"});
  const size_t at = elsewhere.out.find("\r\nA.TXT ");
  ASSERT_NE(at, std::string::npos) << elsewhere.out;
  const std::string forged = elsewhere.out.substr(at + 2, elsewhere.out.find("\r\n", at + 2) - at - 2);

  const struct {
    const char* what;
    std::string directory;
  } cases[] = {
      {"CR LF and a forged file line", "x\r\n" + forged + "\r\n"},
      {"Ctrl-Z", "z\x1A"},
      {"escape sequences", "\x1B]0;title\x07\x1B[2J\x7F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = base / c.directory;
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    WriteFile(dir + "/A.TXT", "good contents\n");
    WriteFile(dir + "/B.TXT", "unchanged\n");
    const Outcome list = RunWexil(dir, {"*.*"}, dir + "/WEXILCRC.TXT");
    EXPECT_EQ(list.exitCode, 0);
    EXPECT_TRUE(OnlyLineEndsAreControlCharacters(list.out)) << list.out;
    std::string shown = c.directory;
    for (char& ch : shown)
      if (static_cast<unsigned char>(ch) < 32 || ch == 127) ch = '?';
    EXPECT_NE(list.out.find("Verzeichnis von: \"" + base.path + "/" + shown + "\"\r\n"), std::string::npos)
        << list.out;

    WriteFile(dir + "/A.TXT", evil);  // same time as the good one
    const Outcome verify = RunWexil(dir, {});
    const std::string results = Results(verify);
    EXPECT_NE(results.find("A.TXT                Fehler\r\n"), std::string::npos) << results;
    EXPECT_NE(results.find("B.TXT                OK\r\n"), std::string::npos) << results;
    EXPECT_TRUE(OnlyLineEndsAreControlCharacters(verify.out)) << verify.out;
  }
}

// Writes `contents` into `name` of the directory open at `directory`, with
// the usual file time.
void WriteFileAt(int directory, const std::string& name, const std::string& contents) {
  const int fd = openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
  const timespec times[2] = {{kFileTime, 0}, {kFileTime, 0}};
  ASSERT_EQ(futimens(fd, times), 0);
  close(fd);
}

TEST(Faults, AListDeeperThanThePathLimitVerifies) {
  if (UnderWine()) GTEST_SKIP() << "wine cannot start a program in a directory beyond 260 characters";
  const TempDir dir;
  // 40 directories of 151 characters: a path of over 6,000 bytes.
  std::string deep = dir.path;
  int fd = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < 40 && fd >= 0; ++i) {
    const std::string name(151, static_cast<char>('a' + i % 26));
    ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
    const int inner = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = inner;
    deep += "/" + name;
  }
  ASSERT_GE(fd, 0);
  ASSERT_GT(deep.size(), 6000u);
  WriteFileAt(fd, "A.TXT", "deep down\n");
  const Outcome list = RunWexil(deep, {"*.*"});
  EXPECT_EQ(list.exitCode, 0);
  ASSERT_NE(list.out.find("\r\nA.TXT         05-03-1995  14:07:08           10 Byte"), std::string::npos)
      << list.out;
  WriteFileAt(fd, "WEXILCRC.TXT", list.out);
  close(fd);
  const Outcome verify = RunWexil(deep, {});
  EXPECT_EQ(verify.exitCode, 0);
  ExpectGolden("verify-one", verify, deep);
}

TEST(Faults, AFifoNamedLikeTheListIsNeverOpened) {
  const TempDir dir;
  WriteFile(dir / "A.TXT", "a file\n");
  ASSERT_EQ(mkfifo((dir / "WEXILCRC.TXT").c_str(), 0644), 0);
  const pid_t writer = fork();
  if (writer == 0) {
    // Blocks until a reader opens the FIFO.
    const int fd = open((dir / "WEXILCRC.TXT").c_str(), O_WRONLY);
    _exit(fd < 0 ? 1 : 2);
  }
  ASSERT_GT(writer, 0);
  const bool waiting = WaitForCall(writer, SYS_openat);
  if (waiting) {
    // wine's listing shows a FIFO as a file, which its scan then opens.
    if (!UnderWine()) {
      const Outcome list = RunWexil(dir.path, {"*.*"});
      EXPECT_EQ(list.exitCode, 0);
      EXPECT_NE(list.out.find("\r\nA.TXT "), std::string::npos) << list.out;
    }
    const Outcome usage = RunWexil(dir.path, {});
    EXPECT_EQ(usage.exitCode, 0);
    EXPECT_NE(usage.out.find("Aufruf: WEXIL\r\n"), std::string::npos) << usage.out;
  }
  // Its open still sleeps: a reader that came would have woken it, and from
  // the wake-up on the process is shown running (R) or ended (Z).
  const bool released = waiting && !WaitsInCall(writer, SYS_openat);
  kill(writer, SIGKILL);
  int status = 0;
  waitpid(writer, &status, 0);
  ASSERT_TRUE(waiting) << "the writer never reached its open";
  EXPECT_FALSE(released) << "the writer's open was released";
}

constexpr long kMemoryLimitKiB = 64 * 1024;

TEST(Faults, SeventyThousandFilesInOneDirectory) {
  // Wine takes a minute over this directory; it runs there with the
  // expensive tests only.
  if (UnderWine() && Env("WEXIL_EXPENSIVE") != "1") GTEST_SKIP() << "expensive under wine";
  const TempDir dir;
  constexpr int kFiles = 70000;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = std::to_string(100000 + i);
    const int fd = open((dir / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, name.data(), name.size()), static_cast<ssize_t>(name.size()));
    close(fd);
  }
  const Outcome list = RunWexil(dir.path, {"*.*"}, dir / "WEXILCRC.TXT");
  EXPECT_EQ(list.exitCode, 0);
  EXPECT_EQ(Count(list.out, " Byte   "), static_cast<size_t>(kFiles));
  EXPECT_NE(list.out.find("\r\n          70000 Dateien wurden \x81"
                          "berpr\x81"
                          "ft.\r\n"),
            std::string::npos);
  const Outcome verify = RunWexil(dir.path, {});
  EXPECT_EQ(verify.exitCode, 0);
  EXPECT_EQ(Count(verify.out, " OK\r\n"), static_cast<size_t>(kFiles));
  EXPECT_EQ(Count(verify.out, " Fehler\r\n"), 0u);
  EXPECT_NE(verify.out.find("70000 Datei(en) sind in der WEXILCRC.TXT.  70000 wurden"), std::string::npos);
#ifndef WEXIL_SANITIZED
  if (!UnderWine()) {
    EXPECT_LT(list.peakKiB, kMemoryLimitKiB);
    EXPECT_LT(verify.peakKiB, kMemoryLimitKiB);
  }
#endif
  std::printf("peak memory: list %ld KiB, verify %ld KiB\n", list.peakKiB, verify.peakKiB);
}

// Verifies A.TXT and B.TXT against a list of `count` lines of other files
// followed, after `hole` bytes of zeros (a sparse stretch), by their real
// lines. Returns the verify run and sets `lines` to the lines of the list.
Outcome VerifyLongList(const TempDir& dir, uint64_t count, uint64_t hole, uint64_t& lines) {
  WriteFile(dir / "A.TXT", "first file\n");
  WriteFile(dir / "B.TXT", "second file\n");
  const std::string listed = RunWexil(dir.path, {"*.*"}).out;
  const size_t head = listed.find("---\r\n") + 5;  // after the column header's rule
  const size_t real = listed.find("\r\nA.TXT ") + 2;
  if (head < 5 || real < 2) {
    ADD_FAILURE() << listed;
    return {};
  }
  const int fd = open((dir / "WEXILCRC.TXT").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  EXPECT_GE(fd, 0);
  std::string block = listed.substr(0, head);
  char line[80];
  for (uint64_t i = 0; i < count; ++i) {
    const int length = std::snprintf(
        line, sizeof line, "N%07llu.DAT  05-03-1995  14:07:08   %10llu Byte   %08llX    ___A\r\n",
        static_cast<unsigned long long>(i), static_cast<unsigned long long>(i + 1),
        static_cast<unsigned long long>(i * 2654435761u & 0xFFFFFFFF));
    block.append(line, static_cast<size_t>(length));
    if (block.size() >= (1 << 20) || i + 1 == count) {
      EXPECT_EQ(write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
      block.clear();
    }
  }
  if (hole) {
    EXPECT_GE(lseek(fd, static_cast<off_t>(hole), SEEK_CUR), 0);
    block = "\r\n";  // ends the line of zeros
  }
  block += listed.substr(real);
  EXPECT_EQ(write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
  close(fd);
  lines = Count(listed, "\r\n") + count + (hole ? 1 : 0);
  return RunWexil(dir.path, {});
}

void ExpectLongListVerified(const Outcome& verify, const std::string& directory, uint64_t lines) {
  EXPECT_EQ(verify.exitCode, 0);
  ExpectGolden("verify-two", verify, directory);
  // The index keeps 16 bytes a line; 24 leave room.
  const long limitKiB = kMemoryLimitKiB + static_cast<long>(lines * 24 / 1024);
#ifndef WEXIL_SANITIZED
  if (!UnderWine()) {
    EXPECT_LT(verify.peakKiB, limitKiB);
  }
#endif
  std::printf("verify with a list of %llu lines: peak memory %ld KiB (limit %ld KiB)\n",
              static_cast<unsigned long long>(lines), verify.peakKiB, limitKiB);
}

TEST(Faults, AListOfAMillionLinesVerifiesInBoundedMemory) {
  const TempDir dir;
  uint64_t lines = 0;
  const Outcome verify = VerifyLongList(dir, 1'000'000, 0, lines);
  ExpectLongListVerified(verify, dir.path, lines);
}

TEST(Faults, ExpensiveListsOfFiveMillionLinesAndPastFourGiB) {
  const struct {
    const char* what;
    uint64_t count, hole;
  } cases[] = {
      {"five million lines", 5'000'000, 0},
      {"the lines of the files past 4 GiB", 1000, (uint64_t{1} << 32) + 12345},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    uint64_t lines = 0;
    const Outcome verify = VerifyLongList(dir, c.count, c.hole, lines);
    ExpectLongListVerified(verify, dir.path, lines);
  }
}

// The common CRC-32 of `count` zero bytes, by doubling from 1 MiB.
uLong ZerosCrc(uint64_t count) {
  const std::string block(1 << 20, '\0');
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(block.size()));
  uint64_t have = block.size();
  while (have * 2 <= count) {
    crc = crc32_combine64(crc, crc, static_cast<z_off64_t>(have));
    have *= 2;
  }
  for (; have < count; ++have) crc = crc32(crc, reinterpret_cast<const Bytef*>(block.data()), 1);
  return crc;
}

TEST(Faults, ExpensiveSparseFilesAroundFourGiB) {
  const TempDir dir;
  const struct {
    const char* name;
    uint64_t size;
  } files[] = {{"FOUR.GIB", uint64_t{1} << 32}, {"FOUR1.GIB", (uint64_t{1} << 32) + 1}};
  for (const auto& f : files) {
    const int fd = open((dir / f.name).c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    const bool held = ftruncate(fd, static_cast<off_t>(f.size)) == 0;
    close(fd);
    if (!held) GTEST_SKIP() << "the file system cannot hold a sparse file of " << f.size << " bytes";
    const timespec times[2] = {{kFileTime, 0}, {kFileTime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / f.name).c_str(), times, 0), 0);
  }
  const Outcome list = RunWexil(dir.path, {"*.*"}, dir / "WEXILCRC.TXT");
  EXPECT_EQ(list.exitCode, 0);
  for (const auto& f : files) {
    char line[128];
    std::snprintf(line, sizeof line, "\r\n%-13s 05-03-1995  14:07:08   %10llu Byte   %08lX    ___A\r\n",
                  f.name, static_cast<unsigned long long>(f.size), ~ZerosCrc(f.size) & 0xFFFFFFFFul);
    EXPECT_NE(list.out.find(line), std::string::npos) << line << list.out;
  }
  const std::string results = Results(RunWexil(dir.path, {}));
  EXPECT_NE(results.find("FOUR.GIB             OK\r\n"), std::string::npos) << results;
  EXPECT_NE(results.find("FOUR1.GIB            OK\r\n"), std::string::npos) << results;
}

// Everything a run could change about a file but its access time.
struct FileState {
  std::string contents;
  mode_t mode = 0;
  timespec modified{};
  bool operator==(const FileState& other) const {
    return contents == other.contents && mode == other.mode && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
  }
};

std::map<std::string, FileState> Snapshot(const std::string& directory) {
  std::map<std::string, FileState> files;
  std::vector<std::string> pending{""};
  while (!pending.empty()) {
    const std::string relative = pending.back();
    pending.pop_back();
    DIR* dir = opendir((directory + "/" + relative).c_str());
    for (dirent* entry; dir && (entry = readdir(dir));) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = relative + name;
      struct stat info {};
      lstat((directory + "/" + path).c_str(), &info);
      FileState state{"", info.st_mode, info.st_mtim};
      if (S_ISREG(info.st_mode)) state.contents = ReadFile(directory + "/" + path);
      if (S_ISDIR(info.st_mode)) pending.push_back(path + "/");
      files[path] = state;
    }
    if (dir) closedir(dir);
  }
  return files;
}

TEST(Faults, RunsChangeNoFile) {
  const TempDir dir;
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0750), 0);
  const struct {
    const char* name;
    mode_t mode;
  } files[] = {{"A.TXT", 0644},   {"READONLY.TXT", 0444}, {"PRIVATE.DAT", 0600},        {"RUN.SH", 0755},
               {".hidden", 0640}, {"EMPTY", 0644},        {"long name.document", 0664}, {"sub/D.TXT", 0644}};
  for (size_t i = 0; i < std::size(files); ++i) {
    const std::string path = dir / files[i].name;
    WriteFile(path, i == 5 ? "" : RandomBytes(1000 * i + 1, static_cast<unsigned>(i)), kFileTime + 2 * i);
    // Nanoseconds too, which a careless copy or touch would lose.
    const timespec times[2] = {{kFileTime, 0}, {kFileTime + static_cast<time_t>(i), 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    ASSERT_EQ(chmod(path.c_str(), files[i].mode), 0);
  }
  ASSERT_EQ(symlink("A.TXT", (dir / "LINK.TXT").c_str()), 0);

  const auto before = Snapshot(dir.path);
  ASSERT_EQ(RunWexil(dir.path, {"*.*"}, dir / "WEXILCRC.TXT").exitCode, 0);
  auto afterList = Snapshot(dir.path);
  ASSERT_EQ(afterList.erase("WEXILCRC.TXT"), 1u);  // the shell's redirection wrote it
  EXPECT_EQ(afterList, before);

  const auto listed = Snapshot(dir.path);
  for (int run = 0; run < 2; ++run) {
    const Outcome verify = RunWexil(dir.path, {});
    EXPECT_EQ(verify.exitCode, 0);
    EXPECT_EQ(Count(Results(verify), " Fehler"), 0u) << verify.out;
    EXPECT_EQ(Snapshot(dir.path), listed);
  }
  ASSERT_EQ(RunWexil(dir.path, {"sub/*.*"}).exitCode, 0);
  EXPECT_EQ(Snapshot(dir.path), listed);
}

}  // namespace
