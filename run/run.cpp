// SPDX-License-Identifier: MIT
#include "run/run.h"

#include <new>

#include "list/list_format.h"
#include "list/mismatch.h"
#include "list/run_records.h"
#include "list/screen_texts.h"
#include "run/check_directory.h"
#include "run/command_line.h"
#include "run/diagnostics.h"
#include "run/integrity.h"
#include "run/tree.h"
#include "support/clock.h"
#include "support/dos.h"
#include "support/format.h"
#include "support/output.h"
#include "support/runtime_error.h"

namespace {

constexpr std::string_view kVerifyMask = "*.*";

// The mask up to and including its last separator, as typed.
std::string DirectoryPrefix(std::string_view mask) {
  const size_t end = mask.find_last_of(DosPrefixEnds());
  return end == std::string_view::npos ? std::string() : std::string(mask.substr(0, end + 1));
}

std::string ShownDirectory(const std::string& prefix) {
  if (!prefix.empty()) return ShownPath(prefix);
  std::string directory;
  DosCurrentDirectory(directory);
  return ShownPath(directory);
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
  WriteVersionLine();
  WriteLine(kLicenceLine);
}

void WriteUsage() {
  for (std::string_view line : kUsageText) WriteLine(line);
}

void WriteHelp() {
  WriteBanner();
  WriteUsage();
  for (std::string_view line : kHelpText) WriteLine(line);
  if constexpr (kPlatformHasRoomForTree)
    for (std::string_view line : kTreeHelpText) WriteLine(line);
  for (std::string_view line : kHelpEndText) WriteLine(line);
}

// Verify mode exactly when the list is present: WEXILCRC.TXT, or the list
// --list names, whose directory `listDirectory` then holds. Returns the
// status of the list's open.
uint16_t ChooseMode(RunState& state, const CommandLine& command, DosDirectory& listDirectory) {
  state.startTime = ClockMilliseconds();
  // Opened by its name in the current directory: an absolute path may pass
  // the system's limit on path length where the directory is deep.
  state.list = {.name = std::string(kListName)};
  if (command.listGiven) {
    const std::string path = DosNativePath(command.list);
    const size_t split = path.find_last_of(DosPrefixEnds());
    const size_t nameStart = split == std::string::npos ? 0 : split + 1;
    if (const uint16_t status = DosHoldDirectory(path.substr(0, nameStart), listDirectory)) return status;
    state.list = {.directory = &listDirectory, .name = path.substr(nameStart)};
    state.listInDirectory = false;
  }
  uint16_t listStatus = 0;
  state.verify = ListIsPresent(state.list, listStatus);
  return listStatus;
}

// Only the first argument counts, and in verify mode not even that, but for
// the directory part of a mask given with --list. No mask is cut: a cut mask
// would search one directory and open in another.
void ChooseMask(RunState& state, const CommandLine& command) {
  const std::vector<std::string>& arguments = command.arguments;
  if (command.listGiven)
    WarnExtraArguments(arguments);
  else if (state.verify)
    WarnArgumentsIgnored(arguments);
  else
    WarnExtraArguments(arguments);
  if (command.listGiven)
    state.mask =
        (arguments.empty() ? std::string() : DirectoryPrefix(arguments.front())) + std::string(kVerifyMask);
  else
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

// The run in one directory: the banner, and the files of the mask checked in
// the mode the list chose, or the usage text where there is nothing to check.
void CheckFiles(Run& run, const CommandLine& command) {
  DosDirectory listDirectory;
  const uint16_t listStatus = ChooseMode(run.state, command, listDirectory);
  WriteBanner();
  if (command.listGiven && !run.state.verify) {
    WarnGivenListUnusable(run.findings, ShownPath(command.list), listStatus);
    return;
  }
  // A list that is not there is no news; one that is there and cannot be
  // read would otherwise turn a verify run silently into another run.
  if (listStatus != 0 && listStatus != kDosFileNotFound && listStatus != kDosPathNotFound)
    WarnListUnreadable(run.findings, listStatus);
  if (command.arguments.empty() && !run.state.verify) {
    run.findings.nothingChecked = true;
    WriteUsage();
    return;
  }
  ChooseMask(run.state, command);
  ScanMaskDirectory(run);
  if (run.mismatches.flag) ReportMismatches(run.mismatches);
}

void Execute(Run& run, const CommandLine& command) {
  CheckOwnProgram(run.findings);
  if (command.request == CommandLine::Request::kVersion)
    WriteVersion();
  else if (command.request == CommandLine::Request::kHelp)
    WriteHelp();
  else if (kPlatformHasRoomForTree && command.tree)
    CheckTree(command, run.findings);
  else
    CheckFiles(run, command);
}

}  // namespace

int RunProgram(const std::vector<std::string>& arguments) {
  const CommandLine command = ParseCommandLine(arguments);
  // Nothing is run on words that cannot be: whatever --status says.
  if (!command.mistake.empty()) {
    WarnCommandLine(command.mistake);
    return kStatusNothingChecked;
  }
  Run run;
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
