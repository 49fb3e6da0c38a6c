// SPDX-License-Identifier: MIT
// The DOS rules every platform layer shares.
#include "support/dos.h"

#include <algorithm>

// Month, day, hour and minute must already be in range, since an oversized value would spill into
// the neighbouring field. 1980-01-01 00:00:00 packs to 0x00210000.
uint32_t PackDosDateTime(int64_t year, int month, int day, int hour, int minute, int second) {
  if (year < 1980) return PackDosDateTime(1980, 1, 1, 0, 0, 0);
  if (year > 2107) return PackDosDateTime(2107, 12, 31, 23, 59, 58);
  const auto field = [](int64_t value) { return static_cast<uint32_t>(value); };
  const uint32_t date = field(year - 1980) << 9 | field(month) << 5 | field(day);
  // A leap second of 60 is held to 59, which halves to 29 and reads back as 58.
  const uint32_t time = field(hour) << 11 | field(minute) << 5 | field(std::min(second, 59) / 2);
  return date << 16 | time;
}

bool IsBlankArgument(std::string_view argument) {
  // Unsigned, so that bytes from 128 up don't compare as negative and pass for blanks.
  return std::all_of(argument.begin(), argument.end(), [](unsigned char c) { return c <= 32; });
}

std::vector<std::string> DropBlankArguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i)
    if (!IsBlankArgument(argv[i])) arguments.emplace_back(argv[i]);
  return arguments;
}

DosDirReader& DosDirReader::operator=(DosDirReader&& other) noexcept {
  if (this != &other) {
    // What this reader holds is closed before its pointer is overwritten; clearing `other` then
    // leaves one owner, so the state isn't closed twice.
    DosCloseDirectory(*this);
    state = other.state;
    other.state = nullptr;
  }
  return *this;
}

DosDirReader::~DosDirReader() { DosCloseDirectory(*this); }

DosDirectory& DosDirectory::operator=(DosDirectory&& other) noexcept {
  if (this != &other) {
    DosReleaseDirectory(*this);
    handle = other.handle;
    other.handle = -1;
  }
  return *this;
}

DosDirectory::~DosDirectory() { DosReleaseDirectory(*this); }

uint16_t DosDirectoryReadCode(uint16_t code, bool anythingRead) {
  const bool missingOrDenied =
      code == kDosFileNotFound || code == kDosPathNotFound || code == kDosAccessDenied;
  return anythingRead && missingOrDenied ? uint16_t{kDosReadFault} : code;
}

uint16_t DosListDirectory(const std::string& directory, DosListing listing, DosDirListing& entries) {
  entries.clear();
  // Declared before the reader, so that it is destroyed after it.
  DosDirectory held;
  DosDirReader reader;
  uint16_t status = DosHoldDirectory(directory, held);
  // A failed hold skips both the open and the loop; 18 is the loop's normal end.
  if (!status) status = DosOpenDirectory(held, listing, reader);
  while (!status) status = DosReadDirectory(reader, entries);
  if (status == kDosNoMoreFiles) return 0;
  entries.clear();
  return status;
}
