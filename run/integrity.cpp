// SPDX-License-Identifier: MIT
#include "run/integrity.h"

#include <string>
#include <string_view>

#include "checksum/crc32_file.h"
#include "checksum/stamp.h"
#include "list/screen_texts.h"
#include "support/dos.h"
#include "support/runtime_error.h"

bool CheckOwnIntegrity() {
  std::string path;
  if (DosOwnExecutable(path)) return false;
  try {
    const FileChecksumResult result = FileChecksum(path);
    return result.status == 0 && result.checksum == kStampedChecksum;
  } catch (const RunTimeError&) {
    return false;  // a failed read of its own file is a failed check
  }
}

void WarnOfChangedProgram() { DosWriteStderr(kIntegrityWarning); }
