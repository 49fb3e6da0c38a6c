// SPDX-License-Identifier: MIT
#include "e2e/e2e_util.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

// Runs the tested program as a child process under a chosen environment and turns what it wrote
// into text that tests can compare. RunWexil packs its arguments into a RunOptions for
// RunWexilWith, which calls StartWexil, then the whileRunning hook, then FinishWexil. These share
// a StartedRun, whose child id and terminal tell the later steps and the destructor what is still
// to be waited for or closed. RunHeldAt sends the same path through strace, to act while the
// program is stopped in a chosen system call. ExpectGolden replaces the lines that vary before it
// compares.
std::string Env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  // A variable set to the empty string counts as unset and gives the fallback.
  return value && *value ? value : fallback;
}

bool UnderWine() { return Env("WEXIL_RUNNER").find("wine") != std::string::npos; }

std::string ProgramUnderTest() { return Env("WEXIL_PROGRAM", WEXIL_BUILT_PROGRAM); }

namespace {

// Opens a pseudo-terminal in raw mode, so that the test sees the bytes as
// written, without CR LF translation. Returns the master, -1 on failure.
int OpenTerminal(int& slave) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return -1;
  // The slave can be opened only after grantpt and unlockpt, and the short circuit keeps that
  // order. On any failure here the master is the one descriptor to close.
  if (grantpt(master) != 0 || unlockpt(master) != 0 ||
      (slave = open(ptsname(master), O_RDWR | O_NOCTTY)) < 0) {
    close(master);
    return -1;
  }
  termios mode{};
  tcgetattr(slave, &mode);
  cfmakeraw(&mode);
  tcsetattr(slave, TCSANOW, &mode);
  return master;
}

// Adds what the terminal shows next to `shown`; false once the last writer
// has gone.
bool ReadTerminal(int master, std::string& shown) {
  char block[4096];
  for (;;) {
    const ssize_t got = read(master, block, sizeof block);
    if (got > 0) {
      shown.append(block, static_cast<size_t>(got));
      // Returns after one successful read, so that ReadTerminalUntil can search the text between
      // reads.
      return true;
    }
    if (got < 0 && errno == EINTR) continue;
    return false;  // EIO: the slave side is closed
  }
}

// chdir, one directory at a time where the path is too long for one call.
bool ChangeDirectory(const std::string& path) {
  if (chdir(path.c_str()) == 0) return true;
  // Only a path that is too long is worth splitting. An absolute one restarts from the root, a
  // relative one from where the process stands. A failure partway leaves the process in a parent
  // directory; StartWexil calls this in the forked child, which then exits.
  if (errno != ENAMETOOLONG || (path.starts_with("/") && chdir("/") != 0)) return false;
  std::istringstream parts(path);
  for (std::string part; std::getline(parts, part, '/');)
    if (!part.empty() && chdir(part.c_str()) != 0) return false;
  return true;
}

// The lines the program itself writes to standard error, without what wine
// adds there.
std::string ProgramLines(const std::string& err) {
  // getline drops the LF but keeps the CR, so adding "\n" restores the CR LF ending that
  // Diagnostic expects.
  std::string kept;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("wexil: ") || line.starts_with("Runtime error ")) kept += line + "\n";
  return kept;
}

// The line `cmd /c` runs: the program by its Windows name (wine's drive Z:
// is the root) and the redirection, named relative to `directory` where the
// list lies in it.
std::string CmdLine(const std::string& program, const std::vector<std::string>& arguments,
                    const std::string& directory, const std::string& list, bool append) {
  const auto windowsName = [](std::string path) {
    // For example, "/tmp/x/wexil.exe" becomes "Z:\tmp\x\wexil.exe", while a relative path only has
    // its slashes turned.
    std::replace(path.begin(), path.end(), '/', '\\');
    return path.starts_with("\\") ? "Z:" + path : path;
  };
  std::string line = windowsName(program);
  // Arguments are joined without quotes, so one that contains a blank would reach the program as
  // several.
  for (const std::string& argument : arguments) line += " " + argument;
  // The added slash keeps a directory "/tmp/a" from matching a list in "/tmp/ab".
  const std::string inDirectory = directory + "/";
  line += append ? " >>" : " >";
  line += windowsName(list.starts_with(inDirectory) ? list.substr(inDirectory.size()) : list);
  return line;
}

}  // namespace

// A file that cannot be opened reads as the empty string, so a missing golden file shows up as a
// difference in ExpectGolden.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::string& path, const std::string& contents, time_t mtime) {
  // The temporary stream closes the file at the end of this statement. The time has to be set
  // after that, since a later flush would move it to the present.
  std::ofstream(path, std::ios::binary) << contents;
  const timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TempDir::TempDir() {
  std::string pattern = Env("TMPDIR", "/tmp") + "/wexil-e2e-XXXXXX";
  path = mkdtemp(pattern.data());
}

TempDir::~TempDir() {
  // With an error code, a failed removal is not thrown out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

StartedRun::~StartedRun() {
  if (terminal >= 0) close(terminal);
  // Nothing is left to do once FinishWexil has set the child to -1. The check also keeps kill from
  // getting 0 or -1, which would signal the test's own group or every process it may reach.
  if (child <= 0) return;
  // A negative id signals the whole group, so processes the program started in it end too.
  kill(ownGroup ? -child : child, SIGKILL);
  waitpid(child, nullptr, 0);
}

void StartWexil(const std::string& directory, const std::vector<std::string>& arguments,
                const RunOptions& options, StartedRun& run) {
  // Output goes to the list file if one is named, else into the capture directory. FinishWexil
  // reads it back from run.outPath in both cases.
  run.outPath = options.listFile.empty() ? run.capture / "out" : options.listFile;
  const std::string& outPath = run.outPath;
  const std::string errPath = run.capture / "err";
  // The command is built from the outside in: tracer, runner, then program and arguments, as in
  // "strace ... wine wexil.exe *.*".
  std::vector<std::string> command = options.tracer;
  std::istringstream runner(Env(options.peer ? "WEXIL_PEER_RUNNER" : "WEXIL_RUNNER"));
  // The runner is split at blanks, so it may carry options of its own, but its path cannot contain
  // a blank.
  for (std::string word; runner >> word;) command.push_back(word);
  const std::string program = options.peer              ? Env("WEXIL_PEER_PROGRAM")
                              : options.program.empty() ? ProgramUnderTest()
                                                        : options.program;
  if (options.throughCmd) {
    command.insert(command.end(),
                   {"cmd", "/c", CmdLine(program, arguments, directory, outPath, options.appendToList)});
  } else {
    command.push_back(program);
    command.insert(command.end(), arguments.begin(), arguments.end());
  }
  int pipeEnds[2] = {-1, -1};
  if (options.stdoutTarget == StdoutTarget::kClosedPipe) {
    if (pipe(pipeEnds) != 0) return;
    // Closed before the fork, so that the child inherits no reading end either; a single open one
    // would let its writes succeed.
    close(pipeEnds[0]);  // nobody will ever read
  }
  int slave = -1;
  const int master = options.stderrOnTerminal ? OpenTerminal(slave) : -1;
  if (options.stderrOnTerminal && master < 0) return;
  const pid_t child = fork();
  if (child == 0) {
    if (options.ownProcessGroup) setpgid(0, 0);
    // Setup failures have their own exit codes: 126 for the directory, 125 for the processor
    // choice, 127 for a failed exec. _exit leaves without flushing buffers copied from the test
    // process, whose text would otherwise appear twice.
    if (!ChangeDirectory(directory)) _exit(126);
    const int err = master < 0 ? open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644) : slave;
    if (master >= 0) close(master);
    dup2(err, 2);
    close(err);
    switch (options.stdoutTarget) {
      case StdoutTarget::kFile: {
        // cmd makes the list itself; what cmd says goes nowhere.
        if (options.throughCmd) {
          const int none = open("/dev/null", O_WRONLY);
          dup2(none, 1);
          close(none);
          break;
        }
        const int out =
            open(outPath.c_str(), O_WRONLY | O_CREAT | (options.appendToList ? O_APPEND : O_TRUNC), 0644);
        dup2(out, 1);
        close(out);
        break;
      }
      case StdoutTarget::kDevFull: {
        // Each write to /dev/full fails with ENOSPC, as on a full disk.
        const int out = open("/dev/full", O_WRONLY);
        dup2(out, 1);
        close(out);
        break;
      }
      case StdoutTarget::kClosedPipe:
        dup2(pipeEnds[1], 1);
        close(pipeEnds[1]);
        break;
      case StdoutTarget::kClosed:
        // Descriptor 1 is then free, and the next file opened can receive that number.
        close(1);
        break;
    }
    signal(SIGPIPE, options.ignoreSigpipe ? SIG_IGN : SIG_DFL);  // kept across exec
    // Back to the default, so that writing past maxFileBytes ends the process by signal, unless
    // the program itself handles it.
    signal(SIGXFSZ, SIG_DFL);
    setenv("TZ", options.timeZone.c_str(), 1);
    // LeakSanitizer cannot work under a tracer.
    if (!options.tracer.empty()) setenv("ASAN_OPTIONS", (Env("ASAN_OPTIONS") + ":detect_leaks=0").c_str(), 1);
    if (options.maxFiles) {
      // Only the standard descriptors count against the limit.
      close_range(3, ~0u, 0);
      // The limit is one above the highest descriptor allowed: 16 permits 0 to 15, which leaves 13
      // beside the standard three.
      const rlimit limit{options.maxFiles, options.maxFiles};
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (options.maxFileBytes) {
      const rlimit limit{options.maxFileBytes, options.maxFileBytes};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.oneProcessor) {
      cpu_set_t usable;
      if (sched_getaffinity(0, sizeof usable, &usable) != 0) _exit(125);
      cpu_set_t one;
      CPU_ZERO(&one);
      // Takes the first processor this process may use, since processor 0 can lie outside the
      // allowed set and setting it would then fail.
      for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &usable)) {
          CPU_SET(cpu, &one);
          break;
        }
      if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(125);
    }
    // A run that hangs is ended by SIGALRM, which FinishWexil reports as 128 + 14 = 142.
    alarm(options.timeoutSeconds);  // the timer survives exec
    // The pointers lead into the strings of `command`, which must not change between here and
    // execvp.
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    // Last, so that nothing here needs memory under it.
    if (options.maxAddressSpace) {
      const rlimit limit{options.maxAddressSpace, options.maxAddressSpace};
      setrlimit(RLIMIT_AS, &limit);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // Set here too, so that the group is there before the test signals it.
  if (options.ownProcessGroup) setpgid(child, child);
  run.child = child;
  run.ownGroup = options.ownProcessGroup;
  if (pipeEnds[1] >= 0) close(pipeEnds[1]);
  if (slave >= 0) close(slave);  // the child's copy is now the last one
  run.terminal = master;
}

// Searches all that was shown since the start, so text that arrived during an earlier call matches
// at once. It returns false if the last writer goes before the text appears.
bool ReadTerminalUntil(StartedRun& run, const std::string& text) {
  while (run.shown.find(text) == std::string::npos)
    if (!ReadTerminal(run.terminal, run.shown)) return false;
  return true;
}

Outcome FinishWexil(StartedRun& run, const RunOptions& options) {
  Outcome outcome;
  if (run.child <= 0) return outcome;
  if (run.terminal >= 0) {
    // The terminal is drained before the wait: a child with more to say than the terminal buffers
    // would block in write, and the wait would not end.
    while (ReadTerminal(run.terminal, run.shown)) {
    }
    close(run.terminal);
    run.terminal = -1;
    outcome.err = run.shown;
  }
  int status = 0;
  rusage usage{};
  // wait4 gives the usage of this run, where getrusage would give the peak over all children
  // waited for so far.
  wait4(run.child, &status, 0, &usage);
  // Once reaped, the id may be given to another process, so the destructor must not signal it.
  run.child = -1;
  // Death by signal follows the shell's convention: SIGKILL, 9, becomes 137.
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.peakKiB = usage.ru_maxrss;
  if (options.stdoutTarget == StdoutTarget::kFile) outcome.out = ReadFile(run.outPath);
  if (!options.stderrOnTerminal) outcome.err = ReadFile(run.capture / "err");
  if ((UnderWine() || options.peer) && !options.keepWineStderr) outcome.err = ProgramLines(outcome.err);
  return outcome;
}

Outcome RunWexilWith(const std::string& directory, const std::vector<std::string>& arguments,
                     const RunOptions& options) {
  StartedRun run;
  StartWexil(directory, arguments, options, run);
  // The hook runs on this thread before the wait, so it must return for the run to be finished.
  if (run.child > 0 && options.whileRunning) options.whileRunning();
  return FinishWexil(run, options);
}

Outcome RunWexil(const std::string& directory, const std::vector<std::string>& arguments,
                 const std::string& listFile, rlim_t maxFiles, bool peer) {
  RunOptions options;
  options.listFile = listFile;
  options.maxFiles = maxFiles;
  options.peer = peer;
  return RunWexilWith(directory, arguments, options);
}

bool LeasesWork(const std::string& dir) {
  const std::string path = dir + "/lease-probe";
  WriteFile(path, "x");
  // A read lease is granted only on a descriptor opened read-only. Closing it gives the lease up
  // again.
  const int fd = open(path.c_str(), O_RDONLY);
  const bool held = fd >= 0 && fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
  if (fd >= 0) close(fd);
  unlink(path.c_str());
  return held;
}

bool StraceWorks() { return std::system("strace -f -o /dev/null true >/dev/null 2>&1") == 0; }

std::vector<std::string> TraceReadsOf(const std::string& path, const std::string& inject) {
  // The result is meant for RunOptions::tracer. Sending the trace to /dev/null keeps it out of the
  // captured standard error, and -P limits the injection to calls on `path`.
  return {"strace",
          "-f",
          "-qq",
          "-o",
          "/dev/null",
          "-e",
          "trace=read,pread64,readv,preadv",
          "-e",
          "inject=read,pread64,readv,preadv:" + inject,
          "-P",
          path};
}

namespace {

// The process a thread of strace's trace belongs to.
pid_t ProcessOf(const std::string& thread) {
  std::istringstream status(ReadFile("/proc/" + thread + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Tgid:")) return static_cast<pid_t>(std::stol(line.substr(5)));
  // If the thread has already gone, its number is taken as the process id.
  return static_cast<pid_t>(std::stol(thread));
}

// Reads strace's trace from `fifo` until strace is gone. A thread that an
// injected SIGSTOP stopped is let go with SIGCONT, the first one after `act`.
void FollowTrace(int fifo, const std::function<void()>& act, bool& held) {
  std::string text;
  std::set<std::string> signalled;  // threads the injected SIGSTOP reached, not yet stopped
  std::string lastThread;
  for (;;) {
    pollfd ready{fifo, POLLIN, 0};
    // Polling matters at the start: until strace has opened the FIFO, a non-blocking read would
    // return 0 and look like the end of the trace.
    const int polled = poll(&ready, 1, 300'000);
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) {
      ADD_FAILURE() << "strace said nothing for five minutes";
      // Killing the traced process lets strace end, so that FinishWexil does not wait for a
      // stopped program.
      if (!lastThread.empty()) kill(ProcessOf(lastThread), SIGKILL);
      return;
    }
    char block[4096];
    const ssize_t got = read(fifo, block, sizeof block);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) return;  // no writer of the trace is left
    text.append(block, static_cast<size_t>(got));
    // Only whole lines are taken; a line cut by the block's end stays in `text` for the next read.
    for (size_t end; (end = text.find('\n')) != std::string::npos; text.erase(0, end + 1)) {
      const std::string line = text.substr(0, end);
      const std::string thread = line.substr(0, line.find(' '));
      lastThread = thread;
      // A stop appears as two lines, the signal's arrival and then the stop itself. SIGCONT waits
      // for the second, because sent earlier it could come before the stop and leave the process
      // held.
      if (line.find(" --- SIGSTOP {") != std::string::npos) {
        signalled.insert(thread);
      } else if (line.ends_with(" --- stopped by SIGSTOP ---") && signalled.erase(thread)) {
        // `act` runs once, while the process stands still; later stops are released straight away.
        if (!held) {
          held = true;
          act();
        }
        kill(ProcessOf(thread), SIGCONT);
      }
    }
  }
}

}  // namespace

HeldRun RunHeldAt(const std::string& directory, const std::vector<std::string>& arguments, RunOptions options,
                  const std::string& name, const std::string& calls, unsigned when,
                  const std::function<void()>& act) {
  HeldRun run;
  const TempDir traceDir;
  const std::string trace = traceDir / "trace";
  if (mkfifo(trace.c_str(), 0600) != 0) {
    ADD_FAILURE() << "no FIFO for strace's trace";
    return run;
  }
  // Open for reading before strace opens it for writing, so neither waits.
  const int fifo = open(trace.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fifo < 0) {
    ADD_FAILURE() << "strace's trace cannot be read";
    return run;
  }
  // With calls "read" and when 3, the injection reads "inject=read:signal=SIGSTOP:when=3".
  std::vector<std::string> tracer = {"strace",
                                     "-f",
                                     "--quiet=all",
                                     "-o",
                                     trace,
                                     "-e",
                                     "trace=" + calls,
                                     "-e",
                                     "signal=SIGSTOP",
                                     "-e",
                                     "inject=" + calls + ":signal=SIGSTOP:when=" + std::to_string(when),
                                     "-P",
                                     name};
  // A tracer the caller had set follows this one, and so runs under it.
  tracer.insert(tracer.end(), options.tracer.begin(), options.tracer.end());
  options.tracer = std::move(tracer);
  options.whileRunning = [&] { FollowTrace(fifo, act, run.held); };
  run.outcome = RunWexilWith(directory, arguments, options);
  close(fifo);
  return run;
}

bool WaitsInCall(pid_t id, long number) {
  const std::string task = "/proc/" + std::to_string(id);
  const std::string stat = ReadFile(task + "/stat");
  // The last parenthesis is sought because the name may itself contain parentheses and blanks.
  const size_t name = stat.rfind(')');  // "id (name) S ..."
  return name != std::string::npos && stat.compare(name, 4, ") S ") == 0 &&
         ReadFile(task + "/syscall").starts_with(std::to_string(number) + " ");
}

bool WaitForCall(pid_t id, long number) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The steady clock keeps the 30 seconds true even if the system time is changed.
  while (std::chrono::steady_clock::now() < deadline) {
    if (WaitsInCall(id, number)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

std::optional<std::pair<uint64_t, std::string>> ListedSizeAndChecksum(const std::string& out,
                                                                      const std::string& name) {
  // The line break before and the blank after make the name match whole: "B.TXT" is not found in
  // "AB.TXT".
  const size_t line = out.find("\r\n" + name + " ");
  if (line == std::string::npos) return std::nullopt;
  const size_t byte = out.find(" Byte   ", line);
  // In "   5 Byte   " the search runs back from the digit to the blank before it, so the size is
  // "5". The marker " Byte   " is 8 characters long, so the checksum starts at byte + 8.
  const size_t sizeStart = out.rfind(' ', byte - 1) + 1;
  return std::make_pair(std::stoull(out.substr(sizeStart, byte - sizeStart)), out.substr(byte + 8, 8));
}

std::string ShownChecksum(const std::string& bytes) {
  char text[16];
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
  // The program shows the CRC without zlib's final inversion, so it is inverted back: no bytes
  // give 0 from zlib and "FFFFFFFF" here. The mask drops the upper half where uLong has 64 bits.
  std::snprintf(text, sizeof text, "%08lX", ~crc & 0xFFFFFFFFul);
  return text;
}

std::string ShownCurrentDirectory(const std::string& directory) {
  if (!UnderWine()) return directory;
  std::string shown = "Z:" + directory;
  for (char& c : shown)
    if (c == '/') c = '\\';
  return shown;
}

std::string Normalise(const std::string& output, const std::string& currentDirectory) {
  static const std::regex kCreation(
      " Erstellt am (Sonntag|Montag|Dienstag|Mittwoch|Donnerstag|Freitag|Samstag) den "
      "[0-3][0-9]-[01][0-9]-2[0-9]{3} um [ 12][0-9]:[0-5][0-9]:[0-5][0-9]");
  // \x94 and \x81 are code page 437 letters. The literal is split after \x81 because the "f" that
  // follows would be read as another hex digit.
  static const std::regex kTiming(
      "Ben\x94tigte Zeit zum Berechnen und Erstellen der Pr\x81"
      "fsummen: -?[0-9]+\\.[0-9][0-9] Sekunden");
  const std::string directoryLine = "Verzeichnis von: \"" + currentDirectory + "\"";
  std::string result;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find("\r\n", start);
    // Remembers whether the line had its CR LF, so that a missing one at the end of the output
    // still shows as a difference.
    const bool ended = end != std::string::npos;
    if (!ended) end = output.size();
    std::string line = output.substr(start, end - start);
    // Only the exact directory is replaced; a wrong one stays in the text and fails the
    // comparison. The same holds for creation and timing lines that miss their pattern.
    if (line == directoryLine)
      line = "Verzeichnis von: \"<CWD>\"";
    else if (line.starts_with(" Erstellt am ") && std::regex_match(line, kCreation))
      line = "<CREATION>";
    else if (line.starts_with("Ben\x94tigte") && std::regex_match(line, kTiming))
      line = "<TIMING>";
    result += line + (ended ? "\r\n" : "");
    start = ended ? end + 2 : end;
  }
  return result;
}

void ExpectGolden(const std::string& name, const Outcome& outcome, const std::string& directory) {
  const std::string actual = Normalise(outcome.out, ShownCurrentDirectory(directory));
  const std::string path = std::string(WEXIL_GOLDEN_DIR) + "/" + name + ".golden";
  // The file is written before the comparison, which then reads it back, so an update that could
  // not be written still fails the test.
  if (Env("WEXIL_UPDATE_GOLDEN") == "1") std::ofstream(path, std::ios::binary) << actual;
  EXPECT_EQ(actual, ReadFile(path)) << "golden file " << path;
}

std::string Diagnostic(const std::string& text) { return "wexil: " + text + "\r\n"; }

std::string ArgumentsIgnored(const std::string& first) {
  return Diagnostic("\"" + first + "\" wird ignoriert: " +
                    "WEXILCRC.TXT ist vorhanden, daher wird das aktuelle Verzeichnis \x81"
                    "berpr\x81"
                    "ft.");
}

std::string OnlyTheFirstArgument(size_t count, const std::string& first) {
  // The expected advice depends on the build, since a Unix shell expands the mask itself and needs
  // single quotes.
  const std::string advice =
      UnderWine()
          ? "Die Maske als ein Argument angeben, so wie sie ist oder in doppelten Anf\x81hrungszeichen: "
            "wexil *.* oder wexil \"*.*\""
          : "Eine Unix-Shell erweitert *.* selbst, daher die Maske in Anf\x81hrungszeichen setzen: wexil "
            "'*.*'";
  return Diagnostic("Nur das erste von " + std::to_string(count) + " Argumenten gilt als Maske: \"" + first +
                    "\". " + advice);
}

std::string Results(const Outcome& outcome) {
  const size_t header = outcome.out.find("Dateiname           Ergebnis");
  // Cuts the banner before the result table, with its changing lines. Without a table the whole
  // output is returned, so a failed check can still print it.
  return header == std::string::npos ? outcome.out : outcome.out.substr(header);
}
