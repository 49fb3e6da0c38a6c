// SPDX-License-Identifier: MIT
// Find-first and find-next, as DOS had them, over the platform's directory
// listing: every regular file of the mask's directory that the mask matches,
// presented under an 8.3 name and sorted by it. A name that is not 8.3 is
// presented under an alias made from it alone, so that every platform shows
// a file alike and lists cross between them. On DOS they are DOS's own
// (support/msdos/dos_msdos.cpp), in the directory's order; their record,
// DosSearch, is therefore the seam's (support/dos.h).
#ifndef WEXIL_SUPPORT_DOS_SEARCH_H_
#define WEXIL_SUPPORT_DOS_SEARCH_H_

#include <cstddef>
#include <cstdint>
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
