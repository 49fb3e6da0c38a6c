// SPDX-License-Identifier: MIT
// The start-up check of the program's own file. This is an anti-virus tool:
// a changed program must not vouch for other files unnoticed.
#ifndef WEXIL_RUN_INTEGRITY_H_
#define WEXIL_RUN_INTEGRITY_H_

// True when the program's own file reads back through the CRC engine to the
// stamped value. A file that cannot be found or read counts as changed;
// nothing of this ends the run.
bool CheckOwnIntegrity();

// Warns that the program file is changed (DosShowWarning): on standard
// error, with a bell; on DOS on the BIOS screen. Standard output, which may
// be the checksum list, stays untouched.
void WarnOfChangedProgram();

#endif  // WEXIL_RUN_INTEGRITY_H_
