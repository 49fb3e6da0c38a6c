// SPDX-License-Identifier: MIT
#include "list/stored_line.h"

#include <algorithm>

#include "list/list_reader.h"
#include "support/runtime_error.h"

namespace {

constexpr const char* kLocation = "lookup.read";

// FNV-1a. Equal hashes are told apart by the lines themselves.
uint64_t NameHash(std::string_view name) {
  uint64_t hash = 0xCBF29CE484222325;
  for (char c : name) hash = (hash ^ static_cast<uint8_t>(c)) * 0x100000001B3;
  return hash;
}

bool EntryBefore(const StoredListIndex::Entry& a, const StoredListIndex::Entry& b) {
  return a.hash != b.hash ? a.hash < b.hash : a.offset < b.offset;
}

void ReadIndex(StoredListIndex& index, const std::string& listPath) {
  ReleaseStoredList(index);
  index.built = true;
  ListReader reader;
  const uint16_t opened = OpenListReader(listPath, kLocation, reader);
  index.readable = opened == 0;
  // Short of descriptors now, the next lookup tries again.
  if (opened == kDosTooManyOpenFiles) index.built = false;
  if (!index.readable) return;
  uint64_t size = 0;
  if (const uint16_t status = DosFileSize(reader.file, size)) {
    CloseListReader(reader);
    RaiseRunTimeError(status, kLocation);
  }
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
  if (!index.kept) std::swap(index.file, reader.file);  // held for the lookups
  CloseListReader(reader);
  std::sort(index.entries.begin(), index.entries.end(), EntryBefore);
}

std::string LineAt(const StoredListIndex& index, uint64_t offset) {
  if (!index.kept) return ReadListLineAt(index.file, index.utf16, offset, kStoredLineLimit, kLocation);
  const size_t start = static_cast<size_t>(offset);
  return index.lines.substr(start, index.lines.find('\r', start) - start);
}

char FoldCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string_view NameField(std::string_view line) {
  const std::string_view head = line.substr(0, 13);
  return head.substr(0, head.find(' '));
}

void FindStoredLine(StoredListIndex& index, const std::string& listPath, std::string_view name,
                    std::string& storedLine) {
  storedLine.clear();
  // Looking at the list costs a system call, more than the lookup itself:
  // within one millisecond the list is taken to be as it was.
  const uint64_t now = DosMonotonicMilliseconds();
  if (!index.built || now != index.checkedAt) {
    DosFileStamp stamp;
    if (DosStampPath(listPath, stamp)) {
      ReleaseStoredList(index);
      return;
    }
    if (!index.built || !(stamp == index.stamp)) {
      ReadIndex(index, listPath);
      index.stamp = stamp;
    }
    index.checkedAt = now;
  }
  if (!index.readable) return;
  name = name.substr(0, 79);
  const StoredListIndex::Entry wanted{NameHash(name), 0};
  for (auto it = std::lower_bound(index.entries.begin(), index.entries.end(), wanted, EntryBefore);
       it != index.entries.end() && it->hash == wanted.hash; ++it) {
    std::string line = LineAt(index, it->offset);
    if (NameField(line) == name) {
      storedLine = std::move(line);
      return;
    }
  }
  storedLine = index.last;
}

void ReleaseStoredList(StoredListIndex& index) {
  if (index.file.handle != DosFile{}.handle) DosClose(index.file);
  const uint64_t keptLimit = index.keptLimit;
  index = StoredListIndex{};
  index.keptLimit = keptLimit;
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && FoldCase(a[i]) != FoldCase(b[i])) return false;
  return true;
}
