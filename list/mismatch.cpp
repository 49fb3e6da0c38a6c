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

constexpr size_t kSlotWidth = 13;

}  // namespace

void AddMismatch(MismatchList& list, std::string_view text) {
  auto* entry = static_cast<MismatchEntry*>(DosAllocate(sizeof(MismatchEntry)));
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
  std::string names;
  for (const MismatchEntry* entry = list.head; entry; entry = entry->next) {
    if (entry->length < kSlotWidth) names.append(kSlotWidth - entry->length, ' ');
    names.append(entry->text, entry->length);
  }
  WriteLine(names);
}

void ReleaseMismatches(MismatchList& list) {
  while (list.head) {
    MismatchEntry* next = list.head->next;
    DosRelease(list.head);
    list.head = next;
  }
  list = MismatchList{};
}
