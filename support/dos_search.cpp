// SPDX-License-Identifier: MIT
#include "support/dos_search.h"

#include <algorithm>
#include <unordered_set>

#include "support/dos.h"
#include "support/dos_names.h"

namespace {

constexpr uint8_t kHiddenOrSystem = kDosHidden | kDosSystem;

std::string UpperAsciiText(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = UpperAscii(c);
  return upper;
}

// The name each entry is presented under: a valid 8.3 real name as it is,
// else an alias. The file system's short name is never presented: it differs
// between systems and volumes, where the alias does not. The names come from
// the whole directory, whatever the mask, so that every search shows a file
// alike. Equal aliases are numbered in byte order of their real names, and
// an alias equal (without case) to a name already taken takes the next free
// number. Every alias holds a '~', so only names with one can be taken by
// the time an alias is made.
std::vector<std::string> PresentedNames(const DosDirListing& entries) {
  std::vector<std::string> presented(entries.size());
  std::unordered_set<std::string> taken;
  std::vector<size_t> aliased;
  for (size_t i = 0; i < entries.size(); ++i) {
    const DosDirEntry& entry = entries[i];
    if (IsShortName(entry.realName)) {
      presented[i] = entry.realName;
    } else {
      presented[i] = ShortAlias(entry.realName, 1);
      aliased.push_back(i);
      continue;
    }
    if (presented[i].find('~') != std::string::npos) taken.insert(UpperAsciiText(presented[i]));
  }
  // Equal aliases side by side, so that each crowd is numbered in one pass.
  std::sort(aliased.begin(), aliased.end(), [&](size_t a, size_t b) {
    return presented[a] != presented[b] ? presented[a] < presented[b] : entries[a].realName < entries[b].realName;
  });
  std::string crowd;
  unsigned number = 1;
  for (size_t i : aliased) {
    if (presented[i] != crowd) {
      crowd = presented[i];
      number = 1;
    }
    // Aliases are upper case already.
    std::string alias = ShortAlias(entries[i].realName, number);
    while (!taken.insert(alias).second) alias = ShortAlias(entries[i].realName, ++number);
    ++number;
    presented[i] = std::move(alias);
  }
  return presented;
}

// Whether the search may show the file, as far as its attributes go; a
// search that must know them takes no file whose listing left them out.
bool Admitted(const DosDirEntry& entry, uint8_t attributeMask) {
  if ((attributeMask & kHiddenOrSystem) == kHiddenOrSystem) return true;
  return entry.described && !(entry.attributes & kHiddenOrSystem & ~attributeMask);
}

}  // namespace

uint16_t DosStartSearch(std::string_view mask, uint8_t attributeMask, DosSearch& search) {
  DosCloseDirectory(search.reader);
  search.entries.clear();
  search.matches.clear();
  const size_t split = mask.find_last_of(DosPrefixEnds());
  const size_t nameStart = split == std::string_view::npos ? 0 : split + 1;
  search.directory.assign(mask.substr(0, nameStart));
  search.pattern.assign(mask.substr(nameStart));
  search.attributeMask = attributeMask;
  // Only a search that leaves files out by their attributes needs them
  // before the open.
  const DosListing listing =
      (attributeMask & kHiddenOrSystem) == kHiddenOrSystem ? DosListing::kOpenTells : DosListing::kDescribed;
  return DosOpenDirectory(search.directory, listing, search.reader);
}

uint16_t DosSearchMore(DosSearch& search, std::vector<FoundFile>& certain) {
  const size_t first = search.entries.size();
  const uint16_t status = DosReadDirectory(search.reader, search.entries);
  if (status) {
    DosCloseDirectory(search.reader);
    if (status != kDosNoMoreFiles) search.entries.clear();
    return status;
  }
  for (size_t i = first; i < search.entries.size(); ++i) {
    const DosDirEntry& entry = search.entries[i];
    if (!Admitted(entry, search.attributeMask) || !NameMatchesMask(entry.realName, search.pattern)) continue;
    certain.push_back({"", search.directory + entry.realName, "", entry.attributes, entry.packedDateTime, entry.size,
                       entry.modified, entry.identity, entry.described, static_cast<uint32_t>(i)});
  }
  return 0;
}

uint16_t DosFinishSearch(DosSearch& search) {
  DosDirListing& entries = search.entries;
  std::vector<std::string> presented = PresentedNames(entries);
  // Each entry goes as its match is made, so that the listing is not held twice.
  for (uint32_t i = 0; !entries.empty(); ++i, entries.pop_front()) {
    DosDirEntry& entry = entries.front();
    if (!Admitted(entry, search.attributeMask)) continue;
    // Only a file presented under an alias still answers to its short name.
    std::string shortName;
    if (presented[i] != entry.realName && IsShortName(entry.shortName)) shortName = std::move(entry.shortName);
    if (!NameMatchesMask(presented[i], search.pattern) && !NameMatchesMask(entry.realName, search.pattern) &&
        (shortName.empty() || !NameMatchesMask(shortName, search.pattern)))
      continue;
    search.matches.push_back({std::move(presented[i]), std::move(entry.realName), std::move(shortName),
                              entry.attributes, entry.packedDateTime, entry.size, entry.modified, entry.identity,
                              entry.described, i});
  }
  std::sort(search.matches.begin(), search.matches.end(), [](const FoundFile& a, const FoundFile& b) {
    return a.name != b.name ? a.name < b.name : a.path < b.path;
  });
  if (search.matches.empty()) return kDosNoMoreFiles;
  return DosFindNext(search);
}

uint16_t DosFindFirst(std::string_view mask, uint8_t attributeMask, DosSearch& search) {
  uint16_t status = DosStartSearch(mask, attributeMask, search);
  std::vector<FoundFile> certain;
  while (!status) {
    status = DosSearchMore(search, certain);
    certain.clear();
  }
  return status == kDosNoMoreFiles ? DosFinishSearch(search) : status;
}

uint16_t DosFindNext(DosSearch& search) {
  if (search.matches.empty()) return kDosNoMoreFiles;
  search.found = std::move(search.matches.front());
  search.matches.pop_front();
  search.found.path.insert(0, search.directory);
  return 0;
}
