// SPDX-License-Identifier: MIT
// The directory scan: every entry the search finds, in the search's order,
// goes to ProcessFile. Checksums are computed ahead on worker threads where
// the platform has threads (not DOS) and more than one processor; results
// and failures still surface in scan order. A file a worker finds short of
// memory is read again by the writer, alone once the workers are stopped:
// only a shortage then is the file's (kStatusNoMemory).
#ifndef WEXIL_RUN_SCAN_H_
#define WEXIL_RUN_SCAN_H_

#include <cstdint>

#include "support/dos.h"

struct Run;

// Ordinary, read-only, hidden, system and archive files; never directories
// or the volume label.
inline constexpr uint8_t kScanAttributes = kDosReadOnly | kDosHidden | kDosSystem | kDosArchive;

// Scans the mask of `run` and returns the status of find-first. The result
// of find-first reaches ProcessFile before its status is tested. Nothing
// found (18), a directory that does not exist (2, 3) and one that may not be
// read (5) end the scan; a failure while the directory was read (30 for an
// I/O error) raises the run-time error. Where the search reads the directory
// whole (every platform but DOS), that is before any file is handed on. On
// DOS, whose search hands on each file as DOS finds it, only a failure of
// find-first is raised; one of find-next ends the scan as the last file
// would.
uint16_t ScanDirectory(Run& run);

#endif  // WEXIL_RUN_SCAN_H_
