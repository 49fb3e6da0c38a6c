// SPDX-License-Identifier: MIT
// The run-time error: a failure that ends the run at once. It travels as an
// exception to the program entry, which reports it (ReportRunTimeError) and
// exits with its code.
#ifndef WEXIL_SUPPORT_RUNTIME_ERROR_H_
#define WEXIL_SUPPORT_RUNTIME_ERROR_H_

#include <cstdint>
#include <string>

inline constexpr uint16_t kErrorOutOfMemory = 203;

struct RunTimeError {
  uint16_t code;         // DOS error code, 1 to 255, or 203 for the heap
  const char* location;  // the failing step, short and stable
};

// Ends the run: throws RunTimeError. A code outside 1..255 (which no caller
// should pass) becomes 31, general failure.
[[noreturn]] void RaiseRunTimeError(uint16_t code, const char* location);

// "Runtime error NNN at LOCATION." with CR LF.
std::string RunTimeErrorMessage(const RunTimeError& error);

#endif  // WEXIL_SUPPORT_RUNTIME_ERROR_H_
