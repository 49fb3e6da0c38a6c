// SPDX-License-Identifier: MIT
#include "support/codepage.h"

#include <gtest/gtest.h>

namespace {

// Each byte goes to UTF-8 and back, which works only if no two bytes share a character. The
// counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
TEST(Codepage, RoundTripsEveryByte) {
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    EXPECT_EQ(Cp437FromUtf8(Utf8FromCp437(one)), one) << b;
  }
}

TEST(Codepage, Conversions) {
  struct Case {
    std::string utf8;
    std::string cp437;
  };
  // Literals are split where a letter such as f or e follows a \x escape, which would otherwise
  // take it as another hex digit.
  const Case cases[] = {
      {"Pr\xC3\xBC"
       "fsumme",
       "Pr\x81"
       "fsumme"},  // ü
      {"Gr\xC3\xB6\xC3\x9F"
       "e",
       "Gr\x94\xE1"
       "e"},                      // ö ß
      {"\xC3\x9C", "\x9A"},       // Ü
      {"\xE2\x96\xA0", "\xFE"},   // ■
      {"\xE2\x82\xAC", "?"},      // € is not in the code page
      {"\xF0\x9F\x98\x80", "?"},  // nor is an emoji
      {"a\xFF"
       "b",
       "a?b"},                  // not UTF-8
      {"\xC3", "?"},            // cut short
      {"\xC0\xAF", "??"},       // overlong
      {"\xED\xA0\x80", "???"},  // a surrogate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(Cp437FromUtf8(c.utf8), c.cp437);
  }
  EXPECT_EQ(Utf8FromCp437("\xFE \x81"), "\xE2\x96\xA0 \xC3\xBC");
}

}  // namespace

// The length 16 is given because a string built from the bare literal would stop at the \x00.
TEST(Codepage, HidesControlCharacters) {
  EXPECT_EQ(HideControlCharacters(std::string("a\r\nb\x1A"
                                              "c\x1B[2Jd\x7F\x00"
                                              "e\x80\xFE",
                                              16)),
            "a??b?c?[2Jd??e\x80\xFE");
  EXPECT_EQ(HideControlCharacters(" ~"), " ~");
}
