// SPDX-License-Identifier: MIT
// Fuzzes FormatTemplate with arbitrary templates and slots. The input is a
// slot count, the slots (numbers of 8 bytes, texts with a length byte) and
// then the template. Besides surviving every input, the formatter must keep
// the rules that fix the columns of the checksum list.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "support/format.h"
#include "test/fuzz_check.h"

namespace {

struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;

  bool Empty() const { return at >= size; }
  uint8_t Byte() { return Empty() ? 0 : data[at++]; }
  std::string_view Bytes(size_t count) {
    count = std::min(count, size - std::min(at, size));
    const std::string_view bytes(reinterpret_cast<const char*>(data) + at, count);
    at += count;
    return bytes;
  }
};

std::vector<Slot> ReadSlots(Input& input, size_t& longestText) {
  std::vector<Slot> slots;
  const size_t count = input.Byte() % 8;
  longestText = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t kind = input.Byte();
    if (kind & 1) {
      const std::string_view text = input.Bytes(kind >> 1);
      longestText = std::max(longestText, text.size());
      slots.emplace_back(text);
    } else {
      const std::string_view bytes = input.Bytes(8);
      int64_t number = 0;
      std::memcpy(&number, bytes.data(), bytes.size());
      slots.emplace_back(number);
    }
  }
  return slots;
}

// A specifier: '%', the flag (none when 0), the number and the letter.
std::string Specifier(char flag, size_t number, char letter) {
  std::string specifier(1, '%');
  if (flag) specifier += flag;
  specifier += std::to_string(number);
  specifier += letter;
  return specifier;
}

std::string Escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input input{data, size};
  size_t longestText = 0;
  const std::vector<Slot> slots = ReadSlots(input, longestText);
  const uint8_t fieldByte = input.Byte();
  const std::string_view templ = input.Bytes(size);

  // Each specifier adds at most a field of 255 or a whole converted text.
  const std::string out = FormatTemplate(templ, slots);
  const size_t specifiers = static_cast<size_t>(std::count(templ.begin(), templ.end(), '%'));
  FuzzCheck(out.size() <= templ.size() + specifiers * std::max<size_t>(255, longestText + 20),
            "output bounded by its fields");
  FuzzCheck(FormatTemplate(templ, slots) == out, "same result twice");

  // Text with every '%' doubled comes out as it went in.
  FuzzCheck(FormatTemplate(Escaped(templ), slots) == templ, "doubled percent signs are literal");

  // "%N#" reads on from slot N, as if the block began there.
  if (templ.find('#') == std::string_view::npos && !slots.empty()) {
    const size_t first = fieldByte % slots.size();
    const std::string positioned = FormatTemplate(Specifier(0, first, '#').append(templ), slots);
    FuzzCheck(positioned == FormatTemplate(templ, std::span<const Slot>(slots).subspan(first)),
              "%N# starts the slots at N");
  }

  // A field of width 1 to 255 is exactly that wide, whatever the flag,
  // conversion letter and slot: longer texts are cut, shorter ones filled.
  const size_t width = 1 + fieldByte % 255;
  const char flags[] = {'\0', '0', '-'};
  for (char flag : flags)
    for (char letter : {'d', 'x', 's', 'c', 'S', 'q', '%', ' '})
      FuzzCheck(FormatTemplate(Specifier(flag, width, letter), slots).size() == width,
                "a field is as wide as its width");

  // The column rule on a text: right alignment keeps the rightmost
  // characters, left alignment the leftmost.
  const std::string_view text = templ.substr(0, 300);
  const Slot textSlot[] = {Slot(text)};
  const std::string right = FormatTemplate(Specifier(0, width, 's'), textSlot);
  const std::string left = FormatTemplate(Specifier('-', width, 's'), textSlot);
  if (text.size() >= width) {
    FuzzCheck(right == text.substr(text.size() - width), "right-aligned keeps the rightmost");
    FuzzCheck(left == text.substr(0, width), "left-aligned keeps the leftmost");
  } else {
    FuzzCheck(right == std::string(width - text.size(), ' ') + std::string(text), "filled on the left");
    FuzzCheck(left == std::string(text) + std::string(width - text.size(), ' '), "filled on the right");
  }
  return 0;
}
