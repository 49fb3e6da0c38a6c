// SPDX-License-Identifier: MIT
#include "run/command_line.h"

#include <gtest/gtest.h>

namespace {

// Runs tables of word lists through ParseCommandLine and compares the parsed line with what is
// expected. The first table holds lines that can be run and checks every field, so an option that
// leaks into another field shows up. The second test covers the requests that end parsing early,
// and the third the exact German message for each line that cannot be run. Rows with --tree expect
// a platform where kPlatformHasRoomForTree is true; elsewhere they would get the message that
// --tree does not exist.
TEST(ParseCommandLine, OptionsComeBeforeTheMask) {
  const struct {
    std::vector<std::string> words;
    std::vector<std::string> arguments;
    // The seven values of a row follow this order, so a new flag has to be added at the same place
    // in each row.
    bool status, tree, make, renew, all, unlisted, oneFileSystem;
    std::string list, lists;
  } cases[] = {
      {{"*.*"}, {"*.*"}, false, false, false, false, false, false, false, "", ""},
      {{"--status", "--status", "*.*"}, {"*.*"}, true, false, false, false, false, false, false, "", ""},
      // The first word that is no option is the mask, whatever follows.
      {{"*.*", "--tree"}, {"*.*", "--tree"}, false, false, false, false, false, false, false, "", ""},
      {{"--foo", "--tree"}, {"--foo", "--tree"}, false, false, false, false, false, false, false, "", ""},
      {{"--list", "/m/A.TXT", "sub/*.*"},
       {"sub/*.*"},
       false,
       false,
       false,
       false,
       false,
       false,
       false,
       "/m/A.TXT",
       ""},
      {{"--tree", "--status", "d"}, {"d"}, true, true, false, false, false, false, false, "", ""},
      {{"--tree"}, {}, false, true, false, false, false, false, false, "", ""},
      {{"--make", "--tree", "--renew", "--lists", "/l", "--one-file-system", "d"},
       {"d"},
       false,
       true,
       true,
       true,
       false,
       false,
       true,
       "",
       "/l"},
      {{"--tree", "--all", "--unlisted", "d"}, {"d"}, false, true, false, false, true, true, false, "", ""},
      // An option's value is taken as it is, even where it looks like one.
      {{"--list", "--tree"}, {}, false, false, false, false, false, false, false, "--tree", ""},
  };
  for (const auto& c : cases) {
    const CommandLine line = ParseCommandLine(c.words);
    // The words are printed with each failure, since all rows share the same expectations.
    const std::string words = ::testing::PrintToString(c.words);
    // Mistake has to find nothing here, so these rows also show which combinations are allowed,
    // such as --make with --renew under --tree.
    EXPECT_EQ(line.mistake, "") << words;
    EXPECT_EQ(line.request, CommandLine::Request::kRun) << words;
    EXPECT_EQ(line.arguments, c.arguments) << words;
    EXPECT_EQ(line.status, c.status) << words;
    EXPECT_EQ(line.tree, c.tree) << words;
    EXPECT_EQ(line.make, c.make) << words;
    EXPECT_EQ(line.renew, c.renew) << words;
    EXPECT_EQ(line.all, c.all) << words;
    EXPECT_EQ(line.unlisted, c.unlisted) << words;
    EXPECT_EQ(line.oneFileSystem, c.oneFileSystem) << words;
    // Derived from the expected value, as the parser refuses an empty one: a non-empty list means
    // that --list was given.
    EXPECT_EQ(line.listGiven, !c.list.empty()) << words;
    EXPECT_EQ(line.list, c.list) << words;
    EXPECT_EQ(line.listsGiven, !c.lists.empty()) << words;
    EXPECT_EQ(line.lists, c.lists) << words;
  }
}

TEST(ParseCommandLine, HelpAndVersionCountAsTheFirstWordOnly) {
  EXPECT_EQ(ParseCommandLine({"--help"}).request, CommandLine::Request::kHelp);
  // Only the request is compared; the "x" behind it is never parsed.
  EXPECT_EQ(ParseCommandLine({"--version", "x"}).request, CommandLine::Request::kVersion);
  // --status is taken as a flag, then --help matches no option of the loop, ends it and becomes
  // the mask.
  const CommandLine late = ParseCommandLine({"--status", "--help"});
  EXPECT_EQ(late.request, CommandLine::Request::kRun);
  EXPECT_EQ(late.arguments, std::vector<std::string>{"--help"});
}

// The whole text is compared, so a row also fixes which check comes first when several could
// apply. "--tree --lists" with no value, for one, is stopped in the parsing loop before Mistake
// runs.
TEST(ParseCommandLine, WordsThatCannotBeRunAreTold) {
  const struct {
    std::vector<std::string> words;
    std::string mistake;
  } cases[] = {
      {{"--make", "d"}, "--make gilt nur mit --tree."},
      {{"--renew", "d"}, "--renew gilt nur mit --tree."},
      {{"--all", "d"}, "--all gilt nur mit --tree."},
      {{"--unlisted"}, "--unlisted gilt nur mit --tree."},
      {{"--one-file-system", "d"}, "--one-file-system gilt nur mit --tree."},
      {{"--lists", "/l", "d"}, "--lists gilt nur mit --tree."},
      {{"--tree", "--renew", "d"}, "--renew gilt nur mit --make."},
      {{"--tree", "--make", "--all", "d"}, "--all gilt nicht mit --make."},
      {{"--tree", "--make", "--unlisted", "d"}, "--unlisted gilt nicht mit --make."},
      {{"--tree", "--list", "A.TXT", "d"},
       "--list gilt nicht mit --tree; dort nennt --lists den Ort der Listen."},
      {{"--tree", "a", "b"}, "--tree nimmt ein Verzeichnis, nicht mehrere."},
      {{"--list"}, "--list braucht eine Datei."},
      {{"--tree", "--lists"}, "--lists braucht ein Verzeichnis."},
      // An empty word is no name: not the current directory, nor the root.
      {{"--tree", ""}, "--tree nimmt ein Verzeichnis, kein leeres Wort."},
      {{"--tree", "--lists", "", "d"}, "--lists braucht ein Verzeichnis."},
      {{"--list", "", "*.*"}, "--list braucht eine Datei."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ParseCommandLine(c.words).mistake, c.mistake) << ::testing::PrintToString(c.words);
}

}  // namespace
