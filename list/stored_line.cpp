// SPDX-License-Identifier: MIT
#include "list/stored_line.h"

#include <algorithm>

#include "list/list_reader.h"
#include "support/dos_names.h"
#include "support/runtime_error.h"

namespace {

constexpr const char* kLocation = "lookup.read";

// A line's name field lies in its first 13 characters.
constexpr size_t kNameFieldColumns = 13;

// Each line read for the count keeps as many characters as the totals
// prefix has.
constexpr size_t kCountReadLimit = 35;
// The count line holds its number right-aligned in 15 columns.
constexpr size_t kCountFieldWidth = 15;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// FNV-1a. Equal hashes are told apart by the lines themselves.
uint64_t NameHash(std::string_view name) {
  uint64_t hash = 0xCBF29CE484222325;
  for (char c : name) hash = (hash ^ static_cast<uint8_t>(c)) * 0x100000001B3;
  return hash;
}

bool EntryBefore(const StoredListIndex::Entry& a, const StoredListIndex::Entry& b) {
  return a.hash != b.hash ? a.hash < b.hash : a.offset < b.offset;
}

// Everything read of the list goes, with the marks of the lookups it
// answered; the limits stay.
void ForgetIndex(StoredListIndex& index) {
  const uint64_t keptLimit = index.keptLimit;
  const size_t windowBytes = index.windowBytes;
  const bool marksLost = index.marksLost || index.consulted;
  index = StoredListIndex{};
  index.keptLimit = keptLimit;
  index.windowBytes = windowBytes;
  index.marksLost = marksLost;
}

void ReadIndex(StoredListIndex& index, const ListPlace& list) {
  ForgetIndex(index);
  index.built = true;
  ListReader reader;
  const uint16_t opened = OpenListReader(list, kLocation, reader);
  index.openStatus = opened;
  // Short of descriptors now, the next lookup tries again.
  if (opened == kDosTooManyOpenFiles) index.built = false;
  if (opened) return;
  uint64_t size = 0;
  if (const uint16_t status = DosFileSize(reader.file, size)) {
    CloseListReader(reader);
    RaiseRunTimeError(status, kLocation);
  }
  index.size = size;
  index.kept = size <= index.keptLimit;
  // A kept line and its CR take no more than the line and its end took in
  // the list, but for a last line that has no end.
  if (index.kept) index.lines.reserve(static_cast<size_t>(size) + 1);
  std::string line;
  while (!AtListEnd(reader)) {
    const uint64_t start = ListOffset(reader);
    line = ReadListLine(reader, kStoredLineLimit);
    index.entries.push_back({NameHash(NameField(line)), index.kept ? index.lines.size() : start});
    if (index.kept) {
      index.lines += line;
      index.lines += '\r';
    }
  }
  index.last = line;
  index.utf16 = reader.utf16;
  CloseListReader(reader);
  std::sort(index.entries.begin(), index.entries.end(), EntryBefore);
}

// The bytes a window holds, at least a line's worth.
size_t WindowBytes(const StoredListIndex& index) {
  return std::max(index.windowBytes, ListLineBytes(index.utf16, kStoredLineLimit));
}

// Reads `count` bytes of the list from `offset` on as the window, from the
// list opened again: no descriptor is held from one lookup to the next.
// Returns 0, the code of the open that failed, or kListReplaced where the
// list on disk is no longer the one the index was read from: its lines no
// longer lie at the index's offsets, and what was read is not kept.
uint16_t ReadWindow(StoredListIndex& index, const ListPlace& list, uint64_t offset, size_t count) {
  index.window.clear();
  index.windowStart = 0;
  index.windowAtEnd = false;
  DosFile file;
  if (const uint16_t status = DosOpen(*list.directory, list.name, DosLink::kFollow, DosOpenMode::kRead, file))
    return status;
  std::string bytes(count, '\0');
  size_t have = 0;
  for (size_t got = 1; have < bytes.size() && got != 0; have += got) {
    got = 0;
    if (const uint16_t status =
            DosReadAt(file, offset + have, bytes.data() + have, bytes.size() - have, got)) {
      DosClose(file);
      RaiseRunTimeError(status, kLocation);
    }
  }
  DosClose(file);
  // Stamped after the read, so that a list replaced or rewritten before or
  // while it was read is seen.
  DosFileStamp stamp;
  if (DosStampFile(*list.directory, list.name, DosLink::kFollow, stamp) != 0 || !(stamp == index.stamp))
    return kListReplaced;
  index.windowAtEnd = have < bytes.size();
  bytes.resize(have);
  index.window = std::move(bytes);
  index.windowStart = offset;
  return 0;
}

// The line at `offset`, at most `limit` characters of it. Returns 0, or the
// code of the open that failed when the list had to be opened again.
uint16_t LineAt(StoredListIndex& index, const ListPlace& list, uint64_t offset, size_t limit,
                std::string& line) {
  if (index.kept) {
    const size_t start = static_cast<size_t>(offset);
    line = index.lines.substr(start, std::min(index.lines.find('\r', start) - start, limit));
    return 0;
  }
  const size_t needed = ListLineBytes(index.utf16, kStoredLineLimit);
  const bool inWindow = offset >= index.windowStart && offset - index.windowStart <= index.window.size() &&
                        (index.windowAtEnd || index.window.size() - (offset - index.windowStart) >= needed);
  if (!inWindow) {
    // Lookups in another order than the list's move the window back and
    // forth; the list read whole, one byte beyond its end, is then the window.
    const size_t windowSize = WindowBytes(index);
    if (offset < index.windowStart || offset - index.windowStart > 2 * windowSize) ++index.jumps;
    const bool whole = index.jumps > index.size / windowSize && index.size <= kJumpedListLimit;
    const uint16_t status = whole ? ReadWindow(index, list, 0, static_cast<size_t>(index.size) + 1)
                                  : ReadWindow(index, list, offset, windowSize);
    if (status) return status;
  }
  const std::string_view bytes =
      std::string_view(index.window).substr(static_cast<size_t>(offset - index.windowStart));
  line = ListLineFrom(bytes, index.utf16, index.windowAtEnd, limit);
  return 0;
}

// The lookup without an index: the list read from the top until a line's
// name field is the name, and closed again; the last line when none is.
// The DOS build's lookup; elsewhere the index serves.
[[maybe_unused]] uint16_t ReadStoredLine(const ListPlace& list, std::string_view name,
                                         std::string& storedLine) {
  ListReader reader;
  if (const uint16_t status = OpenListReader(list, kLocation, reader)) return status;
  while (!AtListEnd(reader)) {
    storedLine = ReadListLine(reader, kStoredLineLimit);
    if (NameField(storedLine) == name) break;
  }
  CloseListReader(reader);
  return 0;
}

// Brings the index up to the list on disk. Returns 0, or the code of the
// failure that kept the list from being reached.
uint16_t LookAtList(StoredListIndex& index, const ListPlace& list, bool evenWithinTheMillisecond = false) {
  // Looking at the list costs a system call, more than the lookup itself:
  // within one millisecond the list is taken to be as it was.
  const uint64_t now = DosMonotonicMilliseconds();
  if (!index.built || now != index.checkedAt || evenWithinTheMillisecond) {
    DosFileStamp stamp;
    if (const uint16_t status = DosStampFile(*list.directory, list.name, DosLink::kFollow, stamp)) {
      ForgetIndex(index);
      return status;
    }
    if (!index.built || !(stamp == index.stamp)) {
      ReadIndex(index, list);
      index.stamp = stamp;
    }
    index.checkedAt = now;
  }
  return index.openStatus;
}

// The entry of the list's first line whose name field is `name`, or the
// end. Only the start of a line is read to compare it, short enough to need
// no memory of its own. Returns 0, or the code of the open that failed where
// the list had to be opened again.
uint16_t FirstLineNamed(StoredListIndex& index, const ListPlace& list, std::string_view name,
                        std::deque<StoredListIndex::Entry>::iterator& entry) {
  const StoredListIndex::Entry wanted{NameHash(name), 0};
  std::string head;
  for (entry = std::lower_bound(index.entries.begin(), index.entries.end(), wanted, EntryBefore);
       entry != index.entries.end() && entry->hash == wanted.hash; ++entry) {
    if (const uint16_t status = LineAt(index, list, entry->offset, kNameFieldColumns, head)) return status;
    if (NameField(head) == name) return 0;
  }
  entry = index.entries.end();
  return 0;
}

}  // namespace

std::string_view NameField(std::string_view line) {
  const std::string_view head = line.substr(0, kNameFieldColumns);
  return head.substr(0, head.find(' '));
}

uint16_t FindStoredLine(StoredListIndex& index, const ListPlace& list, std::string_view name,
                        std::string& storedLine) {
  storedLine.clear();
  if constexpr (!kStoredListIndexed) return ReadStoredLine(list, name.substr(0, 79), storedLine);
  uint16_t status = LookAtList(index, list);
  std::deque<StoredListIndex::Entry>::iterator entry;
  for (bool again = true;; again = false) {
    index.consulted = true;
    // A list gone since it was looked at has no line, as one that cannot be opened.
    if (status == 0) status = FirstLineNamed(index, list, name.substr(0, 79), entry);
    if (status == 0 && entry != index.entries.end()) {
      status = LineAt(index, list, entry->offset, kStoredLineLimit, storedLine);
      if (status == 0) entry->foundByLookup = 1;
    }
    // A list replaced since it was last looked at is read anew, once.
    if (status != kListReplaced || !again) break;
    status = LookAtList(index, list, true);
  }
  if (status) {
    // A lookup that failed leaves no mark of the name it was made by.
    index.marksLost = true;
    return status;
  }
  if (entry == index.entries.end()) storedLine = index.last;
  return 0;
}

void LookAtStoredList(StoredListIndex& index, const ListPlace& list) {
  if constexpr (!kStoredListIndexed) return;
  // A list that could not be opened when it was read is tried again. The
  // marks are read by the index's offsets, so a list rewritten since the
  // last lookup, however recent, must be seen to be.
  if (index.openStatus) index.built = false;
  LookAtList(index, list, true);
}

bool WasFoundByLookup(StoredListIndex& index, const ListPlace& list, std::string_view name) {
  std::deque<StoredListIndex::Entry>::iterator entry;
  if (FirstLineNamed(index, list, name, entry)) {
    index.marksLost = true;
    return false;
  }
  return entry != index.entries.end() && entry->foundByLookup;
}

std::vector<uint64_t> LinesNotFound(const StoredListIndex& index) {
  std::vector<uint64_t> places;
  for (const StoredListIndex::Entry& entry : index.entries)
    if (!entry.foundByLookup) places.push_back(entry.offset);
  std::sort(places.begin(), places.end());
  return places;
}

uint16_t StoredLineAt(StoredListIndex& index, const ListPlace& list, uint64_t place, std::string& line) {
  return LineAt(index, list, place, kStoredLineLimit, line);
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  return true;
}

std::string ReadStoredCount(const ListPlace& list, std::string_view prefix) {
  ListReader reader;
  if (OpenListReader(list, "count.read", reader)) return "";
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
  if (IsDigit(countLine[9])) {
    const size_t start = countLine.find_first_not_of(' ');
    return countLine.substr(start, kCountFieldWidth - start);
  }
  return countLine.substr(10, 5);
}
