// SPDX-License-Identifier: MIT
// Internal to the DOS build: how its runtime ends a run.
#ifndef WEXIL_SUPPORT_MSDOS_RUNTIME_H_
#define WEXIL_SUPPORT_MSDOS_RUNTIME_H_

#include <cstdint>

#include "support/runtime_error.h"

// Ends the program with `code` as its exit code (int 21h, 4Ch).
[[noreturn]] void DosExit(int code);

// Reports `error` as the program entry does, and ends the program with its
// code: what a throw of it comes to on DOS, where nothing unwinds.
[[noreturn]] void EndWithRunTimeError(const RunTimeError& error);

#endif  // WEXIL_SUPPORT_MSDOS_RUNTIME_H_
