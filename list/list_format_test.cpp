// SPDX-License-Identifier: MIT
#include "list/list_format.h"

#include <gtest/gtest.h>

#include "checksum/crc32.h"
#include "support/dos.h"

namespace {

// Pins the exact bytes of the checksum list's lines, since a shifted column or changed character
// alters the file format. Expected texts are mostly written out in full, while some lines for the
// recogniser come from the builders themselves, so writing and recognising are tested against each
// other. Each test stands alone and shares no state with the others.
TEST(ListFormat, FixedTextsHaveTheirColumns) {
  EXPECT_EQ(kColumnHeader.size(), 73u);
  // Columns count from 0 and in bytes, one per code page 437 character. The literals are split
  // because a hex escape would otherwise swallow a following 'e' or 'f' as another digit.
  const std::pair<const char*, size_t> words[] = {{"Dateiname", 0},
                                                  {"Datum", 15},
                                                  {"Zeit", 27},
                                                  {"Gr\x94\xE1"
                                                   "e",
                                                   40},
                                                  {"Pr\x81"
                                                   "fsumme",
                                                   54},
                                                  {"Attribut", 65}};
  for (const auto& [word, column] : words) EXPECT_EQ(kColumnHeader.find(word), column) << word;
  EXPECT_EQ(kLongRule, std::string(73, '-'));
  EXPECT_EQ(kTotalsPrefix, std::string(28, ' ') + "Gesamt:");
  EXPECT_EQ(kTimingText.size(), 59u);
  EXPECT_EQ(kTimingText.back(), ' ');
  EXPECT_EQ(kSecondsText, " Sekunden");
}

TEST(ListFormat, AttributeCodes) {
  // All sixteen combinations of the four shown bits come first. The rest carry some other bit,
  // which blanks the whole code: 0x11 holds the read-only bit yet gives "____". 0x127 shows that
  // bits above the low byte count too, as its low byte alone would read "RHSA".
  const std::pair<uint32_t, const char*> cases[] = {
      {0x00, "____"}, {0x01, "R___"}, {0x02, "_H__"}, {0x03, "RH__"},  {0x04, "__S_"}, {0x05, "R_S_"},
      {0x06, "_HS_"}, {0x07, "RHS_"}, {0x20, "___A"}, {0x21, "R__A"},  {0x22, "_H_A"}, {0x23, "RH_A"},
      {0x24, "__SA"}, {0x25, "R_SA"}, {0x26, "_HSA"}, {0x27, "RHSA"},  {0x30, "____"}, {0x11, "____"},
      {0x08, "____"}, {0x40, "____"}, {0x80, "____"}, {0x127, "____"},
  };
  for (const auto& [value, code] : cases) EXPECT_EQ(AttributeCode(value), code) << value;
}

TEST(ListFormat, FileLines) {
  struct Case {
    const char* name;
    // Date in the high 16 bits, time in the low 16, as FileLine splits them.
    uint32_t packed;
    uint64_t size;
    uint32_t checksum;
    uint32_t attributes;
    std::string expected;
  };
  // A packed value of 0 has day and month 0 and year offset 0, hence "00-00-1980" in the expected
  // text; FileLine does not validate dates.
  const Case cases[] = {
      {"WEXIL.EXE", PackDosDateTime(1995, 3, 5, 14, 7, 8), 51234, 0x0A1B2C3D, 0x20,
       "WEXIL.EXE     05-03-1995  14:07:08        51234 Byte   0A1B2C3D    ___A"},
      {"ABCDEFGH.TXT", PackDosDateTime(1980, 1, 1, 0, 0, 0), 1, 0, 0x27,
       "ABCDEFGH.TXT  01-01-1980  00:00:00            1 Byte   00000000    RHSA"},
      // Odd seconds cannot be stored; the packed form holds half of them.
      {"A", PackDosDateTime(2107, 12, 31, 23, 59, 59), 2147483647, 0xFFFFFFFF, 0x01,
       "A             31-12-2107  23:59:58   2147483647 Byte   FFFFFFFF    R___"},
      // Beyond 2^31 the size is shown as it is, widening past ten columns.
      {"BIG.BIN", 0, 3000000000u, 0x12, 0x20,
       "BIG.BIN       00-00-1980  00:00:00   3000000000 Byte   00000012    ___A"},
      {"HUGE.BIN", 0, 1099511627776ull, 0x12, 0x20,
       "HUGE.BIN      00-00-1980  00:00:00   1099511627776 Byte   00000012    ___A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = FileLine(c.name, c.packed, c.size, c.checksum, c.attributes);
    EXPECT_EQ(line, c.expected);
  }
  // 13 columns of name, 24 of date and time, 10 of size and 24 after it make 71, even for a
  // one-letter name and a one-digit size.
  EXPECT_EQ(FileLine("X", 0, 1, 0, 0).size(), 71u);
  // The largest size that stays positive as int64_t has 19 digits, nine more than the field, so
  // the line grows from 71 to exactly 80 characters.
  EXPECT_LE(FileLine("ABCDEFGH.TXT", 0, UINT64_MAX >> 1, 0, 0).size(), 80u);
}

// `line` with `length` characters at `at` replaced by `text`.
std::string Spliced(std::string line, size_t at, size_t length, const std::string& text) {
  // `line` is a copy, so the caller's string stays intact for the next case. A `length` of 0
  // inserts, and with `at` at the end of the line it appends.
  return line.replace(at, length, text);
}

TEST(ListFormat, WhichLinesAreFileLines) {
  // The spliced cases below rely on this line's columns, counted from 0: name at 0, date at 14,
  // time at 26, size at 37, checksum at 55 and attributes at 67. Each one damages a single field,
  // so a wrong result points to the check for that field.
  const std::string line =
      FileLine("WEXIL.EXE", PackDosDateTime(1995, 3, 5, 14, 7, 8), 51234, 0x0A1B2C3D, 0x20);
  uint32_t selfCheck = 0;
  const struct {
    // Describes the case in the failure message.
    const char* what;
    std::string line;
    bool fileLine;
  } cases[] = {
      {"a file line", line, true},
      {"a name of twelve characters", FileLine("ABCDEFGH.TXT", 0, 1, 0, 0x27), true},
      {"a size widened past ten columns", FileLine("BIG.BIN", 0, 5ULL << 30, 0, 0x20), true},
      {"a negative size, as DOS wrote 2 GiB and more", Spliced(line, 37, 10, "-123456789"), true},
      {"lower-case letters", "wexil.exe     05-03-1995  14:07:08        51234 byte   0a1b2c3d    ___a", true},
      {"the banner's title line",
       "WEXIL \xFE Dateien-Check/\x9A"
       "berpr\x81"
       "fungs-Utility \xFE Antivirenprogramm \xFE Schnell!",
       false},
      {"the column header", std::string(kColumnHeader), false},
      {"the long rule", std::string(kLongRule), false},
      {"the totals line", TotalsLine(51234, 0x0A1B2C3D, selfCheck), false},
      {"the count line", CountLine(1), false},
      {"an empty line", "", false},
      {"a line cut short", line.substr(0, 70), false},
      {"a line running on", Spliced(line, line.size(), 0, "x"), false},
      {"a name of thirteen characters", Spliced(line, 0, 13, "ABCDEFGHI.TXT"), false},
      {"a blank first", Spliced(line, 0, 1, " "), false},
      {"a name field with a blank inside", Spliced(line, 0, 13, "A B.TXT      "), false},
      {"a date with a letter", Spliced(line, 14, 2, "O5"), false},
      {"no digits in the size", Spliced(line, 37, 10, std::string(10, ' ')), false},
      {"a checksum with a letter beyond F", Spliced(line, 55, 1, "G"), false},
      {"an attribute letter out of place", Spliced(line, 67, 4, "A___"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsFileLine(c.line), c.fileLine) << c.what << ": " << c.line;
}

TEST(ListFormat, TotalsLineByTwoPasses) {
  struct Case {
    int64_t totalBytes;
    uint32_t checksumSum;
    // 0 means the case leaves the self-check and line length untested.
    uint32_t selfCheck;
    std::string tail;  // from column 38
  };
  // The self-check appears as its low 16 bits, followed by the eight digits of the checksum sum:
  // 0x7CAF4649 and 0 give "4649" and "00000000".
  const Case cases[] = {
      {0, 0, 0x7CAF4649, "         0 byte  464900000000"},
      {123456, 0x1A2B3C4D, 0xE305B335, "    123456 byte  B3351A2B3C4D"},
      {5000000000LL, 1, 0, "5000000000 byte  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.totalBytes);
    // Fresh for each case, though TotalsLine resets it before the first pass anyway.
    uint32_t selfCheck = 0;
    const std::string line = TotalsLine(c.totalBytes, c.checksumSum, selfCheck);
    // 35 characters of prefix and two blanks put the number field at column 37.
    EXPECT_EQ(line.substr(0, 37), std::string(kTotalsPrefix) + "  ");
    EXPECT_EQ(line.substr(37, c.tail.size()), c.tail);
    if (c.selfCheck) {
      EXPECT_EQ(selfCheck, c.selfCheck);
      // 37 columns before the number, 10 for it, 7 for " byte  " and 4 + 8 hexadecimal digits make
      // 66.
      EXPECT_EQ(line.size(), 66u);
    }
  }
  // A total too long for the field widens it, in both passes.
  uint32_t selfCheck = 0;
  const std::string wide = TotalsLine(12345678901LL, 0, selfCheck);
  EXPECT_EQ(wide.substr(37, 11), "12345678901");
  // An eleven-digit total adds one column to the usual 66.
  EXPECT_EQ(wide.size(), 67u);
  // In the first pass "%2x" prints the zero self-check as a blank and one digit, which explains
  // the three blanks and nine zeros here, where the written line would have two blanks and twelve
  // digits.
  EXPECT_EQ(selfCheck, TextChecksum(std::string(kTotalsPrefix) + "  12345678901 byte   000000000"));
}

TEST(ListFormat, CountCreationAndTiming) {
  EXPECT_EQ(CountLine(0), std::string(14, ' ') +
                              "0 Datei wurde \x81"
                              "berpr\x81"
                              "ft.");
  EXPECT_EQ(CountLine(1), std::string(14, ' ') +
                              "1 Datei wurde \x81"
                              "berpr\x81"
                              "ft.");
  EXPECT_EQ(CountLine(2), std::string(14, ' ') +
                              "2 Dateien wurden \x81"
                              "berpr\x81"
                              "ft.");
  // Counts on both sides of 65536 show that the number does not wrap at 16 bits.
  EXPECT_EQ(CountLine(65535).substr(0, 15), std::string(10, ' ') + "65535");
  EXPECT_EQ(CountLine(70000).substr(0, 15), std::string(10, ' ') + "70000");
  EXPECT_EQ(CountLine(1).size(), 38u);
  EXPECT_EQ(CountLine(3).size(), 41u);

  // The fourth value is the weekday, 0 for Sunday. The hour is padded with a blank, while day,
  // month, minute and second get a zero.
  EXPECT_EQ(CreationLine({1995, 3, 5, 0, 9, 7, 8}), " Erstellt am Sonntag den 05-03-1995 um  9:07:08");
  EXPECT_EQ(CreationLine({2026, 12, 23, 3, 23, 59, 0}), " Erstellt am Mittwoch den 23-12-2026 um 23:59:00");

  // Clock readings in milliseconds. 4 ms rounds down and 5 ms up to 0.01, with negative times
  // mirroring this by magnitude. An end reading below the start gives a negative time, with no day
  // added: 86399000 to 500 reads "-86398.50".
  const struct {
    uint32_t start, end;
    const char* text;
  } timings[] = {
      {1000, 1000, "0.00"},  {1000, 1004, "0.00"},       {1000, 1005, "0.01"},         {0, 550, "0.55"},
      {0, 12300, "12.30"},   {0, 86399990, "86399.99"},  {1004, 1000, "-0.00"},        {1001, 1000, "-0.00"},
      {1005, 1000, "-0.01"}, {86399990, 0, "-86399.99"}, {86399000, 500, "-86398.50"},
  };
  for (const auto& t : timings) EXPECT_EQ(FormatSeconds(t.start, t.end), t.text) << t.start << " " << t.end;
}

}  // namespace
