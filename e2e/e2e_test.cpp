// SPDX-License-Identifier: MIT
// End-to-end tests: the built program run on real temporary directories, its
// standard output compared byte for byte with golden files. The creation and
// timing lines, which change from run to run, are checked by pattern, and the
// directory line of the current directory is checked against it.
//
// WEXIL_PROGRAM names the program (default: the one this build made) and
// WEXIL_RUNNER an optional runner such as wine. WEXIL_PEER_PROGRAM and
// WEXIL_PEER_RUNNER name a second build (the other platform's), for lists
// that cross between the two. WEXIL_UPDATE_GOLDEN=1 rewrites the golden
// files from the current output.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/e2e_util.h"
#include "support/codepage.h"

namespace {

TEST(EndToEnd, UsageText) {
  const TempDir dir;
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {" "}, {"\t \t"}}) {
    const Outcome run = RunWexil(dir.path, arguments);
    EXPECT_EQ(run.exitCode, 0);
    ExpectGolden("usage", run, dir.path);
    EXPECT_EQ(run.err, "");
  }
}

TEST(EndToEnd, ListModeLayouts) {
  struct Case {
    const char* golden;
    std::vector<std::string> files;
    std::vector<std::string> arguments;
    std::string err = "";
  };
  const Case cases[] = {
      {"list-empty", {}, {"*.*"}},
      {"list-one", {"A.TXT"}, {"*.*"}},
      {"list-two", {"A.TXT", "B.EXE"}, {"*.*", "A.TXT"}, OnlyTheFirstArgument(2, "*.*")},
      {"list-exe", {"A.TXT", "B.EXE", "sub/C.EXE", "sub/D.TXT"}, {"*.EXE"}},
      {"list-sub", {"A.TXT", "sub/C.EXE", "sub/D.TXT"}, {"sub/*.EXE"}},
      {"list-sub-backslash", {"A.TXT", "sub/C.EXE", "sub/D.TXT"}, {"sub\\*.EXE"}},
      {"list-nowhere", {"A.TXT"}, {"nowhere/*.*"}, Diagnostic("Verzeichnis \"nowhere/\" nicht gefunden.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    const TempDir dir;
    mkdir((dir / "sub").c_str(), 0755);
    for (const std::string& file : c.files) WriteFile(dir / file, "contents of " + file + "\n");
    WriteFile(dir / "EMPTY.TXT", "");
    const Outcome run = RunWexil(dir.path, c.arguments);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, c.err);
    ExpectGolden(c.golden, run, dir.path);
  }
}

TEST(EndToEnd, RoundTripAndChanges) {
  struct Case {
    const char* golden;
    void (*change)(const TempDir&);
    std::string err = "";  // after the message on the ignored argument
  };
  const Case cases[] = {
      {"verify-unchanged", [](const TempDir&) {}},
      {"verify-content-changed",  // one byte, same size and date
       [](const TempDir& dir) { WriteFile(dir / "B.TXT", "contents of B.TXX\n"); }},
      {"verify-date-changed",
       [](const TempDir& dir) { WriteFile(dir / "C.DAT", "contents of C.DAT\n", kFileTime + 2); }},
      {"verify-read-only-changed", [](const TempDir& dir) { chmod((dir / "A.TXT").c_str(), 0444); }},
      {"verify-deleted", [](const TempDir& dir) { unlink((dir / "B.TXT").c_str()); },
       Diagnostic("Steht in WEXILCRC.TXT, fehlt aber im Verzeichnis: B.TXT")},
      {"verify-added", [](const TempDir& dir) { WriteFile(dir / "0NEW.TXT", "new\n"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    const TempDir dir;
    for (const char* name : {"A.TXT", "B.TXT", "C.DAT"})
      WriteFile(dir / name, std::string("contents of ") + name + "\n");
    const Outcome list = RunWexil(dir.path, {"*.*"}, dir / "WEXILCRC.TXT");
    ASSERT_EQ(list.exitCode, 0);
    c.change(dir);
    const Outcome verify = RunWexil(dir.path, {"ignored"});
    EXPECT_EQ(verify.exitCode, 0);
    EXPECT_EQ(verify.err, ArgumentsIgnored("ignored") + c.err);
    ExpectGolden(c.golden, verify, dir.path);
  }
}

// The list written into WEXILCRC.TXT by redirection: the file exists, empty,
// when the run starts, so the run lists; verify then finds it.
TEST(EndToEnd, RedirectedListIsTheGoldenListing) {
  const TempDir dir;
  WriteFile(dir / "A.TXT", "contents of A.TXT\n");
  const Outcome list = RunWexil(dir.path, {"*.*"}, dir / "WEXILCRC.TXT");
  EXPECT_EQ(list.exitCode, 0);
  ExpectGolden("list-one", list, dir.path);
}

// The command as typed in cmd.exe, whose redirection makes the list and
// holds it open while the program runs: it lists, then verifies, in silence.
TEST(EndToEnd, TheLiteralCommandInCmd) {
  if (!UnderWine()) GTEST_SKIP() << "cmd.exe runs a Windows build";
  for (const bool status : {false, true}) {
    SCOPED_TRACE(status ? "with --status" : "without --status");
    const TempDir dir;
    WriteFile(dir / "A.TXT", "contents of A.TXT\n");
    RunOptions options;
    options.listFile = dir / "WEXILCRC.TXT";
    options.throughCmd = true;
    std::vector<std::string> arguments = {"*.*"};
    if (status) arguments.insert(arguments.begin(), "--status");
    const Outcome list = RunWexilWith(dir.path, arguments, options);
    EXPECT_EQ(list.exitCode, 0);
    EXPECT_EQ(list.err, "");
    ExpectGolden("list-one", list, dir.path);
    // Run again as typed, the list is there: cmd's '>' would empty it first.
    options.listFile = dir / "RESULT.TXT";
    const Outcome verify = RunWexilWith(
        dir.path, status ? std::vector<std::string>{"--status"} : std::vector<std::string>{}, options);
    EXPECT_EQ(verify.exitCode, 0);
    EXPECT_EQ(verify.err, "");
    EXPECT_NE(Results(verify).find("A.TXT                OK\r\n"), std::string::npos) << verify.out;
  }
}

TEST(EndToEnd, ManyFilesWithoutALineAndFewHandles) {
  if (UnderWine()) GTEST_SKIP() << "descriptor limits do not reach a Windows program";
  const TempDir dir;
  WriteFile(dir / "A.TXT", "listed\n");
  ASSERT_EQ(RunWexil(dir.path, {"*.*"}, dir / "WEXILCRC.TXT").exitCode, 0);
  for (int i = 0; i < 100; ++i) WriteFile(dir / (std::to_string(i) + "N.TXT"), "new\n");
  const Outcome verify = RunWexil(dir.path, {}, "", 16);
  EXPECT_EQ(verify.exitCode, 0);
  const std::string results = Results(verify);
  size_t failed = 0;
  for (size_t at = results.find(" Fehler\r\n"); at != std::string::npos;
       at = results.find(" Fehler\r\n", at + 1))
    ++failed;
  EXPECT_EQ(failed, 100u);
  EXPECT_NE(results.find("    1 Datei(en) sind in der WEXILCRC.TXT.  101 wurden"), std::string::npos);
}

// Whatever the names, a listing verified at once is all " OK". The one name
// that never matches is WEXIL, which finds the banner's title line.
TEST(EndToEnd, EveryKindOfNameRoundTrips) {
  if (UnderWine()) GTEST_SKIP() << "POSIX names";
  const TempDir dir;
  const std::vector<std::string> names = {"readme.txt",
                                          "README.TXT",
                                          "Readme.Txt",
                                          ".profile",
                                          "with blank.txt",
                                          "gr\xC3\xBC\xC3\x9F"
                                          "e.txt",
                                          "two.dots.txt",
                                          "thirteen.char",
                                          "a very long name indeed.document",
                                          "AB",
                                          "noext",
                                          "x.y",
                                          "UPPER.TXT",
                                          "lower.txt",
                                          "%percent%.txt",
                                          "tab\there",
                                          "back\\slash"};
  for (const std::string& name : names) WriteFile(dir / name, "contents of " + name + "\n");
  WriteFile(dir / "WEXIL", "the one name that finds the title line\n");
  ASSERT_EQ(RunWexil(dir.path, {"*.*"}, dir / "WEXILCRC.TXT").exitCode, 0);
  const Outcome verify = RunWexil(dir.path, {});
  EXPECT_EQ(verify.exitCode, 0);
  const std::string results = Results(verify);
  size_t ok = 0;
  for (size_t at = results.find(" OK\r\n"); at != std::string::npos; at = results.find(" OK\r\n", at + 1))
    ++ok;
  EXPECT_EQ(ok, names.size()) << results;
  EXPECT_NE(results.find("WEXIL                Fehler\r\n"), std::string::npos) << results;
  EXPECT_TRUE(results.ends_with("\r\n\r\nWEXIL" + std::string(15, ' ') + "\r\n")) << results;
}

// Paths are never cut: a deep current directory still finds its list, and a
// long directory part of a mask still lists its files.
TEST(EndToEnd, LongPathsAreNotCut) {
  const TempDir dir;
  std::string deep = dir.path;
  while (deep.size() < 300) {
    deep += "/a-rather-long-directory-name";
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  }
  WriteFile(deep + "/A.TXT", "deep\n");
  // wine cannot start a program in a directory beyond 260 characters.
  if (!UnderWine()) {
    ASSERT_EQ(RunWexil(deep, {"*.*"}, deep + "/WEXILCRC.TXT").exitCode, 0);
    const Outcome verify = RunWexil(deep, {});
    EXPECT_NE(Results(verify).find("A.TXT                OK\r\n"), std::string::npos) << verify.out;
  }

  const std::string relative = deep.substr(dir.path.size() + 1) + "/";
  ASSERT_GT(relative.size(), 100u);
  const Outcome list = RunWexil(dir.path, {relative + "*.TXT"});
  EXPECT_EQ(list.exitCode, 0);
  EXPECT_NE(list.out.find("Verzeichnis von: \"" + relative + "\"\r\n"), std::string::npos);
  EXPECT_NE(list.out.find("\r\nA.TXT         05-03-1995  14:07:08            5 Byte"), std::string::npos)
      << list.out;
}

TEST(EndToEnd, ExpensiveFileOfFiveGiB) {
  const TempDir dir;
  const std::string path = dir / "HUGE.BIN";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  if (ftruncate(fd, 5LL << 30) != 0) {
    close(fd);
    GTEST_SKIP() << "the file system cannot hold a sparse 5 GiB file";
  }
  close(fd);
  const timespec times[2] = {{kFileTime, 0}, {kFileTime, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
  const Outcome list = RunWexil(dir.path, {"*.*"}, dir / "WEXILCRC.TXT");
  EXPECT_EQ(list.exitCode, 0);
  ExpectGolden("list-huge", list, dir.path);
  EXPECT_NE(Results(RunWexil(dir.path, {})).find("HUGE.BIN             OK\r\n"), std::string::npos);
}

// Re-encodes a list as Windows PowerShell's '>' does: UTF-16LE with a byte
// order mark.
std::string Utf16FromCp437(const std::string& text) {
  std::string out = "\xFF\xFE";
  for (char c : text) {
    const char32_t code = UnicodeFromCp437(static_cast<uint8_t>(c));
    out += static_cast<char>(code & 0xFF);
    out += static_cast<char>(code >> 8);
  }
  return out;
}

void WriteEightThreeFiles(const TempDir& dir) {
  for (const char* name : {"A.TXT", "B.TXT", "SETUP.EXE", "README"})
    WriteFile(dir / name, std::string("data ") + name);
}

const std::string kAllOk =
    "Dateiname           Ergebnis\r\n----------------------------\r\n"
    "A.TXT                OK\r\nB.TXT                OK\r\nREADME               OK\r\nSETUP.EXE            "
    "OK\r\n"
    "WEXILCRC.TXT        <WEXIL>\r\n----------------------------\r\n\r\n"
    "    4 Datei(en) sind in der WEXILCRC.TXT.  4 wurden \x81"
    "berpr\x81"
    "ft.\r\n";

TEST(EndToEnd, ListReEncodedAsUtf16Verifies) {
  const TempDir dir;
  WriteEightThreeFiles(dir);
  const Outcome list = RunWexil(dir.path, {"*.*"});
  ASSERT_EQ(list.exitCode, 0);
  std::ofstream(dir / "WEXILCRC.TXT", std::ios::binary) << Utf16FromCp437(list.out);
  EXPECT_EQ(Results(RunWexil(dir.path, {})), kAllOk);
}

// A list made by one build verifies under the other, both ways.
TEST(EndToEnd, CrossPlatformListsVerify) {
  if (Env("WEXIL_PEER_PROGRAM").empty()) GTEST_SKIP() << "no second build given";
  for (const bool listedByPeer : {true, false}) {
    SCOPED_TRACE(listedByPeer ? "listed by the peer" : "verified by the peer");
    const TempDir dir;
    WriteEightThreeFiles(dir);
    ASSERT_EQ(RunWexil(dir.path, {"*.*"}, dir / "WEXILCRC.TXT", 0, listedByPeer).exitCode, 0);
    EXPECT_EQ(Results(RunWexil(dir.path, {}, "", 0, !listedByPeer)), kAllOk);
  }
}

// Long names cross too: both builds show the alias made from the name, never
// a file system's short name.
TEST(EndToEnd, CrossPlatformListsOfLongNamesVerify) {
  if (Env("WEXIL_PEER_PROGRAM").empty()) GTEST_SKIP() << "no second build given";
  const std::vector<std::string> names = {"Protokoll Montag.txt", "Protokoll Dienstag.txt",
                                          "a very long name indeed.document", "two.dots.txt",
                                          "Gr\xC3\xBC\xC3\x9F"
                                          "e.txt",
                                          "noextension at all", "lower.txt",
                                          // These three share one alias but for its number.
                                          "collide 1406.txt", "collide 2004.txt", "collide 4800.txt"};
  for (const bool listedByPeer : {true, false}) {
    SCOPED_TRACE(listedByPeer ? "listed by the peer" : "verified by the peer");
    const TempDir dir;
    for (const std::string& name : names) WriteFile(dir / name, "contents of " + name + "\n");
    const Outcome list = RunWexil(dir.path, {"*.*"}, dir / "WEXILCRC.TXT", 0, listedByPeer);
    ASSERT_EQ(list.exitCode, 0);
    const std::string here = Results(RunWexil(dir.path, {}, "", 0, listedByPeer));
    const std::string there = Results(RunWexil(dir.path, {}, "", 0, !listedByPeer));
    EXPECT_EQ(there, here);
    EXPECT_EQ(there.find(" Fehler"), std::string::npos) << there;
    const std::string count = std::to_string(names.size());
    EXPECT_NE(there.find(count + " Datei(en) sind in der WEXILCRC.TXT.  " + count + " wurden"),
              std::string::npos)
        << there;
  }
}

// Dates near a change of daylight saving time in years whose rule differs
// from today's: both builds show the same local time, by the rule of then,
// where Windows keeps the zone's history (wine's starts in 2000).
TEST(EndToEnd, CrossPlatformDatesByTheRuleOfThen) {
  if (Env("WEXIL_PEER_PROGRAM").empty()) GTEST_SKIP() << "no second build given";
  const struct {
    const char* name;
    time_t utc;
  } files[] = {
      {"A2000OCT.TXT", 972993600},   // 2000-10-31 12:00: standard time then, daylight saving now
      {"A2005APR.TXT", 1112443200},  // 2005-04-02 12:00: standard time then, daylight saving now
      {"A2006OCT.TXT", 1162296000},  // 2006-10-31 12:00
      {"A2020JUL.TXT", 1593604800},  // 2020-07-01 12:00: today's rule
  };
  for (const bool listedByPeer : {true, false}) {
    SCOPED_TRACE(listedByPeer ? "listed by the peer" : "verified by the peer");
    const TempDir dir;
    for (const auto& file : files) WriteFile(dir / file.name, file.name, file.utc);
    RunOptions options;
    options.timeZone = "America/New_York";
    options.listFile = dir / "WEXILCRC.TXT";
    options.peer = listedByPeer;
    const Outcome list = RunWexilWith(dir.path, {"*.*"}, options);
    ASSERT_EQ(list.exitCode, 0);
    EXPECT_NE(list.out.find("\r\nA2000OCT.TXT  31-10-2000  07:00:00"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("\r\nA2020JUL.TXT  01-07-2020  08:00:00"), std::string::npos) << list.out;
    options.listFile = "";
    options.peer = !listedByPeer;
    const std::string there = Results(RunWexilWith(dir.path, {}, options));
    EXPECT_EQ(there.find(" Fehler"), std::string::npos) << there;
    EXPECT_NE(there.find("4 Datei(en) sind in der WEXILCRC.TXT.  4 wurden"), std::string::npos) << there;
  }
}

}  // namespace
