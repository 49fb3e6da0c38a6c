// SPDX-License-Identifier: MIT
#include "run/verify_mode.h"

#include <gtest/gtest.h>

#include "list/list_format.h"
#include "list/run_records.h"
#include "list/screen_texts.h"
#include "list/stored_line.h"
#include "run/run.h"
#include "support/dos_names.h"
#include "support/fake/dos_fake.h"
#include "support/format.h"
#include "support/runtime_error.h"

namespace {

const std::string kListFile = "/work/WEXILCRC.TXT";
const ListPlace kListPath{.name = kListFile};
// The verify texts are checked byte for byte by the golden files of the
// end-to-end tests; here they only frame the lines a run chooses.

std::string Lines(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::string Result(const std::string& name, const std::string& outcome) {
  std::string line = name;
  line.resize(20, ' ');
  return line + outcome + "\r\n";
}

std::string Summary(const std::string& stored, unsigned checked) {
  return Lines(
      {std::string(kShortRule), "", FormatTemplate(kSummaryTemplate, {std::string_view(stored), checked})});
}

std::string MismatchBlock(const std::string& names) {
  return Lines({"", std::string(kMismatchWarning), std::string(kMismatchWarning.size(), '='), "", names});
}

// The run's output after the banner.
std::string AfterBanner() {
  const std::string& out = Fake().stdoutBytes;
  const size_t header = out.find(std::string(kResultHeader) + "\r\n");
  return header == std::string::npos ? out : out.substr(header);
}

constexpr uint32_t kPacked = 0x1E651234;

void AddFile(const std::string& path, const std::string& contents) {
  FakeFile& file = AddFakeFile(path, contents);
  file.packedDateTime = kPacked;
}

// Three files, listed into WEXILCRC.TXT as a redirected run would.
void MakeListedDirectory() {
  AddFile("A.TXT", "first");
  AddFile("B.TXT", "second");
  AddFile("C.TXT", "third");
  AddFile("EMPTY", "");
  AddFakeFile(kListFile, "");
  ASSERT_EQ(RunProgram({"*.*"}), 0);
  const std::string list = Fake().stdoutBytes;
  Fake().stdoutBytes.clear();
  Fake().files["WEXILCRC.TXT"].contents = list;
}

const std::string kHeader = Lines({std::string(kResultHeader), std::string(kShortRule)});

// The records of a verify run over WEXILCRC.TXT, as run control sets them
// before the scan.
void PrepareVerifyRun(::Run& run, uint64_t keptLimit) {
  run.state.verify = true;
  run.state.list = kListPath;
  run.state.mask = "*.*";
  run.storedList.keptLimit = keptLimit;
}

// Swaps the lines of two names in `list` in place; they must be of one
// length, so that every other line stays where it was.
void SwapLines(std::string& list, const char* first, const char* second) {
  const auto lineOf = [&](const char* name) {
    const size_t start = list.find(std::string("\r\n") + name + " ") + 2;
    return std::pair{start, list.substr(start, list.find("\r\n", start) - start)};
  };
  const auto [firstAt, firstLine] = lineOf(first);
  const auto [secondAt, secondLine] = lineOf(second);
  ASSERT_EQ(firstLine.size(), secondLine.size());
  list.replace(firstAt, firstLine.size(), secondLine);
  list.replace(secondAt, secondLine.size(), firstLine);
}

TEST(VerifyRun, RoundTripAndChanges) {
  struct Case {
    const char* what;
    void (*change)();
    std::string expected;
  };
  const Case cases[] = {
      {"unchanged", [] {},
       kHeader + Result("A.TXT", " OK") + Result("B.TXT", " OK") + Result("C.TXT", " OK") +
           Result("WEXILCRC.TXT", "<WEXIL>") + Summary("    3", 3)},
      {"one byte changed, same size and date", [] { Fake().files["B.TXT"].contents = "secomd"; },
       kHeader + Result("A.TXT", " OK") + Result("B.TXT", " Fehler") + Result("C.TXT", " OK") +
           Result("WEXILCRC.TXT", "<WEXIL>") + Summary("    3", 3) + MismatchBlock("B.TXT               ")},
      {"a changed date", [] { Fake().files["A.TXT"].packedDateTime += 1; },
       kHeader + Result("A.TXT", " Fehler") + Result("B.TXT", " OK") + Result("C.TXT", " OK") +
           Result("WEXILCRC.TXT", "<WEXIL>") + Summary("    3", 3) + MismatchBlock("A.TXT               ")},
      {"a changed read-only bit", [] { Fake().files["C.TXT"].attributes = 0x21; },
       kHeader + Result("A.TXT", " OK") + Result("B.TXT", " OK") + Result("C.TXT", " Fehler") +
           Result("WEXILCRC.TXT", "<WEXIL>") + Summary("    3", 3) + MismatchBlock("C.TXT               ")},
      {"a deleted file", [] { Fake().files.erase("B.TXT"); },
       kHeader + Result("A.TXT", " OK") + Result("C.TXT", " OK") + Result("WEXILCRC.TXT", "<WEXIL>") +
           Summary("    3", 2)},
      {"an added file and an unreadable one",
       [] {
         AddFile("D.TXT", "new");
         Fake().files["A.TXT"].openError = kDosSharingViolation;
       },
       kHeader + Result("A.TXT", " Fehler") + Result("B.TXT", " OK") + Result("C.TXT", " OK") +
           Result("D.TXT", " Fehler") + Result("WEXILCRC.TXT", "<WEXIL>") + Summary("    3", 4) +
           MismatchBlock("A.TXT               D.TXT               ")},
      {"the list names a file in lower-case hexadecimal",
       [] {
         std::string& list = Fake().files["WEXILCRC.TXT"].contents;
         const size_t line = list.find("A.TXT ");
         for (size_t i = line + 55; i < line + 63; ++i) list[i] = static_cast<char>(std::tolower(list[i]));
       },
       kHeader + Result("A.TXT", " OK") + Result("B.TXT", " OK") + Result("C.TXT", " OK") +
           Result("WEXILCRC.TXT", "<WEXIL>") + Summary("    3", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetFakeDos();
    MakeListedDirectory();
    c.change();
    EXPECT_EQ(RunProgram({"ignored.*"}), 0);
    EXPECT_EQ(AfterBanner(), c.expected);
    EXPECT_EQ(Fake().openFiles, 0);
    EXPECT_EQ(Fake().outstandingBlocks, 0);
  }
}

TEST(VerifyRun, ACommonListIsReadOnceNotOncePerFile) {
  for (int i = 0; i < 3000; ++i) AddFile(std::to_string(10000 + i) + ".DAT", "contents " + std::to_string(i));
  AddFakeFile(kListFile, "");
  ASSERT_EQ(RunProgram({"*.*"}), 0);
  FakeFile& list = Fake().files["WEXILCRC.TXT"];
  list.contents = Fake().stdoutBytes;
  list.reads = list.opens = 0;
  Fake().stdoutBytes.clear();
  Fake().monotonicStep = 1;  // the list is looked at before every lookup
  ASSERT_EQ(RunProgram({}), 0);
  EXPECT_NE(AfterBanner().find(Summary(" 3000", 3000)), std::string::npos) << AfterBanner();
  EXPECT_EQ(AfterBanner().find(" Fehler"), std::string::npos);
  // The lookups, its own checksum and the stored count each read it once,
  // block by block; the look for files not checked takes the lines the
  // lookups kept.
  EXPECT_LE(list.reads, 3 * static_cast<int>(list.contents.size() / 65536 + 2));
  EXPECT_EQ(list.opens, 4) << "the mode check, the lookups, the checksum, the stored count";
}

// A file with a long name is listed under its alias; a list made where the
// file system's short name was shown has it under that name instead. Either
// verifies, and the result line names the file as its list does.
TEST(VerifyRun, ALongNameFindsItsLineUnderTheAliasOrTheShortName) {
  const std::string longName = "Protokoll Montag.txt", alias = ShortAlias(longName),
                    shortName = "PROTOK~1.TXT";
  ASSERT_EQ(alias.size(), shortName.size());
  struct Case {
    const char* what;
    std::string listedAs;  // the name the list has the file under
    const char* now;       // the file's contents at the verify run
    std::string expected;
    std::string err;
  };
  const std::string rest = Result("WEXILCRC.TXT", "<WEXIL>") + Summary("    1", 1);
  const std::string shown = " = " + longName + "\r\n";
  const Case cases[] = {
      {"listed under the alias", alias, "minutes", kHeader + Result(alias, " OK") + rest, ""},
      {"listed under the short name", shortName, "minutes", kHeader + Result(shortName, " OK") + rest, ""},
      {"changed, listed under the short name", shortName, "minuten",
       kHeader + Result(shortName, " Fehler") + rest + MismatchBlock(Result(shortName, "").substr(0, 20)),
       "wexil: Fehler: " + shortName + shown},
      {"emptied, listed under the short name", shortName, "",
       kHeader + Result("WEXILCRC.TXT", "<WEXIL>") + Summary("    1", 0),
       "wexil: Jetzt 0 Byte lang und daher nicht \x81"
       "berpr\x81"
       "ft, steht aber in WEXILCRC.TXT: " +
           shortName + shown},
      {"listed under neither", "OTHER~1.TXT ", "minutes",
       kHeader + Result(alias, " Fehler") + rest + MismatchBlock(Result(alias, "").substr(0, 20)),
       "wexil: Fehler: " + alias + shown +
           "wexil: Steht in WEXILCRC.TXT, fehlt aber im Verzeichnis: OTHER~1.TXT\r\n"},
  };
  // Whether the listing tells the size (an emptied file) or leaves it to the open.
  for (bool undescribed : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (undescribed ? ", left to the open" : ""));
      ResetFakeDos();
      Fake().listsUndescribed = undescribed;
      AddFile(longName, "minutes");
      Fake().files[longName].shortName = shortName;
      AddFakeFile(kListFile, "");
      ASSERT_EQ(RunProgram({"*.*"}), 0);
      std::string list = Fake().stdoutBytes;
      const size_t line = list.find("\r\n" + alias + " ");
      ASSERT_NE(line, std::string::npos) << list;
      list.replace(line + 2, alias.size(), c.listedAs);
      Fake().files["WEXILCRC.TXT"].contents = list;
      Fake().stdoutBytes.clear();
      Fake().stderrBytes.clear();
      Fake().files[longName].contents = c.now;
      EXPECT_EQ(RunProgram({}), 0);
      EXPECT_EQ(AfterBanner(), c.expected);
      EXPECT_EQ(Fake().stderrBytes, c.err);
    }
}

// The lookups mark the lines they find in the index of the list; a list
// changed on disk during the run is read again without them. The files not
// checked are then told of by the directory as it is now.
TEST(WarnOfUncheckedFiles, AListChangedDuringTheRun) {
  MakeListedDirectory();
  Fake().files.erase("C.TXT");
  Fake().files["B.TXT"].contents = "";
  // A's and C's lines again at the end: a later line shares its name's fate.
  std::string& list = Fake().files["WEXILCRC.TXT"].contents;
  for (const char* name : {"\r\nA.TXT ", "\r\nC.TXT "}) {
    const size_t line = list.find(name) + 2;
    list += list.substr(line, list.find("\r\n", line) + 2 - line);
  }
  const std::string missing = "wexil: Steht in WEXILCRC.TXT, fehlt aber im Verzeichnis: C.TXT\r\n";
  const std::string emptied =
      "wexil: Jetzt 0 Byte lang und daher nicht \x81"
      "berpr\x81"
      "ft, steht aber in WEXILCRC.TXT: B.TXT\r\n";
  enum Change { kNone, kTouched, kUnopenable };
  struct Case {
    const char* what;
    Change change;   // what befalls the list after the first lookup
    bool bLookedUp;  // the scan found B.TXT not yet empty, and looked it up
    std::string expected;
  };
  const Case cases[] = {{"unchanged", kNone, false, emptied + missing + missing},
                        {"touched", kTouched, false, emptied + missing + missing},
                        {"touched after B.TXT was looked up", kTouched, true, missing + missing},
                        {"not to be opened for a lookup, then again", kUnopenable, true, missing + missing}};
  for (const uint64_t keptLimit : {kKeptListLimit, uint64_t{0}})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (keptLimit ? ", kept" : ", read again"));
      FakeFile& listFile = Fake().files["WEXILCRC.TXT"];
      const uint32_t listTime = listFile.packedDateTime;
      Fake().stderrBytes.clear();
      ::Run run;
      PrepareVerifyRun(run, keptLimit);
      std::string stored;
      if (c.change == kUnopenable) listFile.openError = kDosAccessDenied;
      FindStoredLine(run.storedList, kListPath, "A.TXT", stored);
      ASSERT_EQ(NameField(stored), c.change == kUnopenable ? "" : "A.TXT");
      if (c.bLookedUp)
        FindStoredLine(run.storedList, kListPath, "B.TXT", stored);
      else
        run.foundNames.empty.try_emplace("B.TXT", FoundNames::Empty{"B.TXT"});
      Fake().monotonicMilliseconds += 1;
      if (c.change == kTouched) listFile.packedDateTime += 2;
      FindStoredLine(run.storedList, kListPath, "WEXILCRC.TXT", stored);
      ASSERT_EQ(run.storedList.marksLost, c.change != kNone);
      listFile.openError = 0;
      WarnOfUncheckedFiles(run);
      EXPECT_EQ(Fake().stderrBytes, c.expected) << "A.TXT was checked";
      EXPECT_EQ(Fake().openFiles, 0);
      listFile.packedDateTime = listTime;
    }
}

// The marks lie in the index by offsets: a list rewritten since the last
// lookup, even within its millisecond, is read again, not read at the old
// offsets. Here A's and C's lines swap places.
TEST(WarnOfUncheckedFiles, AListRewrittenJustAfterTheLastLookup) {
  MakeListedDirectory();
  Fake().files.erase("C.TXT");
  FakeFile& listFile = Fake().files["WEXILCRC.TXT"];
  const std::string before = listFile.contents;
  for (const uint64_t keptLimit : {kKeptListLimit, uint64_t{0}}) {
    SCOPED_TRACE(keptLimit ? "kept" : "read again");
    listFile.contents = before;
    Fake().stderrBytes.clear();
    ::Run run;
    PrepareVerifyRun(run, keptLimit);
    run.storedList.windowBytes = 16;
    std::string stored;
    for (const char* name : {"A.TXT", "B.TXT", "WEXILCRC.TXT"})
      FindStoredLine(run.storedList, kListPath, name, stored);
    ASSERT_NO_FATAL_FAILURE(SwapLines(listFile.contents, "A.TXT", "C.TXT"));
    listFile.packedDateTime += 2;
    WarnOfUncheckedFiles(run);
    EXPECT_EQ(Fake().stderrBytes, "wexil: Steht in WEXILCRC.TXT, fehlt aber im Verzeichnis: C.TXT\r\n")
        << "A.TXT was checked";
    EXPECT_EQ(Fake().openFiles, 0);
    listFile.packedDateTime -= 2;
  }
}

// The look reads the list's lines again where they lay when it began: a
// list replaced while it looks can no longer tell which files were checked,
// and says so instead of naming the wrong ones.
TEST(WarnOfUncheckedFiles, AListReplacedWhileItIsLookedAt) {
  MakeListedDirectory();
  Fake().files.erase("C.TXT");
  FakeFile& listFile = Fake().files["WEXILCRC.TXT"];
  ::Run run;
  PrepareVerifyRun(run, 0);
  run.storedList.windowBytes = 16;
  std::string stored;
  for (const char* name : {"A.TXT", "B.TXT", "WEXILCRC.TXT"})
    FindStoredLine(run.storedList, kListPath, name, stored);
  Fake().stderrBytes.clear();
  // A's and C's lines swap places once the look has read its first line.
  const int readsBefore = listFile.reads;
  listFile.afterRead = [&](FakeFile& file, int read) {
    if (read == readsBefore) SwapLines(file.contents, "A.TXT", "C.TXT");
  };
  WarnOfUncheckedFiles(run);
  ASSERT_GT(listFile.reads, readsBefore) << "the look read the list again";
  EXPECT_EQ(Fake().stderrBytes,
            "wexil: WEXILCRC.TXT wurde w\x84hrend der \x9A"
            "berpr\x81"
            "fung ge\x84ndert, daher sind fehlende Dateien "
            "nicht alle genannt.\r\n");
  EXPECT_TRUE(run.findings.fileFault);
  EXPECT_EQ(Fake().openFiles, 0);
}

TEST(VerifyRun, FailuresEndTheRun) {
  MakeListedDirectory();
  FakeFile& list = Fake().files["WEXILCRC.TXT"];
  list.failReadAt = 0;
  EXPECT_EQ(RunProgram({}), kDosReadFault);
  EXPECT_EQ(AfterBanner(), kHeader + "Runtime error 030 at lookup.read.\r\n");

  // The lookup reads the list once; the count's read is the next open's.
  ResetFakeDos();
  MakeListedDirectory();
  Fake().files["B.TXT"].contents = "changed";
  Fake().allocationsLeft = 3;  // the program file's, A's and B's read buffers, then no more
  EXPECT_EQ(RunProgram({}), kErrorOutOfMemory);
  EXPECT_EQ(AfterBanner(), kHeader + Result("A.TXT", " OK") + "Runtime error 203 at mismatch.add.\r\n");
  EXPECT_EQ(Fake().outstandingBlocks, 0);
}

TEST(VerifyRun, ListReadFailuresAfterTheScanWriteNoClosing) {
  // The list is read whole by the lookup (read 0) and by its own checksum
  // (read 1); the look for files the scan did not check takes the lines the
  // lookup kept, and last the count reader reads it.
  const struct {
    int failingRead;
    const char* location;
  } cases[] = {{2, "count.read"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    ResetFakeDos();
    MakeListedDirectory();
    Fake().files["WEXILCRC.TXT"].failReadAt = c.failingRead;
    EXPECT_EQ(RunProgram({}), kDosReadFault);
    EXPECT_TRUE(AfterBanner().ends_with(Result("WEXILCRC.TXT", "<WEXIL>") + "Runtime error 030 at " +
                                        c.location + ".\r\n"))
        << AfterBanner();
  }
}

}  // namespace
