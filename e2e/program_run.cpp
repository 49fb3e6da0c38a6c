/*
 * Runs a program in a child process and hands back its exit code, standard output and standard
 * error as bytes. Output goes to a file in a scratch directory that lasts for one run; errors go
 * to a second file there or to a pseudo-terminal, as the caller chooses. The environment can name
 * a runner, whose words go in front of the program. The remaining helpers read and write files
 * byte for byte and cut varying lines from a listing so that two runs can be compared.
 */
#include "e2e/program_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// A variable that is set but empty counts as unset and yields the fallback.
std::string Env(const char* name, const char* fallback = "") {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

// Opens a pseudo-terminal in raw mode, so that the test sees the bytes as
// written, without CR LF translation. Returns the master, -1 on failure.
int OpenTerminal(int& slave) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return -1;
  if (grantpt(master) != 0 || unlockpt(master) != 0 || (slave = open(ptsname(master), O_RDWR | O_NOCTTY)) < 0) {
    close(master);
    return -1;
  }
  termios mode{};
  tcgetattr(slave, &mode);
  cfmakeraw(&mode);
  tcsetattr(slave, TCSANOW, &mode);
  return master;
}

// Everything the terminal shows until the last writer has gone.
std::string DrainTerminal(int master) {
  std::string bytes;
  char block[4096];
  for (;;) {
    const ssize_t got = read(master, block, sizeof block);
    if (got > 0) bytes.append(block, static_cast<size_t>(got));
    else if (got < 0 && errno == EINTR) continue;
    else break;  // EIO: the slave side is closed
  }
  return bytes;
}

}  // namespace

ScratchDir::ScratchDir() {
  // mkdtemp replaces the X characters in place, so it needs a writable string. On failure the path
  // stays empty, which the destructor checks before it removes anything.
  std::string pattern = Env("TMPDIR", "/tmp") + "/wexil-e2e-XXXXXX";
  path = mkdtemp(pattern.data()) ? pattern : "";
}

ScratchDir::~ScratchDir() {
  if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
}

std::string ProgramUnderTest() { return Env("WEXIL_PROGRAM", WEXIL_BUILT_PROGRAM); }

bool RunsUnderWine() { return Env("WEXIL_RUNNER").find("wine") != std::string::npos; }

ProgramOutcome RunProgramFile(const std::string& program, const std::string& directory,
                              const std::vector<std::string>& arguments, ErrorSink sink) {
  const ScratchDir capture;
  const std::string outPath = capture / "out";
  const std::string errPath = capture / "err";
  int slave = -1;
  const int master = sink == ErrorSink::kTerminal ? OpenTerminal(slave) : -1;
  if (sink == ErrorSink::kTerminal && master < 0) return {};

  std::vector<std::string> command;
  std::istringstream runner(Env("WEXIL_RUNNER"));
  for (std::string word; runner >> word;) command.push_back(word);
  command.push_back(program);
  command.insert(command.end(), arguments.begin(), arguments.end());
  const pid_t child = fork();
  if (child == 0) {
    // Exit code 126 means the setup failed, 127 that the program could not be started. _exit keeps
    // the child from running the test process's exit handlers and flushing its copied buffers.
    if (chdir(directory.c_str()) != 0) _exit(126);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = master < 0 ? open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644) : slave;
    if (out < 0 || err < 0) _exit(126);
    if (master >= 0) close(master);
    dup2(out, 1);
    dup2(err, 2);
    close(out);
    close(err);
    setenv("TZ", "UTC", 1);
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  ProgramOutcome outcome;
  if (master >= 0) {
    close(slave);  // the child's copy is now the last one
    // Drain before waitpid: a child that fills the terminal's buffer blocks until someone reads,
    // and would never exit.
    outcome.err = DrainTerminal(master);
    close(master);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A death by signal is reported as in a shell: signal 11 gives 139.
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.out = ReadWholeFile(outPath);
  if (master < 0) outcome.err = ReadWholeFile(errPath);
  return outcome;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteWholeFile(const std::string& path, const std::string& contents, unsigned mode) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
  // The temporary stream is already closed here, so the contents are written out. Unlike a
  // creation mode, chmod ignores the umask.
  chmod(path.c_str(), mode);
}

std::string WithoutVaryingLines(const std::string& listing) {
  std::string kept;
  size_t start = 0;
  while (start < listing.size()) {
    size_t end = listing.find("\r\n", start);
    // The line end belongs to the line: in "ab\r\ncd" the first line ends at 4, the last at 6.
    end = end == std::string::npos ? listing.size() : end + 2;
    const std::string_view line(listing.data() + start, end - start);
    if (!line.starts_with(" Erstellt am ") && !line.starts_with("Ben\x94tigte Zeit")) kept += line;
    start = end;
  }
  return kept;
}
