// SPDX-License-Identifier: MIT
#include "support/format.h"

#include <algorithm>

namespace {

constexpr size_t kMaxWidth = 255;

// The digits come out lowest first, so they are gathered in a buffer and copied backwards; the
// loop runs at least once so that 0 gives "0".
std::string Decimal(int64_t value) {
  // Work in unsigned so that the lowest value has a magnitude too.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  char digits[24];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  std::string text = value < 0 ? "-" : "";
  while (n) text += digits[--n];
  return text;
}

// Eight digits hold any 32-bit value, four bits each; leading zeros come only from the field's
// fill.
std::string Hexadecimal(uint32_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char digits[8];
  size_t n = 0;
  do {
    digits[n++] = kDigits[value & 0xF];
    value >>= 4;
  } while (value);
  std::string text;
  while (n) text += digits[--n];
  return text;
}

std::string Convert(char letter, const Slot& slot) {
  switch (letter) {
    case 'd':
    case 'D':
      return Decimal(slot.isText ? 0 : slot.number);
    case 'x':
    case 'X':
      return Hexadecimal(slot.isText ? 0 : static_cast<uint32_t>(slot.number));
    case 's':
    case 'S':
      return slot.isText ? std::string(slot.text) : std::string();
    case 'c':
    case 'C':
      // A text slot gives one NUL character here, not the empty text.
      return std::string(1, static_cast<char>(slot.isText ? 0 : slot.number & 0xFF));
    default:
      return std::string();
  }
}

// Width 0 means no field, so the text goes in whole. A minus sign is plain text here: -42
// zero-filled to 5 gives "00-42", and a cut on the left can drop it.
void AppendField(std::string& out, std::string_view text, size_t width, char fill, bool left) {
  if (width == 0 || text.size() == width) {
    out += text;
  } else if (text.size() > width) {
    out += left ? text.substr(0, width) : text.substr(text.size() - width);
  } else if (left) {
    out += text;
    out.append(width - text.size(), fill);
  } else {
    out.append(width - text.size(), fill);
    out += text;
  }
}

}  // namespace

std::string FormatTemplate(std::string_view templ, std::span<const Slot> slots) {
  static const Slot kMissing(int64_t{0});
  std::string out;
  size_t slot = 0;
  size_t i = 0;
  const size_t n = templ.size();
  while (i < n) {
    const char c = templ[i++];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i == n) break;
    // Only an adjacent pair is literal: "%5%" reaches Convert as an unknown letter and gives five
    // blanks.
    if (templ[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    char fill = ' ';
    bool left = false;
    // The '0' is not consumed: the width loop reads it again as a leading zero, which adds
    // nothing. After a '-', a '0' is just a width digit and the fill stays blank.
    if (templ[i] == '0') fill = '0';
    if (templ[i] == '-') {
      left = true;
      if (++i == n) break;
    }
    size_t width = 0;
    while (i < n && templ[i] >= '0' && templ[i] <= '9') {
      // Capping at every digit keeps the product at 2559 or less, so no run of digits can
      // overflow.
      width = std::min(kMaxWidth, width * 10 + static_cast<size_t>(templ[i] - '0'));
      ++i;
    }
    if (i == n) break;
    const char letter = templ[i++];
    if (letter == '#') {
      // N has passed the width cap too; one past the last slot is harmless, since the lookup below
      // falls back to kMissing.
      slot = width;
      continue;
    }
    const Slot& value = slot < slots.size() ? slots[slot] : kMissing;
    ++slot;
    AppendField(out, Convert(letter, value), width, fill, left);
  }
  return out;
}
