// SPDX-License-Identifier: MIT
// Signals that stop or end a run. A stop gives back every read lease first,
// so that no writer waits for a stopped program, and the file being read is
// read again once the run carries on; an interrupt erases the progress line
// before the run ends as the signal ends it. strace holds a read of the file
// while the test acts.
#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_util.h"

namespace {

std::string Bytes(size_t count, char seed) {
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(seed + i * 7 + i / 251);
  return bytes;
}

// The program under test a tracer started, once it runs (strace starts a
// child or two of its own first); -1 when none does within a minute.
pid_t TracedProgram(pid_t tracer) {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::canonical(ProgramUnderTest(), error);
  const std::string id = std::to_string(tracer);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    std::istringstream children(ReadFile("/proc/" + id + "/task/" + id + "/children"));
    for (pid_t child = 0; children >> child;)
      if (std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", error) == program)
        return child;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return -1;
}

// strace holding every read of `path` for ten minutes, its trace in `trace`.
std::vector<std::string> HoldReadsOf(const std::string& path, const std::string& trace) {
  return {"strace",
          "-f",
          "-qq",
          "-o",
          trace,
          "-e",
          "trace=read,pread64,readv,preadv",
          "-e",
          "inject=read,pread64,readv,preadv:delay_enter=600000000",
          "-P",
          path};
}

// Waits until the file holds `text`; false after a minute.
bool WaitForText(const std::string& path, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ReadFile(path).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Whether the process holds a lease on the file: a "lock:" line in the
// /proc/PID/fdinfo of a descriptor of it. (/proc/locks, read while other
// processes take and give back leases, may show a line twice or not at all.)
bool LeaseShown(pid_t pid, const std::string& path) {
  const std::string process = "/proc/" + std::to_string(pid);
  DIR* descriptors = opendir((process + "/fd").c_str());
  bool shown = false;
  for (dirent* entry; descriptors && !shown && (entry = readdir(descriptors));) {
    char target[4096];
    const ssize_t length = readlink((process + "/fd/" + entry->d_name).c_str(), target, sizeof target);
    if (length <= 0 || std::string(target, static_cast<size_t>(length)) != path) continue;
    std::istringstream info(ReadFile(process + "/fdinfo/" + entry->d_name));
    for (std::string line; !shown && std::getline(info, line);)
      shown = line.starts_with("lock:") && line.find(" LEASE ") != std::string::npos;
  }
  if (descriptors) closedir(descriptors);
  return shown;
}

// Waits until a thread of the process is inside a read of `path`, which
// strace holds there; false after a minute.
bool WaitForReadOf(pid_t pid, const std::string& path) {
  const std::string base = "/proc/" + std::to_string(pid);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    DIR* fds = opendir((base + "/fd").c_str());
    for (dirent* fd; fds && (fd = readdir(fds));) {
      char target[4096];
      const ssize_t length = readlink((base + "/fd/" + fd->d_name).c_str(), target, sizeof target);
      if (length <= 0 || std::string(target, static_cast<size_t>(length)) != path) continue;
      // The call's number, then its first argument, the descriptor.
      char call[48];
      std::snprintf(call, sizeof call, "%ld 0x%x ", static_cast<long>(SYS_read),
                    static_cast<unsigned>(std::atoi(fd->d_name)));
      DIR* tasks = opendir((base + "/task").c_str());
      bool reading = false;
      for (dirent* task; tasks && (task = readdir(tasks)) && !reading;)
        reading = ReadFile(base + "/task/" + task->d_name + "/syscall").starts_with(call);
      if (tasks) closedir(tasks);
      if (reading) {
        closedir(fds);
        return true;
      }
    }
    if (fds) closedir(fds);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Orphans of the runs come to this process, so that a run whose tracer is
// killed is still waited for here, and its process group is not orphaned.
void AdoptOrphans() { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }

// The program waited for as an orphan adopted: its exit status.
int WaitForAdopted(pid_t program) {
  int status = 0;
  return waitpid(program, &status, 0) == program ? status : -1;
}

// Kills the tracer of a run and waits until it is dead, leaving it to
// FinishWexil to take. Its programs are let go: they carry on, but those in
// a stop stay stopped.
void KillTracer(const StartedRun& run) {
  ASSERT_EQ(kill(run.child, SIGKILL), 0);
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(run.child), &info, WEXITED | WNOWAIT), 0);
}

// While the run is stopped, a writer opens the file without waiting and
// changes it, and lets go before the run carries on or only after it ends.
// The run then lists the file as it is when read again, or leaves it out as
// held by the writer; never as it was read before the stop. strace holds the
// file's read, under its lease, until it is killed after the checks.
TEST(Signals, AStopGivesBackTheLeasesAndTheFileIsReadAgain) {
  if (UnderWine()) GTEST_SKIP() << "Linux read leases";
  if (!StraceWorks()) GTEST_SKIP() << "strace is missing or may not trace here";
  const TempDir probe;
  if (!LeasesWork(probe.path)) GTEST_SKIP() << "no read leases here";
  AdoptOrphans();
  const struct {
    int signal;
    const char* name;
  } stops[] = {{SIGTSTP, "SIGTSTP"}, {SIGTTIN, "SIGTTIN"}, {SIGTTOU, "SIGTTOU"}};
  for (const auto& stop : stops)
    for (const bool writerStays : {false, true}) {
      SCOPED_TRACE(std::string(stop.name) + (writerStays ? ", the writer stays" : ", the writer has gone"));
      const TempDir dir;
      const TempDir scratch;
      WriteFile(dir / "A.TXT", "first file\n");
      const std::string path = dir / "F.BIN";
      WriteFile(path, Bytes(300000, 'a'));
      const std::string trace = scratch / "trace";
      RunOptions options;
      options.ownProcessGroup = true;
      options.tracer = HoldReadsOf(path, trace);
      StartedRun run;
      StartWexil(dir.path, {"*.*"}, options, run);
      ASSERT_GT(run.child, 0);
      const pid_t program = TracedProgram(run.child);
      ASSERT_GT(program, 0);
      ASSERT_TRUE(WaitForReadOf(program, path));
      EXPECT_TRUE(LeaseShown(program, path));
      ASSERT_EQ(kill(program, stop.signal), 0);
      ASSERT_TRUE(WaitForText(trace, std::string("--- stopped by ") + stop.name + " ---")) << ReadFile(trace);
      EXPECT_FALSE(LeaseShown(program, path));
      const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK);
      ASSERT_GE(writer, 0) << std::strerror(errno) << ": the writer would wait for the stopped run";
      ASSERT_EQ(pwrite(writer, "changed", 7, 1000), 7);
      if (!writerStays) close(writer);
      KillTracer(run);
      ASSERT_EQ(kill(program, SIGCONT), 0);
      const int status = WaitForAdopted(program);
      const Outcome stopped = FinishWexil(run, options);
      if (writerStays) close(writer);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      if (writerStays) {
        EXPECT_EQ(stopped.out.find("F.BIN"), std::string::npos) << stopped.out;
        EXPECT_EQ(stopped.err,
                  Diagnostic("Nicht lesbar (wird gerade von einem anderen Programm geschrieben), "
                             "nicht in der Liste: F.BIN"));
      } else {
        EXPECT_EQ(stopped.err, "");
      }
      // As a run on the file as it is now lists it, or as one without it.
      const std::string shown = ShownCurrentDirectory(dir.path);
      const Outcome now = RunWexil(dir.path, {writerStays ? "A.TXT" : "*.*"});
      EXPECT_EQ(Normalise(stopped.out, shown), Normalise(now.out, shown));
    }
}

// Kills a traced run left behind by a failed check, so that it does not
// wait out strace's delay after the test.
struct KillsLeftovers {
  pid_t tracer = -1;
  pid_t program = -1;
  ~KillsLeftovers() {
    for (const pid_t pid : {tracer, program})
      if (pid > 0) kill(pid, SIGKILL);
  }
};

// The progress line is drawn while F.BIN is read, whose read strace holds;
// the signal then ends the run, with the line erased. The thread held in
// the read is then held by strace at its exit too, until strace is killed;
// strace marks that exit in its trace as the read's end "= ?". strace,
// which warns on its standard error of a program that dies while it holds a
// call, has that thrown away.
TEST(Signals, AnInterruptErasesTheProgressLine) {
  if (UnderWine()) GTEST_SKIP() << "a pseudo-terminal does not reach a Windows console";
  if (!StraceWorks()) GTEST_SKIP() << "strace is missing or may not trace here";
  AdoptOrphans();
  const struct {
    int signal;
    const char* name;
  } interrupts[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
  for (const auto& interrupt : interrupts) {
    SCOPED_TRACE(interrupt.name);
    const TempDir dir;
    const TempDir scratch;
    WriteFile(dir / "A.TXT", "first file\n");
    const std::string path = dir / "F.BIN";
    WriteFile(path, Bytes(100000, 'f'));
    const std::string trace = scratch / "trace";
    RunOptions options;
    options.stderrOnTerminal = true;
    options.tracer = {"sh", "-c", "exec 3>&2 2>/dev/null; exec \"$@\"", "sh"};
    for (const std::string& word : HoldReadsOf(path, trace)) options.tracer.push_back(word);
    for (const char* word : {"sh", "-c", "exec 2>&3 3>&-; exec \"$@\"", "sh"}) options.tracer.push_back(word);
    StartedRun run;
    StartWexil(dir.path, {"*.*"}, options, run);
    ASSERT_GT(run.child, 0);
    KillsLeftovers leftovers{.tracer = run.child};
    ASSERT_TRUE(ReadTerminalUntil(run, "  F.BIN")) << run.shown;
    const pid_t program = TracedProgram(run.child);
    ASSERT_GT(program, 0);
    leftovers.program = program;
    ASSERT_EQ(kill(program, interrupt.signal), 0);
    ASSERT_TRUE(WaitForText(trace, "<unfinished ...>) = ?")) << ReadFile(trace);
    KillTracer(run);
    const int status = WaitForAdopted(program);
    leftovers.tracer = leftovers.program = -1;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == interrupt.signal) << status;
    const std::string shown = FinishWexil(run, options).err;
    // The last draw, then blanks over its columns (the 'ü' takes two bytes).
    ASSERT_TRUE(shown.ends_with("\r")) << shown;
    const size_t erase = shown.rfind('\r', shown.size() - 2);
    ASSERT_NE(erase, std::string::npos) << shown;
    const size_t draw = shown.rfind('\r', erase - 1);
    ASSERT_NE(draw, std::string::npos) << shown;
    std::string drawn = shown.substr(draw + 1, erase - draw - 1);
    drawn.erase(drawn.find_last_not_of(' ') + 1);
    ASSERT_TRUE(
        drawn.starts_with("Gepr\xC3\xBC"
                          "ft: "))
        << shown;
    std::string blanks(drawn.size() + 1, ' ');
    blanks.front() = blanks.back() = '\r';
    EXPECT_EQ(shown.substr(erase), blanks);
  }
}

}  // namespace
