// SPDX-License-Identifier: MIT
// The fake held to the platform contract (support/contract/dos_contract.h)
// and to what the platforms do beyond the cases: what the unit tests take
// from it, a platform gives too.
#include "support/fake/dos_fake.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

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

bool MakeDirectoryLink(const std::string& link, const std::string& target) {
  AddFakeDirectoryLink(link, target);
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
  place.makeDirectoryLink = MakeDirectoryLink;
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

// Holds `path`, a directory of the fake.
DosDirectory Held(const std::string& path) {
  DosDirectory held;
  EXPECT_EQ(DosHoldDirectory(path, held), 0) << path;
  return held;
}

// Every service fails as a test sets it, for the key it is about or for
// any, and does nothing else then.
TEST(FakeTree, EachServiceFailsAsSet) {
  AddFakeDirectory("/tree/sub");
  AddFakeFile("/tree/file", "x");
  const DosDirectory tree = Held("/tree");
  DosDirectory sub;
  std::vector<std::string> names;
  DosDirectoryIdentity identity;
  DosNewFile file;
  // Each call, and what puts the tree back after it went through.
  const struct {
    FakeService service;
    const char* path;
    std::function<uint16_t()> call;
    std::function<void()> undo;
  } cases[] = {
      {FakeService::kHoldSubdirectory, "/tree/sub", [&] { return DosHoldSubdirectory(tree, "sub", sub); },
       [] {}},
      {FakeService::kIdentifyDirectory, "/tree", [&] { return DosIdentifyDirectory(tree, identity); }, [] {}},
      {FakeService::kListSubdirectories, "/tree", [&] { return DosListSubdirectories(tree, names); }, [] {}},
      {FakeService::kMakeDirectory, "/tree/new", [&] { return DosMakeDirectory(tree, "new"); },
       [] { Fake().directories.erase("/tree/new"); }},
      {FakeService::kCreateNewFile, "/tree/new.txt", [&] { return DosCreateNewFile(tree, "new.txt", file); },
       [&] {
         EXPECT_EQ(DosFinishNewFile(file), 0);
         Fake().files.erase("/tree/new.txt");
       }},
      {FakeService::kRenameFile, "/tree/renamed",
       [&] { return DosRenameFile(tree, "file", "renamed", false); },
       [&] { EXPECT_EQ(DosRenameFile(tree, "renamed", "file", false), 0); }},
      {FakeService::kDeleteFile, "/tree/file", [&] { return DosDeleteFile(tree, "file"); },
       [] { AddFakeFile("/tree/file", "x"); }},
  };
  for (const auto& c : cases)
    for (const std::string& which : {std::string(c.path), std::string("*")}) {
      SCOPED_TRACE(std::string(c.path) + " as " + which);
      Fake().failures.clear();
      FailFakeService(c.service, which, kDosGeneralFailure);
      EXPECT_EQ(c.call(), kDosGeneralFailure);
      Fake().failures.clear();
      FailFakeService(c.service, "/tree/other", kDosGeneralFailure);
      EXPECT_EQ(c.call(), 0) << "another key's failure";
      c.undo();
    }
  // A failed write leaves the file as it was; a failed finish still closes.
  Fake().failures.clear();
  FailFakeService(FakeService::kWriteNewFile, "/tree/list", kDosWriteFault);
  FailFakeService(FakeService::kFinishNewFile, "/tree/list", kDosDiskFull);
  ASSERT_EQ(DosCreateNewFile(tree, "list", file), 0);
  EXPECT_EQ(Fake().openFiles, 1);
  EXPECT_EQ(DosWriteNewFile(file, "abc"), kDosWriteFault);
  EXPECT_EQ(Fake().files.at("/tree/list").contents, "");
  EXPECT_EQ(DosFinishNewFile(file), kDosDiskFull);
  EXPECT_EQ(file.handle, -1);
  EXPECT_EQ(Fake().openFiles, 0);
}

// What another program does between two calls, a hook does just before
// the second.
TEST(FakeTree, TheTreeChangesJustBeforeACall) {
  AddFakeDirectory("/tree/sub");
  AddFakeDirectory("/elsewhere");
  AddFakeFile("/tree/list.tmp", "new list");
  const DosDirectory tree = Held("/tree");
  std::vector<std::string> names;
  ASSERT_EQ(DosListSubdirectories(tree, names), 0);
  ASSERT_EQ(names, std::vector<std::string>{"sub"});
  std::vector<std::string> seen;
  Fake().beforeCall = [&](FakeService service, const std::string& key) {
    seen.push_back(key);
    if (service == FakeService::kHoldSubdirectory) {
      Fake().directories.erase(key);
      AddFakeDirectoryLink(key, "/elsewhere");
    }
    if (service == FakeService::kRenameFile) AddFakeFile(key, "a list meanwhile");
  };
  DosDirectory sub;
  EXPECT_EQ(DosHoldSubdirectory(tree, "sub", sub), kDosPathNotFound);
  EXPECT_EQ(DosRenameFile(tree, "list.tmp", "WEXILCRC.TXT", false), kDosFileExists);
  EXPECT_EQ(Fake().files.at("/tree/WEXILCRC.TXT").contents, "a list meanwhile");
  EXPECT_EQ(Fake().files.at("/tree/list.tmp").contents, "new list");
  EXPECT_EQ(seen, (std::vector<std::string>{"/tree/sub", "/tree/WEXILCRC.TXT"}));
}

TEST(FakeTree, AnUnreadableDirectoryFailsEveryListing) {
  AddFakeDirectory("/tree/locked/inner");
  Fake().listErrors["/tree/locked"] = kDosAccessDenied;
  const DosDirectory tree = Held("/tree");
  DosDirectory locked;
  ASSERT_EQ(DosHoldSubdirectory(tree, "locked", locked), 0);
  std::vector<std::string> names = {"kept"};
  EXPECT_EQ(DosListSubdirectories(locked, names), kDosAccessDenied);
  EXPECT_EQ(names, std::vector<std::string>{"kept"});
  DosDirReader reader;
  EXPECT_EQ(DosOpenDirectory(locked, DosListing::kDescribed, reader), kDosAccessDenied);
  // A missing one is not held.
  Fake().listErrors["/tree/gone"] = kDosPathNotFound;
  AddFakeDirectory("/tree/gone");
  DosDirectory gone;
  EXPECT_EQ(DosHoldSubdirectory(tree, "gone", gone), kDosPathNotFound);
}

TEST(FakeTree, LinksLeadOnlyWhereAPathIsFollowed) {
  AddFakeFile("/tree/sub/inner.txt", "inner");
  AddFakeDirectoryLink("/tree/link", "/tree/sub");
  AddFakeDirectoryLink("/tree/circle", "/tree/round");
  AddFakeDirectoryLink("/tree/round", "/tree/circle");
  DosDirectory through = Held("/tree/link");
  DosFileStamp stamp;
  EXPECT_EQ(DosStampFile(through, "inner.txt", DosLink::kRefuse, stamp), 0);
  DosDirectory nowhere;
  EXPECT_EQ(DosHoldDirectory("/tree/circle", nowhere), kDosPathNotFound);
  const DosDirectory tree = Held("/tree");
  std::vector<std::string> names;
  EXPECT_EQ(DosListSubdirectories(tree, names), 0);
  EXPECT_EQ(names, std::vector<std::string>{"sub"});
  // A link is deleted, not what it leads to.
  EXPECT_EQ(DosDeleteFile(tree, "link"), 0);
  EXPECT_EQ(DosHoldDirectory("/tree/link", nowhere), kDosPathNotFound);
  EXPECT_EQ(DosStampFile(tree, "sub/inner.txt", DosLink::kRefuse, stamp), 0);
}

// Two directories are told apart unless a test makes them one, as a bind
// mount does, or puts one on a volume of its own, as a mount does.
TEST(FakeTree, DirectoriesAreIdentifiedAsSet) {
  AddFakeDirectory("/tree/a");
  AddFakeDirectory("/tree/b");
  AddFakeDirectory("/tree/mounted");
  AddFakeDirectory("/work/here");
  DosDirectoryIdentity tree, a, b, mounted, current, here;
  ASSERT_EQ(DosIdentifyDirectory(Held("/tree"), tree), 0);
  ASSERT_EQ(DosIdentifyDirectory(Held("/tree/a"), a), 0);
  EXPECT_NE(a, tree);
  EXPECT_EQ(a.volume, tree.volume);
  Fake().directoryIdentities[FakeKey("/tree/b")] = a;
  Fake().directoryIdentities[FakeKey("/tree/mounted")] = {2, 1};
  ASSERT_EQ(DosIdentifyDirectory(Held("/tree/b"), b), 0);
  ASSERT_EQ(DosIdentifyDirectory(Held("/tree/mounted"), mounted), 0);
  EXPECT_EQ(b, a);
  EXPECT_EQ(mounted.volume, 2u);
  // The current directory is one, under any path.
  ASSERT_EQ(DosIdentifyDirectory(kDosCurrentDirectory, current), 0);
  ASSERT_EQ(DosIdentifyDirectory(Held("/work"), here), 0);
  EXPECT_EQ(current, here);
}

TEST(FakeTree, NewFilesTakeTheRoomThereIs) {
  AddFakeDirectory("/tree");
  Fake().newFileRoom = 5;
  const DosDirectory tree = Held("/tree");
  DosNewFile file;
  ASSERT_EQ(DosCreateNewFile(tree, "list", file), 0);
  EXPECT_EQ(DosWriteNewFile(file, "abc"), 0);
  EXPECT_EQ(DosWriteNewFile(file, "def"), kDosDiskFull);
  EXPECT_EQ(DosFinishNewFile(file), 0);
  EXPECT_EQ(Fake().files.at("/tree/list").contents, "abcde");
  EXPECT_EQ(Fake().newFileBytes, 5u);
  // A file renamed while written is written under its new name.
  Fake().newFileRoom = SIZE_MAX;
  ASSERT_EQ(DosCreateNewFile(tree, "moving", file), 0);
  ASSERT_EQ(DosRenameFile(tree, "moving", "moved", false), 0);
  EXPECT_EQ(DosWriteNewFile(file, "written"), 0);
  EXPECT_EQ(DosFinishNewFile(file), 0);
  EXPECT_EQ(Fake().files.at("/tree/moved").contents, "written");
  // Beyond the descriptors there are, no file is made.
  Fake().descriptorLimit = 0;
  EXPECT_EQ(DosCreateNewFile(tree, "more", file), kDosTooManyOpenFiles);
  EXPECT_FALSE(Fake().files.contains("/tree/more"));
}

}  // namespace
