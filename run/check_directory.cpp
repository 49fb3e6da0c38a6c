// SPDX-License-Identifier: MIT
#include "run/check_directory.h"

#include "list/run_records.h"
#include "run/diagnostics.h"
#include "run/list_mode.h"
#include "run/scan.h"
#include "run/verify_mode.h"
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

}  // namespace

bool ListIsPresent(const ListPlace& list, uint16_t& openStatus) {
  // An empty list is told without opening it: the one a redirection has
  // just made may be held open for writing by the shell or a pipe's reader,
  // which an open that denies writers would take for a list being written.
  DosFileStamp stamp;
  openStatus = 0;
  if (DosStampFile(*list.directory, list.name, DosLink::kFollow, stamp) == 0 && stamp.size == 0) return false;
  DosFile file;
  openStatus = DosOpen(*list.directory, list.name, DosLink::kFollow, DosOpenMode::kRead, file);
  if (openStatus) return false;
  uint64_t size = 0;
  if (const uint16_t status = DosFileSize(file, size)) {
    DosClose(file);
    RaiseRunTimeError(status, "list.size");
  }
  DosClose(file);
  return size != 0;
}

void WriteVersionLine() { WriteLine(FormatTemplate(kVersionTemplate, {kVersionText})); }

void WriteBanner() {
  WriteLine("");
  WriteLine(kTitleLine);
  WriteVersionLine();
  WriteLine("");
}

std::string ShownPath(std::string_view path) { return HideControlCharacters(Cp437FromUtf8(path)); }

void RequireDescriptors(unsigned held) {
  const unsigned needed = DosDescriptorsPerOpen() + held;
  if (DosFreeDescriptors(needed) < needed) RaiseRunTimeError(kDosTooManyOpenFiles, "open");
}

void ScanMaskDirectory(Run& run) {
  const RunState& state = run.state;
  const bool framed = !state.verify || !state.troubleOnly;
  // The scan holds the mask's directory open. A tree, whose directories share
  // the run's threads, saw to its descriptors when it began.
  if (!state.threads) RequireDescriptors(state.prefix.empty() ? 0 : 1);
  if (framed && state.verify)
    WriteVerifyHeader();
  else if (framed)
    WriteListHeader(run);
  const uint16_t found = ScanDirectory(run);
  if (found != 0 && found != kDosNoMoreFiles)
    WarnDirectoryUnreadable(run.findings, state.shownDirectory, found);
  else if (state.verify)
    WarnOfUncheckedFiles(run);
  if (framed && state.verify)
    WriteVerifyClosing(run);
  else if (framed)
    WriteListClosing(run);
}
