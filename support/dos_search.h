// SPDX-License-Identifier: MIT
// Find-first and find-next, as DOS had them, over the platform's directory
// listing: every regular file of the mask's directory that the mask matches,
// presented under an 8.3 name and sorted by it. A name that is not 8.3 is
// presented under an alias made from it alone, so that every platform shows
// a file alike and lists cross between them. On DOS they are DOS's own
// (support/msdos/dos_msdos.cpp), in the directory's order.
#ifndef WEXIL_SUPPORT_DOS_SEARCH_H_
#define WEXIL_SUPPORT_DOS_SEARCH_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "support/dos.h"

// How an open takes the file's name: following the link the listing found there.
inline DosLink LinkOf(const FoundFile& found) {
  return found.info.link ? DosLink::kFollow : DosLink::kRefuse;
}

// A file the listing saw empty, which has no checksum to make.
inline bool KnownEmpty(const FoundFile& found) { return !found.info.undescribed && found.info.size == 0; }

// A file the listing left undescribed: its attributes, date and size are the
// open's to tell. Never on a platform whose listing describes every file.
inline bool LeftToOpen(const FoundFile& found) { return kPlatformListsUndescribed && found.info.undescribed; }

#if !defined(WEXIL_MSDOS)
// One file as a search keeps it, private to the search: its names lie in
// the search's `names`, the real name first, then the file system's short
// name where one is kept, then room for an alias where it needs one.
struct DosSearchedFile {
  size_t nameAt = 0;
  uint32_t order = 0;
  uint16_t realLength = 0;
  uint8_t shortLength = 0;
  // Where the real name is no 8.3 name, the room kept for its alias, then
  // the alias's length; 0 for a file presented under its real name.
  uint8_t aliasLength = 0;
  DosFileInfo info{};
};
#endif

// The search record. `found` holds the entry found last and is written only
// when an entry is found; before that every field is zero.
struct DosSearch {
  FoundFile found;
  // The mask's directory, held from find-first on: every file found is
  // opened through it, until the search goes.
  DosDirectory held;
#if defined(WEXIL_MSDOS)
  // Private to the search: DOS's own search record, the disk transfer area
  // find-first fills and find-next reads, and the mask's directory part.
  uint8_t transferArea[43] = {};
#else
  // Private to the search: the directory being read; its files so far, and
  // once it is read whole the matches not yet handed out, in order; their
  // names; the mask's name part and the attributes it admits. And the
  // mask's directory part.
  DosDirReader reader;
  std::deque<DosSearchedFile> files;
  std::string names;
  std::string pattern;
  uint8_t attributeMask = 0;
#endif
  std::string directory;
};

// Starts a search. `mask` is native (DosNativePath) and may carry a directory
// part; its name part uses DOS wildcards and matches presented, real and
// file-system short names alike, ASCII letters without case. `attributeMask` admits hidden (0x02)
// and system (0x04) files as DOS does; where it admits both, what is found
// may be undescribed (DosFileInfo::undescribed). Returns 0, 18 when nothing matches,
// or the listing's code (3 no such directory, 5 unreadable, another code for
// a failure while it was read). Found files come sorted by presented name,
// on DOS in the directory's order.
uint16_t DosFindFirst(std::string_view mask, uint8_t attributeMask, DosSearch& search);

// The next entry: 0, or 18 after the last.
uint16_t DosFindNext(DosSearch& search);

// The same search in stages, for a caller that starts on files while the
// directory is still read: DosFindFirst is DosStartSearch, DosSearchMore
// until it gives more than 0, then DosFinishSearch. Not on DOS, which has no
// threads to start files early (kPlatformHasThreads).

// Opens the mask's directory: 0, or the listing's code, which ends the search.
uint16_t DosStartSearch(std::string_view mask, uint8_t attributeMask, DosSearch& search);

// Reads the next batch of the directory and appends to `certain`, in the
// directory's order, the batch's files that match whatever the rest of the
// directory holds: those whose real name the mask's name part matches and
// whose attributes the attribute mask admits, where it must know them. Each
// is as DosFindNext will give it, with the same `order`, real name and
// description, but without its presented name, which needs the whole
// directory, and without its short name. Returns
// 0 while there is more to read, 18 once the directory is read whole, or the
// code of a failure while it was read: that ends the search, and nothing it
// gave counts as found.
uint16_t DosSearchMore(DosSearch& search, std::vector<FoundFile>& certain);

// Once DosSearchMore gave 18: presents, matches and sorts the directory's
// files. Returns 0 with the first match in `found`, or 18 when nothing
// matches; then DosFindNext. Every file given as certain is among the
// matches.
uint16_t DosFinishSearch(DosSearch& search);

#endif  // WEXIL_SUPPORT_DOS_SEARCH_H_
