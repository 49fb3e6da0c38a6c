// SPDX-License-Identifier: MIT
// The files that failed verification, collected for the warning that ends a
// verify run.
#ifndef WEXIL_LIST_MISMATCH_H_
#define WEXIL_LIST_MISMATCH_H_

#include <cstdint>
#include <string_view>

inline constexpr size_t kMismatchEntryLimit = 20;

struct MismatchEntry {
  MismatchEntry* next;
  uint8_t length;
  char text[kMismatchEntryLimit];
};

// Entries in the order added; `flag` is set by the first one.
struct MismatchList {
  MismatchEntry* head = nullptr;
  MismatchEntry* tail = nullptr;
  bool flag = false;
#if defined(WEXIL_MSDOS)
  // On DOS, where the data segment would hold some 1,200 entries, they are
  // records of a length byte and 20 characters in blocks of DOS memory
  // outside it, and `head` stays empty.
  static constexpr size_t kRecordBytes = 1 + kMismatchEntryLimit;
  static constexpr size_t kRecordsPerBlock = 65520 / kRecordBytes;
  uint16_t blocks[16] = {};  // segments, 0 until taken
  uint32_t count = 0;
#endif
};

// Appends the first 20 characters of `text`. Raises run-time error 203 when
// the heap has no room for the entry.
void AddMismatch(MismatchList& list, std::string_view text);

// Writes the warning block: the heading, a rule, and every entry right-
// aligned to at least 13 characters, all on one line.
void ReportMismatches(const MismatchList& list);

// Gives every entry back; the list is empty afterwards.
void ReleaseMismatches(MismatchList& list);

#endif  // WEXIL_LIST_MISMATCH_H_
