// SPDX-License-Identifier: MIT
#include "run/run.h"

#include <new>

#include "list/list_format.h"
#include "list/mismatch.h"
#include "list/run_records.h"
#include "list/screen_texts.h"
#include "run/diagnostics.h"
#include "run/integrity.h"
#include "run/list_mode.h"
#include "run/scan.h"
#include "run/verify_mode.h"
#include "support/clock.h"
#include "support/codepage.h"
#include "support/dos.h"
#include "support/format.h"
#include "support/output.h"
#include "support/runtime_error.h"

namespace {

constexpr std::string_view kTitleLine =
    "WEXIL \xFE Dateien-Check/\x9A"
    "berpr\x81"
    "fungs-Utility \xFE Antivirenprogramm \xFE Schnell!";
constexpr std::string_view kVersionTemplate = "CRC-Wexil Version %s - Neufassung f\x81r POSIX und Windows";
constexpr std::string_view kVersionText = "1.2";
constexpr std::string_view kVerifyMask = "*.*";

// The command line: options first, then the arguments of the DOS program.
struct CommandLine {
  enum class Request { kRun, kHelp, kVersion } request = Request::kRun;
  bool status = false;
  std::vector<std::string> arguments;  // the mask first
};

// --help and --version count as the first word only, --status before the
// mask; any other word is an argument, as on DOS.
CommandLine ParseCommandLine(const std::vector<std::string>& words) {
  CommandLine line;
  const std::string_view first = words.empty() ? std::string_view() : std::string_view(words.front());
  if (first == "--help")
    line.request = CommandLine::Request::kHelp;
  else if (first == "--version")
    line.request = CommandLine::Request::kVersion;
  if (line.request != CommandLine::Request::kRun) return line;
  auto mask = words.begin();
  for (; mask != words.end() && *mask == "--status"; ++mask) line.status = true;
  line.arguments.assign(mask, words.end());
  return line;
}

// Verify mode exactly when the list opens and is not empty. `openStatus` is
// the status of its open.
bool ListIsPresent(const std::string& listPath, uint16_t& openStatus) {
  // An empty list is told without opening it: the one a redirection has
  // just made may be held open for writing by the shell or a pipe's reader,
  // which an open that denies writers would take for a list being written.
  DosFileStamp stamp;
  openStatus = 0;
  if (DosStampFile(kDosCurrentDirectory, listPath, DosLink::kFollow, stamp) == 0 && stamp.size == 0)
    return false;
  DosFile file;
  openStatus = DosOpen(kDosCurrentDirectory, listPath, DosLink::kFollow, DosOpenMode::kRead, file);
  if (openStatus) return false;
  uint64_t size = 0;
  if (const uint16_t status = DosFileSize(file, size)) {
    DosClose(file);
    RaiseRunTimeError(status, "list.size");
  }
  DosClose(file);
  return size != 0;
}

void WriteBanner() {
  WriteLine("");
  WriteLine(kTitleLine);
  WriteLine(FormatTemplate(kVersionTemplate, {kVersionText}));
  WriteLine("");
}

// The mask up to and including its last separator, as typed.
std::string DirectoryPrefix(std::string_view mask) {
  const size_t end = mask.find_last_of(DosPrefixEnds());
  return end == std::string_view::npos ? std::string() : std::string(mask.substr(0, end + 1));
}

// A path's control characters show as '?': a CR LF or a Ctrl-Z in a
// directory name must not end the line, or the list, early, and an escape
// sequence must not reach a terminal.
std::string ShownDirectory(const std::string& prefix) {
  if (!prefix.empty()) return HideControlCharacters(Cp437FromUtf8(prefix));
  std::string directory;
  DosCurrentDirectory(directory);
  return HideControlCharacters(Cp437FromUtf8(directory));
}

// Without the descriptors one open of a file takes, beside `held` of
// directories held open, no file can be checked, and not even the mode told.
void RequireDescriptors(unsigned held) {
  const unsigned needed = DosDescriptorsPerOpen() + held;
  if (DosFreeDescriptors(needed) < needed) RaiseRunTimeError(kDosTooManyOpenFiles, "open");
}

// Checks the program's own file, with the descriptors one open takes. The
// CRC form for this processor is chosen on this first checksum.
void CheckOwnProgram(Findings& findings) {
  RequireDescriptors(0);
  findings.programChanged = !CheckOwnIntegrity();
  ClockStart();
  if (findings.programChanged) WarnOfChangedProgram();
}

void WriteVersion() {
  WriteLine(FormatTemplate(kVersionTemplate, {kVersionText}));
  WriteLine(kLicenceLine);
}

void WriteUsage() {
  for (std::string_view line : kUsageText) WriteLine(line);
}

void WriteHelp() {
  WriteBanner();
  WriteUsage();
  for (std::string_view line : kHelpText) WriteLine(line);
}

// Verify mode exactly when the list is present. Returns the status of the
// list's open.
uint16_t ChooseMode(RunState& state) {
  state.startTime = ClockMilliseconds();
  // Opened by its name in the current directory: an absolute path may pass
  // the system's limit on path length where the directory is deep.
  state.listPath = std::string(kListName);
  uint16_t listStatus = 0;
  state.verify = ListIsPresent(state.listPath, listStatus);
  return listStatus;
}

// Only the first argument counts, and in verify mode not even that. No mask
// is cut: a cut mask would search one directory and open in another.
void ChooseMask(RunState& state, const std::vector<std::string>& arguments) {
  if (state.verify)
    WarnArgumentsIgnored(arguments);
  else
    WarnExtraArguments(arguments);
  state.mask = state.verify ? std::string(kVerifyMask) : arguments.front();
  state.prefix = DirectoryPrefix(state.mask);
  state.shownDirectory = ShownDirectory(state.prefix);
  if (!state.verify && !state.prefix.empty()) {
    DosFileStamp stamp;
    state.maskListWasEmpty =
        DosStampFile(kDosCurrentDirectory, DosNativePath(state.prefix) + std::string(kListName),
                     DosLink::kFollow, stamp) == 0 &&
        stamp.size == 0;
  }
}

// The mode's header, a line for each file the scan of the mask's directory
// finds, what the scan could not do or left unchecked, and the closing.
void ScanMaskDirectory(Run& run) {
  const RunState& state = run.state;
  // The scan holds the mask's directory open.
  RequireDescriptors(state.prefix.empty() ? 0 : 1);
  if (state.verify)
    WriteVerifyHeader();
  else
    WriteListHeader(run);
  const uint16_t found = ScanDirectory(run);
  if (found != 0 && found != kDosNoMoreFiles)
    WarnDirectoryUnreadable(run.findings, state.shownDirectory, found);
  else if (state.verify)
    WarnOfUncheckedFiles(run);
  if (state.verify)
    WriteVerifyClosing(run);
  else
    WriteListClosing(run);
}

// The run proper: the banner, and the files of the mask checked in the mode
// the list chose, or the usage text where there is nothing to check.
void CheckFiles(Run& run, const std::vector<std::string>& arguments) {
  const uint16_t listStatus = ChooseMode(run.state);
  WriteBanner();
  // A list that is not there is no news; one that is there and cannot be
  // read would otherwise turn a verify run silently into another run.
  if (listStatus != 0 && listStatus != kDosFileNotFound && listStatus != kDosPathNotFound)
    WarnListUnreadable(run.findings, listStatus);
  if (arguments.empty() && !run.state.verify) {
    run.findings.nothingChecked = true;
    WriteUsage();
    return;
  }
  ChooseMask(run.state, arguments);
  ScanMaskDirectory(run);
  if (run.mismatches.flag) ReportMismatches(run.mismatches);
}

void Execute(Run& run, const CommandLine& command) {
  CheckOwnProgram(run.findings);
  if (command.request == CommandLine::Request::kVersion)
    WriteVersion();
  else if (command.request == CommandLine::Request::kHelp)
    WriteHelp();
  else
    CheckFiles(run, command.arguments);
}

}  // namespace

int RunProgram(const std::vector<std::string>& arguments) {
  Run run;
  const CommandLine command = ParseCommandLine(arguments);
  int exitCode = 0;
  try {
    Execute(run, command);
    FlushOutput();
    if (command.status) exitCode = StatusExitCode(run.findings);
  } catch (const RunTimeError& error) {
    exitCode = ReportRunTimeError(error);
  } catch (const std::bad_alloc&) {
    exitCode = ReportRunTimeError({kErrorOutOfMemory, "heap"});
  }
  ReleaseMismatches(run.mismatches);
  return exitCode;
}
