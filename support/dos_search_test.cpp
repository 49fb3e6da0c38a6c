// SPDX-License-Identifier: MIT
#include "support/dos_search.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/dos_names.h"
#include "support/fake/dos_fake.h"

namespace {

// A presented name with the path of the file behind it. Equality takes both, so a right name on
// the wrong file still fails a comparison.
struct Found {
  std::string name;
  std::string path;
  bool operator==(const Found&) const = default;
};

// Lets gtest print both halves of an entry when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Found& found) {
  return out << found.name << " -> " << found.path;
}

// Every entry a search over `mask` returns, in order, with its path: the
// mask's directory and the real name.
std::vector<Found> SearchAll(const std::string& mask, uint8_t attributes = 0x27) {
  std::vector<Found> found;
  DosSearch search;
  // Any code but 0 ends the loop, so a failed listing gives the same empty list as a mask that
  // matches nothing. Tests that care about the code call DosFindFirst themselves. The directory
  // keeps its closing separator, so "sub/" and "A.TXT" join to "sub/A.TXT" as they are.
  for (uint16_t status = DosFindFirst(mask, attributes, search); status == 0; status = DosFindNext(search))
    found.push_back({search.found.name, search.directory + search.found.realName});
  return found;
}

std::vector<std::string> Names(const std::vector<Found>& found) {
  std::vector<std::string> names;
  for (const Found& f : found) names.push_back(f.name);
  return names;
}

TEST(DosSearch, PresentsShortNamesAsTheyAreAndAliasesOtherwise) {
  // Three names differ only in case: each is 8.3 already, so each is presented in its own spelling
  // and none is made an alias.
  for (const char* name : {"README.TXT", "readme.txt", "Readme.Txt", "a long file name.txt", ".hidden",
                           "two.dots.txt", "b", "with short.txt", "bad short.txt"})
    AddFakeFile(name, "x");
  // The file system's short names are kept beside the alias, never shown.
  Fake().files["with short.txt"].shortName = "WITHSH~1.TXT";
  Fake().files["bad short.txt"].shortName = "BAD SHORT.TXT";  // not 8.3: dropped
  Fake().files["README.TXT"].shortName = "README.TXT";        // an 8.3 name needs none

  // The aliases are computed with ShortAlias, not spelled out, so this test fixes which files get
  // one and not what an alias looks like.
  std::vector<Found> expected = {
      {"README.TXT", "README.TXT"},
      {"readme.txt", "readme.txt"},
      {"Readme.Txt", "Readme.Txt"},
      {"b", "b"},
      {ShortAlias("a long file name.txt"), "a long file name.txt"},
      {ShortAlias(".hidden"), ".hidden"},
      {ShortAlias("two.dots.txt"), "two.dots.txt"},
      {ShortAlias("with short.txt"), "with short.txt"},
      {ShortAlias("bad short.txt"), "bad short.txt"},
  };
  // In byte order of the presented names, whatever order the listing had.
  std::sort(expected.begin(), expected.end(), [](const Found& a, const Found& b) { return a.name < b.name; });
  // The comparison is of whole lists, so a missing, surplus or misplaced file fails it as well as
  // a wrong name.
  EXPECT_EQ(SearchAll("*.*"), expected);

  // A mask finds a file by its short name too, as DOS found it.
  DosSearch search;
  ASSERT_EQ(DosFindFirst("WITHSH~1.*", 0x27, search), 0);
  // The short name only helps the mask to match; what is presented is still the alias.
  EXPECT_EQ(search.found.name, ShortAlias("with short.txt"));
  EXPECT_EQ(search.found.shortName, "WITHSH~1.TXT");
  EXPECT_EQ(DosFindNext(search), kDosNoMoreFiles);
  // Each file is looked up by its real name, which DosFinishSearch matches whether or not a short
  // name was kept.
  for (const char* name : {"README.TXT", "bad short.txt"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(DosFindFirst(name, 0x27, search), 0);
    EXPECT_EQ(search.found.shortName, "") << "none beside an 8.3 name or for a short name that is not 8.3";
  }
}

// The alias `step` numbers on from the name's own, 1 to 9 round.
std::string AliasAfter(const std::string& name, unsigned step) {
  // The same round that MakeAliases takes in its first eight steps. With an own number of 8, step
  // 1 gives (8 + 1 - 1) % 9 + 1 = 9, and step 2 gives (8 + 2 - 1) % 9 + 1 = 1, so 0 never comes
  // up.
  return ShortAlias(name, (AliasNumber(name) + step - 1) % 9 + 1);
}

std::string LowerAscii(std::string text) {
  // The inner cast matters where char is signed: std::tolower is undefined for negative values
  // other than EOF.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST(DosSearch, EqualAliasesGoToTheFirstNameByNumberThenTheNextFreeNumbers) {
  // These three share their whole alias; by their bytes 13659 would come first.
  const std::string first = "collide 245.txt", second = "collide 13659.txt", third = "collide 58718.txt";
  // The names below were chosen for their aliases. If ShortAlias comes to work differently, these
  // checks stop the test before its cases fail for a less obvious reason, and new names are
  // needed.
  ASSERT_EQ(ShortAlias(first), ShortAlias(second));
  ASSERT_EQ(ShortAlias(first), ShortAlias(third));
  // Its own alias is the one after theirs.
  const std::string neighbour = "collide 1140289.txt";
  ASSERT_EQ(ShortAlias(neighbour), AliasAfter(first, 1));
  std::vector<std::string> allNine;
  // Takes every one-digit number of this alias, which leaves a displaced name nothing before 10.
  for (unsigned number = 1; number <= 9; ++number) allNine.push_back(ShortAlias(first, number));
  struct Case {
    const char* what;
    std::vector<std::string> otherNames;
    std::vector<std::string> aliases;  // of first, second, third
  };
  // A name that holds an alias pushes the others past it. In the second case the real name has the
  // own alias, so all three move on by one. In the fourth the neighbour's own alias is given out
  // before any displaced name looks for a free one, so the second name skips step 1 and takes step
  // 2. In the last, steps 1 to 8 are all taken, and step 9 turns to the number 10.
  const Case cases[] = {
      {"aliases alone", {}, {ShortAlias(first), AliasAfter(first, 1), AliasAfter(first, 2)}},
      {"a real name takes the own alias",
       {ShortAlias(first)},
       {AliasAfter(first, 1), AliasAfter(first, 2), AliasAfter(first, 3)}},
      {"a real name in other case takes the next",
       {LowerAscii(AliasAfter(first, 1))},
       {ShortAlias(first), AliasAfter(first, 2), AliasAfter(first, 3)}},
      {"another name keeps its own alias",
       {neighbour},
       {ShortAlias(first), AliasAfter(first, 2), AliasAfter(first, 3)}},
      {"past ~9 the numbers go on",
       allNine,
       {ShortAlias(first, 10), ShortAlias(first, 11), ShortAlias(first, 12)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Files left from the case before would hold aliases and shift the numbers of this one.
    ResetFakeDos();
    // Added in reverse, so the order comes from the names, not the listing.
    for (const std::string& name : {third, second, first}) AddFakeFile(name, name);
    for (const std::string& name : c.otherNames) AddFakeFile(name, name);
    // Keyed by path, which is the real name here because the mask has no directory part. The
    // checks then do not depend on where the aliases sort.
    std::map<std::string, std::string> presented;
    for (const Found& f : SearchAll("*.*")) presented[f.path] = f.name;
    // A file the search left out reads as an empty string here, so it fails the check too.
    EXPECT_EQ(presented[first], c.aliases[0]);
    EXPECT_EQ(presented[second], c.aliases[1]);
    EXPECT_EQ(presented[third], c.aliases[2]);
    // The other names must not be moved by the three: an 8.3 name is shown as it is, and the
    // neighbour under its own alias.
    for (const std::string& name : c.otherNames)
      EXPECT_EQ(presented[name], IsShortName(name) ? name : ShortAlias(name)) << name;
  }
}

// A file keeps its alias whatever other files come and go, unless they want
// its whole alias.
TEST(DosSearch, AliasesSharingOnlyTheHexDigitsStayAsTheyAre) {
  // These share the hex digits of their aliases, not the number.
  const std::vector<std::string> names = {"collide 1406.txt", "collide 2004.txt", "collide 4800.txt"};
  // Guards the choice of names: if they no longer shared these six characters, the test would pass
  // without trying anything.
  ASSERT_EQ(ShortAlias(names[0]).substr(0, 6), ShortAlias(names[1]).substr(0, 6));
  ASSERT_EQ(ShortAlias(names[0]).substr(0, 6), ShortAlias(names[2]).substr(0, 6));
  // First each file by itself, where nothing can compete for its alias; the full directory below
  // must then give the same three.
  for (size_t left = 0; left < names.size(); ++left) {
    SCOPED_TRACE(names[left] + " alone");
    ResetFakeDos();
    AddFakeFile(names[left], "x");
    EXPECT_EQ(Names(SearchAll("*.*")), std::vector<std::string>{ShortAlias(names[left])});
  }
  ResetFakeDos();
  for (const std::string& name : names) AddFakeFile(name, "x");
  std::vector<std::string> own;
  for (const std::string& name : names) own.push_back(ShortAlias(name));
  // The search sorts by presented name, so the expected aliases are sorted as well. Had two names
  // wanted one alias, one of them would have moved on and the lists would differ.
  std::sort(own.begin(), own.end());
  EXPECT_EQ(Names(SearchAll("*.*")), own);
}

TEST(DosSearch, MaskMatchesPresentedOrRealName) {
  for (const char* name : {"a long file name.txt", "SHORT.TXT", "other.doc", "archive.tar.gz"})
    AddFakeFile(name, "x");
  // These strings must outlive the cases, one of which keeps a pointer into longAlias.
  const std::string longAlias = ShortAlias("a long file name.txt");
  const std::string archiveAlias = ShortAlias("archive.tar.gz");
  struct Case {
    const char* mask;
    std::vector<std::string> names;
  };
  // Matching ignores case, so "*.txt" finds SHORT.TXT and "s*" does too. "*.tar" finds nothing,
  // since neither the real name nor the alias of the archive ends that way. No mask here fits
  // other.doc, which must stay out of every list.
  const Case cases[] = {
      {"*.txt", {longAlias, "SHORT.TXT"}},
      {"a long*", {longAlias}},          // by the real name only
      {longAlias.c_str(), {longAlias}},  // by the alias only
      {"*.tar.gz", {archiveAlias}},      // the alias ends in .GZ, the real name matches
      {"*.GZ", {archiveAlias}},
      {"*.tar", {}},
      {"s*", {"SHORT.TXT"}},
      {"NOTHING", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    EXPECT_EQ(Names(SearchAll(c.mask)), c.names);
  }
}

TEST(DosSearch, HiddenAndSystemFilesOnlyWhenTheMaskAdmitsThem) {
  AddFakeFile("PLAIN", "x").attributes = 0x20;
  AddFakeFile("RDONLY", "x").attributes = 0x21;
  AddFakeFile("HIDDEN", "x").attributes = 0x22;
  AddFakeFile("SYSTEM", "x").attributes = 0x24;
  AddFakeFile("BOTH", "x").attributes = 0x26;
  struct Case {
    uint8_t mask;
    std::vector<std::string> names;
  };
  // A file is refused when it has a hidden or system bit that the mask lacks. With mask 0x02, BOTH
  // (0x26) still has 0x04 left over and is refused, while HIDDEN (0x22) has nothing left and is
  // shown. The read-only bit plays no part: RDONLY appears even with mask 0x00.
  const Case cases[] = {
      {0x27, {"BOTH", "HIDDEN", "PLAIN", "RDONLY", "SYSTEM"}},
      {0x00, {"PLAIN", "RDONLY"}},
      {0x21, {"PLAIN", "RDONLY"}},
      {0x02, {"HIDDEN", "PLAIN", "RDONLY"}},
      {0x04, {"PLAIN", "RDONLY", "SYSTEM"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    EXPECT_EQ(Names(SearchAll("*.*", c.mask)), c.names);
  }
}

TEST(DosSearch, PathIsTheMasksDirectoryAsGivenPlusTheRealName) {
  AddFakeFile("sub/long name.txt", "x");
  AddFakeFile("sub/A.TXT", "x");
  AddFakeFile("TOP.TXT", "x");
  const std::string alias = ShortAlias("long name.txt");
  EXPECT_EQ(SearchAll("sub/*.*"), (std::vector<Found>{{"A.TXT", "sub/A.TXT"}, {alias, "sub/long name.txt"}}));
  // The same two files through an absolute mask: the directory part goes into the path unchanged,
  // neither shortened nor resolved.
  EXPECT_EQ(SearchAll("/work/sub/*.TXT"),
            (std::vector<Found>{{"A.TXT", "/work/sub/A.TXT"}, {alias, "/work/sub/long name.txt"}}));
  // A search stays in its own directory, so the files under sub are not found.
  EXPECT_EQ(SearchAll("*.*"), (std::vector<Found>{{"TOP.TXT", "TOP.TXT"}}));
  EXPECT_EQ(SearchAll("sub/"), std::vector<Found>{});  // an empty name part matches nothing
}

TEST(DosSearch, CarriesTheEntrysFields) {
  FakeFile& file = AddFakeFile("DATA.BIN", "12345");
  file.attributes = 0x21;
  // The search only carries this value through, so the test compares it whole and does not take it
  // apart.
  file.packedDateTime = 0x1E654A3C;
  DosSearch search;
  ASSERT_EQ(DosFindFirst("*.*", 0x27, search), 0);
  EXPECT_EQ(search.found.name, "DATA.BIN");
  EXPECT_EQ(search.found.info.attributes, 0x21);
  EXPECT_EQ(search.found.info.packedDateTime, 0x1E654A3Cu);
  // The size follows from the five characters of content given above.
  EXPECT_EQ(search.found.info.size, 5u);
}

TEST(DosSearch, Statuses) {
  AddFakeFile("A.TXT", "x");
  AddFakeFile("locked/B.TXT", "x");
  Fake().listErrors["locked/"] = 5;
  struct Case {
    const char* mask;
    uint16_t status;
  };
  const Case cases[] = {
      {"*.DOC", 18},
      {"missing/*.*", 3},
      {"locked/*.*", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    // A new record for each case, so the empty name and zero size checked below are its initial
    // state.
    DosSearch search;
    EXPECT_EQ(DosFindFirst(c.mask, 0x27, search), c.status);
    // Nothing found: the record stays as it was, and find-next finds nothing.
    EXPECT_EQ(search.found.name, "");
    EXPECT_EQ(search.found.info.size, 0u);
    // A failed start or read leaves no files in the record, so find-next is harmless after an
    // error and simply reports the end.
    EXPECT_EQ(DosFindNext(search), 18);
  }

  DosSearch search;
  ASSERT_EQ(DosFindFirst("*.*", 0x27, search), 0);
  EXPECT_EQ(DosFindNext(search), 18);
  // Asking again past the end is allowed: DosFindNext returns on an empty list before it touches
  // the found entry.
  EXPECT_EQ(DosFindNext(search), 18);
  EXPECT_EQ(search.found.name, "A.TXT");  // the last entry found stays
  // A new search on the same record starts afresh.
  ASSERT_EQ(DosFindFirst("*.TXT", 0x27, search), 0);
  EXPECT_EQ(search.found.realName, "A.TXT");
}

// What a staged search gave: the certain files as DosSearchMore handed them
// out, and every match as the finish and find-next gave them.
struct Staged {
  std::string directory;  // the search's, which the files' real names are in
  std::vector<FoundFile> certain;
  std::vector<FoundFile> found;
};

// Takes a search through its stages in the order they need: start, read until the code is not 0,
// then finish. Unlike DosFindFirst, which clears the list after each batch, this lets the certain
// files of all batches pile up.
Staged SearchInStages(const std::string& mask, uint8_t attributes) {
  Staged staged;
  DosSearch search;
  uint16_t status = DosStartSearch(mask, attributes, search);
  // EXPECT and not ASSERT, because gtest's fatal checks need a function that returns void.
  EXPECT_EQ(status, 0);
  while (status == 0) status = DosSearchMore(search, staged.certain);
  EXPECT_EQ(status, kDosNoMoreFiles);
  // The finish already hands out the first match, so the loop starts from its status and keeps
  // that entry before it asks for the next.
  for (status = DosFinishSearch(search); status == 0; status = DosFindNext(search))
    staged.found.push_back(search.found);
  staged.directory = search.directory;
  return staged;
}

// Without a directory the result is the bare real names.
std::vector<std::string> Paths(const std::vector<FoundFile>& files, const std::string& directory = "") {
  std::vector<std::string> paths;
  for (const FoundFile& file : files) paths.push_back(directory + file.realName);
  return paths;
}

TEST(DosSearch, InStagesTheCertainFilesComeEarlyAndAreAmongTheMatches) {
  AddFakeFile("HIDDEN.TXT", "x").attributes = 0x22;
  AddFakeFile("README.TXT", "xy");
  AddFakeFile("SYSTEM.DOC", "x").attributes = 0x24;
  AddFakeFile("a long file name.txt", "x");
  AddFakeFile("notes", "x");
  AddFakeFile("with short.txt", "x").shortName = "WITHSH~1.TXT";
  // The directory's order, which is the fake's order of paths.
  const std::vector<std::string> order = {"HIDDEN.TXT",           "README.TXT", "SYSTEM.DOC",
                                          "a long file name.txt", "notes",      "with short.txt"};
  const std::string alias = ShortAlias("a long file name.txt");
  struct Case {
    const char* what;
    std::string mask;
    uint8_t attributes;
    std::vector<std::string> certain;  // real names, in the directory's order
    std::vector<std::string> found;    // real names, sorted by presented name
  };
  // A mask that fits only an alias or a file system's short name gives no certain files, since
  // DosSearchMore tests real names alone; the match turns up at the finish. In the sorted lists
  // "notes" comes last because byte order puts capitals before small letters.
  const Case cases[] = {
      {"every file",
       "*.*",
       0x27,
       order,
       {"a long file name.txt", "HIDDEN.TXT", "README.TXT", "SYSTEM.DOC", "with short.txt", "notes"}},
      {"an extension",
       "*.TXT",
       0x27,
       {"HIDDEN.TXT", "README.TXT", "a long file name.txt", "with short.txt"},
       {"a long file name.txt", "HIDDEN.TXT", "README.TXT", "with short.txt"}},
      {"only an alias", alias, 0x27, {}, {"a long file name.txt"}},
      {"only a file system's short name", "WITHSH~1.*", 0x27, {}, {"with short.txt"}},
      {"neither hidden nor system",
       "*.*",
       0x21,
       {"README.TXT", "a long file name.txt", "notes", "with short.txt"},
       {"a long file name.txt", "README.TXT", "with short.txt", "notes"}},
      {"hidden but not system",
       "*.*",
       0x02,
       {"HIDDEN.TXT", "README.TXT", "a long file name.txt", "notes", "with short.txt"},
       {"a long file name.txt", "HIDDEN.TXT", "README.TXT", "with short.txt", "notes"}},
      {"system but not hidden, one extension", "*.DOC", 0x04, {"SYSTEM.DOC"}, {"SYSTEM.DOC"}},
  };
  // Neither setting may change a result. The six files come in six batches, in three, or in one,
  // so batch borders fall in different places. An undescribing listing matters only where the mask
  // admits both hidden and system files, as 0x27 does; the other searches ask for a described one.
  for (const bool undescribed : {false, true})
    for (const size_t batch : {1, 2, 512})
      for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.what << ", batches of " << batch << (undescribed ? ", undescribed" : ""));
        Fake().listBatchSize = batch;
        Fake().listsUndescribed = undescribed;
        const Staged staged = SearchInStages(c.mask, c.attributes);
        EXPECT_EQ(Paths(staged.certain), c.certain);
        std::vector<std::string> found = Paths(staged.found);
        EXPECT_EQ(found, c.found);
        // Runs the same search again in one go. The lambda turns the staged matches into the pairs
        // that Names takes.
        EXPECT_EQ(Names(SearchAll(c.mask, c.attributes)), Names([&] {
                    std::vector<Found> names;
                    for (const FoundFile& f : staged.found) names.push_back({f.name, f.realName});
                    return names;
                  }()))
            << "DosFindFirst finds what the stages find";
        for (const FoundFile& f : staged.found) {
          // Checked first because the order is used as an index on the next line.
          ASSERT_LT(f.order, order.size());
          // The order counts all files read, not just matches: for "*.TXT" the four found files
          // have 0, 1, 3 and 5, as SYSTEM.DOC and notes use up 2 and 4.
          EXPECT_EQ(order[f.order], f.realName) << "the order is the file's place in the directory";
        }
        for (const FoundFile& early : staged.certain) {
          SCOPED_TRACE(early.realName);
          EXPECT_EQ(early.name, "") << "no presented name before the directory is whole";
          // Files are paired by order, which is unique within a search; the early entry has no
          // presented name to go by.
          const auto match = std::find_if(staged.found.begin(), staged.found.end(),
                                          [&](const FoundFile& f) { return f.order == early.order; });
          // Fatal, because the checks after it read through the iterator.
          ASSERT_NE(match, staged.found.end()) << "a certain file is not among the matches";
          EXPECT_EQ(match->realName, early.realName);
          // A caller may have begun work on the early entry, so the final one must describe the
          // same file in the same way.
          EXPECT_EQ(match->info.identity, early.info.identity);
          EXPECT_EQ(match->info.undescribed, early.info.undescribed);
          EXPECT_EQ(match->info.size, early.info.size);
          EXPECT_EQ(match->info.attributes, early.info.attributes);
        }
      }
}

TEST(DosSearch, InStagesTheFilesLieInTheMasksDirectory) {
  AddFakeFile("sub/long name.txt", "x");
  const Staged staged = SearchInStages("sub/*.*", 0x27);
  // Real names carry no directory, in the certain files as in the final ones, so a caller has to
  // put the search's directory before them.
  EXPECT_EQ(Paths(staged.certain, staged.directory), std::vector<std::string>{"sub/long name.txt"});
  EXPECT_EQ(Paths(staged.found, staged.directory), std::vector<std::string>{"sub/long name.txt"});
}

TEST(DosSearch, AListingThatFailsPartWayEndsTheSearchWithItsCode) {
  for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) AddFakeFile(name, "x");
  Fake().listBatchSize = 2;
  // With batches of two, the first read gives A.TXT and B.TXT and the second one fails, so C.TXT
  // is never listed.
  Fake().listFailsAfter = 1;
  DosSearch search;
  ASSERT_EQ(DosStartSearch("*.*", 0x27, search), 0);
  std::vector<FoundFile> certain;
  EXPECT_EQ(DosSearchMore(search, certain), 0);
  EXPECT_EQ(Paths(certain), (std::vector<std::string>{"A.TXT", "B.TXT"}));
  // The failure does not take back what was appended before; dropping those files is up to the
  // caller.
  EXPECT_EQ(DosSearchMore(search, certain), kDosReadFault);
  // The whole search gives the code and finds nothing.
  EXPECT_EQ(DosFindFirst("*.*", 0x27, search), kDosReadFault);
  // DosSearchMore emptied the record when the read failed, so the files of the good first batch
  // cannot come out here.
  EXPECT_EQ(DosFindNext(search), kDosNoMoreFiles);
}

}  // namespace
