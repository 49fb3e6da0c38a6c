// SPDX-License-Identifier: MIT
#include "run/integrity.h"

#include <string>
#include <string_view>

#include "checksum/crc32_file.h"
#include "checksum/stamp.h"
#include "support/dos.h"
#include "support/runtime_error.h"

namespace {

constexpr std::string_view kWarning =
    "\a" "WARNUNG: Die Programmdatei von WEXIL ist ver\x84ndert oder nicht lesbar!\r\n"
    "Sie k\x94nnte von einem Virus befallen sein.\r\n"
    "Den Ergebnissen ist nicht zu trauen.\r\n";

}  // namespace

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

void WarnOfChangedProgram() { DosWriteStderr(kWarning); }
