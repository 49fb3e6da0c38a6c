#include "support/dos_search.h"

#include <algorithm>

#include "support/dos.h"

namespace {

bool Matches(std::string_view pattern, std::string_view name) {
  if (pattern == "*.*" || pattern == "*") return true;
  return pattern == name;
}

}  // namespace

uint16_t DosFindFirst(std::string_view mask, uint8_t, DosSearch& search) {
  search.matches.clear();
  search.next = 0;
  const size_t end = mask.find_last_of(DosPrefixEnds());
  const std::string directory = end == std::string_view::npos ? "" : std::string(mask.substr(0, end + 1));
  const std::string_view pattern = mask.substr(directory.size());
  std::vector<DosDirEntry> entries;
  if (const uint16_t status = DosListDirectory(directory, entries)) return status;
  for (const DosDirEntry& entry : entries)
    if (Matches(pattern, entry.realName))
      search.matches.push_back({entry.realName, directory + entry.realName, entry.attributes, entry.packedDateTime, entry.size});
  std::sort(search.matches.begin(), search.matches.end(),
            [](const FoundFile& a, const FoundFile& b) { return a.name < b.name; });
  return DosFindNext(search);
}

uint16_t DosFindNext(DosSearch& search) {
  if (search.next >= search.matches.size()) return kDosNoMoreFiles;
  search.found = search.matches[search.next++];
  return 0;
}
