// SPDX-License-Identifier: MIT
#include "checksum/stamp.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "checksum/crc32.h"

namespace {

// Checks MakeStamp by feeding its four bytes back through Crc32Update, first behind whole
// generated files and then from bare register values, and expects kStampedChecksum each time.
uint32_t RegisterOf(const std::vector<uint8_t>& bytes) {
  return Crc32Update(kCrcStart, bytes.data(), bytes.size());
}

TEST(Stamp, BringsAnyFileToTheStampedChecksum) {
  std::mt19937 random(9);
  for (size_t length : {0, 1, 3, 4, 5, 17, 4096, 65535, 65536, 300001}) {
    SCOPED_TRACE(length);
    std::vector<uint8_t> file(length);
    for (uint8_t& b : file) b = static_cast<uint8_t>(random());
    const std::array<uint8_t, 4> stamp = MakeStamp(RegisterOf(file));
    file.insert(file.end(), stamp.begin(), stamp.end());
    EXPECT_EQ(RegisterOf(file), kStampedChecksum);

    // Whatever changes, the register leaves the stamped value.
    std::vector<uint8_t> appended = file;
    appended.push_back(0);
    EXPECT_NE(RegisterOf(appended), kStampedChecksum);
    std::vector<uint8_t> flipped = file;
    // The stamp is already in place, so the middle byte belongs to it for lengths up to 4 (length
    // 4: index 4 of 8 bytes) and to the contents from 5 on (index 4 of 9).
    flipped[flipped.size() / 2] ^= 0x01;
    EXPECT_NE(RegisterOf(flipped), kStampedChecksum);
    std::vector<uint8_t> unstamped(file.begin(), file.end() - 4);
    EXPECT_NE(RegisterOf(unstamped), kStampedChecksum);
  }
}

TEST(Stamp, EveryRegisterHasItsOwnStamp) {
  // Registers whose bits reach each stamp byte differently.
  for (uint32_t crc : {0x00000000u, 0xFFFFFFFFu, 0x00000001u, 0x80000000u, 0x12345678u, kStampedChecksum}) {
    SCOPED_TRACE(crc);
    const std::array<uint8_t, 4> stamp = MakeStamp(crc);
    // Continues from `crc` itself instead of kCrcStart, so no file leading to that register is
    // needed.
    EXPECT_EQ(Crc32Update(crc, stamp.data(), stamp.size()), kStampedChecksum);
  }
}

}  // namespace
