// SPDX-License-Identifier: MIT
// The steps a run takes in one directory, whether it is the only one or one
// of a tree's: the look for its list, the banner, and the scan in the mode
// the list chose, framed by the mode's header and closing.
#ifndef WEXIL_RUN_CHECK_DIRECTORY_H_
#define WEXIL_RUN_CHECK_DIRECTORY_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "list/list_reader.h"

struct Run;

// Verify mode exactly when the list opens and is not empty. `openStatus` is
// the status of its open.
bool ListIsPresent(const ListPlace& list, uint16_t& openStatus);

// An empty line, the title, the version line and an empty line.
void WriteBanner();

// The version line alone.
void WriteVersionLine();

// A path (UTF-8, as the system gives it) as a line shows it: code page 437,
// control characters as '?', so that a CR LF or a Ctrl-Z in a directory
// name cannot end the line, or the list, early, and no escape sequence
// reaches a terminal.
std::string ShownPath(std::string_view path);

// Raises run-time error 4 where the descriptors one open of a file takes,
// beside `held` of directories held open, are not there: no file could be
// checked, and not even the mode told.
void RequireDescriptors(unsigned held);

// The mode's header, a line for each file the scan of the mask's directory
// finds, what the scan could not do or left unchecked, and the closing. A
// verify run that shows only the files that are not well (troubleOnly) has
// neither header nor closing.
void ScanMaskDirectory(Run& run);

#endif  // WEXIL_RUN_CHECK_DIRECTORY_H_
