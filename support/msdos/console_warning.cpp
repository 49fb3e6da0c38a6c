// SPDX-License-Identifier: MIT
#include <algorithm>

#include "support/msdos/console.h"

namespace {

constexpr uint8_t kFirstRow = 10;
constexpr uint8_t kColumn = 2;
constexpr uint16_t kToneHertz = 880;
constexpr uint16_t kToneMilliseconds = 400;
constexpr uint16_t kReadingMilliseconds = 3000;

}  // namespace

void ConsoleShowWarning(std::string_view text) {
  ConsoleResetScreen();
  uint8_t row = kFirstRow;
  std::string_view rest = text;
  if (rest.starts_with('\a')) rest.remove_prefix(1);
  while (!rest.empty()) {
    // Without a further CR LF, find gives npos and the whole rest is the last line.
    const size_t end = std::min(rest.find("\r\n"), rest.size());
    ConsolePlaceCursor(row++, kColumn);
    ConsoleShowText(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 2, rest.size()));
  }
  // Two lines fill rows 10 and 11, leaving the cursor on row 13, below a blank one.
  ConsolePlaceCursor(row + 1, 0);
  // Blocks while it sounds, so the text goes up first.
  ConsoleSoundTone(kToneHertz, kToneMilliseconds);
  ConsoleWait(kReadingMilliseconds);
}
