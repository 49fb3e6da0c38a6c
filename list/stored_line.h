// SPDX-License-Identifier: MIT
// The lookup of a file's stored line in the checksum list, the comparison
// of a stored line with a new file line, and the file count the list stores.
#ifndef WEXIL_LIST_STORED_LINE_H_
#define WEXIL_LIST_STORED_LINE_H_

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "list/list_reader.h"
#include "support/dos.h"

// What a lookup returns where the list on disk is no longer the one its
// index was read from, even when read anew: another program changed it.
inline constexpr uint16_t kListReplaced = kDosSharingViolation;

// Whether lookups go through an index of the list (StoredListIndex), which
// marks the lines they find, so that the lines no lookup found tell of files
// the scan did not check. Where the platform has no room for one (DOS), each
// lookup reads the list from its start, and nothing is marked.
inline constexpr bool kStoredListIndexed = kPlatformHasRoomForLists;

// A line of the list keeps at most this many characters in the lookup.
inline constexpr size_t kStoredLineLimit = 80;

// Lists of up to this many bytes (some 14,000 lines) are kept in memory
// whole as they are read; the lines of a larger one are read again from the
// list when they are looked up.
inline constexpr uint64_t kKeptListLimit = 1 << 20;

// Of a list too large to keep, a lookup reads this many bytes from its line
// on and keeps them: the lines of files looked up one after the other mostly
// lie close together, as they do where the list has the order of the scan.
inline constexpr size_t kListWindow = 64 * 1024;

// A list of up to this many bytes whose lines the lookups take in another
// order is read whole, once they have read as many windows elsewhere as it
// has, and kept.
inline constexpr uint64_t kJumpedListLimit = 16 << 20;

// The list read once. Every line has an entry: a hash of its name field,
// where the line is, in `lines` while they are kept, else its byte offset in
// the list, which a lookup opens again to read it (and a window of lines
// after it), and whether a lookup found it. Sixteen bytes a line, whatever
// the list holds. Rebuilt whenever the list on disk is no longer the one
// read.
struct StoredListIndex {
  uint64_t keptLimit = kKeptListLimit;
  size_t windowBytes = kListWindow;
  bool built = false;
  uint16_t openStatus = 0;  // why the list could not be opened when it was read, or 0
  DosFileStamp stamp;
  uint64_t checkedAt = 0;  // monotonic milliseconds of the last look at the list
  struct Entry {
    uint64_t hash = 0;
    uint64_t offset : 63 = 0;
    uint64_t foundByLookup : 1 = 0;  // the first line of its name, and looked up by it
  };
  std::deque<Entry> entries;  // by hash, then in the order of the list
  // A lookup was answered from this reading of the list, which may have
  // marked its line ...
  bool consulted = false;
  // ... and, kept from one reading to the next, such a reading was replaced:
  // the marks no longer tell every name looked up.
  bool marksLost = false;
  bool kept = false;         // the lines are in `lines`
  std::string lines;         // the kept lines, each followed by a CR
  std::string last;          // the last line of the list
  bool utf16 = false;        // the list is UTF-16LE
  uint64_t size = 0;         // bytes of the list when it was read
  std::string window;        // bytes of the list read for lookups ...
  uint64_t windowStart = 0;  // ... from this offset on
  bool windowAtEnd = false;  // ... up to the end of the list
  uint64_t jumps = 0;        // windows read elsewhere than onward from the last
};

// The name field of a list line: its first 13 characters, cut before the
// first blank among them.
std::string_view NameField(std::string_view line);

// Sets `storedLine` to the list's first line whose name field equals `name`
// byte for byte, and marks that line found; when none does, to the last line
// of the list; when the list has no line or cannot be opened, to the empty
// text. The list is taken as it stands on disk, looked at again at most once
// a millisecond. Returns 0, or the code of the failure that kept the list
// from being reached. A read failure inside the list raises the run-time
// error.
uint16_t FindStoredLine(StoredListIndex& index, const ListPlace& list, std::string_view name,
                        std::string& storedLine);

// Brings the index up to the list as it stands on disk, as a lookup does
// but even within the millisecond of the last look; a list that could not
// be opened is tried again.
void LookAtStoredList(StoredListIndex& index, const ListPlace& list);

// Whether a lookup found a line of the list under `name`, as the index last
// read the list; false also where the index cannot tell (a line that could
// not be read again sets `marksLost`). The DOS build keeps no index.
bool WasFoundByLookup(StoredListIndex& index, const ListPlace& list, std::string_view name);

// Where the lines lie that no lookup found, in the order of the list.
std::vector<uint64_t> LinesNotFound(const StoredListIndex& index);

// The line of the list at `place`, as a lookup reads it. Returns 0, or the
// code of the open that failed where the list had to be opened again.
uint16_t StoredLineAt(StoredListIndex& index, const ListPlace& list, uint64_t place, std::string& line);

// Equal texts, ASCII letters compared without case; no other byte is folded.
bool SameTextIgnoringCase(std::string_view a, std::string_view b);

// The file count stored in the list at `list`: columns 11 to 15 of the
// second line after the last line that begins with `prefix`, or, for a count
// of six digits or more, the whole number. Empty when the list cannot be
// opened, has no such line or its count line is too short. A read failure
// inside the list raises the run-time error.
std::string ReadStoredCount(const ListPlace& list, std::string_view prefix);

#endif  // WEXIL_LIST_STORED_LINE_H_
