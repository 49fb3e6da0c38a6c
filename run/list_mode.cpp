// SPDX-License-Identifier: MIT
#include "run/list_mode.h"

#include "list/list_format.h"
#include "list/run_records.h"
#include "support/clock.h"
#include "support/format.h"
#include "support/output.h"

// Writes the lines that frame a listing; the closing prints the run's tally, so it must follow the
// last file, while the header needs only the shown directory.
void WriteListHeader(const Run& run) {
  WriteLine(FormatTemplate(kDirectoryLineTemplate, {std::string_view(run.state.shownDirectory)}));
  WriteLine("");
  WriteLine(kColumnHeader);
  WriteLine(kLongRule);
}

void WriteListClosing(Run& run) {
  RunTally& tally = run.tally;
  WriteLine(kLongRule);
  WriteLine(TotalsLine(tally.totalBytes, tally.checksumSum, tally.selfCheck));
  WriteLine("");
  WriteLine(CountLine(tally.fileCount));
  WriteLine("");
  WriteLine(CreationLine(DosGetDateTime()));
  // Taken before the timing line is begun, so writing that line is not counted.
  const uint32_t endTime = ClockMilliseconds();
  WriteText(kTimingText);
  WriteText(FormatSeconds(run.state.startTime, endTime));
  WriteLine(kSecondsText);
}
