// SPDX-License-Identifier: MIT
#include "support/format.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct FormatCase {
  std::string templ;
  std::vector<Slot> slots;
  std::string expected;
};

TEST(FormatTemplate, FieldRuleAndConversions) {
  const std::string sonntag = "Sonntag";
  const FormatCase cases[] = {
      // The specifiers the checksum list uses.
      {"%-13s", {"ABCDEFGH.TXT"}, "ABCDEFGH.TXT "},
      {"%-13s", {"WEXIL.EXE"}, "WEXIL.EXE    "},
      {"%02d", {7}, "07"},
      {"%02d", {123}, "23"},
      {"%-5d", {1995}, "1995 "},
      {"%10d", {51234}, "     51234"},
      {"%10d", {-1}, "        -1"},
      {"%10d", {-123456789}, "-123456789"},
      {"%10d", {-1294967296}, "1294967296"},
      {"%08x", {0x1A2B}, "00001A2B"},
      {"%08x", {0xFEDCBA98}, "FEDCBA98"},
      {"%4s", {"R__A"}, "R__A"},
      {"%-20s", {"WEXIL.EXE"}, "WEXIL.EXE           "},
      {"%2x", {0}, " 0"},
      {"%2x", {0xAB}, "AB"},
      {"%2x", {0x123}, "23"},
      {"%04x", {0x12345678}, "5678"},
      {"%04x", {0xABC0FFEE}, "FFEE"},
      {"%04x", {5}, "0005"},
      {"%15d", {3}, "              3"},
      {"%15d", {65535}, "          65535"},
      {"%2d", {9}, " 9"},
      {"%2d", {23}, "23"},
      {"%04d", {1995}, "1995"},
      {"%04d", {95}, "0095"},
      {"%s", {std::string_view(sonntag)}, "Sonntag"},
      {"%s", {static_cast<const char*>(nullptr)}, ""},
      {"%d", {42}, "42"},
      {"%d", {-42}, "-42"},
      {"%d", {0}, "0"},
      // Further cases.
      {"%x", {0}, "0"},
      {"%X", {0xFF}, "FF"},
      {"%c", {0x41}, "A"},
      {"%5c", {0x41}, "    A"},
      {"%05d", {-42}, "00-42"},
      {"%-05d", {-42}, "-42  "},
      {"%0-5d", {-42}, "5d"},
      {"%3s", {"abcdef"}, "def"},
      {"%-3s", {"abcdef"}, "abc"},
      {"%5q", {1}, "     "},
      {"%5%", {1}, "     "},
      {"100%%", {}, "100%"},
      {"abc%", {}, "abc"},
      {"abc%12", {}, "abc"},
      {"abc%-", {}, "abc"},
      {"%1#%d %0#%d", {10, 20}, "20 10"},
      // Upper-case letters work as lower-case ones; a blank is a conversion.
      {"%D|%S|%C", {-7, "t", 0x42}, "-7|t|B"},
      {"% d", {1}, "d"},
      // Sign and range: -2^31 has ten digits; x reads the low 32 bits.
      {"%d", {-2147483648LL}, "-2147483648"},
      {"%x", {-1}, "FFFFFFFF"},
      {"%x", {0x1234567890LL}, "34567890"},
      {"%d", {5000000000LL}, "5000000000"},
      {"%c", {0x141}, "A"},
      // The other kind of value, and slots that run out, read as 0 or empty.
      {"%d|%s|%x", {"text", 5}, "0||0"},
      {"%d%s", {}, "0"},
      // Widths above 255 count as 255.
      {"%999d", {1}, std::string(254, ' ') + "1"},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.templ);
    EXPECT_EQ(FormatTemplate(c.templ, c.slots), c.expected);
  }
}

}  // namespace
