// SPDX-License-Identifier: MIT
#include "support/runtime_error.h"

#include <cstdio>

#include "support/dos.h"
#include "support/output.h"

void RaiseRunTimeError(uint16_t code, const char* location) {
  if (code == 0 || (code > 255 && code != kErrorOutOfMemory)) code = kDosGeneralFailure;
  throw RunTimeError{code, location};
}

std::string RunTimeErrorMessage(const RunTimeError& error) {
  char number[8];
  std::snprintf(number, sizeof number, "%03u", unsigned{error.code});
  return std::string("Runtime error ") + number + " at " + error.location + ".\r\n";
}

int ReportRunTimeError(const RunTimeError& error) {
  const std::string message = RunTimeErrorMessage(error);
  if (!WriteOutputDirect(message)) DosWriteStderr(message);
  return error.code;
}
