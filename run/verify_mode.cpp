// SPDX-License-Identifier: MIT
#include "run/verify_mode.h"

#include <unordered_set>

#include "list/list_format.h"
#include "list/list_reader.h"
#include "list/run_records.h"
#include "list/screen_texts.h"
#include "list/stored_line.h"
#include "run/diagnostics.h"
#include "run/scan.h"
#include "support/dos_names.h"
#include "support/dos_search.h"
#include "support/format.h"
#include "support/output.h"

namespace {

// The look for the files of the list the scan did not check where the
// lookups keep no index (DOS, kStoredListIndexed). It keeps no note of the
// names looked up (the data segment has no room for a directory's worth) and
// asks the mask's directory again for each file line of the list, read as
// the lookup reads it: the scan handed on every entry the search finds, and
// nothing ran in between. A name with a wildcard would find other files: no
// file has it.
[[maybe_unused]] void TellOfNamesNotInDirectory(Run& run) {
  ListReader reader;
  if (OpenListReader(run.state.list, "names.read", reader)) return;
  std::string path = DosNativePath(run.state.prefix);
  const size_t nameStart = path.size();
  while (!AtListEnd(reader)) {
    const std::string line = ReadListLine(reader, kStoredLineLimit);
    if (!IsFileLine(line)) continue;
    path.resize(nameStart);
    path += NameField(line);
    const std::string_view name = std::string_view(path).substr(nameStart);
    DosSearch search;
    search.base = run.state.base;
    if (name.find_first_of("*?") == std::string_view::npos &&
        DosFindFirst(path, kScanAttributes, search) == 0 && search.found.name == name) {
      if (search.found.info.size == 0) WarnFileEmptied(run.findings, name, name);
      continue;
    }
    WarnFileMissing(run.findings, name);
  }
  CloseListReader(reader);
}

// The names, presented and short, of the files a search of the mask finds
// now: what the scan was handed, but for files that came or went since.
std::unordered_set<std::string> NamesFoundNow(const RunState& state) {
  std::unordered_set<std::string> names;
  DosSearch search;
  search.base = state.base;
  for (uint16_t status = DosFindFirst(DosNativePath(state.mask), kScanAttributes, search); status == 0;
       status = DosFindNext(search)) {
    names.insert(search.found.name);
    if (!search.found.shortName.empty()) names.insert(search.found.shortName);
  }
  return names;
}

}  // namespace

void WriteVerifyHeader() {
  WriteLine(kResultHeader);
  WriteLine(kShortRule);
}

void WriteVerifyClosing(const Run& run) {
  const std::string storedCount = ReadStoredCount(run.state.list, kTotalsPrefix);
  WriteLine(kShortRule);
  WriteLine("");
  WriteLine(FormatTemplate(kSummaryTemplate, {std::string_view(storedCount), run.tally.fileCount}));
}

void WarnOfUncheckedFiles(Run& run) {
  if constexpr (!kStoredListIndexed) {
    TellOfNamesNotInDirectory(run);
    return;
  }
  StoredListIndex& index = run.storedList;
  // The marks of the lookups belong to the list as the index read it.
  LookAtStoredList(index, run.state.list);
  FoundNames& found = run.foundNames;
  // Where the marks of the lookups were lost, a name a file has now counts as
  // looked up.
  std::unordered_set<std::string> namesNow;
  bool namesNowRead = false;
  // A line found by a lookup is a checked file's; of the others, read as the
  // lookup read them, a line it cannot match is no file's.
  for (const uint64_t place : LinesNotFound(index)) {
    std::string line;
    // A list that can no longer be opened tells of no file, as one that cannot
    // be opened at all; one replaced meanwhile no longer tells which were checked.
    if (const uint16_t status = StoredLineAt(index, run.state.list, place, line)) {
      if (status == kListReplaced) WarnListReplaced(run.findings);
      return;
    }
    if (!IsFileLine(line)) continue;
    const std::string name(NameField(line));
    // A later line of a name looked up.
    if (WasFoundByLookup(index, run.state.list, name)) continue;
    const auto empty = found.empty.find(name);
    if (empty != found.empty.end()) {
      if (!empty->second.toldOf) WarnFileEmptied(run.findings, name, empty->second.realName);
      empty->second.toldOf = true;
    } else if (!index.marksLost) {
      WarnFileMissing(run.findings, name);
    } else {
      if (!namesNowRead) namesNow = NamesFoundNow(run.state);
      namesNowRead = true;
      if (!namesNow.contains(name)) WarnFileMissing(run.findings, name);
    }
  }
}
