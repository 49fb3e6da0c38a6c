// SPDX-License-Identifier: MIT
// The text template formatter through which every formatted line passes.
//
// '%' opens a specifier: an optional '0' (zero fill) or '-' (left
// alignment) as its first character, a width, and a conversion letter:
// d (signed decimal), x (upper-case hexadecimal of the low 32 bits), s
// (text), c (the low 8 bits as a character), in either case. "%%" is one
// '%'; "%N#" makes the next conversion read slot N. Any other conversion
// letter produces the empty text and still uses up a slot.
//
// The field rule fixes the columns of the checksum list: a shorter text is
// filled to the width, a longer one is cut to it, keeping its rightmost
// characters when right-aligned ("%04x" of 0x12345678 gives 5678) and its
// leftmost when left-aligned. An unfinished specifier at the end of the
// template produces nothing.
#ifndef WEXIL_SUPPORT_FORMAT_H_
#define WEXIL_SUPPORT_FORMAT_H_

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

// One parameter: a number or a text. A conversion that finds the other kind
// reads 0 or the empty text; so does one that runs past the last slot.
struct Slot {
  template <std::integral T>
  constexpr Slot(T value) : number(static_cast<int64_t>(value)) {}
  constexpr Slot(std::string_view value) : text(value), isText(true) {}
  constexpr Slot(const char* value) : text(value ? value : ""), isText(true) {}

  int64_t number = 0;
  std::string_view text;
  bool isText = false;
};

// Widths above 255 count as 255.
std::string FormatTemplate(std::string_view templ, std::span<const Slot> slots);

inline std::string FormatTemplate(std::string_view templ, std::initializer_list<Slot> slots) {
  return FormatTemplate(templ, std::span<const Slot>(slots.begin(), slots.size()));
}

#endif  // WEXIL_SUPPORT_FORMAT_H_
