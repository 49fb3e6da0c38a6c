// SPDX-License-Identifier: MIT
// Find-first and find-next, as DOS had them, over the platform's directory
// listing: every regular file of the mask's directory that the mask matches,
// presented under an 8.3 name and sorted by it. A name that is not 8.3 is
// presented under an alias made from it alone, so that every platform shows
// a file alike and lists cross between them. On DOS they are DOS's own
// (dos_msdos.cpp), in the directory's order.
#ifndef WEXIL_SUPPORT_DOS_SEARCH_H_
#define WEXIL_SUPPORT_DOS_SEARCH_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

// One file a search found.
struct FoundFile {
  std::string name;   // presented name: 8.3 form, at most 12 characters
  std::string path;   // native path that opens it: the mask's directory + real name
  std::string shortName;  // the file system's own 8.3 name, kept only beside an alias
  uint8_t attributes = 0;
  uint32_t packedDateTime = 0;
  uint64_t size = 0;
  int64_t modified = 0;   // as the listing saw it (DosDirEntry)
  uint64_t identity = 0;
  bool described = true;  // false: attributes, date and size are the open's to tell
};

// A file the listing saw empty, which has no checksum to make.
inline bool KnownEmpty(const FoundFile& found) { return found.described && found.size == 0; }

// The search record. `found` holds the entry found last and is written only
// when an entry is found; before that every field is zero.
struct DosSearch {
  FoundFile found;
#if defined(WEXIL_MSDOS)
  // Private to the search: DOS's own search record, the disk transfer area
  // find-first fills and find-next reads, and the mask's directory part.
  uint8_t transferArea[43] = {};
#else
  // Private to the search: the matches not yet handed out, in order, each
  // `path` holding only the real name, and the mask's directory part.
  std::deque<FoundFile> matches;
#endif
  std::string directory;
};

// Starts a search. `mask` is native (DosNativePath) and may carry a directory
// part; its name part uses DOS wildcards and matches presented, real and
// file-system short names alike, ASCII letters without case. `attributeMask` admits hidden (0x02)
// and system (0x04) files as DOS does; where it admits both, what is found
// may be undescribed (FoundFile::described). Returns 0, 18 when nothing matches,
// or the listing's code (3 no such directory, 5 unreadable, another code for
// a failure while it was read).
uint16_t DosFindFirst(std::string_view mask, uint8_t attributeMask, DosSearch& search);

// The next entry: 0, or 18 after the last.
uint16_t DosFindNext(DosSearch& search);

#endif  // WEXIL_SUPPORT_DOS_SEARCH_H_
