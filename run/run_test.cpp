// SPDX-License-Identifier: MIT
#include "run/run.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "checksum/crc32.h"
#include "list/list_format.h"
#include "run/verify_mode.h"
#include "support/dos.h"
#include "support/dos_names.h"
#include "support/fake/dos_fake.h"

namespace {

// Compared byte for byte with the run's output, so its characters are single code page bytes. The
// literal is split after \x9A and after \x81 because a hex escape takes in the hex digits that
// follow it: unsplit, the "be" of "berpr" and the "f" of "fungs" would become part of the number.
// In "f\x81r" no split is needed, since r is no hex digit.
const std::string kBanner =
    "\r\nWEXIL \xFE Dateien-Check/\x9A"
    "berpr\x81"
    "fungs-Utility \xFE Antivirenprogramm \xFE Schnell!\r\n"
    "CRC-Wexil Version 1.2 - Neufassung f\x81r POSIX und Windows\r\n\r\n";
const std::string kListPath = "/work/WEXILCRC.TXT";

// 5 March 1995, 14:07:08.
const uint32_t kPacked = PackDosDateTime(1995, 3, 5, 14, 7, 8);

// Each element gets its own CR LF, the last one too, so an empty string stands for a blank line.
std::string Lines(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// `directory` is the text as the run shows it: the current directory where the mask has no
// directory part, else that part as typed, with its separator ("sub\").
std::string ListHeader(const std::string& directory) {
  return Lines(
      {"Verzeichnis von: \"" + directory + "\"", "", std::string(kColumnHeader), std::string(kLongRule)});
}

// The sum of checksums wraps at 32 bits, as the callers' additions do. `selfCheck` is there
// because TotalsLine wants somewhere to put it; its value is not looked at. The closing time,
// 9:07:08, is not the files' 14:07:08: it and the 0.00 seconds hold as long as the fake's clock
// gives that time and does not advance during a run.
std::string ListClosing(int64_t totalBytes, uint32_t checksumSum, uint32_t count) {
  uint32_t selfCheck = 0;
  return Lines({std::string(kLongRule), TotalsLine(totalBytes, checksumSum, selfCheck), "", CountLine(count),
                "", " Erstellt am Sonntag den 05-03-1995 um  9:07:08",
                std::string(kTimingText) + "0.00 Sekunden"});
}

// Built with the program's own FileLine, so these tests show which files are listed, in which
// order and with which values, not whether the layout of a line is right. It matches files made by
// AddFile, which carry the same kPacked stamp; `attributes` must be the value given there.
std::string LineOf(const std::string& name, const std::string& contents, uint32_t attributes = 0x20) {
  return FileLine(name, kPacked, contents.size(), TextChecksum(contents), attributes) + "\r\n";
}

// Returns the fake's own record, so that a test can add a failure to the file before the run.
FakeFile& AddFile(const std::string& path, const std::string& contents, uint8_t attributes = 0x20) {
  FakeFile& file = AddFakeFile(path, contents);
  file.packedDateTime = kPacked;
  file.attributes = attributes;
  return file;
}

// The exit code is 0 although nothing was checked, because findings become an exit code only with
// --status; StatusExitCodes expects 2 for the same usage text.
TEST(Run, UsageWithoutArgumentOrList) {
  AddFakeFile(kListPath, "");  // an empty list counts as none
  EXPECT_EQ(RunProgram({}), 0);
  EXPECT_EQ(Fake().stdoutBytes,
            kBanner + Lines({"",
                             "Diese Programm berechnet eine 32bit Pr\x81"
                             "fsumme einer oder ",
                             "mehrerer Dateien.", "", "Aufruf:  Wexil DATEI.EXT ", "         Wexil *.*",
                             "         Wexil *.EXE", "         Wexil C:\\DOS\\*.EXE", "",
                             "Umleitung in eine Textdatei:", "", "Wexil *.* >WEXILCRC.TXT",
                             "Wenn die Datei WEXILCRC.TXT vorhanden ist, wird \x81"
                             "berpr\x81"
                             "ft",
                             "ob die Dateien identisch sind oder manipuliert wurden.", "Aufruf: WEXIL"}));
  EXPECT_EQ(Fake().stderrBytes, "");
}

TEST(Run, ListModeListings) {
  const std::string a = "123456789", b = "abc", c = "second file";
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string expected;
  };
  // In the "*.*" case the directory holds seven files. The empty list, EMPTY.TXT and the two .BIN
  // files drop out, which leaves 3 files and 9 + 3 + 11 = 23 bytes.
  const Case cases[] = {
      {"nothing matches", {"*.EXE"}, ListHeader("/work") + ListClosing(0, 0, 0)},
      {"a directory that does not exist", {"nowhere/*.*"}, ListHeader("nowhere/") + ListClosing(0, 0, 0)},
      {"one file, singular",
       {"A.TXT"},
       ListHeader("/work") + LineOf("A.TXT", a) + ListClosing(9, TextChecksum(a), 1)},
      {"every file, sorted, empty ones left out, only the first argument counts",
       {"*.*", "A.TXT"},
       ListHeader("/work") + LineOf("A.TXT", a) + LineOf("B.TXT", b, 0x21) + LineOf("C.TXT", c) +
           ListClosing(9 + 3 + 11, TextChecksum(a) + TextChecksum(b) + TextChecksum(c), 3)},
      {"a directory part, shown as typed",
       {"sub\\*.*"},
       ListHeader("sub\\") + LineOf("D.TXT", b) + ListClosing(3, TextChecksum(b), 1)},
      {"an unreadable file leaves no trace", {"*.BIN"}, ListHeader("/work") + ListClosing(0, 0, 0)},
      {"control characters of a directory part show as '?'",
       {"x\r\nA.TXT\x1A\x1B[2J\x7F/*.*"},
       ListHeader("x??A.TXT??[2J?/") + ListClosing(0, 0, 0)},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    // Output gathers in the fake from run to run; without the reset, the exact comparison below
    // would also see the listings of earlier cases.
    ResetFakeDos();
    AddFakeFile(kListPath, "");
    // Added out of name order, so that A, B, C in the listing is not just the order of adding.
    AddFile("C.TXT", c);
    AddFile("A.TXT", a);
    AddFile("B.TXT", b, 0x21);
    AddFile("EMPTY.TXT", "");
    AddFile("sub/D.TXT", b);
    AddFile("LOCKED.BIN", b).openError = kDosSharingViolation;
    // This file opens, and fails when it is closed; it must drop out of the listing just like the
    // one that cannot be opened.
    AddFile("FAILS.BIN", b).closeError = kDosAccessDenied;
    std::vector<std::string> arguments = test.arguments;
    EXPECT_EQ(RunProgram(arguments), 0);
    EXPECT_EQ(Fake().stdoutBytes, kBanner + test.expected);
    EXPECT_EQ(Fake().openFiles, 0);
  }
}

TEST(Run, FailedWritesEndTheRun) {
  // Each limit lets the run write that many bytes; the next write fails.
  const struct {
    size_t limit;
    uint16_t code;
  } cases[] = {{0, kDosWriteFault}, {10, kDosDiskFull}, {kBanner.size() + 30, kDosWriteFault}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    ResetFakeDos();
    // Fewer than kLookAhead (4096), so workers may claim the whole directory without waiting for
    // the writer. A write that fails during the scan leaves ScanDirectory by an exception, and
    // WorkerStopper must join them before their slots go; the check for open files below depends
    // on it.
    for (int i = 0; i < 3000; ++i) AddFile(std::to_string(i) + ".DAT", "contents");
    Fake().stdoutLimit = c.limit;
    Fake().stdoutError = c.code;
    EXPECT_EQ(RunProgram({"*.*"}), c.code);
    char expected[64];
    std::snprintf(expected, sizeof expected, "Runtime error %03u at output.\r\n", c.code);
    EXPECT_EQ(Fake().stderrBytes, expected);
    // The bytes that still fitted stay written, and the error text goes to standard error, as
    // standard output takes no more.
    EXPECT_EQ(Fake().stdoutBytes.size(), c.limit);
    EXPECT_EQ(Fake().openFiles, 0);
  }
}

TEST(Run, ListSizeFailureIsARunTimeError) {
  AddFakeFile(kListPath, "A.TXT x\r\n").sizeError = kDosAccessDenied;
  EXPECT_EQ(RunProgram({"*.*"}), kDosAccessDenied);
  // No banner comes first: ChooseMode looks at the list before CheckFiles writes one, and the
  // error ends the run there.
  EXPECT_EQ(Fake().stdoutBytes, "Runtime error 005 at list.size.\r\n");
  EXPECT_EQ(Fake().openFiles, 0);
}

// The list has contents but its open fails, so the run is not a verify run; with no argument
// either, it warns and ends in the usage text. The last case shows that a code without a text of
// its own is given by number.
TEST(Run, UnopenableListMeansListModeAndIsToldOf) {
  const struct {
    uint16_t code;
    std::string reason;
  } cases[] = {
      {kDosAccessDenied, "Zugriff verweigert"},
      {kDosSharingViolation, "wird gerade von einem anderen Programm geschrieben"},
      {kDosTooManyOpenFiles, "zu viele offene Dateien"},
      {kDosGeneralFailure, "DOS-Fehler 31"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    ResetFakeDos();
    AddFakeFile(kListPath, "A.TXT x\r\n").openError = c.code;
    EXPECT_EQ(RunProgram({}), 0);
    EXPECT_NE(Fake().stdoutBytes.find("Aufruf: WEXIL"), std::string::npos);
    EXPECT_EQ(Fake().stderrBytes, "wexil: WEXILCRC.TXT ist nicht lesbar (" + c.reason +
                                      "), daher wird nicht \x81"
                                      "berpr\x81"
                                      "ft.\r\n");
  }
  ResetFakeDos();
  // CheckFiles leaves this status out of its warning, even though the open was tried and failed.
  AddFakeFile(kListPath, "A.TXT x\r\n").openError = kDosFileNotFound;
  EXPECT_EQ(RunProgram({}), 0);
  EXPECT_EQ(Fake().stderrBytes, "") << "a list that is not there is no news";
}

// The empty list a redirection has just made may be held by a writer, the
// shell or a pipe's reader: it is list mode, looked at without an open.
TEST(Run, AnEmptyListHeldByAWriterIsListModeUnopened) {
  FakeFile& list = AddFakeFile(kListPath, "");
  // Makes an open of the list fail, so that one attempted by the choice of mode or by the scan,
  // whose mask matches the list too, could not go unnoticed.
  list.openError = kDosSharingViolation;
  AddFile("A.TXT", "data");
  EXPECT_EQ(RunProgram({"--status", "*.*"}), 0);
  EXPECT_EQ(Fake().stdoutBytes, kBanner + ListHeader("/work") + LineOf("A.TXT", "data") +
                                    ListClosing(4, TextChecksum("data"), 1));
  EXPECT_EQ(Fake().stderrBytes, "");
  EXPECT_EQ(Fake().files[kListPath].opens, 0);
}

// Only the first argument is the mask, and the advice is for the shell the
// platform's users type in: cmd does not expand *.*, a POSIX shell does.
TEST(Run, ExtraArgumentsAdviseThePlatformsShell) {
  const struct {
    DosShell shell;
    const char* advice;
  } cases[] = {
      {DosShell::kPosix,
       "Eine Unix-Shell erweitert *.* selbst, daher die Maske in Anf\x81hrungszeichen setzen: "
       "wexil '*.*'"},
      {DosShell::kCmd,
       "Die Maske als ein Argument angeben, so wie sie ist oder in doppelten Anf\x81hrungszeichen: "
       "wexil *.* oder wexil \"*.*\""},
      {DosShell::kCommandCom, "Die Maske als ein Argument angeben: wexil *.*"},
  };
  // Picks the row for the shell this build is made for; the other rows are not tested in it.
  const auto* c =
      std::find_if(std::begin(cases), std::end(cases), [](const auto& c) { return c.shell == kDosShell; });
  // Ends the test here, since `c` is dereferenced below.
  ASSERT_NE(c, std::end(cases));
  AddFile("A.TXT", "data");
  AddFile("B.TXT", "more");
  EXPECT_EQ(RunProgram({"A.TXT", "B.TXT"}), 0);
  EXPECT_EQ(
      Fake().stderrBytes,
      std::string("wexil: Nur das erste von 2 Argumenten gilt als Maske: \"A.TXT\". ") + c->advice + "\r\n");
  EXPECT_NE(Fake().stdoutBytes.find(LineOf("A.TXT", "data")), std::string::npos);
  EXPECT_EQ(Fake().stdoutBytes.find("B.TXT"), std::string::npos);
}

// The message goes between two drawings of the progress line, never into one.
TEST(Run, AMessageErasesTheProgressLineFirst) {
  Fake().stderrTerminal = true;
  AddFile("A.TXT", "first");
  AddFile("LOCKED.BIN", "second").openError = kDosAccessDenied;
  EXPECT_EQ(RunProgram({"*.*"}), 0);
  // The first drawing, with no file counted yet and the writer's first entry as the name. The \x81
  // is one byte, so the size, 35, is also the number of columns that the blanks must cover.
  const std::string drawn =
      "Gepr\x81"
      "ft: 0 Datei(en), 0 Byte  A.TXT";
  // Nothing follows the message: when the scan ends, the line is already erased, and erasing it
  // again writes no bytes.
  EXPECT_EQ(Fake().stderrBytes,
            "\r" + drawn + "\r" + std::string(drawn.size(), ' ') + "\r" +
                "wexil: Nicht lesbar (Zugriff verweigert), nicht in der Liste: LOCKED.BIN\r\n");
}

// A file is named by its real name without the mask's directory, however the
// directory was typed.
TEST(Run, AnUnreadableFileUnderAnAliasIsNamedByItsRealName) {
  AddFile("sub/Long name.txt", "data").openError = kDosAccessDenied;
  EXPECT_EQ(RunProgram({"sub\\*.*"}), 0);
  // The short alias comes first, then the real name. LOCKED.BIN in the test above is its own short
  // name and is shown once.
  EXPECT_EQ(Fake().stderrBytes, "wexil: Nicht lesbar (Zugriff verweigert), nicht in der Liste: " +
                                    ShortAlias("Long name.txt") + " = Long name.txt\r\n");
}

TEST(Run, StatusExitCodes) {
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    bool listed;
    int exitCode;
  } cases[] = {
      {"usage text", {"--status"}, false, 2},
      {"a listing", {"--status", "*.*"}, false, 0},
      {"a listing with a file left out", {"--status", "*.*"}, false, 1},
      {"a verify run", {"--status"}, true, 0},
      {"a read failure keeps its code", {"--status", "*.*"}, false, kDosReadFault},
      {"no --status", {"*.*"}, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ResetFakeDos();
    AddFile("A.TXT", std::string(100000, 'a'));
    // The list is made by the program itself: an empty one first, as a redirection leaves it, then
    // the output of that run in its place. The output is cleared so that it does not run into that
    // of the verify run.
    if (c.listed) {
      AddFakeFile(kListPath, "");
      ASSERT_EQ(RunProgram({"*.*"}), 0);
      AddFakeFile(kListPath, Fake().stdoutBytes);
      Fake().stdoutBytes.clear();
    }
    // The expected exit code also selects the set-up: a new case that expects 1 gets the locked
    // file, and one that expects kDosReadFault gets the failing read.
    if (c.exitCode == 1) AddFile("LOCKED.BIN", "x").openError = kDosSharingViolation;
    if (c.exitCode == kDosReadFault) Fake().files["A.TXT"].failReadAt = 1;
    // A read failure is a run-time error, which leaves Execute before StatusExitCode is reached,
    // so its own code is returned even with --status.
    EXPECT_EQ(RunProgram(c.arguments), c.exitCode);
  }
}

}  // namespace
