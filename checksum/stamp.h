// SPDX-License-Identifier: MIT
// The stamp of the program file: four bytes appended after the link that
// bring the CRC register of the whole file to a fixed value. The program
// checks that value at start-up; any change to the file, the stamp included,
// moves the register off it.
#ifndef WEXIL_CHECKSUM_STAMP_H_
#define WEXIL_CHECKSUM_STAMP_H_

#include <array>
#include <cstdint>

// The CRC register (from kCrcStart, as FileChecksum reads it) of every
// stamped file.
inline constexpr uint32_t kStampedChecksum = 0x57455849;  // "WEXI"

// The four bytes that, appended to bytes whose CRC register is `crc`, bring
// the register to kStampedChecksum. Exists for every `crc`.
std::array<uint8_t, 4> MakeStamp(uint32_t crc);

#endif  // WEXIL_CHECKSUM_STAMP_H_
