// SPDX-License-Identifier: MIT
// Aliases of long names in a photo folder that grows, shrinks and is copied:
// each photo keeps the alias of its own name, so an unchanged one still
// verifies, while a changed or swapped one never does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "checksum/crc32.h"
#include "e2e/e2e_util.h"
#include "support/dos_names.h"

namespace {

constexpr int kFirstPhoto = 1000, kPhotosListed = 9000, kPhotosAdded = 100;
constexpr int kLastPhoto = kFirstPhoto + kPhotosListed + kPhotosAdded;  // past the last

std::string Photo(int number) { return "IMG_" + std::to_string(number) + ".jpeg"; }

// Of one length for every photo, so that only the checksum tells two apart.
std::string PhotoBytes(int number) {
  char bytes[32];
  std::snprintf(bytes, sizeof bytes, "photo %08d\n", number);
  return bytes;
}

void WritePhotos(const TempDir& dir, int from, int to) {
  for (int number = from; number < to; ++number) WriteFile(dir / Photo(number), PhotoBytes(number));
}

void MakeList(const std::string& directory) {
  std::remove((directory + "/WEXILCRC.TXT").c_str());
  const Outcome list = RunWexil(directory, {"*.*"}, directory + "/WEXILCRC.TXT");
  ASSERT_EQ(list.exitCode, 0);
  ASSERT_EQ(list.err, "");
}

size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// The real names of the files a verify run failed, from its messages; each
// must have its result line.
std::set<std::string> FailedNames(const Outcome& verify) {
  std::set<std::string> names;
  const std::string prefix = "wexil: Fehler: ";
  std::istringstream lines(verify.err);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t equals = line.find(" = ");
    if (line.starts_with(prefix) && equals != std::string::npos) names.insert(line.substr(equals + 3));
  }
  EXPECT_EQ(Count(verify.out, " Fehler\r\n"), names.size()) << verify.err;
  return names;
}

size_t CountPhotos(const std::set<std::string>& names, const std::set<std::string>& among) {
  size_t count = 0;
  for (const std::string& name : names) count += among.count(name);
  return count;
}

// What a verify run of every one of `count` files without a fault shows.
void ExpectAllVerified(const Outcome& verify, int count) {
  EXPECT_EQ(verify.exitCode, 0);
  EXPECT_EQ(verify.err, "");
  EXPECT_EQ(Count(verify.out, " OK\r\n"), static_cast<size_t>(count));
  EXPECT_EQ(Count(verify.out, " Fehler"), 0u);
  const std::string total = std::to_string(count);
  EXPECT_NE(verify.out.find(total + " Datei(en) sind in der WEXILCRC.TXT.  " + total + " wurden"),
            std::string::npos)
      << Results(verify);
}

// The lines of a list that show files.
std::string FileLines(const std::string& list) {
  const std::string rule = "-------------------------------------------------------------------------\r\n";
  const size_t from = list.find(rule);
  const size_t to = from == std::string::npos ? from : list.find(rule, from + rule.size());
  if (to == std::string::npos) return "";
  return list.substr(from + rule.size(), to - from - rule.size());
}

// The photos that shared the four hex digits of their alias with another and
// came first by bytes: those that held ~1 of it in lists of earlier builds.
std::vector<int> PhotosThatHeldATildeOne(int from, int to) {
  std::map<uint32_t, int> first;
  std::set<uint32_t> shared;
  for (int number = from; number < to; ++number) {
    const uint32_t digits = TextChecksum(Photo(number)) >> 16;
    const auto [at, added] = first.emplace(digits, number);
    if (added) continue;
    shared.insert(digits);
    if (Photo(number) < Photo(at->second)) at->second = number;
  }
  std::vector<int> holders;
  for (uint32_t digits : shared) holders.push_back(first[digits]);
  return holders;
}

TEST(Aliases, UnchangedPhotosVerifyAfterOthersAreAddedOrDeleted) {
  const TempDir dir;
  WritePhotos(dir, kFirstPhoto, kFirstPhoto + kPhotosListed);
  MakeList(dir.path);
  WritePhotos(dir, kFirstPhoto + kPhotosListed, kLastPhoto);
  std::set<std::string> listed, added;
  for (int number = kFirstPhoto; number < kLastPhoto; ++number)
    (number < kFirstPhoto + kPhotosListed ? listed : added).insert(Photo(number));

  const std::set<std::string> failedAfterAdding = FailedNames(RunWexil(dir.path, {}));
  EXPECT_EQ(CountPhotos(failedAfterAdding, added), added.size()) << "the photos added are not in the list";
  EXPECT_LE(CountPhotos(failedAfterAdding, listed), 2u);

  // Deleted: 20 that held ~1 of an alias shared with another photo, and 80
  // spread over the rest.
  MakeList(dir.path);
  const std::vector<int> holders = PhotosThatHeldATildeOne(kFirstPhoto, kLastPhoto);
  ASSERT_GE(holders.size(), 20u);
  std::set<std::string> deleted;
  for (size_t i = 0; i < 20; ++i) deleted.insert(Photo(holders[i * holders.size() / 20]));
  for (int number = kFirstPhoto; deleted.size() < 100; number += 89)
    if (!std::count(holders.begin(), holders.end(), number)) deleted.insert(Photo(number));
  std::set<std::string> kept;
  for (int number = kFirstPhoto; number < kLastPhoto; ++number)
    if (!deleted.count(Photo(number))) kept.insert(Photo(number));
  for (const std::string& name : deleted) ASSERT_EQ(std::remove((dir / name).c_str()), 0) << name;

  const Outcome afterDeleting = RunWexil(dir.path, {});
  EXPECT_LE(CountPhotos(FailedNames(afterDeleting), kept), 3u);
  EXPECT_GE(Count(afterDeleting.err, "fehlt aber im Verzeichnis"), deleted.size());
}

TEST(Aliases, ACopiedFolderVerifies) {
  const TempDir dir;
  WritePhotos(dir, kFirstPhoto, kLastPhoto);
  MakeList(dir.path);
  struct Case {
    const char* command;
    bool keepsDates;
  };
  for (const Case& c : {Case{"cp -a", true}, Case{"cp -r", false}}) {
    SCOPED_TRACE(c.command);
    const TempDir copy;
    const std::string into = copy / "photos";
    ASSERT_EQ(std::system((std::string(c.command) + " '" + dir.path + "' '" + into + "'").c_str()), 0);
    // cp -r dates the copies now: they are set back, and only the names,
    // their order in the directory and the inodes are new.
    if (!c.keepsDates)
      for (int number = kFirstPhoto; number < kLastPhoto; ++number)
        WriteFile(into + "/" + Photo(number), PhotoBytes(number));
    ExpectAllVerified(RunWexil(into, {}), kLastPhoto - kFirstPhoto);
  }
}

TEST(Aliases, AChangedOrSwappedPhotoFails) {
  // Two photos that want one whole alias, the first of them keeping it.
  std::map<std::string, int> byAlias;
  std::vector<int> sharingTheAlias;
  for (int number = kFirstPhoto; number < kLastPhoto && sharingTheAlias.empty(); ++number) {
    const auto [at, added] = byAlias.emplace(ShortAlias(Photo(number)), number);
    if (!added) sharingTheAlias = {at->second, number};
  }
  ASSERT_EQ(sharingTheAlias.size(), 2u);
  // Two that share only the hex digits.
  ASSERT_EQ(ShortAlias(Photo(9671)).substr(0, 6), ShortAlias(Photo(10045)).substr(0, 6));
  ASSERT_NE(ShortAlias(Photo(9671)), ShortAlias(Photo(10045)));
  // Each has a date of its own, so that a swap moves dates too.
  const TempDir dir;
  const auto dateOf = [](int number) { return kFileTime + 2 * (number - kFirstPhoto); };
  for (int number = kFirstPhoto; number < kLastPhoto; ++number)
    WriteFile(dir / Photo(number), PhotoBytes(number), dateOf(number));
  MakeList(dir.path);

  struct Case {
    int one;
    int other;  // the photo whose contents and date `one` takes, and the other way round; 0: none
  };
  const Case cases[] = {
      {5000, 0},                                 // changed, its size and date kept
      {sharingTheAlias[0], sharingTheAlias[1]},  // swapped with one wanting its whole alias
      {9671, 10045},                             // swapped with one sharing the hex digits
  };
  // All at once, so that each must be told apart from the others too.
  std::set<std::string> changed;
  for (const Case& c : cases) {
    changed.insert(Photo(c.one));
    if (c.other) {
      WriteFile(dir / Photo(c.one), PhotoBytes(c.other), dateOf(c.other));
      WriteFile(dir / Photo(c.other), PhotoBytes(c.one), dateOf(c.one));
      changed.insert(Photo(c.other));
    } else {
      std::string bytes = PhotoBytes(c.one);
      bytes[0] = 'P';
      WriteFile(dir / Photo(c.one), bytes, dateOf(c.one));
    }
  }
  EXPECT_EQ(FailedNames(RunWexil(dir.path, {})), changed);
  for (const Case& c : cases)
    for (int number : {c.one, c.other})
      if (number) WriteFile(dir / Photo(number), PhotoBytes(number), dateOf(number));
  ExpectAllVerified(RunWexil(dir.path, {}), kLastPhoto - kFirstPhoto);
}

// Both builds give every photo the same alias, and lists cross between them.
TEST(Aliases, CrossPlatformAliasesAreTheSame) {
  if (Env("WEXIL_PEER_PROGRAM").empty()) GTEST_SKIP() << "no second build given";
  const TempDir dir;
  WritePhotos(dir, kFirstPhoto, kLastPhoto);
  const Outcome here = RunWexil(dir.path, {"*.*"});
  const Outcome there = RunWexil(dir.path, {"*.*"}, "", 0, true);
  ASSERT_EQ(here.exitCode, 0);
  ASSERT_EQ(there.exitCode, 0);
  EXPECT_EQ(Count(FileLines(here.out), "\r\n"), static_cast<size_t>(kLastPhoto - kFirstPhoto));
  EXPECT_EQ(FileLines(here.out), FileLines(there.out));
  for (const bool listedByPeer : {true, false}) {
    SCOPED_TRACE(listedByPeer ? "listed by the peer" : "verified by the peer");
    std::remove((dir / "WEXILCRC.TXT").c_str());
    ASSERT_EQ(RunWexil(dir.path, {"*.*"}, dir / "WEXILCRC.TXT", 0, listedByPeer).exitCode, 0);
    ExpectAllVerified(RunWexil(dir.path, {}, "", 0, !listedByPeer), kLastPhoto - kFirstPhoto);
  }
}

}  // namespace
