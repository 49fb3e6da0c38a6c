// SPDX-License-Identifier: MIT
#include "support/runtime_error.h"

#include "support/dos.h"
#include "support/format.h"

void RaiseRunTimeError(uint16_t code, const char* location) {
  if (code == 0 || (code > 255 && code != kErrorOutOfMemory)) code = kDosGeneralFailure;
  // The exception carries the pointer alone, so the text must outlive the unwinding up to the
  // handler, as a string literal does.
  throw RunTimeError{code, location};
}

std::string RunTimeErrorMessage(const RunTimeError& error) {
  return FormatTemplate("Runtime error %03d at %s.\r\n", {error.code, error.location});
}
