// SPDX-License-Identifier: MIT
// The directory scan: every entry the search finds, in the search's order,
// goes to ProcessFile. Checksums are computed ahead on worker threads where
// there is more than one processor; results and failures still surface in
// scan order.
#ifndef WEXIL_RUN_SCAN_H_
#define WEXIL_RUN_SCAN_H_

struct Run;

// Scans the mask of `run`. The result of find-first reaches ProcessFile
// before its status is tested. Nothing found, a directory that does not
// exist and one that may not be read end the scan quietly; a failure while
// the directory was read (30 for an I/O error) raises the run-time error
// before any file is handed on.
void ScanDirectory(Run& run);

#endif  // WEXIL_RUN_SCAN_H_
