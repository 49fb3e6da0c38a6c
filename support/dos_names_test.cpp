// SPDX-License-Identifier: MIT
#include "support/dos_names.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

namespace {

TEST(DosNames, IsShortName) {
  struct Case {
    const char* name;
    bool valid;
  };
  const Case cases[] = {
      {"A", true},
      {"README.TXT", true},
      {"readme.txt", true},  // case is kept, not judged
      {"Readme.Txt", true},
      {"12345678.123", true},
      {"!#$%&'()", true},
      {"-@^_`{}~.~{}", true},
      {"NOEXT", true},
      {"123456789", false},      // base too long
      {"123456789.TXT", false},  // 9 + 3
      {"A.TEXT", false},         // extension too long
      {"", false},
      {".", false},
      {"..", false},
      {".BASHRC", false},  // no base
      {"A.", false},       // dot without extension
      {"A.B.C", false},
      {"A B.TXT", false},
      {"A+B", false},
      {"A,B", false},
      {"A;B", false},
      {"A=B", false},
      {"A[B]", false},
      {"A:B", false},
      {"A\\B", false},
      {"A/B", false},
      {"\"A\"", false},
      {"\xC3\x9C"
       "BER.TXT",
       false},  // UTF-8
      {"\x81"
       "BER",
       false},  // a code page 437 letter is no ASCII
      {"A\tB", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsShortName(c.name), c.valid);
  }
}

// Lists made earlier carry these names: they must never change.
TEST(DosNames, ShortAliasIsStable) {
  struct Case {
    const char* name;
    unsigned number;
    const char* alias;
  };
  const Case cases[] = {
      {"a long file name.txt", 1, "AL859F~1.TXT"},
      {"a long file name.txt", 2, "AL859F~2.TXT"},
      {"a long file name.txt", 10, "AL859~10.TXT"},
      {"a long file name.txt", 100, "AL85~100.TXT"},
      {"a long file name.txt", 10000, "AL~10000.TXT"},
      {"a long file name.txt", 1000000, "~1000000.TXT"},
      {".bashrc", 1, "BAEA83~1"},            // a leading dot starts no extension
      {"archive.tar.gz", 1, "ARA44F~1.GZ"},  // the last extension
      {"\xC3\xBC"
       "ber.html",
       1, "BE6BCB~1.HTM"},   // bytes above 127 are skipped
      {"a", 1, "A_1748~1"},  // fewer than two characters: '_'
      {"...", 1, "__E5BC~1"},
      {"x.t+x", 1, "X_CBC4~1.TX"},  // characters DOS lacks are skipped
      {"name.", 1, "NA1816~1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ShortAlias(c.name, c.number), c.alias);
  }
}

// A name's own alias, which lists made since carry: it must never change.
TEST(DosNames, OwnAliasIsStable) {
  struct Case {
    const char* name;
    const char* alias;
  };
  const Case cases[] = {
      {"a long file name.txt", "AL859F~7.TXT"},
      {"Protokoll Montag.txt", "PR9F3A~7.TXT"},
      {".bashrc", "BAEA83~6"},
      {"\xC3\xBC"
       "ber.html",
       "BE6BCB~5.HTM"},
      {"x.t+x", "X_CBC4~1.TX"},
      {"name.", "NA1816~3"},
      // They share the hex digits, not the number.
      {"IMG_9671.jpeg", "IM0526~7.JPE"},
      {"IMG_10045.jpeg", "IM0526~4.JPE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ShortAlias(c.name), c.alias);
  }
}

// The number comes from checksum bits the hex digits leave: of photos
// numbered on, few share a whole alias, though many share the digits.
TEST(DosNames, FewNamesShareTheirOwnAlias) {
  std::map<std::string, int> byAlias, byDigits;
  for (int i = 1000; i < 11000; ++i) {
    const std::string name = "IMG_" + std::to_string(i) + ".jpeg";
    const unsigned number = AliasNumber(name);
    ASSERT_GE(number, 1u);
    ASSERT_LE(number, 9u);
    const std::string alias = ShortAlias(name);
    EXPECT_EQ(alias, ShortAlias(name, number));
    ++byAlias[alias];
    ++byDigits[alias.substr(0, 6)];
  }
  const auto sharing = [](const std::map<std::string, int>& counts) {
    int names = 0;
    for (const auto& [key, count] : counts)
      if (count > 1) names += count;
    return names;
  };
  EXPECT_GT(sharing(byDigits), 500);
  EXPECT_LT(sharing(byAlias), 200);
}

TEST(DosNames, AliasPrecedes) {
  struct Case {
    const char* a;
    const char* b;
  };
  // a comes before b.
  const Case cases[] = {
      {"IMG_9999.jpeg", "IMG_10000.jpeg"},  // by the value of the digits
      {"IMG_1000.jpeg", "IMG_10000.jpeg"},
      {"a2b10", "a10b2"},
      {"a2b2", "a2b10"},
      {"file07", "file7"},  // equal in value: by bytes
      {"a1", "a1b"},        // a prefix first
      {"a", "a1"},
      {"a1", "ab"},  // digits before letters, as by bytes
      {"a 1", "a1"},
      {"ab", "b"},
      {"a\x7F", "a\xC3\xBC"},  // bytes above 127 after ASCII
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " before " + c.b);
    EXPECT_TRUE(AliasPrecedes(c.a, c.b));
    EXPECT_FALSE(AliasPrecedes(c.b, c.a));
    EXPECT_FALSE(AliasPrecedes(c.a, c.a));
  }
}

TEST(DosNames, ShortAliasShape) {
  const char* names[] = {"a long file name.txt",
                         "two.dots.txt",
                         "thirteenchars",
                         ".profile",
                         "a b",
                         "\xE6\x97\xA5\xE6\x9C\xAC.\xE8\xAA\x9E",
                         "UPPER CASE.JPEG",
                         "~~~~~~~~~~.~~~~"};
  const unsigned numbers[] = {1, 2, 9, 10, 11, 99, 100, 999, 1000, 9999, 10000, 99999, 100000, 9999999};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    std::set<std::string> aliases;
    for (unsigned number : numbers) {
      const std::string alias = ShortAlias(name, number);
      SCOPED_TRACE(alias);
      EXPECT_TRUE(IsShortName(alias));
      EXPECT_EQ(alias.find_first_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos);
      EXPECT_TRUE(alias.substr(0, alias.find('.')).ends_with(std::to_string(number)));
      aliases.insert(alias);
    }
    EXPECT_EQ(aliases.size(), std::size(numbers));  // numbers never share an alias

    // The four hex digits are the high half of the checksum, which is the
    // complement of the common CRC-32.
    const std::string_view text(name);
    const uint32_t common = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(~common >> 16));
    EXPECT_EQ(ShortAlias(name, 1).substr(2, 4), hex);
  }
}

TEST(DosNames, NameMatchesMask) {
  struct Case {
    const char* name;
    const char* mask;
    bool matches;
  };
  const Case cases[] = {
      {"A.EXE", "*.EXE", true},
      {"a.exe", "*.EXE", true},  // ASCII letters without case
      {"A.EXE.BAK", "*.EXE", false},
      {"A.B.EXE", "*.EXE", true},
      {"A.EX", "*.EXE", false},
      {"ABC.TXT", "A*", true},
      {"BAC.TXT", "A*", false},
      {"ABC.TXT", "*", true},
      {"ABC.TXT", "*.*", true},
      {"ABC", "*.*", true},  // no dot, still everything
      {".bashrc", "*.*", true},
      {"a.b.c", "*.*", true},
      {"README", "README.*", true},
      {"README.TXT", "README.*", true},
      {"README.TXT.OLD", "README.*", false},
      {"README.TXT.OLD", "README.TXT.*", true},
      {"README.TXT", "README.TXT.*", true},
      {"README", "*.", true},  // "*." is the names without an extension
      {"README.TXT", "*.", false},
      {"FILE.TXT", "FILE?.TXT", true},  // '?' matches nothing at the end of a part
      {"FILE1.TXT", "FILE?.TXT", true},
      {"FILE12.TXT", "FILE?.TXT", false},
      {"A.TX", "*.TX?", true},
      {"A.TXT", "*.TX?", true},
      {"A.T", "*.TX?", false},
      {"AC", "A?C", false},  // but one character in the middle
      {"ABC", "A?C", true},
      {"A", "?", true},
      {"AB", "?", false},
      {"ABC", "A*C", true},
      {"AC", "A*C", true},
      {"ABCBC", "A*BC", true},
      {"ABCD", "A*BC", false},
      {"README.TXT", "readme.txt", true},
      {"README.TXT", "README.TX", false},
      {"README.TXT", "", false},
      {"[a]", "[A]", true},
      {"{a}", "[A]", false},    // 0x7B and 0x5B are no letter pair
      {"\x8E", "\x84", false},  // nor are the code page 437 umlauts
      {"\xC3\xBC"
       "ber.txt",
       "\xC3\xBC"
       "*",
       true},
      {"a:b", "a:*", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " ~ " + c.mask);
    EXPECT_EQ(NameMatchesMask(c.name, c.mask), c.matches);
  }
}

}  // namespace
