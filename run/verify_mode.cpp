// SPDX-License-Identifier: MIT
#include "run/verify_mode.h"

#include "list/list_format.h"
#include "list/list_reader.h"
#include "list/run_records.h"
#include "list/screen_texts.h"
#include "list/stored_line.h"
#include "run/diagnostics.h"
#include "run/run.h"
#include "support/format.h"
#include "support/output.h"

namespace {

// Each line read for the count keeps as many characters as the totals
// prefix has.
constexpr size_t kCountReadLimit = 35;
// The count line holds its number right-aligned in 15 columns.
constexpr size_t kCountFieldWidth = 15;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void WriteVerifyHeader() {
  WriteLine(kResultHeader);
  WriteLine(kShortRule);
}

void WriteVerifyClosing(const Run& run) {
  const std::string storedCount = ReadStoredCount(run.state.listPath, kTotalsPrefix);
  WriteLine(kShortRule);
  WriteLine("");
  WriteLine(FormatTemplate(kSummaryTemplate, {std::string_view(storedCount), run.tally.fileCount}));
}

void WarnOfUncheckedFiles(Run& run) {
  // The names of a whole directory do not fit in the DOS data segment.
  if constexpr (!kDosRoomForLists) return;
  ListReader reader;
  if (OpenListReader(run.state.listPath, "names.read", reader)) return;
  FoundNames& found = run.foundNames;
  while (!AtListEnd(reader)) {
    // Read as the lookup reads it: a line it cannot match is no file's.
    const std::string line = ReadListLine(reader, kStoredLineLimit);
    if (!IsFileLine(line)) continue;
    const std::string name(NameField(line));
    if (found.lookedUp.contains(name)) continue;
    const auto empty = found.empty.find(name);
    if (empty == found.empty.end()) {
      WarnFileMissing(run.findings, name);
    } else if (!empty->second.toldOf) {
      WarnFileEmptied(run.findings, name, empty->second.realName);
      empty->second.toldOf = true;
    }
  }
  CloseListReader(reader);
}

std::string ReadStoredCount(const std::string& listPath, std::string_view prefix) {
  ListReader reader;
  if (OpenListReader(listPath, "count.read", reader)) return "";
  std::string countLine;
  bool found = false;
  while (!AtListEnd(reader)) {
    if (ReadListLine(reader, kCountReadLimit) != prefix) continue;
    ReadListLine(reader, kCountReadLimit);
    countLine = ReadListLine(reader, kCountReadLimit);
    found = true;
  }
  CloseListReader(reader);
  if (!found || countLine.size() < kCountFieldWidth) return "";
  // Counts beyond five digits reach into column 10 and are shown whole.
  if (IsDigit(countLine[9])) return TrimLeading(" ", countLine.substr(0, kCountFieldWidth));
  return countLine.substr(10, 5);
}
