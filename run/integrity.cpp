// SPDX-License-Identifier: MIT
#include "run/integrity.h"

#include <string>

#include "checksum/crc32_file.h"
#include "checksum/stamp.h"
#include "list/screen_texts.h"
#include "support/dos.h"

bool CheckOwnIntegrity() {
  std::string path;
  if (DosOwnExecutable(path)) return false;
  // A failed read of its own file is a failed check, never the end of the
  // run; the DOS build cannot catch what FileChecksum would raise.
  const FileChecksumResult result = FileChecksumOrFailure(path);
  return result.status == 0 && result.checksum == kStampedChecksum;
}

void WarnOfChangedProgram() { DosShowWarning(kIntegrityWarning); }
