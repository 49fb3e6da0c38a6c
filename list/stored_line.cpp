// SPDX-License-Identifier: MIT
#include "list/stored_line.h"

#include "list/list_reader.h"

namespace {

void ReadIndex(StoredListIndex& index, const std::string& listPath) {
  index.lines.clear();
  index.firstByName.clear();
  index.last = {};
  index.built = true;
  ListReader reader;
  index.readable = OpenListReader(listPath, "lookup.read", reader) == 0;
  if (!index.readable) return;
  while (!AtListEnd(reader)) {
    const std::string line = ReadListLine(reader, kStoredLineLimit);
    const StoredListIndex::Span span{static_cast<uint32_t>(index.lines.size()), static_cast<uint32_t>(line.size())};
    index.lines += line;
    index.last = span;
    index.firstByName.try_emplace(std::string(NameField(line)), span);
  }
  CloseListReader(reader);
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
      index = StoredListIndex{};
      return;
    }
    if (!index.built || !(stamp == index.stamp)) {
      ReadIndex(index, listPath);
      index.stamp = stamp;
    }
    index.checkedAt = now;
  }
  if (!index.readable) return;
  const auto found = index.firstByName.find(std::string(name.substr(0, 79)));
  const StoredListIndex::Span span = found != index.firstByName.end() ? found->second : index.last;
  storedLine.assign(index.lines, span.offset, span.length);
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && FoldCase(a[i]) != FoldCase(b[i])) return false;
  return true;
}
