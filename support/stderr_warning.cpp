// SPDX-License-Identifier: MIT
// The warning of a platform with standard error as its only screen.
#include "support/dos.h"

void DosShowWarning(std::string_view text) { DosWriteStderr(text); }
