// SPDX-License-Identifier: MIT
#include "list/mismatch.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "list/screen_texts.h"
#include "support/dos.h"
#include "support/output.h"
#include "support/runtime_error.h"

namespace {

// Collects the texts of failed files and writes them as one warning line. AddMismatch appends,
// ReportMismatches passes over the entries in order without changing them, and ReleaseMismatches
// frees the storage and resets the list. Entries are linked heap nodes, or, under WEXIL_MSDOS,
// fixed-size records in far blocks, found by index arithmetic.
constexpr size_t kSlotWidth = 13;

#if defined(WEXIL_MSDOS)
// A block's 3120 records of 21 bytes take 65520 bytes, or 4095 paragraphs of 16; the added one
// covers a remainder. Offsets within a block thus fit 16 bits.
constexpr uint16_t kBlockParagraphs = MismatchList::kRecordsPerBlock * MismatchList::kRecordBytes / 16 + 1;

void AddFarMismatch(MismatchList& list, std::string_view text) {
  // Entry 3120 goes to block 1 at offset 0. A block is taken when its first record arrives, and 16
  // of them cap the list at 49,920 entries.
  const size_t block = list.count / MismatchList::kRecordsPerBlock;
  if (block >= std::size(list.blocks)) RaiseRunTimeError(kErrorOutOfMemory, "mismatch.add");
  if (!list.blocks[block] && DosAllocateFar(kBlockParagraphs, list.blocks[block]))
    RaiseRunTimeError(kErrorOutOfMemory, "mismatch.add");
  char record[MismatchList::kRecordBytes];
  record[0] = static_cast<char>(std::min(text.size(), kMismatchEntryLimit));
  std::memcpy(record + 1, text.data(), static_cast<uint8_t>(record[0]));
  const size_t offset = list.count % MismatchList::kRecordsPerBlock * MismatchList::kRecordBytes;
  DosCopyToFar(list.blocks[block], static_cast<uint16_t>(offset), record, sizeof record);
  ++list.count;
  list.flag = true;
}
#endif

// Calls `visit` with the text of every entry, in the order added.
template <typename Visit>
void ForEachMismatch(const MismatchList& list, Visit visit) {
#if defined(WEXIL_MSDOS)
  for (uint32_t i = 0; i < list.count; ++i) {
    char record[MismatchList::kRecordBytes];
    const size_t offset = i % MismatchList::kRecordsPerBlock * MismatchList::kRecordBytes;
    DosCopyFromFar(list.blocks[i / MismatchList::kRecordsPerBlock], static_cast<uint16_t>(offset), record,
                   sizeof record);
    visit(std::string_view(record + 1, static_cast<uint8_t>(record[0])));
  }
#endif
  for (const MismatchEntry* entry = list.head; entry; entry = entry->next)
    visit(std::string_view(entry->text, entry->length));
}

}  // namespace

void AddMismatch(MismatchList& list, std::string_view text) {
#if defined(WEXIL_MSDOS)
  AddFarMismatch(list, text);
  return;
#endif
  auto* entry = static_cast<MismatchEntry*>(DosAllocate(sizeof(MismatchEntry)));
  // Raised before the entry is linked, so the list stays as it was and can still be released.
  if (!entry) RaiseRunTimeError(kErrorOutOfMemory, "mismatch.add");
  entry->next = nullptr;
  entry->length = static_cast<uint8_t>(std::min(text.size(), kMismatchEntryLimit));
  std::memcpy(entry->text, text.data(), entry->length);
  if (list.tail) list.tail->next = entry;
  else list.head = entry;
  list.tail = entry;
  list.flag = true;
}

void ReportMismatches(const MismatchList& list) {
  WriteLine("");
  WriteLine(kMismatchWarning);
  WriteLine(std::string(kMismatchWarning.size(), '='));
  WriteLine("");
  // One line, written entry by entry: thousands of names need not be held.
  ForEachMismatch(list, [](std::string_view text) {
    // "SHORT" gets 8 spaces before it; 13 characters or more get none.
    if (text.size() < kSlotWidth) WriteText(std::string(kSlotWidth - text.size(), ' '));
    WriteText(text);
  });
  WriteLine("");
}

void ReleaseMismatches(MismatchList& list) {
  while (list.head) {
    // Read first, since the entry is gone once released.
    MismatchEntry* next = list.head->next;
    DosRelease(list.head);
    list.head = next;
  }
#if defined(WEXIL_MSDOS)
  for (uint16_t segment : list.blocks)
    if (segment) DosReleaseFar(segment);
#endif
  // Clears the freed pointers and segments, so a second release finds nothing to free.
  list = MismatchList{};
}
