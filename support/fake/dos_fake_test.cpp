// SPDX-License-Identifier: MIT
// The fake held to the platform contract (support/contract/dos_contract.h)
// and to what the platforms do beyond the cases: what the unit tests take
// from it, a platform gives too.
#include "support/fake/dos_fake.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/contract/dos_contract.h"
#include "support/dos.h"

namespace {

bool MakeDirectory(const std::string& path) {
  AddFakeDirectory(path);
  return true;
}

// A write dates the file by the fake's clock, as a file system does. The
// cases write outside the current directory, where a path is its own key.
bool WriteFile(const std::string& path, std::string_view bytes, bool append) {
  const auto found = Fake().files.find(path);
  FakeFile& file = append && found != Fake().files.end() ? found->second : AddFakeFile(path, "");
  file.contents += bytes;
  const DosDateTime& now = Fake().dateTime;
  file.packedDateTime = PackDosDateTime(now.year, now.month, now.day, now.hour, now.minute, now.second);
  return true;
}

// Standard output with no room left fails as a closed one; the code of a
// full disk is the one a test gives the fake, nothing of the fake's own.
uint16_t WithBrokenStdout(BrokenStdout how, uint16_t (*write)()) {
  if (how != BrokenStdout::kClosed) return kStatusNoMemory;
  Fake().stdoutLimit = 0;
  const uint16_t status = write();
  Fake().stdoutLimit = SIZE_MAX;
  return status;
}

// Each case is a test of its own, on a fresh fake.
class DosContract : public testing::TestWithParam<size_t> {};

TEST_P(DosContract, Promise) {
  const DosContractCase& c = DosContractCases()[GetParam()];
  SCOPED_TRACE(c.promise);
  DosContractPlace place;
  place.directory = "/contract";
  place.separator = '/';
  place.makeDirectory = MakeDirectory;
  place.writeFile = WriteFile;
  place.withBrokenStdout = WithBrokenStdout;
  ASSERT_TRUE(place.makeDirectory(place.directory));
  const DosContractResult result = c.check(place);
  if (result.kind == DosContractResult::kNotHere) GTEST_SKIP() << result.what;
  EXPECT_NE(result.kind, DosContractResult::kBroken) << result.what;
}

INSTANTIATE_TEST_SUITE_P(TheFake, DosContract, testing::Range(size_t{0}, DosContractCases().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                           return std::string(DosContractCases()[info.param].name);
                         });

// What the contract's cases cannot make everywhere: a FIFO or a device
// beside a file is left out of every listing, as the platforms leave it.
TEST(FakeListing, HoldsRegularFilesOnly) {
  AddFakeFile("A.TXT", "a");
  AddFakeFile("FIFO", "").regular = false;
  Fake().listsUndescribed = true;
  for (const DosListing listing : {DosListing::kDescribed, DosListing::kOpenTells}) {
    DosDirListing entries;
    ASSERT_EQ(DosListDirectory("", listing, entries), 0);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.front().realName, "A.TXT");
  }
}

}  // namespace
