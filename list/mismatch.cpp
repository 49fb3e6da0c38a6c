// SPDX-License-Identifier: MIT
#include "list/mismatch.h"

#include <string>

#include "list/screen_texts.h"
#include "support/dos.h"
#include "support/output.h"
#include "support/runtime_error.h"

namespace {

constexpr size_t kSlotWidth = 13;

}  // namespace

void AddMismatch(MismatchList& list, std::string_view text) {
  // Raising leaves the function before the flag is set, so a first entry that finds no memory
  // leaves it false.
  if (!DosAddNote(list.entries, text)) RaiseRunTimeError(kErrorOutOfMemory, "mismatch.add");
  list.flag = true;
}

void ReportMismatches(const MismatchList& list) {
  WriteLine("");
  WriteLine(kMismatchWarning);
  WriteLine(std::string(kMismatchWarning.size(), '='));
  WriteLine("");
  // One line, written entry by entry: thousands of names need not be held.
  DosVisitNotes(list.entries, [](std::string_view text) {
    // The comparison also guards the unsigned subtraction, which a 20-character entry would wrap
    // to a huge count; a 5-character one gets 8 blanks.
    if (text.size() < kSlotWidth) WriteText(std::string(kSlotWidth - text.size(), ' '));
    WriteText(text);
  });
  WriteLine("");
}

void ReleaseMismatches(MismatchList& list) {
  DosReleaseNotes(list.entries);
  list.flag = false;
}
