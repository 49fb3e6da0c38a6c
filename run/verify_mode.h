// SPDX-License-Identifier: MIT
// The frame of a verify-mode run, and the files of the list it did not check.
#ifndef WEXIL_RUN_VERIFY_MODE_H_
#define WEXIL_RUN_VERIFY_MODE_H_

struct Run;

// The result header and the short rule.
void WriteVerifyHeader();

// The short rule, an empty line and the summary line with the stored and
// the checked file counts.
void WriteVerifyClosing(const Run& run);

// Tells on standard error of every file the list has a file line for that
// the scan did not check, in the order of the list: one missing from the
// directory (once for each of its lines, so that no memory of the names
// told is needed), or one that is empty now (once). The lookups marked the
// lines they found in the list's index; where those marks were lost (the
// list changed on disk during the run, or a lookup failed), a name that a
// file of the directory has now counts as checked. A read failure inside the
// list raises the run-time error.
void WarnOfUncheckedFiles(Run& run);

#endif  // WEXIL_RUN_VERIFY_MODE_H_
