// SPDX-License-Identifier: MIT
#include "support/dos.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/fake/dos_fake.h"

namespace {

using namespace std::string_view_literals;

// Checks packed DOS times, the blank-argument rule and directory listings against fixed
// expectations. The first two tests are plain tables of inputs and results. The listing tests put
// files in a fake file system, set its batch size or failures through Fake(), and then take two
// routes over a directory: hold, open and read with a reader that appends batch by batch, and one
// DosListDirectory call that replaces what its listing held. Both routes must agree on the names
// or on the status.
TEST(DosRules, PackedDateTimeHasTheBitsOfEachFieldAndClamps) {
  struct Case {
    const char* what;
    int64_t year;
    int month, day, hour, minute, second;
    // Date in the high word, time in the low: 1995-03-05 gives 15<<9 | 3<<5 | 5 = 0x1E65, and
    // 14:07:08 gives 14<<11 | 7<<5 | 8/2 = 0x70E4. Second 60 must pack as 29, since 30 would end
    // in 7E.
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
    // The sv literals carry their length, so a NUL inside counts as a character: "\0x" has two,
    // where a C string would end before the x and seem empty.
    std::string_view argument;
    bool blank;
  } cases[] = {
      {""sv, true},         {" "sv, true},     {"\t\r\n"sv, true}, {"\0 \x1F"sv, true},
      {"\x20\x20"sv, true}, {"!"sv, false},    {" a "sv, false},   {"*.*"sv, false},
      {"\x7F"sv, false},    {"\x81"sv, false}, {"\0x"sv, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.argument)));
    EXPECT_EQ(IsBlankArgument(c.argument), c.blank);
  }
}

// Keeps order and duplicates, so comparing the result with kFiveNames also catches a reordered or
// repeated entry.
std::vector<std::string> RealNames(const DosDirListing& entries) {
  std::vector<std::string> names;
  for (const FoundFile& entry : entries) names.push_back(entry.realName);
  return names;
}

// A listing that holds an entry already, which a listing must not keep.
DosDirListing Stale() { return {FoundFile{.realName = "stale"}}; }

const std::vector<std::string> kFiveNames = {"A.TXT", "B.TXT", "C.TXT", "D.TXT", "E.TXT"};

void AddFiveFiles() {
  for (const std::string& name : kFiveNames) AddFakeFile(name, "x");
  AddFakeFile("sub/INNER.TXT", "x");  // in another directory
}

TEST(DosListing, BatchesOfEverySizeTogetherAreTheListing) {
  AddFiveFiles();
  // Five files against these sizes cover single entries, a short last batch (2+2+1 and 3+2), an
  // exact fit, and a batch far larger than the directory.
  for (const size_t batch : {1, 2, 3, 5, 512}) {
    SCOPED_TRACE(batch);
    Fake().listBatchSize = batch;
    DosDirReader reader;
    ASSERT_EQ(DosOpenDirectory(kDosCurrentDirectory, DosListing::kDescribed, reader), 0);
    DosDirListing all;
    uint16_t status;
    // The step runs after the body, so there `before` is still the size ahead of the latest read.
    // With batches of 2, the sizes go 2, 4, 5, and the fourth read ends the loop.
    for (size_t before = 0; (status = DosReadDirectory(reader, all)) == 0; before = all.size()) {
      EXPECT_GT(all.size(), before) << "a batch without a file";
      EXPECT_LE(all.size() - before, batch);
    }
    EXPECT_EQ(status, kDosNoMoreFiles);
    EXPECT_EQ(RealNames(all), kFiveNames);
    DosCloseDirectory(reader);
    DosDirListing listed = Stale();
    ASSERT_EQ(DosListDirectory("", DosListing::kDescribed, listed), 0);
    EXPECT_EQ(RealNames(listed), kFiveNames);
  }
}

// A directory gone or denied before anything was read gives the code it
// would at the open; after, it gives 30, and half a listing never passes for
// a missing or unreadable directory.
TEST(DosListing, AFailureWhileTheDirectoryIsReadLeavesNoListing) {
  AddFiveFiles();
  Fake().listBatchSize = 2;
  // After the third batch the end would come: a failure there fails too.
  for (const size_t after : {0, 1, 3}) {
    for (const uint16_t code : {kDosFileNotFound, kDosPathNotFound, kDosAccessDenied, kDosReadFault,
                                kDosNotEnoughMemory, kDosGeneralFailure}) {
      SCOPED_TRACE(testing::Message() << "after " << after << " batches, " << code);
      Fake().listFailsAfter = after;
      Fake().listFailError = code;
      const bool missingOrDenied =
          code == kDosFileNotFound || code == kDosPathNotFound || code == kDosAccessDenied;
      // Only the three missing-or-denied codes change, and only once a batch was delivered: access
      // denied after one batch becomes a read fault, while out of memory stays itself.
      const uint16_t expected = after > 0 && missingOrDenied ? uint16_t{kDosReadFault} : code;
      DosDirReader reader;
      ASSERT_EQ(DosOpenDirectory(kDosCurrentDirectory, DosListing::kDescribed, reader), 0);
      DosDirListing all;
      size_t batches = 0;
      uint16_t status;
      while ((status = DosReadDirectory(reader, all)) == 0) ++batches;
      EXPECT_EQ(status, expected);
      EXPECT_EQ(batches, after);
      DosDirListing listed = Stale();
      EXPECT_EQ(DosListDirectory("", DosListing::kDescribed, listed), expected);
      // Even with `after` at 3, when all five names had been delivered, the failure must leave
      // nothing, the stale entry included.
      EXPECT_TRUE(listed.empty());
    }
  }
}

TEST(DosListing, ADirectoryThatCannotBeOpenedLeavesNothingToClose) {
  AddFakeFile("locked/A.TXT", "x");
  // The directory does exist, with a file in it, so the denial can come only from this setting.
  Fake().listErrors["locked"] = kDosAccessDenied;
  const struct {
    const char* directory;
    uint16_t code;
  } cases[] = {{"locked", kDosAccessDenied}, {"missing", kDosPathNotFound}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.directory);
    DosDirectory held;
    DosDirReader reader;
    uint16_t status = DosHoldDirectory(c.directory, held);
    // Either step may report the failure: holding may merely record the path, leaving the open to
    // find the directory missing. The first nonzero status counts.
    if (!status) status = DosOpenDirectory(held, DosListing::kDescribed, reader);
    EXPECT_EQ(status, c.code);
    EXPECT_FALSE(reader.state);
    DosDirListing listed = Stale();
    EXPECT_EQ(DosListDirectory(c.directory, DosListing::kDescribed, listed), c.code);
    EXPECT_TRUE(listed.empty());
  }
}

}  // namespace
