// SPDX-License-Identifier: MIT
// The start-up check of the program's own file. This is an anti-virus tool:
// a changed program must not vouch for other files unnoticed.
#ifndef WEXIL_RUN_INTEGRITY_H_
#define WEXIL_RUN_INTEGRITY_H_

// True when the program's own file reads back through the CRC engine to the
// stamped value. A file that cannot be found or read counts as changed;
// nothing of this ends the run.
bool CheckOwnIntegrity();

// Warns that the program file is changed: on standard error, with a bell;
// on DOS on the BIOS screen (WarnOnConsole). Standard output, which may be
// the checksum list, stays untouched.
void WarnOfChangedProgram();

// The warning on the PC's screen, through the console helpers: the screen
// cleared, the lines of kIntegrityWarning in its middle, a tone instead of
// its bell, and a moment to read them.
// Defined in support/msdos/console_warning.cpp, which only the DOS build and the tests
// link.
void WarnOnConsole();

#endif  // WEXIL_RUN_INTEGRITY_H_
