// SPDX-License-Identifier: MIT
// Standard output, buffered. Bytes are code page 437 and lines end in CR LF;
// a failed write raises the run-time error with the platform's code (29
// write fault, 39 disk full), and nothing after it is written but the
// run-time error's report.
#ifndef WEXIL_SUPPORT_OUTPUT_H_
#define WEXIL_SUPPORT_OUTPUT_H_

#include <string>
#include <string_view>

#include "support/runtime_error.h"

// While a capture lives, what its thread writes goes to `text` instead, and
// no failure of standard output reaches it: a directory of a tree is
// checked aside and shown in its turn.
struct OutputCapture {
  explicit OutputCapture(std::string& text);
  ~OutputCapture();
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;
  std::string* previous;
};

void WriteText(std::string_view text);
void WriteLine(std::string_view text);  // text, then CR LF
void FlushOutput();

// Writes what is pending and then the error's message to standard output,
// never raising; after an earlier failure of standard output the pending
// bytes are dropped, and the message goes to standard error too, so a failed
// run is never silent. Returns the exit code.
int ReportRunTimeError(const RunTimeError& error);

// Forgets pending bytes and any earlier failure. For tests.
void ResetOutput();

#endif  // WEXIL_SUPPORT_OUTPUT_H_
