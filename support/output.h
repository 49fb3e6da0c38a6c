// SPDX-License-Identifier: MIT
// Standard output, buffered. Bytes are code page 437 and lines end in CR LF;
// a failed write raises the run-time error with the platform's code (29
// write fault, 39 disk full), and nothing after it is written.
#ifndef WEXIL_SUPPORT_OUTPUT_H_
#define WEXIL_SUPPORT_OUTPUT_H_

#include <string_view>

void WriteText(std::string_view text);
void WriteLine(std::string_view text);  // text, then CR LF
void FlushOutput();

// For the run-time error report: writes what is pending and then `text`,
// never raising. After an earlier failure the pending bytes are dropped and
// only `text` is tried. Returns whether the whole write succeeded and
// standard output had not failed before.
bool WriteOutputDirect(std::string_view text);

// Forgets pending bytes and any earlier failure. For tests.
void ResetOutput();

#endif  // WEXIL_SUPPORT_OUTPUT_H_
