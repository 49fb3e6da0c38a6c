// SPDX-License-Identifier: MIT
// FileChecksum: the CRC-32 engine over a whole file, read through the
// platform layer.
#ifndef WEXIL_CHECKSUM_CRC32_FILE_H_
#define WEXIL_CHECKSUM_CRC32_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "checksum/crc32.h"
#include "support/dos.h"

// The checksum of the whole file `name` of `directory`, read in blocks of
// kFileBlockSize bytes; a large file in ranges on several threads where
// there are processors free. The file is opened with others denied write
// access; `link` tells whether the name may be a symbolic link (DosOpen).
// `status` is 0 (checksum valid), the DOS code of a failed open or final
// close, kStatusNoMemory when the read buffer cannot be had, or 30 when the
// data ended before the size the open found and the close saw no change.
// `file` is the file the open reached, as it was when opened (valid with
// status 0). A failed read, end-of-file test or description of the open file
// raises the run-time error. A file whose close says kStatusReadAgain is read
// again from a fresh open.
struct FileChecksumResult {
  uint32_t checksum = kCrcStart;
  uint16_t status = 0;
  DosFileInfo file;
};
inline constexpr size_t kFileBlockSize = kPlatformReadBlockSize;  // 65535; smaller on DOS
FileChecksumResult FileChecksum(const DosDirectory& directory, const std::string& name, DosLink link);

// The bytes every FileChecksum of the process has read so far, those of
// files still being read included. For the progress line.
uint64_t FileChecksumBytesRead();

// As FileChecksum, but a failure inside the open file is returned as the
// status (a DOS code), after the file is closed, instead of ending the run:
// for the start-up check of the program's own file.
FileChecksumResult FileChecksumOrFailure(const std::string& path);

// Test-only: FileChecksum, with the size from which a file is split among
// readers on several threads given: a file of `splitFrom` bytes gets two
// readers, and every further splitFrom / 2 bytes one more, up to
// DosProcessorCount(). FileChecksum passes the size from which that pays.
FileChecksumResult FileChecksumSplitFrom(const std::string& path, uint64_t splitFrom);

#endif  // WEXIL_CHECKSUM_CRC32_FILE_H_
