// SPDX-License-Identifier: MIT
#include "list/stored_line.h"

#include <gtest/gtest.h>

#include "list/list_format.h"
#include "list/list_reader.h"
#include "support/fake/dos_fake.h"
#include "support/runtime_error.h"

namespace {

using namespace std::string_literals;

// The code under test opens this path, while the tests below reach the same file through
// `Fake().files` under the bare name WEXILCRC.TXT, so a change of the name here has to be made
// there too.
const std::string kListPath = "/work/WEXILCRC.TXT";
const ListPlace kList{.name = kListPath};

// Puts the byte order mark FF FE first and a zero byte after each character, so "A" becomes 41 00.
// This is right for ASCII only: a code page byte such as \x81 would come out as U+0081, which is
// why the cases with other characters spell out their bytes.
std::string Utf16le(std::string_view ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// Every line gets a CR LF, the last one too, and an empty string gives an empty line. A list that
// has to stop without a line end cannot be made with this.
std::string Lines(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The lookup with the lines kept in memory, or with `keptLimit` 0 read
// again from the list for the lookup.
std::string Lookup(const std::string& name, uint64_t keptLimit = kKeptListLimit) {
  // A fresh index for each call, so no window, mark or kept line of an earlier lookup can answer
  // this one.
  StoredListIndex index;
  index.keptLimit = keptLimit;
  // The text is not empty beforehand, so a case that expects "" passes only if the lookup really
  // clears it.
  std::string stored = "leftover";
  FindStoredLine(index, kList, name, stored);
  return stored;
}

TEST(FindStoredLine, ReadingRules) {
  // 9 + 90 = 99 characters, 19 over the limit of 80. The expected line is therefore "LONG.TXT "
  // and 71 of the x's.
  const std::string longLine = "LONG.TXT " + std::string(90, 'x');
  struct Case {
    const char* what;
    std::string list;
    const char* name;
    std::string expected;
  };
  // Literals are split after \x1A because the A or B that follows would be read as another hex
  // digit. Those with embedded zero bytes need the `s` suffix, or they would end at the first
  // zero. In the 13-column case the field is "ABCDEFGH.TXTX", one character longer than the name,
  // so it does not match. In the code page cases U+00FC becomes \x81 and U+25A0 becomes \xFE,
  // while U+20AC, which code page 437 lacks, becomes '?'.
  const Case cases[] = {
      {"CR LF", "A.TXT one\r\nB.TXT two\r\nlast\r\n", "B.TXT", "B.TXT two"},
      {"CR only", "A.TXT one\rB.TXT two\rlast\r", "B.TXT", "B.TXT two"},
      {"no line end at the end", "A.TXT one\r\nB.TXT two", "B.TXT", "B.TXT two"},
      {"a lone LF is a character", "A.TXT one\nB.TXT two\r\nlast\r\n", "A.TXT", "A.TXT one\nB.TXT two"},
      {"one LF after CR only", "A.TXT one\r\n\nB.TXT two\r\n", "B.TXT", "\nB.TXT two"},
      {"no match gives the last line", "A.TXT one\r\nthe end\r\n", "C.TXT", "the end"},
      {"an empty last line", "A.TXT one\r\n\r\n", "C.TXT", ""},
      {"Ctrl-Z ends the list",
       "A.TXT one\r\nlast\x1A"
       "B.TXT two\r\n",
       "B.TXT", "last"},
      {"Ctrl-Z first",
       "\x1A"
       "A.TXT one\r\n",
       "A.TXT", ""},
      {"a long line keeps 80", longLine + "\r\nB.TXT two\r\n", "LONG.TXT", longLine.substr(0, 80)},
      {"the rest of a long line is skipped", longLine + "\r\nB.TXT two\r\n", "B.TXT", "B.TXT two"},
      {"the first of two lines wins", "A.TXT first\r\nA.TXT second\r\n", "A.TXT", "A.TXT first"},
      {"names compare with case", "a.txt lower\r\nend\r\n", "A.TXT", "end"},
      {"the name field is 13 columns", "ABCDEFGH.TXTX more\r\nend\r\n", "ABCDEFGH.TXT", "end"},
      {"a line starting with a blank", " A.TXT x\r\nend\r\n", "A.TXT", "end"},
      {"the banner's title line", "\r\nWEXIL \xFE title\r\nWEXIL.EXE x\r\n", "WEXIL", "WEXIL \xFE title"},
      {"an empty list", "", "A.TXT", ""},
      {"UTF-16LE", Utf16le("A.TXT one\r\nB.TXT two\r\nlast\r\n"), "B.TXT", "B.TXT two"},
      {"UTF-16LE, no match", Utf16le("A.TXT one\r\nlast\r\n"), "B.TXT", "last"},
      {"UTF-16LE limit counts characters", Utf16le(longLine + "\r\n"), "LONG.TXT", longLine.substr(0, 80)},
      {"UTF-16LE outside the code page",
       "\xFF\xFE"
       "A\0.\0T\0 \0\xAC\x20\r\0"s,
       "A.T", "A.T ?"},
      {"UTF-16LE code page characters",
       "\xFF\xFE"
       "A\0 \0\xFC\0\xA0\x25\r\0"s,
       "A", "A \x81\xFE"},
      {"UTF-16LE odd last byte",
       "\xFF\xFE"
       "A\0 \0x"s,
       "A", "A ?"},
  };
  for (const Case& c : cases)
    for (const uint64_t keptLimit : {kKeptListLimit, uint64_t{0}}) {
      SCOPED_TRACE(c.what + std::string(keptLimit ? ", kept" : ", read again"));
      // The fake's files and counters are global, so each round starts from a clean state;
      // otherwise the handle count below could include an earlier round.
      ResetFakeDos();
      AddFakeFile(kListPath, c.list);
      EXPECT_EQ(Lookup(c.name, keptLimit), c.expected);
      EXPECT_EQ(Fake().openFiles, 0);
    }
}

// Tells the two ways of answering apart by the fake's counters, as the text returned is the same
// in both. The list has 15 + 3000 * 39 + 9 = 117024 bytes, more than one window and far less than
// `kKeptListLimit`.
TEST(FindStoredLine, KeepsASmallListAndReadsALargeOneAgain) {
  std::string list = "\r\nWEXIL title\r\n";
  for (int i = 0; i < 3000; ++i) list += std::to_string(10000 + i) + ".DAT     a file line of the list\r\n";
  list += "the end\r\n";
  for (const uint64_t keptLimit : {kKeptListLimit, uint64_t{0}}) {
    SCOPED_TRACE(keptLimit ? "kept" : "read again");
    ResetFakeDos();
    FakeFile& file = AddFakeFile(kListPath, list);
    StoredListIndex index;
    index.keptLimit = keptLimit;
    std::string stored;
    for (int i = 0; i < 3000; i += 7) {
      // Each lookup falls in a new millisecond and may look at the list on disk again. The counts
      // below thus also show that such a look neither reads nor opens an unchanged list.
      Fake().monotonicMilliseconds += 1;
      const std::string name = std::to_string(10000 + i) + ".DAT";
      FindStoredLine(index, kList, name, stored);
      EXPECT_EQ(stored, name + "     a file line of the list");
    }
    FindStoredLine(index, kList, "NONE.DAT", stored);
    EXPECT_EQ(stored, "the end");
    // One pass over the list, in blocks. Read again, the lookups in list
    // order open it once a window; one far back opens it once more.
    const int blocks = static_cast<int>(list.size() / 65536 + 2);
    // A window can end inside a line, which then has to be read with the next one, so each window
    // is counted as up to 80 bytes shorter. Here 117024 / 65456 + 1 gives 2.
    const int windows = static_cast<int>(list.size() / (kListWindow - kStoredLineLimit) + 1);
    if (keptLimit) {
      EXPECT_LE(file.reads, blocks);
      EXPECT_EQ(file.opens, 1);
    } else {
      // The 1 is the open that built the index.
      EXPECT_LE(file.opens, 1 + windows);
      const int opens = file.opens;
      // The window now lies near the end of the list, so the first file line is outside it and has
      // to cost exactly one more open.
      FindStoredLine(index, kList, "10000.DAT", stored);
      EXPECT_EQ(stored, "10000.DAT     a file line of the list");
      EXPECT_EQ(file.opens, opens + 1);
    }
    EXPECT_EQ(Fake().openFiles, 0) << "nothing is held open between lookups";
  }
}

TEST(FindStoredLine, ReadsAListWholeThatTheLookupsJumpAbout) {
  std::string list = "\r\nWEXIL title\r\n";
  for (int i = 0; i < 3000; ++i) list += std::to_string(10000 + i) + ".DAT     a file line of the list\r\n";
  FakeFile& file = AddFakeFile(kListPath, list + "the end");
  StoredListIndex index;
  index.keptLimit = 0;
  std::string stored;
  // Shares one index among all calls, so the window and the count of jumps carry over from one
  // lookup to the next. The clock stands still, so no open is due to a newer look at the list.
  const auto lookUp = [&](int i) {
    const std::string name = std::to_string(10000 + i) + ".DAT";
    FindStoredLine(index, kList, name, stored);
    EXPECT_EQ(stored, name + "     a file line of the list");
  };
  // From the end to the start every lookup moves the window back: after as
  // many windows as the list has, it is read whole, and then no more.
  for (int i = 2999; i >= 0; i -= 3) lookUp(i);
  // 117022 / 65536 + 1 = 2 windows, which allows 4 opens in all for the 1000 backward lookups.
  const int windows = static_cast<int>(file.contents.size() / kListWindow + 1);
  const int opens = file.opens;
  EXPECT_LE(opens, 1 + windows + 1) << "the index, the windows, the list whole";
  for (int i = 0; i < 3000; ++i) lookUp(i);  // the last line runs to the end of the list
  FindStoredLine(index, kList, "NONE.DAT", stored);
  EXPECT_EQ(stored, "the end");
  // All 3000 lines and the failed lookup were answered from memory. Had the list not been kept
  // after the jumps, the forward pass would have opened it again.
  EXPECT_EQ(file.opens, opens);
  EXPECT_EQ(Fake().openFiles, 0);
}

TEST(FindStoredLine, SeesTheListAsItIsNow) {
  AddFakeFile(kListPath, "A.TXT old\r\n");
  StoredListIndex index;
  std::string stored;
  // Moves the clock on before the lookup, so the list may be looked at again. A direct call of
  // `FindStoredLine` stays within the same millisecond.
  const auto lookupLater = [&] {
    Fake().monotonicMilliseconds += 1;
    FindStoredLine(index, kList, "A.TXT", stored);
    return stored;
  };
  EXPECT_EQ(lookupLater(), "A.TXT old");
  EXPECT_EQ(lookupLater(), "A.TXT old");
  EXPECT_EQ(Fake().opens, 1) << "an unchanged list is read once";

  // Within the same millisecond the list is not looked at again.
  Fake().files["WEXILCRC.TXT"].contents = "A.TXT new\r\n";
  // The old and new contents are both 11 bytes long, so the size alone cannot give the change
  // away. This call still gets the old line, and the next one, a millisecond later, the new.
  FindStoredLine(index, kList, "A.TXT", stored);
  EXPECT_EQ(stored, "A.TXT old");
  EXPECT_EQ(lookupLater(), "A.TXT new");

  Fake().files.erase("WEXILCRC.TXT");
  EXPECT_EQ(lookupLater(), "");

  // The list is there again but its open is refused, which has to give the empty text just as a
  // missing list does.
  AddFakeFile(kListPath, "A.TXT back\r\n").openError = kDosAccessDenied;
  EXPECT_EQ(lookupLater(), "");
}

TEST(FindStoredLine, ALineReadAgainThatCannotBeRead) {
  ResetFakeDos();
  // B.TXT lies beyond the window read for A.TXT.
  FakeFile& list =
      AddFakeFile(kListPath, "A.TXT one\r\n" + std::string(kListWindow, 'x') + "\r\nB.TXT two\r\n");
  // A's window covers bytes 0 to 65535 and B's line starts at 11 + 65536 + 2 = 65549, so looking
  // up B needs another open and read.
  StoredListIndex index;
  index.keptLimit = 0;
  std::string stored;
  FindStoredLine(index, kList, "A.TXT", stored);
  ASSERT_EQ(stored, "A.TXT one");
  // A list that cannot be opened again has no line.
  list.openError = kDosAccessDenied;
  FindStoredLine(index, kList, "B.TXT", stored);
  EXPECT_EQ(stored, "");
  list.openError = 0;
  // Reads are counted from 0, so the number of reads made so far is the index of the next one: the
  // read for B's line fails, whatever building the index took.
  list.failReadAt = list.reads;
  try {
    FindStoredLine(index, kList, "B.TXT", stored);
    // The checks of the error stand in the handler, so a lookup that returned normally would pass
    // unnoticed without this.
    ADD_FAILURE() << "no run-time error";
  } catch (const RunTimeError& error) {
    EXPECT_EQ(error.code, kDosReadFault);
    EXPECT_STREQ(error.location, "lookup.read");
  }
  // The file has to be closed on the way out of the error as well.
  EXPECT_EQ(Fake().openFiles, 0);
}

// What verify mode asks afterwards: which names a lookup found a line by.
TEST(FindStoredLine, MarksTheLinesItFinds) {
  const std::string list = "A.TXT one\r\nB.TXT two\r\nA.TXT again\r\n" + std::string(kListWindow, 'x') +
                           "\r\nC.TXT three\r\nlast\r\n";
  for (const uint64_t keptLimit : {kKeptListLimit, uint64_t{0}}) {
    SCOPED_TRACE(keptLimit ? "kept" : "read again");
    ResetFakeDos();
    FakeFile& file = AddFakeFile(kListPath, list);
    StoredListIndex index;
    index.keptLimit = keptLimit;
    std::string stored;
    FindStoredLine(index, kList, "A.TXT", stored);
    // No line has this name, so the lookup returns the list's last line, but it must not mark it:
    // the table below expects "last" as not found.
    FindStoredLine(index, kList, "NONE.TXT", stored);
    FindStoredLine(index, kList, "C.TXT", stored);
    ASSERT_EQ(stored, "C.TXT three");
    const struct {
      const char* name;
      bool found;
    } cases[] = {{"A.TXT", true}, {"B.TXT", false}, {"C.TXT", true}, {"NONE.TXT", false}, {"last", false}};
    // A.TXT's second line has the name that found its first.
    for (const auto& c : cases) EXPECT_EQ(WasFoundByLookup(index, kList, c.name), c.found) << c.name;
    // With `keptLimit` 0 the questions above may have to read lines again. None of those reads
    // failed, so the marks still tell every name looked up.
    EXPECT_FALSE(index.marksLost);
    EXPECT_EQ(Fake().openFiles, 0);

    // A list changed on disk is read again, without the marks of the lookups
    // made in the one before; that they were lost is kept.
    file.contents = "B.TXT two\r\n" + list;
    Fake().monotonicMilliseconds += 1;
    // This lookup reads the changed list and marks B's line in the new index. A.TXT was found
    // before but not looked up since, so it now counts as not found, and `marksLost` is what warns
    // that this answer is incomplete.
    FindStoredLine(index, kList, "B.TXT", stored);
    EXPECT_TRUE(WasFoundByLookup(index, kList, "B.TXT"));
    EXPECT_FALSE(WasFoundByLookup(index, kList, "A.TXT"));
    EXPECT_TRUE(index.marksLost);
  }
}

TEST(FindStoredLine, ALookupThatFailsLosesTheMarks) {
  const std::string list = "A.TXT one\r\n" + std::string(kListWindow, 'x') + "\r\nB.TXT two\r\n";
  struct Case {
    const char* what;
    // A plain function pointer, so the cases can only be lambdas without captures; they get at the
    // list through the argument or through `Fake()`.
    void (*fail)(FakeFile&);
  };
  const Case cases[] = {
      {"the list is gone", [](FakeFile&) { Fake().files.erase("WEXILCRC.TXT"); }},
      {"the list cannot be opened again for the line",
       [](FakeFile& file) { file.openError = kDosAccessDenied; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetFakeDos();
    FakeFile& file = AddFakeFile(kListPath, list);
    StoredListIndex index;
    index.keptLimit = 0;
    std::string stored;
    // B.TXT lies beyond the window read for A.TXT.
    FindStoredLine(index, kList, "A.TXT", stored);
    // The marks must be intact before the failure, or the check after it would prove nothing.
    ASSERT_FALSE(index.marksLost);
    c.fail(file);
    Fake().monotonicMilliseconds += 1;
    // The caller gets a code other than 0, unlike a lookup that merely finds no line of the name,
    // and can tell the two apart.
    EXPECT_NE(FindStoredLine(index, kList, "B.TXT", stored), 0);
    EXPECT_TRUE(index.marksLost);
  }
  // A marked line that cannot be read again tells nothing.
  ResetFakeDos();
  FakeFile& file = AddFakeFile(kListPath, list);
  StoredListIndex index;
  index.keptLimit = 0;
  std::string stored;
  // The order matters: B is marked first, then the lookup of A moves the window back to the start.
  // B's line at offset 65549 is then outside it and has to be read from the list again, which the
  // refused open prevents.
  FindStoredLine(index, kList, "B.TXT", stored);
  FindStoredLine(index, kList, "A.TXT", stored);
  file.openError = kDosAccessDenied;
  EXPECT_FALSE(WasFoundByLookup(index, kList, "B.TXT"));
  // The false above does not mean that B was never looked up; only this flag tells the caller so.
  EXPECT_TRUE(index.marksLost);
}

// Within a millisecond the list is taken to be as it was; a line read again
// from a list replaced meanwhile must not be taken from the new one at the
// old one's offsets.
TEST(FindStoredLine, AListReplacedWithinTheMillisecondIsReadAnew) {
  const std::string filler = std::string(40, 'x') + "\r\n";
  // With 42 bytes of filler, B's line starts at 11 + 42 = 53. In the replacement that offset holds
  // "A.TXT one", and both lists have 112 bytes, so a read at the old offset would return a whole
  // but wrong line.
  const std::string before = "A.TXT one\r\n" + filler + "B.TXT two\r\n" + filler + "last\r\n";
  ResetFakeDos();
  FakeFile& file = AddFakeFile(kListPath, before);
  StoredListIndex index;
  index.keptLimit = 0;
  // Small enough that the window read for A ends at byte 16, well before B's line. With the
  // default size the whole list would fit in it and B would be answered without going back to the
  // disk.
  index.windowBytes = 16;
  std::string stored;
  ASSERT_EQ(FindStoredLine(index, kList, "A.TXT", stored), 0);
  ASSERT_EQ(stored, "A.TXT one");
  // Replaced: B's line moves to where nothing of B was.
  file.contents = "B.TXT two\r\n" + filler + "A.TXT one\r\n" + filler + "last\r\n";
  // The clock has not moved, so the change can only be noticed when the list is opened for B's
  // line. The index is then built anew and the lookup succeeds, so it returns 0 and not
  // `kListReplaced`.
  EXPECT_EQ(FindStoredLine(index, kList, "B.TXT", stored), 0);
  EXPECT_EQ(stored, "B.TXT two");
  // The lookup of A marked its line in the reading that was replaced.
  EXPECT_TRUE(index.marksLost);
  EXPECT_EQ(Fake().openFiles, 0);
}

TEST(FindStoredLine, ReadFailureEndsTheRun) {
  // Positions count from 0 and -1 means no failure. Each case breaks one thing: the first or
  // second read, or the first or third test for the end of the file. The list of 100002 bytes is
  // longer than 65536, so it has a second read to fail.
  const struct { int failReadAt, failEofAt; } cases[] = {{0, -1}, {1, -1}, {-1, 0}, {-1, 2}};
  for (const auto& c : cases) {
    ResetFakeDos();
    FakeFile& list = AddFakeFile(kListPath, std::string(100000, 'x') + "\r\n");
    list.failReadAt = c.failReadAt;
    list.failEofAt = c.failEofAt;
    try {
      Lookup("A.TXT");
      ADD_FAILURE() << "no run-time error";
    } catch (const RunTimeError& error) {
      EXPECT_EQ(error.code, kDosReadFault);
      EXPECT_STREQ(error.location, "lookup.read");
    }
    EXPECT_EQ(Fake().openFiles, 0);
  }
}

TEST(SameTextIgnoringCase, FoldsAsciiLettersOnly) {
  // "[" and "{", like "@" and "`", differ by 0x20 just as a capital and its small letter do, but
  // lie directly outside the letters. They catch a comparison that flips that bit without checking
  // the range.
  const struct {
    std::string a, b;
    bool same;
  } cases[] = {
      {"", "", true},         {"abc", "ABC", true},    {"0a1b2c3d", "0A1B2C3D", true},
      {"abc", "abcd", false}, {"\x8E", "\x84", false},  // the a-umlauts of code page 437
      {"[", "{", false},      {"@", "`", false},       {"A.TXT x", "A.TXT y", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SameTextIgnoringCase(c.a, c.b), c.same) << c.a << " / " << c.b;
    // The same pair the other way round, as folding only one of the two sides would pass in one
    // order and fail in the other.
    EXPECT_EQ(SameTextIgnoringCase(c.b, c.a), c.same) << c.b << " / " << c.a;
  }
}

TEST(ReadStoredCount, FindsTheCountAfterTheLastTotalsLine) {
  const std::string totals = std::string(kTotalsPrefix) + "           9 byte  464900000000";
  struct Case {
    const char* what;
    std::string list;
    std::string expected;
  };
  // Counts of up to five digits come from the fixed columns and keep their leading blanks, so 42
  // gives "   42". A later totals line discards the count found before it, even when no count
  // follows, so the case that ends with one expects nothing. `totals.substr(1)` drops the first
  // character, and the line no longer begins with the prefix.
  const Case cases[] = {
      {"a count of 42", Lines({"x", totals, "", CountLine(42), "", "end"}), "   42"},
      {"a count of 65535", Lines({totals, "", CountLine(65535)}), "65535"},
      {"six digits and more, whole", Lines({totals, "", CountLine(123456)}), "123456"},
      {"ten digits", Lines({totals, "", CountLine(4000000000u)}), "4000000000"},
      {"the later of two totals lines", Lines({totals, "", CountLine(1), totals, "", CountLine(7)}), "    7"},
      {"no totals line", Lines({"x", "", CountLine(3)}), ""},
      {"a short count line", Lines({totals, "", "   12"}), ""},
      {"a totals line at the end", Lines({totals, "", CountLine(5), totals}), ""},
      {"the prefix alone", Lines({std::string(kTotalsPrefix), "", CountLine(8)}), "    8"},
      {"one blank less", Lines({totals.substr(1), "", CountLine(8)}), ""},
      {"Ctrl-Z before the count", Lines({totals, ""}) + "\x1A" + Lines({CountLine(8)}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetFakeDos();
    AddFakeFile(kListPath, c.list);
    EXPECT_EQ(ReadStoredCount(kList, kTotalsPrefix), c.expected);
    EXPECT_EQ(Fake().openFiles, 0);
  }
  ResetFakeDos();
  // The reset removed the list and none was added, so the open fails; that gives an empty count
  // and no run-time error.
  EXPECT_EQ(ReadStoredCount(kList, kTotalsPrefix), "") << "a list that cannot be opened";

  // The list has 70002 bytes and its second read fails, so the error has to come through even
  // after a first part was read well.
  AddFakeFile(kListPath, std::string(70000, 'x') + "\r\n").failReadAt = 1;
  try {
    ReadStoredCount(kList, kTotalsPrefix);
    ADD_FAILURE() << "no run-time error";
  } catch (const RunTimeError& error) {
    // The location differs from the "lookup.read" of the lookups, so the message tells which of
    // the two readings of the list failed.
    EXPECT_STREQ(error.location, "count.read");
  }
  EXPECT_EQ(Fake().openFiles, 0);
}

}  // namespace
