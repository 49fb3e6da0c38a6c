// SPDX-License-Identifier: MIT
// A whole tree on the fake platform: what the walk and the writing of lists
// do where a service fails or the tree changes under them just before a
// call, as no real directory can be made to, the order of directories
// checked side by side, the summary and the exit codes; and --list on one
// directory.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "list/list_format.h"
#include "list/screen_texts.h"
#include "run/run.h"
#include "support/dos.h"
#include "support/fake/dos_fake.h"
#include "support/format.h"

namespace {

const std::string kBanner =
    "\r\nWEXIL \xFE Dateien-Check/\x9A"
    "berpr\x81"
    "fungs-Utility \xFE Antivirenprogramm \xFE Schnell!\r\n"
    "CRC-Wexil Version 1.2 - Neufassung f\x81r POSIX und Windows\r\n\r\n";
// AddFile gives this stamp to each file it makes or replaces, so a file that a test changes after
// its list was made differs in its contents and not in its date or time.
constexpr uint32_t kPacked = 0x1E651234;

// A directory's part of a tree's standard output: its path, its lines, an
// empty line.
std::string Under(const std::string& shown, const std::string& lines) {
  // `lines` has to bring its own line ends: the one \r\n added after it is the empty line that
  // closes the directory's part, not the end of its last line.
  return "Verzeichnis von: \"" + shown + "\"\r\n" + lines + "\r\n";
}

// The name is padded with spaces to 20 columns and the outcome follows directly, so a name of 5
// characters such as B.TXT is followed by 15 spaces.
std::string Failed(const std::string& name) {
  return FormatTemplate("%-20s", {std::string_view(name)}) + std::string(kOutcomeFailed) + "\r\n";
}

// A row is 47 columns wide: the label filled to 37, then the count right-aligned in 10. "Dateien
// OK:" has 11 characters and gets 26 spaces; a count of 4 gets nine more before it. The width
// holds for labels with umlauts because code page 437 has one byte for each character. The label
// is taken by value since resize changes it, and a label over 37 bytes would be cut.
std::string Row(std::string label, uint64_t count) {
  label.resize(37, ' ');
  // The longest 64-bit count has 20 digits, which fit here with the terminating zero; snprintf
  // widens the field beyond 10 rather than cutting the number.
  char number[24];
  std::snprintf(number, sizeof number, "%10llu", static_cast<unsigned long long>(count));
  return label + number + "\r\n";
}

// The first three count directories, the others files. They start at zero so that a test names
// just the counts it expects to differ; designated initialisers must keep the order of
// declaration, so a new field's place matters.
struct VerifyCounts {
  uint64_t verified = 0, unlisted = 0, unreadable = 0;
  uint64_t ok = 0, failed = 0, missing = 0, emptied = 0, unreadableFiles = 0;
};

// The five rows about files are the same after a verification and after a renewal, so both
// summaries end with these.
std::string FileRows(const VerifyCounts& c) {
  return Row("Dateien OK:", c.ok) + Row("Dateien mit Fehler:", c.failed) + Row("Dateien fehlen:", c.missing) +
         Row("Dateien leer geworden:", c.emptied) + Row("Dateien nicht lesbar:", c.unreadableFiles);
}

std::string VerifySummary(const VerifyCounts& c) {
  // The literal is split after \x81 because a hexadecimal escape takes in every hex digit that
  // follows: the b of "berpr" and the f of "ft" would otherwise become part of the number.
  return Row("Verzeichnisse \x81"
             "berpr\x81"
             "ft:",
             c.verified) +
         Row("Verzeichnisse ohne WEXILCRC.TXT:", c.unlisted) +
         Row("Verzeichnisse nicht lesbar:", c.unreadable) + FileRows(c);
}

// Here `unreadable` counts directories and `unreadableFiles` files that could not go into a list.
// A renewed list has no field: RenewSummary takes that count as an argument of its own.
struct MakeCounts {
  uint64_t made = 0, kept = 0, appeared = 0, notMade = 0, unreadable = 0, unreadableFiles = 0;
};

std::string MakeSummary(const MakeCounts& c) {
  return Row("Listen geschrieben:", c.made) + Row("Listen schon vorhanden:", c.kept) +
         Row("Listen inzwischen entstanden:", c.appeared) + Row("Listen nicht geschrieben:", c.notMade) +
         Row("Verzeichnisse nicht lesbar:", c.unreadable) + Row("Dateien nicht lesbar:", c.unreadableFiles);
}

// The row of unreadable files comes from `files`, through FileRows; c.unreadableFiles is not shown
// in this summary, so setting it in a renewal's expectation has no effect.
std::string RenewSummary(const MakeCounts& c, uint64_t renewed, const VerifyCounts& files) {
  return Row("Listen geschrieben:", c.made) + Row("Listen erneuert:", renewed) +
         Row("Listen schon vorhanden:", c.kept) + Row("Listen inzwischen entstanden:", c.appeared) +
         Row("Listen nicht geschrieben:", c.notMade) + Row("Verzeichnisse nicht lesbar:", c.unreadable) +
         FileRows(files);
}

// Used on a path that already exists, this replaces the file's contents, which is how the tests
// make a file disagree with its list. The reference returned is to the file kept by the fake.
FakeFile& AddFile(const std::string& path, const std::string& contents) {
  FakeFile& file = AddFakeFile(path, contents);
  file.packedDateTime = kPacked;
  return file;
}

// The list a run in `directory` writes with `wexil '*.*' >`, made by a run
// of the single-directory program; kept at `list`.
void ListInto(const std::string& directory, const std::string& list) {
  // ASSERT_EQ needs a function returning void, and on failure it leaves this helper, not the test
  // that called it. The mask's run prints the list to standard output, where the fake collects it.
  ASSERT_EQ(RunProgram({directory + "/*.*"}), 0);
  AddFakeFile(list, Fake().stdoutBytes);
  // Cleared so that a test's later comparison of standard output sees just the run it is about.
  // Standard error is not cleared but required to be empty.
  Fake().stdoutBytes.clear();
  ASSERT_EQ(Fake().stderrBytes, "");
}

// The tree the tests walk: t, t/a, t/a/b and t/c with a file each, and t/e
// with none; in the order of the walk.
const char* const kTreeDirectories[] = {"t", "t/a", "t/a/b", "t/c", "t/e"};

// The directories t, t/a, t/a/b and t/c come from the paths of their files; t/e holds no file and
// has to be added by itself.
void AddTree() {
  AddFile("t/A.TXT", "first file");
  AddFile("t/a/B.TXT", "second file");
  AddFile("t/a/b/C.TXT", "third file");
  AddFile("t/c/D.TXT", "fourth file");
  AddFakeDirectory("t/e");
}

// The tree with a list in each directory that holds files, each verifying
// " OK"; with `root`, the lists lie at the same places under it instead.
void AddListedTree(const std::string& root = "t") {
  // The whole tree is there before the first list is made. t/e gets no list, which is why the
  // unchanged tree gives 4 verified and 1 unlisted in the tests below.
  AddTree();
  // substr(1) drops the leading "t", so with the root "l" the directory "t/a/b" has its list at
  // "l/a/b/WEXILCRC.TXT" and "t" itself at "l/WEXILCRC.TXT". This relies on the top's name being
  // one character long.
  for (const std::string directory : {"t", "t/a", "t/a/b", "t/c"})
    ListInto(directory, root + directory.substr(1) + "/WEXILCRC.TXT");
}

// The names of the files below `prefix` that the fake holds.
std::vector<std::string> FilesUnder(const std::string& prefix) {
  // The names come in the order of the fake's own container. The test of --lists compares them
  // with a fixed sequence in byte order, in which the capital W of a list's name comes before the
  // small letters of subdirectories.
  std::vector<std::string> names;
  for (const auto& [key, file] : Fake().files)
    if (key.starts_with(prefix)) names.push_back(key);
  return names;
}

// No temporary file is left, nor a new file open.
void ExpectNoTemporaryLeft() {
  // The empty prefix matches every key, so temporary files are looked for in the whole fake and
  // not just in the tree. The searched part is what the names from ~01 to ~99 have in common.
  for (const std::string& key : FilesUnder("")) EXPECT_EQ(key.find("WEXILCRC.~"), std::string::npos) << key;
  EXPECT_EQ(Fake().openFiles, 0);
}

// --make in a directory of one file, with each failure of the services that
// write its list, and with the tree changed just before one of them.
TEST(TreeMake, EachFailureOfTheWritingIsToldOfAndLeavesNoTemporaryFile) {
  // The parenthesis is left open: each case adds its reason and closes it.
  const std::string kNotWritten = "WEXILCRC.TXT kann nicht geschrieben werden (";
  const struct Case {
    const char* what;
    // Run after the fake is reset and the expected list is made, so that the failure it arranges
    // meets the tree's run and not the run that prepares it.
    std::function<void()> setUp;
    std::string finding;  // the directory's line on standard output, or none
    MakeCounts counts;
    int status;
    // One where the first name serves or fails for a reason other than being taken, 2 where ~01
    // exists already, and 99 where each name from ~01 to ~99 does. A failure such as access denied
    // is thus not retried under another name.
    size_t creates;  // the temporary names tried
  } cases[] = {
      {"all is well", [] {}, "", {.made = 1}, 0, 1},
      {"the new file cannot be made",
       [] { FailFakeService(FakeService::kCreateNewFile, "*", kDosAccessDenied); },
       kNotWritten + "Zugriff verweigert).",
       {.notMade = 1},
       1,
       1},
      {"the first temporary name is taken: the next is tried",
       [] { FailFakeService(FakeService::kCreateNewFile, "t/WEXILCRC.~01", kDosFileExists); },
       "",
       {.made = 1},
       0,
       2},
      {"every temporary name is taken",
       [] { FailFakeService(FakeService::kCreateNewFile, "*", kDosFileExists); },
       "WEXILCRC.TXT kann nicht geschrieben werden: WEXILCRC.~01 bis WEXILCRC.~99 gibt es alle schon.",
       {.notMade = 1},
       1,
       99},
      {"the disk is full",
       [] { Fake().newFileRoom = 100; },
       kNotWritten + "Datentr\x84ger voll).",
       {.notMade = 1},
       1,
       1},
      {"the write fails",
       [] { FailFakeService(FakeService::kWriteNewFile, "*", kDosWriteFault); },
       kNotWritten + "DOS-Fehler 29).",
       {.notMade = 1},
       1,
       1},
      {"the flush to disk fails",
       [] { FailFakeService(FakeService::kFinishNewFile, "*", kDosDiskFull); },
       kNotWritten + "Datentr\x84ger voll).",
       {.notMade = 1},
       1,
       1},
      {"the rename fails",
       [] { FailFakeService(FakeService::kRenameFile, "t/WEXILCRC.TXT", kDosAccessDenied); },
       kNotWritten + "Zugriff verweigert).",
       {.notMade = 1},
       1,
       1},
      {"a list appears just before the rename: it stays",
       [] {
         // The hook runs just before the service does, after the program has found no list and
         // written its temporary file. This is the moment at which a rename that replaces its
         // target would destroy the other program's list.
         Fake().beforeCall = [](FakeService service, const std::string& key) {
           // The key of a rename is the name it renames to, not the temporary name.
           if (service == FakeService::kRenameFile && key == "t/WEXILCRC.TXT")
             AddFile("t/WEXILCRC.TXT", "another program's list");
         };
       },
       "WEXILCRC.TXT ist inzwischen entstanden und bleibt, wie sie ist.",
       {.appeared = 1},
       0,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Drops the files, failures and hooks of the case before, so that the cases do not depend on
    // their order.
    ResetFakeDos();
    AddFile("t/A.TXT", "first file");
    // The list is kept outside t, so the tree's run neither finds it as a list nor includes it
    // among the files.
    ListInto("t", "expected");
    c.setUp();
    std::vector<std::string> created;
    // The hook that setUp may have set is copied into `before` and called from the new one;
    // without this the case of the list that appears would lose its change. It follows that setUp
    // must come first. `before` is empty in the other cases and must then not be called.
    Fake().beforeCall = [&created, before = Fake().beforeCall](FakeService service, const std::string& key) {
      if (service == FakeService::kCreateNewFile) created.push_back(key);
      if (before) before(service, key);
    };
    EXPECT_EQ(RunProgram({"--status", "--tree", "--make", "t"}), c.status);
    // A list that was written is not mentioned by its directory: with no finding, the output is
    // the banner and the summary alone.
    EXPECT_EQ(Fake().stdoutBytes,
              kBanner + (c.finding.empty() ? "" : Under("t/", c.finding + "\r\n")) + MakeSummary(c.counts));
    EXPECT_EQ(Fake().stderrBytes, "");
    ExpectNoTemporaryLeft();
    ASSERT_EQ(created.size(), c.creates);
    // The names must be tried in ascending order without gaps: the first call is for ~01, the
    // second for ~02.
    for (size_t n = 0; n < c.creates; ++n) EXPECT_EQ(created[n], FormatTemplate("t/WEXILCRC.~%02d", {n + 1}));
    // Looked up with find because operator[] would add the missing entry, and the check for its
    // absence further down could not hold.
    const auto list = Fake().files.find("t/WEXILCRC.TXT");
    if (c.counts.made) {
      ASSERT_NE(list, Fake().files.end());
      // As the single-directory run wrote it, but for the directory line:
      // the path a run there shows. The fake's clock stands still.
      std::string expected = Fake().files["expected"].contents;
      const std::string directoryLine = "Verzeichnis von: \"t/\"";
      // The preparing run got the directory as the relative "t/", while a list made by --tree
      // --make names it in full from the current directory, which the fake has at /work.
      expected.replace(expected.find(directoryLine), directoryLine.size(), "Verzeichnis von: \"/work/t\"");
      EXPECT_EQ(list->second.contents, expected);
    } else if (c.counts.appeared) {
      ASSERT_NE(list, Fake().files.end());
      // The file that appeared must be unchanged, and the run still ends with 0: a list that came
      // into being meanwhile is counted but is no fault.
      EXPECT_EQ(list->second.contents, "another program's list");
    } else {
      // After a failure there is no list at all, not even a partial one, so a later run would
      // count the directory as unlisted instead of verifying it against a fragment.
      EXPECT_EQ(list, Fake().files.end());
    }
  }
}

// A tree of the root: each list's directory line is the path a run there
// shows, with one separator.
TEST(TreeMake, ListsOfTheRootsTreeShowTheirDirectoriesAsRunsThereDo) {
  Fake().currentDirectory.assign(1, '/');
  // The program's own file, under the key the fake now gives its path.
  Fake().files["fake/wexil"] = Fake().files[Fake().ownExecutable];
  // Erased once its contents are copied to the new key, so that the program's file is there a
  // single time and adds a single directory to the root's tree.
  Fake().files.erase(Fake().ownExecutable);
  AddFile("/t/A.TXT", "a file");
  EXPECT_EQ(RunProgram({"--status", "--tree", "--make", "/"}), 0);
  // The three lists are those of the root, of t, and of the directory "fake", which is there
  // because the program's own file lies in it.
  EXPECT_EQ(Fake().stdoutBytes, kBanner + MakeSummary({.made = 3}));
  // The line ends on both sides make this match a whole line: a path shown as "//" would not be
  // found. The fake's keys here have no leading separator, so the root's list is plain
  // "WEXILCRC.TXT".
  EXPECT_NE(Fake().files["WEXILCRC.TXT"].contents.find("\r\nVerzeichnis von: \"/\"\r\n"), std::string::npos);
  EXPECT_NE(Fake().files["t/WEXILCRC.TXT"].contents.find("\r\nVerzeichnis von: \"/t\"\r\n"),
            std::string::npos);
}

// An empty list counts as none and is replaced; one that is there stays, and
// is written anew only with --renew, verified first. A renewal that cannot be
// written leaves the old list as it was.
TEST(TreeMake, RenewVerifiesFirstTellsOfFailuresAndRenewsAnyway) {
  AddListedTree();
  AddFile("t/e/WEXILCRC.TXT", "");
  // Changed after its list was made, so the old list of t/a no longer matches. The other three
  // files still agree with theirs.
  AddFile("t/a/B.TXT", "second file, changed");
  const std::string oldList = Fake().files["t/a/WEXILCRC.TXT"].contents;

  // Without --renew a list that is there is not verified either: the changed B.TXT goes
  // unmentioned and the exit code is 0. The one list made is that of t/e, whose empty one counts
  // as none.
  EXPECT_EQ(RunProgram({"--status", "--tree", "--make", "t"}), 0);
  EXPECT_EQ(Fake().stdoutBytes, kBanner + MakeSummary({.made = 1, .kept = 4}));
  EXPECT_EQ(Fake().files["t/a/WEXILCRC.TXT"].contents, oldList);
  EXPECT_NE(Fake().files["t/e/WEXILCRC.TXT"].contents, "");

  Fake().stdoutBytes.clear();
  FailFakeService(FakeService::kRenameFile, "t/a/b/WEXILCRC.TXT", kDosAccessDenied);
  // Taken as a copy before the run, to be compared with what the failed rename leaves.
  const std::string oldSubList = Fake().files["t/a/b/WEXILCRC.TXT"].contents;
  EXPECT_EQ(RunProgram({"--status", "--tree", "--make", "--renew", "t"}), 1);
  // All five directories have a list by now. Those of t, t/a, t/c and t/e are renewed, which gives
  // 4, and that of t/a/b is the one not written. Its file was verified before the rename failed,
  // so C.TXT counts with A.TXT and D.TXT for the 3 that are OK; B.TXT is the one that failed, and
  // its list is renewed all the same.
  EXPECT_EQ(
      Fake().stdoutBytes,
      kBanner +
          Under("t/a/", Failed("B.TXT") + "Die alte WEXILCRC.TXT stimmte nicht; sie wird erneuert.\r\n") +
          Under("t/a/b/", "WEXILCRC.TXT kann nicht geschrieben werden (Zugriff verweigert).\r\n") +
          RenewSummary({.notMade = 1}, 4, {.ok = 3, .failed = 1}));
  EXPECT_EQ(Fake().stderrBytes, "");
  EXPECT_EQ(Fake().files["t/a/b/WEXILCRC.TXT"].contents, oldSubList);
  ExpectNoTemporaryLeft();

  // The renewed lists verify.
  Fake().stdoutBytes.clear();
  Fake().failures.clear();
  EXPECT_EQ(RunProgram({"--status", "--tree", "t"}), 0);
  // B.TXT is OK now because the renewed list holds its changed contents; t/a/b verifies against
  // the old list it kept. t/e is verified too, with a list that names no file, hence 5 directories
  // but 4 files.
  EXPECT_EQ(Fake().stdoutBytes, kBanner + VerifySummary({.verified = 5, .ok = 4}));
}

// The walk's failures and the changes it meets, in the listed tree: what is
// not entered is told of where something went wrong, and passed over
// silently where it is no part of the tree (any more).
TEST(TreeWalk, FailuresAndChangesOfTheTree) {
  const struct Case {
    const char* what;
    std::function<void()> setUp;
    std::vector<std::string> options;
    std::string messages;
    // Counted from the unchanged tree's 4 verified and 1 unlisted. A directory that is not entered
    // takes those below it out of the count: without t/a, t/a/b is not reached either, so 2 remain
    // verified. Where just the listing of subdirectories fails, the directory itself is still
    // checked: t/a then counts as verified and as unreadable, and 3 remain.
    VerifyCounts counts;
    int status;
  } cases[] = {
      {"all is well", [] {}, {}, "", {.verified = 4, .unlisted = 1, .ok = 4}, 0},
      {"a directory that may not be entered",
       [] { FailFakeService(FakeService::kHoldSubdirectory, "t/a", kDosAccessDenied); },
       {},
       "wexil: Verzeichnis \"t/a/\" nicht lesbar (Zugriff verweigert), daher nicht durchsucht.\r\n",
       {.verified = 2, .unlisted = 1, .unreadable = 1, .ok = 2},
       1},
      {"a directory without a descriptor for it",
       [] { FailFakeService(FakeService::kHoldSubdirectory, "t/a/b", kDosTooManyOpenFiles); },
       {},
       "wexil: Verzeichnis \"t/a/b/\" nicht lesbar (zu viele offene Dateien), daher nicht durchsucht.\r\n",
       {.verified = 3, .unlisted = 1, .unreadable = 1, .ok = 3},
       1},
      {"a directory whose subdirectories may not be listed",
       [] { FailFakeService(FakeService::kListSubdirectories, "t/a", kDosAccessDenied); },
       {},
       "wexil: Verzeichnis \"t/a/\" nicht lesbar (Zugriff verweigert), daher nicht durchsucht.\r\n",
       {.verified = 3, .unlisted = 1, .unreadable = 1, .ok = 3},
       1},
      {"the top's subdirectories fail half way",
       [] { FailFakeService(FakeService::kListSubdirectories, "t", kDosReadFault); },
       {},
       "wexil: Verzeichnis \"t/\" nicht lesbar (DOS-Fehler 30), daher nicht durchsucht.\r\n",
       {.verified = 1, .unreadable = 1, .ok = 1},
       1},
      {"a directory that cannot be read at all is told of once",
       [] { Fake().listErrors["t/a"] = kDosAccessDenied; },
       {},
       "wexil: t/a/: Verzeichnis nicht lesbar (Zugriff verweigert).\r\n",
       {.verified = 2, .unlisted = 1, .unreadable = 1, .ok = 2},
       1},
      {"a directory whose list cannot be opened nor its subdirectories listed tells of both",
       [] {
         // Two separate failures of one directory give two messages but count once: t/a is a
         // single unreadable directory in the summary.
         Fake().files["t/a/WEXILCRC.TXT"].openError = kDosAccessDenied;
         FailFakeService(FakeService::kListSubdirectories, "t/a", kDosAccessDenied);
       },
       {},
       "wexil: t/a/: WEXILCRC.TXT ist nicht lesbar (Zugriff verweigert), daher wird nicht \x81"
       "berpr\x81"
       "ft.\r\n"
       "wexil: Verzeichnis \"t/a/\" nicht lesbar (Zugriff verweigert), daher nicht durchsucht.\r\n",
       {.verified = 2, .unlisted = 1, .unreadable = 1, .ok = 2},
       1},
      {"a directory that went since it was listed",
       [] { FailFakeService(FakeService::kHoldSubdirectory, "t/a", kDosPathNotFound); },
       {},
       "",
       {.verified = 2, .unlisted = 1, .ok = 2},
       0},
      {"a directory turned into a link just before its hold",
       [] {
         Fake().beforeCall = [](FakeService service, const std::string& key) {
           // The walk has already listed t/a as a directory when it becomes a link to t/c. Were
           // the link followed, t/c would be checked a second time; the expected 2 verified are t
           // and t/c once each.
           if (service == FakeService::kHoldSubdirectory && key == "t/a") AddFakeDirectoryLink("t/a", "t/c");
         };
       },
       {},
       "",
       {.verified = 2, .unlisted = 1, .ok = 2},
       0},
      {"a directory met again below itself",
       [] {
         // The top and t/a/b get the same identity, as if the tree led back to its own top. The
         // walk passes over t/a/b silently, which leaves t, t/a and t/c verified; entering it
         // again and again would have no end.
         Fake().directoryIdentities["t"] = {1, 1000};
         Fake().directoryIdentities["t/a/b"] = {1, 1000};
       },
       {},
       "",
       {.verified = 3, .unlisted = 1, .ok = 3},
       0},
      {"a directory of another volume",
       [] {
         // The first number stands for the volume, which here differs from the rest of the tree.
         // Without --one-file-system this makes no difference and all four listed directories are
         // verified.
         Fake().directoryIdentities["t/a"] = {2, 1000};
       },
       {},
       "",
       {.verified = 4, .unlisted = 1, .ok = 4},
       0},
      {"a directory of another volume with --one-file-system",
       [] {
         // The same change with the option set: t/a is left out, and t/a/b with it, although that
         // one's identity was not touched. This is the user's wish and no fault, so there is no
         // message and the exit code is 0.
         Fake().directoryIdentities["t/a"] = {2, 1000};
       },
       {"--one-file-system"},
       "",
       {.verified = 2, .unlisted = 1, .ok = 2},
       0},
      {"a directory that cannot be identified is entered",
       [] { FailFakeService(FakeService::kIdentifyDirectory, "t/a", kDosAccessDenied); },
       {"--one-file-system"},
       "",
       {.verified = 4, .unlisted = 1, .ok = 4},
       0},
      {"a top that cannot be identified keeps no one from being entered",
       [] { FailFakeService(FakeService::kIdentifyDirectory, "t", kDosAccessDenied); },
       {"--one-file-system"},
       "",
       {.verified = 4, .unlisted = 1, .ok = 4},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetFakeDos();
    // The lists are made before setUp arranges its failure; in the other order the preparing runs
    // could meet it.
    AddListedTree();
    c.setUp();
    std::vector<std::string> arguments = {"--status", "--tree"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back("t");
    EXPECT_EQ(RunProgram(arguments), c.status);
    // None of these cases has a finding about a file, so standard output is the banner and the
    // summary; what went wrong with a directory is told on standard error.
    EXPECT_EQ(Fake().stdoutBytes, kBanner + VerifySummary(c.counts));
    EXPECT_EQ(Fake().stderrBytes, c.messages);
    // Also where the walk stopped half way or passed over a directory it had begun to look at,
    // nothing may remain open.
    EXPECT_EQ(Fake().openFiles, 0);
  }
}

// --lists ROOT, here inside the tree: --make writes every list under it,
// making its directories, and never walks it; a WEXILCRC.TXT among the
// files is an ordinary file, listed and verified.
TEST(TreeLists, ListsApartAreWrittenAndReadUnderRootWhichIsNotWalked) {
  AddTree();
  // With the lists elsewhere, this name has no special meaning in the tree. The file must be
  // neither taken for t/c's list nor overwritten by one.
  AddFile("t/c/WEXILCRC.TXT", "an ordinary file");
  EXPECT_EQ(RunProgram({"--status", "--tree", "--make", "--lists", "t/l", "t"}), 0);
  // One list for each of t, t/a, t/a/b, t/c and t/e. Were t/l walked as well, there would be more
  // than five.
  EXPECT_EQ(Fake().stdoutBytes, kBanner + MakeSummary({.made = 5}));
  EXPECT_EQ(Fake().stderrBytes, "");
  const std::vector<std::string> lists = {"t/l/WEXILCRC.TXT", "t/l/a/WEXILCRC.TXT", "t/l/a/b/WEXILCRC.TXT",
                                          "t/l/c/WEXILCRC.TXT", "t/l/e/WEXILCRC.TXT"};
  // Compared as a whole, so that a list for the directory of the lists itself, such as
  // t/l/l/WEXILCRC.TXT, would be noticed.
  EXPECT_EQ(FilesUnder("t/l/"), lists);
  EXPECT_EQ(Fake().files["t/c/WEXILCRC.TXT"].contents, "an ordinary file");
  // An entry begins its line with the file's name: the ordinary file is listed in t/c's list like
  // D.TXT.
  EXPECT_NE(Fake().files["t/l/c/WEXILCRC.TXT"].contents.find("\r\nWEXILCRC.TXT "), std::string::npos);

  Fake().stdoutBytes.clear();
  EXPECT_EQ(RunProgram({"--status", "--tree", "--lists", "t/l", "t"}), 0);
  // Five files for five directories: one each in t, t/a and t/a/b, two in t/c, none in t/e.
  EXPECT_EQ(Fake().stdoutBytes, kBanner + VerifySummary({.verified = 5, .ok = 5}));

  Fake().stdoutBytes.clear();
  AddFile("t/c/WEXILCRC.TXT", "an ordinary file, changed");
  EXPECT_EQ(RunProgram({"--status", "--tree", "--lists", "t/l", "t"}), 1);
  EXPECT_EQ(Fake().stdoutBytes, kBanner + Under("t/c/", Failed("WEXILCRC.TXT")) +
                                    VerifySummary({.verified = 5, .ok = 4, .failed = 1}));
  // Verifying must not have added anything under ROOT.
  EXPECT_EQ(FilesUnder("t/l/"), lists);
}

// ROOT, or a directory under it, that cannot be had.
TEST(TreeLists, WhatCannotBeHadUnderRootIsToldOf) {
  // The part common to the messages, after the directory's name. It is split around \x81 so that
  // the letters b and f are not read as hex digits.
  const std::string kNotChecked =
      "WEXILCRC.TXT ist nicht lesbar (Zugriff verweigert), daher wird nicht \x81"
      "berpr\x81"
      "ft.\r\n";
  const struct Case {
    const char* what;
    std::function<void()> setUp;
    std::vector<std::string> options;
    std::string output;  // between the banner and the summary
    // Empty where ROOT itself cannot be had: the run then ends with 2 after the banner, before a
    // directory is checked or counted. With --make this includes "x/l", whose parent x is not
    // there.
    std::string summary;
    std::string messages;
    int status;
  } cases[] = {
      {"ROOT is not there",
       [] { AddListedTree(); },
       {"--lists", "l"},
       "",
       "",
       "wexil: Verzeichnis \"l\" nicht gefunden.\r\n",
       2},
      {"ROOT cannot be made",
       [] { AddTree(); },
       {"--make", "--lists", "x/l"},
       "",
       "",
       "wexil: Verzeichnis \"x/l\" nicht gefunden.\r\n",
       2},
      {"a directory under ROOT that is not there has no list",
       [] {
         AddListedTree("l");
         // A directory of lists that does not exist means that no lists were made there, which is
         // no fault: t/a and t/a/b count as unlisted beside t/e, 3 in all, and the exit code stays
         // 0.
         FailFakeService(FakeService::kHoldSubdirectory, "l/a", kDosPathNotFound);
       },
       {"--unlisted", "--lists", "l"},
       "Ohne WEXILCRC.TXT: \"t/a/\"\r\nOhne WEXILCRC.TXT: \"t/a/b/\"\r\nOhne WEXILCRC.TXT: \"t/e/\"\r\n",
       VerifySummary({.verified = 2, .unlisted = 3, .ok = 2}),
       "",
       0},
      {"a directory under ROOT that may not be entered hides the lists below it",
       [] {
         AddListedTree("l");
         // Here it is unknown whether there are lists, so t/a and t/a/b, whose list could be
         // reached only through l/a, count as unreadable and not as unlisted, and the exit code is
         // 1.
         FailFakeService(FakeService::kHoldSubdirectory, "l/a", kDosAccessDenied);
       },
       {"--lists", "l"},
       "",
       VerifySummary({.verified = 2, .unlisted = 1, .unreadable = 2, .ok = 2}),
       "wexil: t/a/: " + kNotChecked + "wexil: t/a/b/: " + kNotChecked,
       1},
      {"a directory under ROOT that cannot be made",
       [] {
         AddTree();
         // l itself can be made, and so can l/c and l/e: 3 lists are written. The failure of l/a
         // also costs t/a/b its list, which makes 2 not written, each told of under its own
         // directory.
         FailFakeService(FakeService::kMakeDirectory, "l/a", kDosAccessDenied);
       },
       {"--make", "--lists", "l"},
       Under("t/a/", "WEXILCRC.TXT kann nicht geschrieben werden (Zugriff verweigert).\r\n") +
           Under("t/a/b/", "WEXILCRC.TXT kann nicht geschrieben werden (Zugriff verweigert).\r\n"),
       MakeSummary({.made = 3, .notMade = 2}),
       "",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetFakeDos();
    c.setUp();
    std::vector<std::string> arguments = {"--status", "--tree"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back("t");
    EXPECT_EQ(RunProgram(arguments), c.status);
    EXPECT_EQ(Fake().stdoutBytes, kBanner + c.output + c.summary);
    EXPECT_EQ(Fake().stderrBytes, c.messages);
  }
}

// Directories checked side by side, one held back until many after it are
// done, are shown in the order of the walk, as one thread shows them.
TEST(TreeOrder, DirectoriesCheckedSideBySideAreShownInTheWalksOrder) {
  std::string expected = "Ohne WEXILCRC.TXT: \"t/\"\r\n";
  constexpr int kDirectories = 40;
  for (int i = 0; i < kDirectories; ++i) {
    // Two digits make the order of the names that of the numbers: without the zero, d10 would come
    // before d2.
    const std::string directory = FormatTemplate("t/d%02d", {i});
    AddFile(directory + "/F.TXT", "a file");
    ListInto(directory, directory + "/WEXILCRC.TXT");
    // Changed after the list was made, so that each of the 40 directories has a finding to show
    // and a wrong order would be visible in the output.
    AddFile(directory + "/F.TXT", "a file, changed");
    expected += Under(directory + "/", Failed("F.TXT"));
    // True for 0, 3 and so on up to 39, which is 14 directories. The line for sub comes right
    // after its parent's part and before the next sibling's.
    if (i % 3 == 0) {
      AddFile(directory + "/sub/G.TXT", "unlisted");
      expected += "Ohne WEXILCRC.TXT: \"" + directory + "/sub/\"\r\n";
    }
  }
  // Unlisted are t itself and the 14 sub directories, (40 + 2) / 3 rounded down, together 15.
  expected = kBanner + expected +
             VerifySummary(
                 {.verified = kDirectories, .unlisted = 1 + (kDirectories + 2) / 3, .failed = kDirectories});
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--unlisted"}, std::vector<std::string>{"--all"}}) {
    SCOPED_TRACE(options.front());
    std::vector<std::string> arguments = {"--status", "--tree"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back("t");
    // With one processor the queue starts no thread beside the walk's (RunnerLimit gives 1 - 1 =
    // 0), so this run checks the directories one after another and serves as the model for the
    // next.
    Fake().processorCount = 1;
    Fake().beforeListBatch = nullptr;
    Fake().stdoutBytes.clear();
    EXPECT_EQ(RunProgram(arguments), 1);
    const std::string alone = Fake().stdoutBytes;
    // The text built above fits --unlisted. For --all the run on one thread is the only measure.
    if (options.front() == "--unlisted") {
      EXPECT_EQ(alone, expected);
    }

    // The first directory to be listed waits until eight others have been.
    struct {
      std::mutex mutex;
      std::condition_variable listed;
      int batches = 0;
      bool overtaken = false;
    } gate;
    // Called on the threads that check directories, possibly several at once, hence the lock
    // around the counter.
    Fake().beforeListBatch = [&gate](size_t) {
      std::unique_lock lock(gate.mutex);
      // The old value of the counter is compared, so exactly one call sees 0 and becomes the one
      // held back.
      const bool first = gate.batches++ == 0;
      gate.listed.notify_all();
      // wait_for gives up the mutex while it waits, without which no other call could count. More
      // than 8 means nine batches, its own among them. If directories were not checked side by
      // side, the count would not get there, and after 60 seconds `overtaken` stays false instead
      // of the test hanging.
      if (first)
        gate.overtaken =
            gate.listed.wait_for(lock, std::chrono::seconds(60), [&gate] { return gate.batches > 8; });
    };
    // RunnerLimit then wants the larger of 4 and its minimum of 8 threads, the walk's included, as
    // far as the descriptors allow.
    Fake().processorCount = 4;
    Fake().stdoutBytes.clear();
    EXPECT_EQ(RunProgram(arguments), 1);
    EXPECT_TRUE(gate.overtaken);
    // Byte for byte what one thread showed, although the first directory was done after many
    // behind it.
    EXPECT_EQ(Fake().stdoutBytes, alone);
    EXPECT_EQ(Fake().stderrBytes, "");
    EXPECT_EQ(Fake().openFiles, 0);
    // The hook refers to `gate`, which ends with this turn of the loop, so it must be gone before
    // then.
    Fake().beforeListBatch = nullptr;
  }
}

// The summary and the exit code with --status, by the one table of codes:
// a changed program wins, then nothing checked, then a fault.
TEST(TreeStatus, TheSummaryAndTheExitCode) {
  const struct Case {
    const char* what;
    std::function<void()> setUp;
    // The whole command line, since a few cases leave out --status or add --make. Without --status
    // a failed file is shown just the same, but the exit code is 0.
    std::vector<std::string> words;
    std::string output;  // after the banner
    int status;
  } cases[] = {
      {"all is well",
       [] {},
       {"--status", "--tree", "t"},
       VerifySummary({.verified = 4, .unlisted = 1, .ok = 4}),
       0},
      {"a file failed",
       [] { AddFile("t/a/B.TXT", "changed"); },
       {"--status", "--tree", "t"},
       Under("t/a/", Failed("B.TXT")) + VerifySummary({.verified = 4, .unlisted = 1, .ok = 3, .failed = 1}),
       1},
      {"a fault without --status",
       [] { AddFile("t/a/B.TXT", "changed"); },
       {"--tree", "t"},
       Under("t/a/", Failed("B.TXT")) + VerifySummary({.verified = 4, .unlisted = 1, .ok = 3, .failed = 1}),
       0},
      {"a file is missing",
       [] { Fake().files.erase("t/c/D.TXT"); },
       {"--status", "--tree", "t"},
       Under("t/c/", "Steht in WEXILCRC.TXT, fehlt aber im Verzeichnis: D.TXT\r\n") +
           VerifySummary({.verified = 4, .unlisted = 1, .ok = 3, .missing = 1}),
       1},
      {"a file was emptied",
       [] { AddFile("t/c/D.TXT", ""); },
       {"--status", "--tree", "t"},
       Under("t/c/",
             "Jetzt 0 Byte lang und daher nicht \x81"
             "berpr\x81"
             "ft, steht aber in WEXILCRC.TXT: D.TXT\r\n") +
           VerifySummary({.verified = 4, .unlisted = 1, .ok = 3, .emptied = 1}),
       1},
      {"a file cannot be read",
       [] { Fake().files["t/A.TXT"].openError = kDosAccessDenied; },
       {"--status", "--tree", "t"},
       Under("t/", Failed("A.TXT") + "Nicht lesbar (Zugriff verweigert), daher Fehler: A.TXT\r\n") +
           VerifySummary({.verified = 4, .unlisted = 1, .ok = 3, .unreadableFiles = 1}),
       1},
      {"a list cannot be opened",
       [] { Fake().files["t/c/WEXILCRC.TXT"].openError = kDosAccessDenied; },
       {"--status", "--tree", "t"},
       VerifySummary({.verified = 3, .unlisted = 1, .unreadable = 1, .ok = 3}),
       1},
      {"a list's size cannot be had: a run-time error of its directory alone",
       [] { Fake().files["t/c/WEXILCRC.TXT"].sizeError = kDosAccessDenied; },
       {"--status", "--tree", "t"},
       VerifySummary({.verified = 3, .unlisted = 1, .unreadable = 1, .ok = 3}),
       1},
      {"a directory was not entered",
       [] { FailFakeService(FakeService::kHoldSubdirectory, "t/c", kDosAccessDenied); },
       {"--status", "--tree", "t"},
       VerifySummary({.verified = 3, .unlisted = 1, .unreadable = 1, .ok = 3}),
       1},
      {"no directory had a list",
       [] {
         // Erasing the list of t/e, which has none, does nothing; the loop covers all five
         // directories so that none is left with a list.
         for (const char* directory : kTreeDirectories)
           Fake().files.erase(std::string(directory) + "/WEXILCRC.TXT");
       },
       {"--status", "--tree", "t"},
       VerifySummary({.unlisted = 5}),
       2},
      {"no directory had a list, and one was not entered",
       [] {
         for (const char* directory : kTreeDirectories)
           Fake().files.erase(std::string(directory) + "/WEXILCRC.TXT");
         // There is a fault as well, which alone would give 1, but with no list verified the code
         // for nothing checked, 2, goes before it.
         FailFakeService(FakeService::kHoldSubdirectory, "t/c", kDosAccessDenied);
       },
       {"--status", "--tree", "t"},
       VerifySummary({.unlisted = 4, .unreadable = 1}),
       2},
      {"the only list's directory cannot be read",
       [] {
         for (const char* directory : kTreeDirectories)
           Fake().files.erase(std::string(directory) + "/WEXILCRC.TXT");
         AddFile("t/e/WEXILCRC.TXT", "A.TXT something\r\n");
         // A list that exists is not enough: since t/e cannot be read, nothing was verified
         // against it, and the result is 2 as if there were no list.
         Fake().listErrors["t/e"] = kDosAccessDenied;
       },
       {"--status", "--tree", "t"},
       VerifySummary({.unlisted = 4, .unreadable = 1}),
       2},
      {"the tree's directory is not there", [] {}, {"--status", "--tree", "nowhere"}, "", 2},
      {"a changed program, and a file failed",
       [] {
         // The program checks its own file too. Its change gives 3, although the failed B.TXT
         // alone would give 1; the tree is still checked and shown in full.
         Fake().files[Fake().ownExecutable].contents += "virus";
         AddFile("t/a/B.TXT", "changed");
       },
       {"--status", "--tree", "t"},
       Under("t/a/", Failed("B.TXT")) + VerifySummary({.verified = 4, .unlisted = 1, .ok = 3, .failed = 1}),
       3},
      {"every list is there already",
       [] {},
       {"--status", "--tree", "--make", "t"},
       MakeSummary({.made = 1, .kept = 4}),
       0},
      {"a file cannot be read for its list",
       [] {
         // With its list gone, t/a needs a new one like t/e, which makes 2 written. The unreadable
         // B.TXT is left out of it and told of; the list is written nevertheless, and the exit
         // code is 1.
         Fake().files.erase("t/a/WEXILCRC.TXT");
         Fake().files["t/a/B.TXT"].openError = kDosAccessDenied;
       },
       {"--status", "--tree", "--make", "t"},
       Under("t/a/", "Nicht lesbar (Zugriff verweigert), nicht in der Liste: B.TXT\r\n") +
           MakeSummary({.made = 2, .kept = 3, .unreadableFiles = 1}),
       1},
      {"a list cannot be written",
       [] { FailFakeService(FakeService::kCreateNewFile, "t/e/WEXILCRC.~01", kDosAccessDenied); },
       {"--status", "--tree", "--make", "t"},
       Under("t/e/", "WEXILCRC.TXT kann nicht geschrieben werden (Zugriff verweigert).\r\n") +
           MakeSummary({.kept = 4, .notMade = 1}),
       1},
      {"the tree's directory is not there to make lists in",
       [] {},
       {"--status", "--tree", "--make", "nowhere"},
       "",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetFakeDos();
    AddListedTree();
    c.setUp();
    // Standard error is not compared in this test: several of the cases also write a message
    // there, and those texts are the subject of the walk's test.
    EXPECT_EQ(RunProgram(c.words), c.status);
    EXPECT_EQ(Fake().stdoutBytes, kBanner + c.output);
    EXPECT_EQ(Fake().openFiles, 0);
  }
}

// An empty word names no directory: not the current one, and not the root,
// which an empty path with a separator added would be.
TEST(TreeStatus, AnEmptyWordIsNoDirectory) {
  AddListedTree();
  // Compared after each run, to show that no list was written anywhere, be it in the current
  // directory or in the root.
  const size_t files = Fake().files.size();
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"--status", "--tree", ""},
        std::vector<std::string>{"--status", "--tree", "--make", ""},
        std::vector<std::string>{"--tree", "--make", "--lists", "", "t"}}) {
    SCOPED_TRACE(testing::PrintToString(words));
    // The fake is not reset between these runs, so an earlier message would otherwise satisfy the
    // search below.
    Fake().stderrBytes.clear();
    EXPECT_EQ(RunProgram(words), 2);
    // Not even the banner: the command line is refused before any work begins. The code is 2 also
    // in the last command, which has no --status.
    EXPECT_EQ(Fake().stdoutBytes, "");
    EXPECT_NE(Fake().stderrBytes.find(" Hilfe: wexil --help\r\n"), std::string::npos);
    EXPECT_EQ(Fake().files.size(), files);
  }
}

// The verify output of a directory of the tree as a run there writes it.
std::string VerifyOutput(const std::vector<std::pair<std::string, std::string_view>>& results,
                         unsigned stored, const std::vector<std::string>& failed) {
  // Builds the output of a run on a single directory from its results in order, the number of
  // entries its list holds, and the names that failed.
  std::string text = kBanner + std::string(kResultHeader) + "\r\n" + std::string(kShortRule) + "\r\n";
  unsigned checked = 0;
  for (const auto& [name, outcome] : results) {
    text += FormatTemplate("%-20s", {std::string_view(name)}) + std::string(outcome) + "\r\n";
    // The list's own line is shown but not counted as a checked file: with A.TXT and WEXILCRC.TXT
    // as results, 1 is checked.
    if (outcome != kOutcomeList) ++checked;
  }
  // The stored count is first formatted to five columns and handed on as text. The view points
  // into a temporary string that lives until the end of this statement, so it must not be moved
  // into a variable of its own.
  text += std::string(kShortRule) + "\r\n\r\n" +
          FormatTemplate(kSummaryTemplate, {std::string_view(FormatTemplate("%5d", {stored})), checked}) +
          "\r\n";
  // The warning and the names after it are printed only where something failed.
  if (failed.empty()) return text;
  // The underline is as long as the warning, whatever its text.
  text += "\r\n" + std::string(kMismatchWarning) + "\r\n" + std::string(kMismatchWarning.size(), '=') +
          "\r\n\r\n";
  for (const std::string& name : failed) text += FormatTemplate("%-20s", {std::string_view(name)}) + "\r\n";
  return text;
}

TEST(TreeOutput, AllShowsEachVerifiedDirectoryWholeAndUnlistedNamesTheOthers) {
  AddListedTree();
  AddFile("t/a/B.TXT", "changed");
  Fake().files["t/c/D.TXT"].openError = kDosAccessDenied;
  // D.TXT, which cannot be opened, is shown as failed but counted as not readable, so `failed` is
  // 1 for B.TXT alone. OK are A.TXT and C.TXT.
  const VerifyCounts counts = {.verified = 4, .unlisted = 1, .ok = 2, .failed = 1, .unreadableFiles = 1};

  EXPECT_EQ(RunProgram({"--tree", "--unlisted", "t"}), 0);
  EXPECT_EQ(
      Fake().stdoutBytes,
      kBanner + Under("t/a/", Failed("B.TXT")) +
          Under("t/c/", Failed("D.TXT") + "Nicht lesbar (Zugriff verweigert), daher Fehler: D.TXT\r\n") +
          "Ohne WEXILCRC.TXT: \"t/e/\"\r\n" + VerifySummary(counts));
  // In the short output the reason why D.TXT failed stands in the directory's part on standard
  // output, so nothing goes to standard error.
  EXPECT_EQ(Fake().stderrBytes, "");

  Fake().stdoutBytes.clear();
  const std::string_view ok = kOutcomeOk, failed = kOutcomeFailed, list = kOutcomeList;
  EXPECT_EQ(RunProgram({"--tree", "--all", "t"}), 0);
  // There is no banner at the top because each directory's output brings its own, as a run there
  // would. t/e has no list and, without --unlisted, no part here; it appears in the summary alone.
  EXPECT_EQ(Fake().stdoutBytes,
            Under("t/", VerifyOutput({{"A.TXT", ok}, {"WEXILCRC.TXT", list}}, 1, {})) +
                Under("t/a/", VerifyOutput({{"B.TXT", failed}, {"WEXILCRC.TXT", list}}, 1, {"B.TXT"})) +
                Under("t/a/b/", VerifyOutput({{"C.TXT", ok}, {"WEXILCRC.TXT", list}}, 1, {})) +
                Under("t/c/", VerifyOutput({{"D.TXT", failed}, {"WEXILCRC.TXT", list}}, 1, {"D.TXT"})) +
                VerifySummary(counts));
  // With --all the directory's part is exactly that of a run there, so the reason goes to standard
  // error instead, with the directory's name in front since it no longer stands beneath it.
  EXPECT_EQ(Fake().stderrBytes, "wexil: t/c/: Nicht lesbar (Zugriff verweigert), daher Fehler: D.TXT\r\n");
}

// --list FILE verifies one directory, the mask's, against FILE; the
// directory's own WEXILCRC.TXT is then an ordinary file of it. A FILE that
// cannot be used leaves nothing checked.
TEST(ListOption, OneDirectoryVerifiesAgainstTheListGiven) {
  const std::string_view ok = kOutcomeOk, failed = kOutcomeFailed;
  // Both files are results of the ordinary kind: WEXILCRC.TXT is shown as OK and not as the list,
  // and the list given stores 2 entries.
  const std::string kVerified = VerifyOutput({{"B.TXT", ok}, {"WEXILCRC.TXT", ok}}, 2, {});
  const std::string kNotChecked =
      ", daher wird nicht \x81"
      "berpr\x81"
      "ft.\r\n";
  const struct Case {
    const char* what;
    std::function<void()> setUp;
    std::vector<std::string> words;
    std::string output;
    // Where FILE cannot be used, the message names it as typed, standard output ends after the
    // banner, and the exit code is 2, for an empty list as for a missing one.
    std::string messages;
    int status;
  } cases[] = {
      {"the mask's directory", [] {}, {"--list", "/m/L.TXT", "sub/*.*"}, kVerified, "", 0},
      {"the mask's name is ignored", [] {}, {"--list", "/m/L.TXT", "sub/X.*"}, kVerified, "", 0},
      {"the directory's WEXILCRC.TXT changed",
       [] { AddFile("sub/WEXILCRC.TXT", "changed"); },
       {"--list", "/m/L.TXT", "sub/*.*"},
       VerifyOutput({{"B.TXT", ok}, {"WEXILCRC.TXT", failed}}, 2, {"WEXILCRC.TXT"}),
       "",
       1},
      {"FILE is not there",
       [] {},
       {"--list", "/m/X.TXT", "sub/*.*"},
       kBanner,
       "wexil: Die Liste \"/m/X.TXT\" ist nicht lesbar (nicht gefunden)" + kNotChecked,
       2},
      {"FILE's directory is not there",
       [] {},
       {"--list", "/n/L.TXT", "sub/*.*"},
       kBanner,
       "wexil: Die Liste \"/n/L.TXT\" ist nicht lesbar (nicht gefunden)" + kNotChecked,
       2},
      {"FILE is empty",
       [] { AddFile("/m/L.TXT", ""); },
       {"--list", "/m/L.TXT", "sub/*.*"},
       kBanner,
       "wexil: Die Liste \"/m/L.TXT\" ist leer" + kNotChecked,
       2},
      {"FILE cannot be read",
       [] { Fake().files["/m/L.TXT"].openError = kDosAccessDenied; },
       {"--list", "/m/L.TXT", "sub/*.*"},
       kBanner,
       "wexil: Die Liste \"/m/L.TXT\" ist nicht lesbar (Zugriff verweigert)" + kNotChecked,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetFakeDos();
    AddFile("sub/B.TXT", "a file");
    AddFile("sub/WEXILCRC.TXT", "an ordinary file");
    // The list is written outside sub and holds both files, WEXILCRC.TXT among them. It has to be
    // made before setUp, which may change a file or spoil the list.
    ListInto("sub", "/m/L.TXT");
    c.setUp();
    std::vector<std::string> words = {"--status"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    EXPECT_EQ(RunProgram(words), c.status);
    EXPECT_EQ(Fake().stdoutBytes, c.output);
    EXPECT_EQ(Fake().stderrBytes, c.messages);
    EXPECT_EQ(Fake().openFiles, 0);
  }
}

}  // namespace
