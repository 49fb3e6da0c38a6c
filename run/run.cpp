// SPDX-License-Identifier: MIT
#include "run/run.h"

#include <new>

#include "list/list_format.h"
#include "list/mismatch.h"
#include "run/integrity.h"
#include "run/list_mode.h"
#include "run/run_state.h"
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
    "WEXIL \xFE Dateien-Check/\x9A" "berpr\x81" "fungs-Utility \xFE Antivirenprogramm \xFE Schnell!";
constexpr std::string_view kVersionTemplate = "CRC-Wexil Version %s - Neufassung f\x81r POSIX und Windows";
constexpr std::string_view kVersionText = "1.2";
constexpr std::string_view kUsageText[] = {
    "",
    "Diese Programm berechnet eine 32bit Pr\x81" "fsumme einer oder ",
    "mehrerer Dateien.",
    "",
    "Aufruf:  Wexil DATEI.EXT ",
    "         Wexil *.*",
    "         Wexil *.EXE",
    "         Wexil C:\\DOS\\*.EXE",
    "",
    "Umleitung in eine Textdatei:",
    "",
    "Wexil *.* >WEXILCRC.TXT",
    "Wenn die Datei WEXILCRC.TXT vorhanden ist, wird \x81" "berpr\x81" "ft",
    "ob die Dateien identisch sind oder manipuliert wurden.",
    "Aufruf: WEXIL",
};
constexpr std::string_view kVerifyMask = "*.*";

// Verify mode exactly when the list opens and is not empty.
bool ListIsPresent(const std::string& listPath) {
  DosFile file;
  if (DosOpenRegularFile(listPath, DosOpenMode::kRead, file)) return false;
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

void Execute(Run& run, const std::vector<std::string>& arguments) {
  // Without a descriptor to open a file with, not even the mode can be told.
  if (DosFreeDescriptors(1) == 0) RaiseRunTimeError(kDosTooManyOpenFiles, "open");
  // The CRC form for this processor is chosen on the first checksum, the
  // one of the program's own file.
  const bool intact = CheckOwnIntegrity();
  ClockStart();
  if (!intact) WarnOfChangedProgram();
  RunState& state = run.state;
  state.startTime = ClockMilliseconds();
  // Opened by its name in the current directory: an absolute path may pass
  // the system's limit on path length where the directory is deep.
  state.listPath = std::string(kListName);
  state.verify = ListIsPresent(state.listPath);
  WriteBanner();
  if (arguments.empty() && !state.verify) {
    for (std::string_view line : kUsageText) WriteLine(line);
    return;
  }
  // Only the first argument counts, and in verify mode not even that. No
  // mask is cut: a cut mask would search one directory and open in another.
  state.mask = state.verify ? std::string(kVerifyMask) : arguments.front();
  state.prefix = DirectoryPrefix(state.mask);
  state.shownDirectory = ShownDirectory(state.prefix);
  if (state.verify) WriteVerifyHeader();
  else WriteListHeader(run);
  ScanDirectory(run);
  if (state.verify) WriteVerifyClosing(run);
  else WriteListClosing(run);
  if (run.mismatches.flag) ReportMismatches(run.mismatches);
}

}  // namespace

int RunProgram(const std::vector<std::string>& arguments) {
  Run run;
  int exitCode = 0;
  try {
    Execute(run, arguments);
    FlushOutput();
  } catch (const RunTimeError& error) {
    exitCode = ReportRunTimeError(error);
  } catch (const std::bad_alloc&) {
    exitCode = ReportRunTimeError({kErrorOutOfMemory, "heap"});
  }
  ReleaseMismatches(run.mismatches);
  return exitCode;
}

std::string TrimLeading(std::string_view set, std::string_view text) {
  const size_t start = text.find_first_not_of(set);
  return start == std::string_view::npos ? std::string() : std::string(text.substr(start));
}

std::string TrimTrailing(std::string_view set, std::string_view text) {
  const size_t last = text.find_last_not_of(set);
  return last == std::string_view::npos ? std::string() : std::string(text.substr(0, last + 1));
}
