// SPDX-License-Identifier: MIT
// The files that failed verification, collected for the warning that ends a
// verify run.
#ifndef WEXIL_LIST_MISMATCH_H_
#define WEXIL_LIST_MISMATCH_H_

#include <cstdint>
#include <string_view>

#include "support/dos.h"

// Entries in the order added, as notes (DosNotes) of 20 characters; `flag`
// is set by the first one.
struct MismatchList {
  DosNotes entries;
  bool flag = false;
};

// Appends the first 20 characters of `text`. Raises run-time error 203 when
// there is no memory for the entry.
void AddMismatch(MismatchList& list, std::string_view text);

// Writes the warning block: the heading, a rule, and every entry right-
// aligned to at least 13 characters, all on one line.
void ReportMismatches(const MismatchList& list);

// Gives every entry back; the list is empty afterwards.
void ReleaseMismatches(MismatchList& list);

#endif  // WEXIL_LIST_MISMATCH_H_
