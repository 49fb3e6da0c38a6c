// SPDX-License-Identifier: MIT
// Helpers of the end-to-end tests: temporary directories, files with fixed
// times, and runs of the built program with its standard output wherever a
// test needs it.
#ifndef WEXIL_E2E_E2E_UTIL_H_
#define WEXIL_E2E_E2E_UTIL_H_

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The environment variable's value, or `fallback` when it is unset or empty.
std::string Env(const char* name, const char* fallback = "");

// True when WEXIL_RUNNER runs a Windows build under wine.
bool UnderWine();

// The file's bytes; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// 5 March 1995, 14:07:08 UTC.
inline constexpr time_t kFileTime = 794412428;

// Writes the file and sets its modification time. Fails the test (not just
// the call) when the time cannot be set.
void WriteFile(const std::string& path, const std::string& contents, time_t mtime = kFileTime);

// A fresh directory under TMPDIR, removed with everything in it.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

struct Outcome {
  int exitCode = -1;  // 128 + the signal when a signal ended the run
  std::string out;
  std::string err;
  long peakKiB = 0;  // the run's largest resident set
};

// Where a run's standard output goes.
enum class StdoutTarget {
  kFile,        // a file, read back into Outcome::out
  kDevFull,     // /dev/full: every write fails with ENOSPC
  kClosedPipe,  // a pipe whose reading end was closed before the run
  kClosed,      // descriptor 1 closed
};

struct RunOptions {
  std::string listFile;       // with kFile: this file, created or emptied first as '>' does
  bool appendToList = false;  // with listFile: appended to, as '>>' does
  StdoutTarget stdoutTarget = StdoutTarget::kFile;
  bool ignoreSigpipe = false;          // else SIGPIPE has its default action
  rlim_t maxFiles = 0;                 // descriptor limit; 0 keeps the current one
  rlim_t maxFileBytes = 0;             // file size limit; 0 keeps the current one
  rlim_t maxAddressSpace = 0;          // address space limit (ulimit -v); 0 keeps the current one
  bool oneProcessor = false;           // run on one of the processors the test may use
  std::vector<std::string> tracer;     // words before the program, such as strace and its options
  unsigned timeoutSeconds = 600;       // a run still going then is killed: a hang fails
  std::function<void()> whileRunning;  // called by the test once the run has started
  bool peer = false;                   // run the other build: WEXIL_PEER_PROGRAM behind WEXIL_PEER_RUNNER
  std::string program;                 // this program file instead of the one under test
  bool stderrOnTerminal = false;       // standard error on a pseudo-terminal in raw mode
  bool keepWineStderr = false;         // else only the program's own lines of it are kept
  // Under wine: the command as typed in cmd.exe, `wexil ARGUMENTS >LIST`
  // (or `>>`), started by `cmd /c`, which itself redirects standard output
  // into listFile, named as it lies in `directory`.
  bool throughCmd = false;
  std::string timeZone = "UTC";  // TZ of the run
  // In a process group of its own (the tracer too), whose parent, the test,
  // is in another: its stop signals are then never discarded, as they are in
  // an orphaned group.
  bool ownProcessGroup = false;
};

// The program the tests run: WEXIL_PROGRAM, default the one this build made.
std::string ProgramUnderTest();

// Runs the program (ProgramUnderTest() behind WEXIL_RUNNER if set) in
// `directory`, which may be longer than a path the system takes, in the
// options' time zone: StartWexil, RunOptions::whileRunning, FinishWexil.
Outcome RunWexilWith(const std::string& directory, const std::vector<std::string>& arguments,
                     const RunOptions& options);

// A run started and not yet waited for, for a test that acts on it
// meanwhile. One that goes before FinishWexil is killed, its group too.
struct StartedRun {
  StartedRun() = default;
  StartedRun(const StartedRun&) = delete;
  StartedRun& operator=(const StartedRun&) = delete;
  ~StartedRun();
  pid_t child = -1;   // the program, or the first word of its tracer
  int terminal = -1;  // with stderrOnTerminal: the side of the terminal the test reads
  std::string shown;  // what the test has read from the terminal so far
  TempDir capture;    // standard output and error, where they go to files
  std::string outPath;
  bool ownGroup = false;
};
void StartWexil(const std::string& directory, const std::vector<std::string>& arguments,
                const RunOptions& options, StartedRun& run);

// Reads the run's terminal until what it has shown holds `text`; false when
// the terminal closes first.
bool ReadTerminalUntil(StartedRun& run, const std::string& text);

// Waits for the end of the run: its output, standard error (all that its
// terminal showed) and exit code.
Outcome FinishWexil(StartedRun& run, const RunOptions& options);

// The same with standard output into `listFile` (or a scratch file when it
// is empty), an optional descriptor limit, and with `peer` the other build.
Outcome RunWexil(const std::string& directory, const std::vector<std::string>& arguments,
                 const std::string& listFile = "", rlim_t maxFiles = 0, bool peer = false);

// True where this process may take a read lease on a file of `dir`.
bool LeasesWork(const std::string& dir);

// Whether strace may trace a program here.
bool StraceWorks();

// Words for RunOptions::tracer: strace, tracing only the reads of `path`,
// with `inject` (strace's inject= options) applied to them.
std::vector<std::string> TraceReadsOf(const std::string& path, const std::string& inject);

// strace's calls by which a thread reads a file.
inline constexpr const char* kReadCalls = "read,pread64,readv,preadv";

struct HeldRun {
  Outcome outcome;
  bool held = false;  // the program made the call it was held at, and `act` was called
};

// Runs the program under strace, which stops it with SIGSTOP on entering
// the `when`th of `calls` that one of its threads makes on `name` (a path
// as seen from `directory`); `act` is called while it stands still, then it
// goes on (SIGCONT). The same call of another thread stops it again only for
// a moment. `options.tracer` comes between strace and the program.
HeldRun RunHeldAt(const std::string& directory, const std::vector<std::string>& arguments, RunOptions options,
                  const std::string& name, const std::string& calls, unsigned when,
                  const std::function<void()>& act);

// True while thread or process `id` sleeps inside system call `number`
// (SYS_...): from a wake-up on it is shown running, or it has ended.
bool WaitsInCall(pid_t id, long number);

// Waits up to 30 seconds until WaitsInCall; false on timeout.
bool WaitForCall(pid_t id, long number);

// The size and checksum a listing shows for `name`, if it lists it.
std::optional<std::pair<uint64_t, std::string>> ListedSizeAndChecksum(const std::string& out,
                                                                      const std::string& name);

// The checksum a line shows for a file of these bytes.
std::string ShownChecksum(const std::string& bytes);

// How the program shows `directory` as the current directory.
std::string ShownCurrentDirectory(const std::string& directory);

// The output with the lines that change between runs (creation, timing,
// the current directory) replaced by fixed markers, after checking their form.
std::string Normalise(const std::string& output, const std::string& currentDirectory);

// Expects the run's standard output, normalised, to be golden file `name`
// (e2e/golden/NAME.golden). WEXIL_UPDATE_GOLDEN=1 rewrites the file instead.
void ExpectGolden(const std::string& name, const Outcome& outcome, const std::string& directory);

// A message of the program on standard error, as it is written there when
// standard error is not a terminal: code page 437, CR LF.
std::string Diagnostic(const std::string& text);

// The message of a verify run that ignores its one argument `first` (code
// page 437).
std::string ArgumentsIgnored(const std::string& first);

// The message of a list run given `count` arguments, `first` the first (code
// page 437), with the advice for the shell of the build under test: cmd's
// under wine, else a POSIX shell's.
std::string OnlyTheFirstArgument(size_t count, const std::string& first);

// The verify result lines and everything after them.
std::string Results(const Outcome& outcome);

#endif  // WEXIL_E2E_E2E_UTIL_H_
