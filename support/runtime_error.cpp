// SPDX-License-Identifier: MIT
#include "support/runtime_error.h"

#include "support/dos.h"
#include "support/format.h"
#include "support/output.h"

// A code is checked once, when raised, then serves as both message number and exit code: 300
// becomes kDosGeneralFailure, 203 passes.
void RaiseRunTimeError(uint16_t code, const char* location) {
  if (code == 0 || (code > 255 && code != kErrorOutOfMemory)) code = kDosGeneralFailure;
  throw RunTimeError{code, location};
}

std::string RunTimeErrorMessage(const RunTimeError& error) {
  return FormatTemplate("Runtime error %03d at %s.\r\n", {error.code, error.location});
}

int ReportRunTimeError(const RunTimeError& error) {
  const std::string message = RunTimeErrorMessage(error);
  // False also covers an earlier failure, even if this write succeeded.
  if (!WriteOutputDirect(message)) DosWriteStderr(message);
  return error.code;
}
