// SPDX-License-Identifier: MIT
// Stamps the program file after the link: appends the four bytes that bring
// its CRC register to the value the program checks at start-up. A file that
// already carries it is left alone, so stamping twice changes nothing.
// Runs on the build host; usage: wexil_stamp FILE
#include <cstdio>

#include "checksum/crc32.h"
#include "checksum/crc32_forms.h"
#include "checksum/stamp.h"

namespace {

// The CRC register of the whole file, or false when it cannot be read.
bool ReadRegister(const char* path, uint32_t& crc) {
  std::FILE* file = std::fopen(path, "rb");
  if (!file) return false;
  crc = kCrcStart;
  static uint8_t block[1 << 16];
  size_t got = 0;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) crc = Crc32Slice16(crc, block, got);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  return !failed;
}

bool AppendStamp(const char* path, const std::array<uint8_t, 4>& stamp) {
  std::FILE* file = std::fopen(path, "ab");
  if (!file) return false;
  const bool written = std::fwrite(stamp.data(), 1, stamp.size(), file) == stamp.size();
  return (std::fclose(file) == 0) && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: wexil_stamp FILE\n");
    return 2;
  }
  const char* path = argv[1];
  uint32_t crc = 0;
  if (!ReadRegister(path, crc)) {
    std::perror(path);
    return 1;
  }
  if (crc == kStampedChecksum) return 0;
  if (!AppendStamp(path, MakeStamp(crc))) {
    std::perror(path);
    return 1;
  }
  return 0;
}
