// SPDX-License-Identifier: MIT
// The messages on standard error, one case each, with and without --status:
// the message, the exit code, and standard output exactly that of a run
// without the fault wherever the format has the same output for both.
// --help and --version, with and without a list.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "e2e/e2e_util.h"

namespace {

// Too long for a DOS name, so the program shows it under an alias. The alias depends on the name,
// and a row below spells it out as PR9F3A~7.TXT; another name here needs another alias there.
constexpr const char* kLongName = "Protokoll Montag.txt";

// A.TXT, B.TXT, C.DAT and a file with a long name, and with `listed` their
// checksum list.
void MakeFiles(const TempDir& dir, bool listed) {
  // The contents follow the name, so no two files have the same checksum. A later "data of B.TXX"
  // has the length of B.TXT's own contents and differs only in its bytes.
  for (const char* name : {"A.TXT", "B.TXT", "C.DAT", kLongName})
    WriteFile(dir / name, std::string("data of ") + name);
  if (listed) {
    ASSERT_EQ(RunWexil(dir.path, {"*.*"}, dir / "WEXILCRC.TXT").exitCode, 0);
  }
}

// strace making every open of `path`, as the program names it, fail with
// `error`, from the `first` on.
std::vector<std::string> FailOpensOf(const std::string& path, const std::string& error, int first = 1) {
  // The tracer's own messages are silenced and its log goes to /dev/null, because the tests
  // compare standard error to the byte. -P limits the fault to opens of this path, and when=2+
  // lets the first one through and fails those after it.
  return {"strace",
          "-f",
          "--quiet=all",
          "-o",
          "/dev/null",
          "-e",
          "trace=openat,open",
          "-e",
          "inject=openat,open:error=" + error + ":when=" + std::to_string(first) + "+",
          "-P",
          path};
}

// The name a verify run shows for the file whose result is " Fehler".
std::string FailedName(const std::string& out) {
  // Takes the first line that ends in " Fehler", goes back to the line break before it and cuts
  // the name at its first blank. Without such a line the result is empty, so a message that
  // expects an alias does not match.
  const size_t at = out.find(" Fehler\r\n");
  if (at == std::string::npos || at < 19) return "";
  const size_t start = out.rfind("\r\n", at) + 2;
  std::string name = out.substr(start, 20);
  return name.substr(0, name.find(' '));
}

void Replace(std::string& text, const std::string& from, const std::string& to) {
  // Changes the first occurrence only, and leaves a text without it alone, as in the rows that
  // have no "<ALIAS>".
  if (const size_t at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
}

// \x81 is the u umlaut in the DOS code page. The literal is broken after it because a hex escape
// takes in every hex digit that follows: the b and e of "berpr" and the f of "ft" would become
// part of the number.
const std::string kNotChecked =
    "WEXILCRC.TXT ist vorhanden, daher wird das aktuelle Verzeichnis \x81"
    "berpr\x81"
    "ft.";

// One row of the table below. The fields from sameOutput on have defaults, so a row can stop after
// its status.
struct Case {
  const char* what;
  bool listed;                                // the files' list is made before the fault
  std::function<void(const TempDir&)> fault;  // what happens after that
  std::vector<std::string> arguments;
  // Empty where the program runs directly; such a row needs no strace.
  std::vector<std::string> tracer;  // the run under this tracer
  std::string err;                  // "<ALIAS>" is the name of the failed file
  int status;                       // the exit code with --status
  // A directory without the fault whose run gives the same standard output;
  // none where the format shows the fault.
  std::function<void(const TempDir&)> sameOutput = nullptr;
  // Used only where sameOutput is set.
  std::vector<std::string> sameOutputArguments = {};
  bool posixOnly = false;  // strace, or names Windows cannot hold
};

void RemoveFile(const TempDir& dir, const char* name) { ASSERT_EQ(unlink((dir / name).c_str()), 0); }

// Drops B.TXT's line from the list; its count stays.
void UnlistB(const TempDir& dir) {
  std::string list = ReadFile(dir / "WEXILCRC.TXT");
  // The line break before and the blank after tie the match to a line that begins with this very
  // name, not to the name somewhere inside a line.
  const size_t line = list.find("\r\nB.TXT ");
  ASSERT_NE(line, std::string::npos);
  // The erase begins after the line break found above and takes the one at the line's own end.
  // With line at 100 and the next break at 170, it removes 70 characters from 102 on, up to and
  // including 171.
  list.erase(line + 2, list.find("\r\n", line + 2) - line);
  // Binary, so that the \r\n of the list stays as it is. The temporary stream is closed at the end
  // of the statement, before the program runs.
  std::ofstream(dir / "WEXILCRC.TXT", std::ios::binary) << list;
}

TEST(Diagnostics, EachCaseOnStandardError) {
  const bool strace = !UnderWine() && StraceWorks();
  const auto nothing = [](const TempDir&) {};
  // In these rows --status gives 0 where only arguments are ignored, 1 where a file or the list is
  // at fault but the run still lists or verifies, and 2 where it can do neither. A plain changed
  // file has an empty message: its result line already names it.
  const Case cases[] = {
      {"all is well: a listing", false, nothing, {"*.*"}, {}, "", 0},
      {"all is well: a verify run", true, nothing, {}, {}, "", 0},
      {"a mask, but verify mode runs",
       true,
       nothing,
       {"sub/*.*"},
       {},
       Diagnostic("\"sub/*.*\" wird ignoriert: " + kNotChecked),
       0,
       nothing,
       {}},
      {"two arguments in verify mode",
       true,
       nothing,
       {"*.EXE", "*.COM"},
       {},
       Diagnostic("\"*.EXE\" und 1 weiteres Argument werden ignoriert: " + kNotChecked),
       0,
       nothing,
       {}},
      {"several arguments in verify mode, one with control characters",
       true,
       nothing,
       {"a\x1B[2Jb", "B.TXT", "C.DAT"},
       {},
       Diagnostic("\"a?[2Jb\" und 2 weitere Argumente werden ignoriert: " + kNotChecked),
       0,
       nothing,
       {},
       true},
      {"more than one argument",
       false,
       nothing,
       {"A.TXT", "B.TXT", "C.DAT"},
       {},
       OnlyTheFirstArgument(3, "A.TXT"),
       0,
       nothing,
       {"A.TXT"}},
      {"the list cannot be read, no mask: the usage text",
       true,
       nothing,
       {},
       FailOpensOf("WEXILCRC.TXT", "EACCES"),
       Diagnostic("WEXILCRC.TXT ist nicht lesbar (Zugriff verweigert), daher wird nicht \x81"
                  "berpr\x81"
                  "ft."),
       2,
       [](const TempDir& dir) { RemoveFile(dir, "WEXILCRC.TXT"); },
       {},
       true},
      {"the list cannot be read, a mask: a listing",
       true,
       nothing,
       {"*.TXT"},
       FailOpensOf("WEXILCRC.TXT", "EACCES"),
       Diagnostic("WEXILCRC.TXT ist nicht lesbar (Zugriff verweigert), daher wird nicht \x81"
                  "berpr\x81"
                  "ft."),
       1,
       [](const TempDir& dir) { RemoveFile(dir, "WEXILCRC.TXT"); },
       {"*.TXT"},
       true},
      {"the mask's directory does not exist",
       false,
       nothing,
       {"nowhere/*.*"},
       {},
       Diagnostic("Verzeichnis \"nowhere/\" nicht gefunden."),
       2,
       [](const TempDir& dir) { ASSERT_EQ(mkdir((dir / "nowhere").c_str(), 0755), 0); },
       {"nowhere/*.*"}},
      {"the mask's directory may not be read",
       false,
       [](const TempDir& dir) { ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0); },
       {"sub/*.*"},
       FailOpensOf("sub/", "EACCES"),
       Diagnostic("Verzeichnis \"sub/\" nicht lesbar (Zugriff verweigert)."),
       2,
       nothing,
       {"sub/*.*"},
       true},
      {"a file left out of a list: access denied",
       false,
       nothing,
       {"*.*"},
       FailOpensOf("B.TXT", "EACCES"),
       Diagnostic("Nicht lesbar (Zugriff verweigert), nicht in der Liste: B.TXT"),
       1,
       [](const TempDir& dir) { RemoveFile(dir, "B.TXT"); },
       {"*.*"},
       true},
      {"a file left out of a list: held by a writer",
       false,
       nothing,
       {"*.*"},
       FailOpensOf("B.TXT", "EBUSY"),
       Diagnostic(
           "Nicht lesbar (wird gerade von einem anderen Programm geschrieben), nicht in der Liste: B.TXT"),
       1,
       [](const TempDir& dir) { RemoveFile(dir, "B.TXT"); },
       {"*.*"},
       true},
      {"a file with a long name left out of a list",
       false,
       nothing,
       {"*.*"},
       FailOpensOf(kLongName, "EACCES"),
       Diagnostic(
           "Nicht lesbar (Zugriff verweigert), nicht in der Liste: PR9F3A~7.TXT = Protokoll Montag.txt"),
       1,
       [](const TempDir& dir) { RemoveFile(dir, kLongName); },
       {"*.*"},
       true},
      {"verify: a file that cannot be read",
       true,
       nothing,
       {},
       FailOpensOf("B.TXT", "EACCES"),
       Diagnostic("Nicht lesbar (Zugriff verweigert), daher Fehler: B.TXT"),
       1,
       [](const TempDir& dir) { WriteFile(dir / "B.TXT", "data of B.TXX"); },
       {},
       true},
      {"verify: the list fails to open again after the mode check",
       true,
       nothing,
       {},
       FailOpensOf("WEXILCRC.TXT", "EIO", 2),
       Diagnostic("WEXILCRC.TXT ist w\x84hrend der \x9A"
                  "berpr\x81"
                  "fung nicht lesbar (DOS-Fehler 30), daher Fehler ab: "
                  "A.TXT"),
       1,
       nullptr,
       {},
       true},
      {"verify: a changed file",
       true,
       [](const TempDir& dir) { WriteFile(dir / "B.TXT", "data of B.TXX"); },
       {},
       {},
       "",
       1},
      {"verify: a file missing",
       true,
       [](const TempDir& dir) { RemoveFile(dir, "B.TXT"); },
       {},
       {},
       Diagnostic("Steht in WEXILCRC.TXT, fehlt aber im Verzeichnis: B.TXT"),
       1,
       UnlistB,
       {}},
      {"verify: a file missing and a new one",
       true,
       [](const TempDir& dir) {
         // One file goes and one comes. Only B.TXT gets a message, since a new file with a short
         // name is named in full by its result line. No faultless directory gives the same output
         // here, so the row stops after its status.
         RemoveFile(dir, "B.TXT");
         WriteFile(dir / "D.TXT", "new");
       },
       {},
       {},
       Diagnostic("Steht in WEXILCRC.TXT, fehlt aber im Verzeichnis: B.TXT"),
       1},
      {"verify: a file emptied",
       true,
       [](const TempDir& dir) { WriteFile(dir / "B.TXT", ""); },
       {},
       {},
       Diagnostic("Jetzt 0 Byte lang und daher nicht \x81"
                  "berpr\x81"
                  "ft, steht aber in WEXILCRC.TXT: B.TXT"),
       1,
       UnlistB,
       {}},
      {"verify: a failed file shown under an alias",
       true,
       [](const TempDir& dir) { WriteFile(dir / kLongName, "data of Protokoll Montag.txX"); },
       {},
       {},
       Diagnostic("Fehler: <ALIAS> = Protokoll Montag.txt"),
       1},
      {"verify: control characters of a real name",
       true,
       [](const TempDir& dir) { WriteFile(dir / "x\x1B[2J\x7F.txt", "new"); },
       {},
       {},
       Diagnostic("Fehler: <ALIAS> = x?[2J?.txt"),
       1,
       nullptr,
       {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.posixOnly && UnderWine()) continue;
    if (!c.tracer.empty() && !strace) continue;
    const TempDir dir;
    MakeFiles(dir, c.listed);
    // The list, if there is one, was made just before, so it describes the files as they were
    // without the fault.
    c.fault(dir);
    RunOptions options;
    options.tracer = c.tracer;
    // Both runs use the same directory and the same tracer, so --status is the one difference
    // between them.
    const Outcome plain = RunWexilWith(dir.path, c.arguments, options);
    std::vector<std::string> withStatus = {"--status"};
    withStatus.insert(withStatus.end(), c.arguments.begin(), c.arguments.end());
    const Outcome status = RunWexilWith(dir.path, withStatus, options);

    std::string err = c.err;
    // The alias comes from the result line of the run itself, which also checks that message and
    // output call the file by the same name.
    Replace(err, "<ALIAS>", FailedName(plain.out));
    // Without --status the exit code stays 0 whatever the fault; a caller learns of it from the
    // message alone.
    EXPECT_EQ(plain.exitCode, 0);
    EXPECT_EQ(plain.err, err);
    EXPECT_EQ(status.exitCode, c.status);
    EXPECT_EQ(status.err, err);
    // Each TempDir has its own path, which would make equal outputs differ; with the shown
    // directory normalised they can be compared, here and with the second directory below.
    const std::string shown = Normalise(plain.out, ShownCurrentDirectory(dir.path));
    EXPECT_EQ(Normalise(status.out, ShownCurrentDirectory(dir.path)), shown) << "--status changes no output";
    EXPECT_EQ(plain.out.find("wexil: "), std::string::npos) << "no message in the output";
    if (c.sameOutput) {
      const TempDir other;
      MakeFiles(other, c.listed);
      // The second directory goes through the same fault first, and sameOutput then turns it into
      // a state without one: after B.TXT is removed, for instance, UnlistB drops its line. The run
      // has no tracer, so a file that could not be opened is matched by one that is absent or
      // changed.
      c.fault(other);
      c.sameOutput(other);
      const Outcome faultless = RunWexil(other.path, c.sameOutputArguments);
      // Proves that the directory compared with has no fault of its own, without which equal
      // output would mean little.
      EXPECT_EQ(faultless.err, "");
      EXPECT_EQ(Normalise(faultless.out, ShownCurrentDirectory(other.path)), shown);
    }
  }
}

// On a terminal a message is UTF-8.
TEST(Diagnostics, Utf8OnATerminal) {
  if (UnderWine()) GTEST_SKIP() << "a pseudo-terminal does not reach a Windows console";
  const TempDir dir;
  MakeFiles(dir, true);
  RunOptions options;
  options.stderrOnTerminal = true;
  const Outcome run = RunWexilWith(dir.path, {"sub/*.*"}, options);
  EXPECT_EQ(run.exitCode, 0);
  // The same umlaut as in kNotChecked, here as the two bytes C3 BC instead of the single 0x81. The
  // literal is broken for the same reason.
  const std::string message =
      "wexil: \"sub/*.*\" wird ignoriert: WEXILCRC.TXT ist vorhanden, daher wird das "
      "aktuelle Verzeichnis \xC3\xBC"
      "berpr\xC3\xBC"
      "ft.\r\n";
  // Only the beginning is compared, so whatever the terminal holds after the message does not
  // matter.
  EXPECT_TRUE(run.err.starts_with(message)) << run.err;
}

const std::string kVersion =
    "CRC-Wexil Version 1.2 - Neufassung f\x81r POSIX und Windows\r\n"
    "Lizenz: MIT. Copyright (c) 2026 The WEXIL developers\r\n";

TEST(Diagnostics, HelpAndVersionWithAndWithoutAList) {
  const std::string help = ReadFile(std::string(WEXIL_GOLDEN_DIR) + "/help.golden");
  // Were both files to come back empty, the prefix check below would hold and prove nothing.
  ASSERT_FALSE(help.empty());
  const std::string usage = ReadFile(std::string(WEXIL_GOLDEN_DIR) + "/usage.golden");
  ASSERT_TRUE(help.starts_with(usage)) << "the usage text, then more";
  // A list in the directory normally starts a verify run. The options have to win over it and
  // leave standard error empty.
  for (const bool listed : {false, true}) {
    SCOPED_TRACE(listed ? "a list" : "no list");
    const TempDir dir;
    MakeFiles(dir, listed);
    const Outcome helped = RunWexil(dir.path, {"--help"});
    EXPECT_EQ(helped.exitCode, 0);
    EXPECT_EQ(helped.out, help);
    EXPECT_EQ(helped.err, "");
    // The first option decides: the --help after it is neither carried out nor reported as an
    // ignored argument.
    const Outcome version = RunWexil(dir.path, {"--version", "--help"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, kVersion);
    EXPECT_EQ(version.err, "");
  }
}

// Only as the first argument is --help an option; elsewhere it is a mask,
// as on DOS.
TEST(Diagnostics, AnOptionAfterTheMaskIsAnArgument) {
  const TempDir dir;
  MakeFiles(dir, false);
  const Outcome run = RunWexil(dir.path, {"A.TXT", "--help"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(Normalise(run.out, ShownCurrentDirectory(dir.path)),
            Normalise(RunWexil(dir.path, {"A.TXT"}).out, ShownCurrentDirectory(dir.path)));
  // The count of 2 shows that --help was taken as a second argument, and the message names the
  // first as the one used.
  EXPECT_EQ(run.err, OnlyTheFirstArgument(2, "A.TXT"));
  // Both --status are taken off the front, which leaves A.TXT as the only argument. Were the
  // second one counted, the message about several arguments would appear.
  const Outcome mask = RunWexil(dir.path, {"--status", "--status", "A.TXT"});
  EXPECT_EQ(mask.exitCode, 0);
  EXPECT_EQ(mask.err, "") << "options are no arguments";
}

}  // namespace
