// SPDX-License-Identifier: MIT
#include "support/dos_search.h"

#include <algorithm>
#include <unordered_set>

#include "support/dos.h"
#include "support/dos_names.h"

namespace {

constexpr uint8_t kHiddenOrSystem = kDosHidden | kDosSystem;
// An alias is an 8.3 name: at most 12 characters.
constexpr size_t kAliasRoom = 12;

std::string UpperAsciiText(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = UpperAscii(c);
  return upper;
}

std::string_view RealName(const DosSearch& search, const DosSearchedFile& file) {
  return std::string_view(search.names).substr(file.nameAt, file.realLength);
}

std::string_view ShortNameOf(const DosSearch& search, const DosSearchedFile& file) {
  return std::string_view(search.names).substr(file.nameAt + file.realLength, file.shortLength);
}

// The alias where one is made, else the real name.
std::string_view PresentedName(const DosSearch& search, const DosSearchedFile& file) {
  if (!file.aliasLength) return RealName(search, file);
  return std::string_view(search.names)
      .substr(file.nameAt + file.realLength + file.shortLength, file.aliasLength);
}

void SetAlias(DosSearch& search, DosSearchedFile& file, std::string_view alias) {
  file.aliasLength = static_cast<uint8_t>(std::min(alias.size(), kAliasRoom));
  search.names.replace(file.nameAt + file.realLength + file.shortLength, file.aliasLength, alias.data(),
                       file.aliasLength);
}

// Whether the search may show the file, as far as its attributes go; a
// search that must know them takes no file whose listing left them out.
bool Admitted(const DosFileInfo& info, uint8_t attributeMask) {
  if ((attributeMask & kHiddenOrSystem) == kHiddenOrSystem) return true;
  return !info.undescribed && !(info.attributes & kHiddenOrSystem & ~attributeMask);
}

// Keeps `entry` in the search's own compact form. Only a file presented
// under an alias keeps its short name, and only an 8.3 one: only then may a
// mask find it by that name.
void KeepFile(DosSearch& search, const FoundFile& entry) {
  DosSearchedFile file{.nameAt = search.names.size(),
                       .order = static_cast<uint32_t>(search.files.size()),
                       .realLength = static_cast<uint16_t>(entry.realName.size()),
                       .info = entry.info};
  search.names += entry.realName;
  if (!IsShortName(entry.realName)) {
    if (IsShortName(entry.shortName)) {
      file.shortLength = static_cast<uint8_t>(entry.shortName.size());
      search.names += entry.shortName;
    }
    file.aliasLength = kAliasRoom;
    search.names.append(kAliasRoom, '\0');
  }
  search.files.push_back(file);
}

// Makes the alias of every file whose real name is no valid 8.3 name. The
// file system's short name is never presented: it differs between systems
// and volumes, where the alias does not. The aliases come from the whole
// directory, whatever the mask, so that every search shows a file alike.
// Each name has an alias of its own (AliasNumber), so that files coming and
// going leave the others' aliases as they are. Only where names want one
// alias does the first of them (AliasPrecedes) keep it; so does a real name
// equal to it without case. The others take the next number free after
// their own, 1 to 9 round, then from 10 on. Every alias holds a '~', so only
// names with one can be taken by the time an alias is made.
void MakeAliases(DosSearch& search) {
  std::unordered_set<std::string> taken;
  std::vector<uint32_t> aliased;
  for (uint32_t i = 0; i < search.files.size(); ++i) {
    DosSearchedFile& file = search.files[i];
    const std::string_view realName = RealName(search, file);
    if (file.aliasLength) {
      SetAlias(search, file, ShortAlias(realName));
      aliased.push_back(i);
    } else if (realName.find('~') != std::string_view::npos) {
      taken.insert(UpperAsciiText(realName));
    }
  }
  // Equal aliases side by side, the one that keeps it first.
  std::sort(aliased.begin(), aliased.end(), [&](uint32_t a, uint32_t b) {
    const std::string_view aliasA = PresentedName(search, search.files[a]);
    const std::string_view aliasB = PresentedName(search, search.files[b]);
    return aliasA != aliasB
               ? aliasA < aliasB
               : AliasPrecedes(RealName(search, search.files[a]), RealName(search, search.files[b]));
  });
  // Aliases are upper case already.
  std::vector<uint32_t> displaced;
  for (uint32_t i : aliased)
    if (!taken.insert(std::string(PresentedName(search, search.files[i]))).second) displaced.push_back(i);
  // Only once every own alias is given out, so that none is taken from its name.
  for (uint32_t i : displaced) {
    DosSearchedFile& file = search.files[i];
    const std::string_view realName = RealName(search, file);
    const unsigned own = AliasNumber(realName);
    std::string alias;
    for (unsigned step = 1; alias.empty() || !taken.insert(alias).second; ++step)
      alias = ShortAlias(realName, step < 9 ? (own + step - 1) % 9 + 1 : step + 1);
    SetAlias(search, file, alias);
  }
}

}  // namespace

uint16_t DosStartSearch(std::string_view mask, uint8_t attributeMask, DosSearch& search) {
  DosCloseDirectory(search.reader);
  search.files.clear();
  search.names.clear();
  const size_t split = mask.find_last_of(DosPrefixEnds());
  const size_t nameStart = split == std::string_view::npos ? 0 : split + 1;
  search.directory.assign(mask.substr(0, nameStart));
  search.pattern.assign(mask.substr(nameStart));
  search.attributeMask = attributeMask;
  // Only a search that leaves files out by their attributes needs them
  // before the open.
  const DosListing listing =
      (attributeMask & kHiddenOrSystem) == kHiddenOrSystem ? DosListing::kOpenTells : DosListing::kDescribed;
  if (const uint16_t status = DosHoldDirectory(search.directory, search.held, *search.base)) return status;
  return DosOpenDirectory(search.held, listing, search.reader);
}

uint16_t DosSearchMore(DosSearch& search, std::vector<FoundFile>& certain) {
  DosDirListing batch;
  const uint16_t status = DosReadDirectory(search.reader, batch);
  if (status) {
    DosCloseDirectory(search.reader);
    if (status != kDosNoMoreFiles) {
      search.files.clear();
      search.names.clear();
    }
    return status;
  }
  for (const FoundFile& entry : batch) {
    if (Admitted(entry.info, search.attributeMask) && NameMatchesMask(entry.realName, search.pattern))
      certain.push_back({.realName = entry.realName,
                         .info = entry.info,
                         .order = static_cast<uint32_t>(search.files.size())});
    KeepFile(search, entry);
  }
  return 0;
}

uint16_t DosFinishSearch(DosSearch& search) {
  MakeAliases(search);
  // The names grew as the directory was read; they are held until the last
  // match is handed out.
  search.names.shrink_to_fit();
  const std::string_view pattern = search.pattern;
  const auto unmatched = [&](const DosSearchedFile& file) {
    return !Admitted(file.info, search.attributeMask) ||
           (!NameMatchesMask(PresentedName(search, file), pattern) &&
            !NameMatchesMask(RealName(search, file), pattern) &&
            (file.shortLength == 0 || !NameMatchesMask(ShortNameOf(search, file), pattern)));
  };
  search.files.erase(std::remove_if(search.files.begin(), search.files.end(), unmatched), search.files.end());
  std::sort(search.files.begin(), search.files.end(),
            [&](const DosSearchedFile& a, const DosSearchedFile& b) {
              const std::string_view nameA = PresentedName(search, a), nameB = PresentedName(search, b);
              return nameA != nameB ? nameA < nameB : RealName(search, a) < RealName(search, b);
            });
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
  if (search.files.empty()) return kDosNoMoreFiles;
  const DosSearchedFile& file = search.files.front();
  search.found = {.name = std::string(PresentedName(search, file)),
                  .realName = std::string(RealName(search, file)),
                  .shortName = std::string(ShortNameOf(search, file)),
                  .info = file.info,
                  .order = file.order};
  search.files.pop_front();
  if (search.files.empty()) search.names = std::string();
  return 0;
}
