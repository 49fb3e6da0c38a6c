// Running a program file in a scratch directory, for the end-to-end tests
// that need more than the golden-file driver: a copy of the program instead
// of the built one, or standard error on a pseudo-terminal.
//
// WEXIL_PROGRAM names the program (default: the one this build made) and
// WEXIL_RUNNER an optional runner such as wine, as for the golden files.
#ifndef WEXIL_E2E_PROGRAM_RUN_H_
#define WEXIL_E2E_PROGRAM_RUN_H_

#include <string>
#include <vector>

// A fresh directory under TMPDIR, removed with everything in it.
struct ScratchDir {
  ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir();
  std::string operator/(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

struct ProgramOutcome {
  int exitCode = -1;
  std::string out;
  std::string err;  // what reached standard error, file or terminal
};

enum class ErrorSink { kFile, kTerminal };

// The program the tests run, and whether it runs under wine.
std::string ProgramUnderTest();
bool RunsUnderWine();

// Runs `program` in `directory` with TZ=UTC, standard output into a file and
// standard error into a file or onto a pseudo-terminal in raw mode.
ProgramOutcome RunProgramFile(const std::string& program, const std::string& directory,
                              const std::vector<std::string>& arguments, ErrorSink sink = ErrorSink::kFile);

std::string ReadWholeFile(const std::string& path);
// Writes `contents` with the given permission bits.
void WriteWholeFile(const std::string& path, const std::string& contents, unsigned mode = 0644);

// A listing without its creation and timing lines, which change from run to
// run.
std::string WithoutVaryingLines(const std::string& listing);

#endif  // WEXIL_E2E_PROGRAM_RUN_H_
