// SPDX-License-Identifier: MIT
#include "support/codepage.h"

namespace {

// Converts text between code page 437 and UTF-8, one character at a time by way of its Unicode
// code point. Codes below 0x80 are the same on both sides; the upper half goes through this table,
// indexed by the byte minus 0x80 and searched for the way back, so the order of its entries is the
// mapping itself. Malformed UTF-8 decodes to U+FFFD, which has no entry here and so ends as '?'.
constexpr char16_t kUpperHalf[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

}  // namespace

// The code is not checked; a surrogate is written as three bytes. 0xFC becomes C3 BC.
void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Needs i < text.size(). Moves i forward by at least one byte, so a caller's loop ends on
// malformed input too.
char32_t DecodeUtf8(std::string_view text, size_t& i, Surrogates surrogates) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  size_t length = 0;
  char32_t code = 0;
  // The smallest code that needs this length: C0 80 would give 0, below 0x80, and is rejected as
  // overlong.
  char32_t least = 0;
  if ((lead & 0xE0) == 0xC0)
    length = 2, code = lead & 0x1F, least = 0x80;
  else if ((lead & 0xF0) == 0xE0)
    length = 3, code = lead & 0x0F, least = 0x800;
  else if ((lead & 0xF8) == 0xF0)
    length = 4, code = lead & 0x07, least = 0x10000;
  // Length stays 0 for a stray continuation byte or a lead from 0xF8 up. The size check keeps the
  // loop inside the text.
  bool valid = length != 0 && i + length <= text.size();
  for (size_t k = 1; valid && k < length; ++k) {
    valid = (byte(i + k) & 0xC0) == 0x80;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  if (!valid || code < least || code > 0x10FFFF || (surrogate && surrogates == Surrogates::kRejected)) {
    // Skips only the lead, so the next byte is decoded afresh: E2 41 gives U+FFFD, then 'A'.
    ++i;
    return 0xFFFD;
  }
  i += length;
  return code;
}

char32_t UnicodeFromCp437(uint8_t byte) { return byte < 0x80 ? byte : kUpperHalf[byte - 0x80]; }

uint8_t Cp437FromUnicode(char32_t code) {
  if (code < 0x80) return static_cast<uint8_t>(code);
  for (size_t i = 0; i < 128; ++i)
    if (kUpperHalf[i] == code) return static_cast<uint8_t>(0x80 + i);
  return '?';
}

std::string Utf8FromCp437(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) AppendUtf8(out, UnicodeFromCp437(static_cast<uint8_t>(c)));
  return out;
}

std::string Cp437FromUtf8(std::string_view text) {
  std::string out;
  // Enough for the whole result: each output byte uses up at least one input byte.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();)
    out += static_cast<char>(Cp437FromUnicode(DecodeUtf8(text, i, Surrogates::kRejected)));
  return out;
}

std::string HideControlCharacters(std::string_view text) {
  std::string shown(text);
  for (char& c : shown)
    if (c == 0x7F || static_cast<unsigned char>(c) < 0x20) c = '?';
  return shown;
}
