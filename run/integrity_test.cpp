// SPDX-License-Identifier: MIT
#include "run/integrity.h"

#include <gtest/gtest.h>

#include "list/screen_texts.h"
#include "run/run.h"
#include "support/fake/dos_fake.h"
#include "support/msdos/console.h"

namespace {

// Damages the fake's copy of the program file in one way after another and checks how a run
// reacts. A changed or unreadable file has to put kWarning on standard error and leave the list as
// it was, and it alters the exit code only under --status. Where one test holds several cases,
// ResetFakeDos comes first, then the damage, then the run, since the file is checked at start-up.
const std::string kWarning =
    "\aWARNUNG: Die Programmdatei von WEXIL ist ver\x84ndert oder nicht lesbar!\r\n"
    "Sie k\x94nnte von einem Virus befallen sein.\r\n"
    "Den Ergebnissen ist nicht zu trauen.\r\n";

FakeFile& ProgramFile() { return Fake().files[Fake().ownExecutable]; }

// A list-mode run over one file, for its standard output and exit code.
struct Outcome {
  int exitCode;
  // Held by value, so an outcome outlives the ResetFakeDos that follows it.
  std::string out;
  std::string err;
};
Outcome ListOneFile() {
  AddFakeFile("A.TXT", "contents");
  const int exitCode = RunProgram({"*.*"});
  return {exitCode, Fake().stdoutBytes, Fake().stderrBytes};
}

TEST(Integrity, TheIntactProgramIsSilent) {
  EXPECT_TRUE(CheckOwnIntegrity());
  const Outcome run = ListOneFile();
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("A.TXT"), std::string::npos);
}

TEST(Integrity, AChangedOrUnreadableProgramWarnsAndTheRunGoesOn) {
  // Taken before any damage, as the list that each damaged run must repeat exactly.
  const Outcome intact = ListOneFile();
  struct Case {
    const char* what;
    void (*change)();
  };
  // The first four alter the bytes, the other six make finding, opening, reading or closing the
  // file fail. CheckOwnIntegrity answers false to both kinds: by a wrong checksum, a failed status
  // or a path it cannot get.
  const Case cases[] = {
      {"bytes appended", [] { ProgramFile().contents += "virus"; }},
      {"one byte changed", [] { ProgramFile().contents[3] ^= 0x20; }},
      {"the stamp removed", [] { ProgramFile().contents.resize(ProgramFile().contents.size() - 4); }},
      {"an empty file", [] { ProgramFile().contents.clear(); }},
      {"the file is gone", [] { Fake().files.erase(Fake().ownExecutable); }},
      {"it cannot be opened", [] { ProgramFile().openError = kDosAccessDenied; }},
      {"a read fails", [] { ProgramFile().failReadAt = 0; }},
      {"the end-of-file test fails", [] { ProgramFile().failEofAt = 0; }},
      {"it changes while it is read", [] { ProgramFile().closeError = kDosSharingViolation; }},
      {"its path is not to be had", [] { Fake().ownExecutableError = kDosFileNotFound; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetFakeDos();
    c.change();
    const Outcome run = ListOneFile();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, kWarning);
    EXPECT_EQ(run.out, intact.out);
    // No open file or memory block may stay behind, even where the open, a read or the close
    // failed.
    EXPECT_EQ(Fake().openFiles, 0);
    EXPECT_EQ(Fake().outstandingBlocks, 0);
  }
}

// With --status a changed program ends with 3, whatever else the run found,
// unless a run-time error ended it; the intact program keeps the run's code.
TEST(Integrity, UnderStatusAChangedProgramExitsWith3) {
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    void (*setUp)();
    int intactCode;
    int changedCode;
  } cases[] = {
      {"all well", {"--status", "*.*"}, [] {}, 0, 3},
      {"a file left out",
       {"--status", "*.*"},
       [] { AddFakeFile("B.TXT", "b").openError = kDosAccessDenied; },
       1,
       3},
      {"nothing checked", {"--status"}, [] { Fake().files.erase("A.TXT"); }, 2, 3},
      {"a run-time error",
       {"--status", "*.*"},
       [] { Fake().files["A.TXT"].failReadAt = 0; },
       kDosReadFault,
       kDosReadFault},
      {"no --status", {"*.*"}, [] {}, 0, 0},
  };
  for (const auto& c : cases)
    for (const bool changed : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (changed ? ", changed" : ", intact"));
      ResetFakeDos();
      AddFakeFile("A.TXT", "contents");
      // Comes after A.TXT is added, because two of the set-ups erase that file or make its read
      // fail.
      c.setUp();
      if (changed) ProgramFile().contents += "virus";
      EXPECT_EQ(RunProgram(c.arguments), changed ? c.changedCode : c.intactCode);
      // The warning must be the very first thing on standard error; a run-time error's message may
      // follow it.
      EXPECT_EQ(Fake().stderrBytes.find(kWarning) == 0, changed) << Fake().stderrBytes;
    }
}

// The DOS build shows the warning on the BIOS screen: the same text, in the
// middle of a cleared screen, then a tone and time to read it.
TEST(Integrity, TheConsoleWarning) {
  ConsoleShowWarning(kIntegrityWarning);
  // Each line gets its own cursor step, from 10 to 12, so no line break or bell is left in the
  // texts.
  const std::vector<std::string> expected = {
      "reset",
      "cursor 10 2",
      "text WARNUNG: Die Programmdatei von WEXIL ist ver\x84ndert oder nicht lesbar!",
      "cursor 11 2",
      "text Sie k\x94nnte von einem Virus befallen sein.",
      "cursor 12 2",
      "text Den Ergebnissen ist nicht zu trauen.",
      "cursor 14 0",
      "tone 880 400",
      "wait 3000",
  };
  EXPECT_EQ(Fake().console, expected);
  EXPECT_EQ(Fake().stdoutBytes, "");
  EXPECT_EQ(Fake().stderrBytes, "");
}

TEST(Integrity, TheWarningComesOnceBeforeTheUsageText) {
  ProgramFile().contents += "x";
  EXPECT_EQ(RunProgram({}), 0);
  // Full equality, not a search, so a second copy of the warning would fail.
  EXPECT_EQ(Fake().stderrBytes, kWarning);
  EXPECT_NE(Fake().stdoutBytes.find("Aufruf: WEXIL"), std::string::npos);
}

}  // namespace
