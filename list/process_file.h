// SPDX-License-Identifier: MIT
// The work done for one file the scan found.
#ifndef WEXIL_LIST_PROCESS_FILE_H_
#define WEXIL_LIST_PROCESS_FILE_H_

#include <cstdint>
#include <functional>
#include <string_view>

#include "checksum/crc32_file.h"
#include "support/dos_search.h"

struct Run;

// Gives the checksum of a found file; the scan may have computed it ahead.
using ChecksumSource = std::function<FileChecksumResult(const FoundFile&)>;

// `directory` is the search's, which the file's name is looked up in again.
// List mode: writes the file line of `found`, or nothing when the file is
// empty or cannot be read, or when the open reached another version of it
// than the listing described (status 32). The line shows the file as the
// open found it. Verify mode: writes the file's result line, " OK"
// when its new file line equals its stored one, "<WEXIL>" for the checksum
// list itself, else " Fehler" after adding it to the mismatch list. A file
// presented under an alias whose alias has no line is looked up under its
// file system's short name too, and judged and shown under the name that
// has one. Counts every file it writes a line for, except the checksum list.
//
// Returns what run control tells of the file on standard error: a file that
// could not be read (`status` its DOS code), or in verify mode one reported
// " Fehler" that could be read, because it differs or because the list could
// not be reached for its lookup (`status` the code of that failure). `name` is the name the file was judged
// under, `realName` its name on disk; both view into `found`.
struct FileTrouble {
  enum Kind : uint8_t { kNone, kUnreadable, kFailed, kListLost } kind = kNone;
  uint16_t status = 0;
  std::string_view name;
  std::string_view realName;
};
FileTrouble ProcessFile(Run& run, const DosDirectory& directory, const FoundFile& found,
                        const ChecksumSource& checksum);

#endif  // WEXIL_LIST_PROCESS_FILE_H_
