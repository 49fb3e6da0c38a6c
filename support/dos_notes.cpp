// SPDX-License-Identifier: MIT
// The notes of a platform with one heap for everything: a chain of blocks.
#include <algorithm>
#include <cstring>

#include "support/dos.h"

// One block of the chain. The text lies inside it without a closing zero, so length alone says
// where it ends.
struct DosNote {
  DosNote* next;
  uint8_t length;
  char text[kDosNoteLimit];
};

bool DosAddNote(DosNotes& notes, std::string_view text) {
  auto* note = static_cast<DosNote*>(DosAllocate(sizeof(DosNote)));
  if (!note) return false;
  note->next = nullptr;
  // Text beyond kDosNoteLimit is cut off, and the caller still gets true.
  note->length = static_cast<uint8_t>(std::min(text.size(), kDosNoteLimit));
  std::memcpy(note->text, text.data(), note->length);
  if (notes.tail)
    notes.tail->next = note;
  else
    notes.head = note;
  notes.tail = note;
  return true;
}

void DosVisitNotes(const DosNotes& notes, void (*visit)(std::string_view text)) {
  for (const DosNote* note = notes.head; note; note = note->next)
    visit(std::string_view(note->text, note->length));
}

void DosReleaseNotes(DosNotes& notes) {
  while (notes.head) {
    // The link is read while the block that holds it still exists.
    DosNote* next = notes.head->next;
    DosRelease(notes.head);
    notes.head = next;
  }
  // This clears tail too, or the next DosAddNote would write through a released block.
  notes = DosNotes{};
}
