// SPDX-License-Identifier: MIT
#include "support/dos.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

using namespace std::string_view_literals;

TEST(DosRules, PackedDateTimeHasTheBitsOfEachFieldAndClamps) {
  struct Case {
    const char* what;
    int64_t year;
    int month, day, hour, minute, second;
    uint32_t packed;
  };
  const Case cases[] = {
      {"the first moment", 1980, 1, 1, 0, 0, 0, 0x00210000},
      {"each field", 1995, 3, 5, 14, 7, 8, 0x1E6570E4},
      {"an odd second rounds down", 1995, 3, 5, 14, 7, 9, 0x1E6570E4},
      {"a leap second stays in its minute", 2016, 12, 31, 23, 59, 60, 0x499FBF7D},
      {"the last moment", 2107, 12, 31, 23, 59, 59, 0xFF9FBF7D},
      {"before 1980", 1979, 12, 31, 23, 59, 59, 0x00210000},
      {"long before", -4000, 6, 1, 12, 0, 0, 0x00210000},
      {"after 2107", 2108, 1, 1, 0, 0, 0, 0xFF9FBF7D},
      {"far after", int64_t{1} << 40, 1, 1, 0, 0, 0, 0xFF9FBF7D},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PackDosDateTime(c.year, c.month, c.day, c.hour, c.minute, c.second), c.packed);
  }
}

TEST(DosRules, BlankArgumentsAreThoseOfCodesZeroToThirtyTwo) {
  const struct {
    std::string_view argument;
    bool blank;
  } cases[] = {
      {""sv, true},       {" "sv, true},   {"\t\r\n"sv, true}, {"\0 \x1F"sv, true}, {"\x20\x20"sv, true},
      {"!"sv, false},     {" a "sv, false}, {"*.*"sv, false},  {"\x7F"sv, false},   {"\x81"sv, false},
      {"\0x"sv, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.argument)));
    EXPECT_EQ(IsBlankArgument(c.argument), c.blank);
  }
}

}  // namespace
