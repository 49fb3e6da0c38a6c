// SPDX-License-Identifier: MIT
// Faults met by whole runs on the fake platform: files that vanish or change
// under the scan, reads that fail half way, damaged checksum lists, special
// checksum values and a standard output that cannot be written.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "checksum/crc32.h"
#include "list/list_format.h"
#include "list/screen_texts.h"
#include "run/run.h"
#include "support/codepage.h"
#include "support/fake/dos_fake.h"
#include "support/format.h"

namespace {

const std::string kListPath = "/work/WEXILCRC.TXT";
// The verify texts are checked byte for byte by the golden files of the
// end-to-end tests; here they only frame what a fault changes.
const std::string kHeader = std::string(kResultHeader) + "\r\n" + std::string(kShortRule) + "\r\n";
const std::string kWarning =
    "\r\n" + std::string(kMismatchWarning) + "\r\n" + std::string(kMismatchWarning.size(), '=') + "\r\n\r\n";
constexpr uint32_t kPacked = 0x1E651234;

std::string Result(const std::string& name, const std::string& outcome) {
  std::string line = name;
  line.resize(20, ' ');
  return line + outcome + "\r\n";
}

std::string Closing(const std::string& stored, unsigned checked) {
  return std::string(kShortRule) + "\r\n\r\n" +
         FormatTemplate(kSummaryTemplate, {std::string_view(stored), checked}) + "\r\n";
}

// The verify output from the result header on.
std::string Results() {
  const std::string& out = Fake().stdoutBytes;
  const size_t header = out.find(kHeader);
  return header == std::string::npos ? out : out.substr(header);
}

FakeFile& AddFile(const std::string& name, std::string contents) {
  FakeFile& file = AddFakeFile(name, std::move(contents));
  file.packedDateTime = kPacked;
  return file;
}

// A.TXT, B.BIN (two blocks) and C.TXT, listed into WEXILCRC.TXT as a
// redirected run would. Returns the list.
std::string MakeListedDirectory() {
  AddFile("A.TXT", "first file");
  AddFile("B.BIN", std::string(100000, 'b'));
  AddFile("C.TXT", "third file");
  AddFakeFile(kListPath, "");
  EXPECT_EQ(RunProgram({"*.*"}), 0);
  const std::string list = Fake().stdoutBytes;
  Fake().stdoutBytes.clear();
  Fake().files["WEXILCRC.TXT"].contents = list;
  for (auto& [path, file] : Fake().files)
    file.reads = file.eofTests = file.opens = 0;  // count the verify run's alone
  return list;
}

void ExpectNoLeaks() {
  EXPECT_EQ(Fake().openFiles, 0);
  EXPECT_EQ(Fake().outstandingBlocks, 0);
}

// How B.BIN changes under the scan: after its first read, or between the
// listing and its open (while A.TXT, before it, is read).
struct ChangeCase {
  const char* what;
  void (*change)(FakeFile&);
  bool beforeOpen = false;
};
const ChangeCase kChanges[] = {
    {"vanishes between find and open", nullptr},
    {"is replaced by a file of the same size and date between find and open",
     [](FakeFile& file) { file.identity += 1000; }, true},
    {"grows between find and open", [](FakeFile& file) { file.contents += "more"; }, true},
    {"is rewritten in place between find and open", [](FakeFile& file) { file.packedDateTime += 2; }, true},
    {"grows while read", [](FakeFile& file) { file.contents += "more"; }},
    {"shrinks while read", [](FakeFile& file) { file.contents.resize(70000); }},
    {"is rewritten in place while read", [](FakeFile& file) { file.packedDateTime += 2; }},
};

void ChangeUnderTheScan(const ChangeCase& c) {
  FakeFile& file = Fake().files["B.BIN"];
  if (!c.change) {
    file.openError = kDosFileNotFound;  // still listed, gone at the open
    return;
  }
  if (c.beforeOpen) {
    Fake().files["A.TXT"].afterRead = [&file, change = c.change](FakeFile&, int read) {
      if (read == 0) change(file);
    };
    return;
  }
  file.afterRead = [change = c.change](FakeFile& changed, int read) {
    if (read == 0) change(changed);
  };
}

TEST(Faults, AFileChangingUnderTheListScanIsLeftOut) {
  for (const ChangeCase& c : kChanges) {
    SCOPED_TRACE(c.what);
    ResetFakeDos();
    AddFile("A.TXT", "first file");
    AddFile("B.BIN", std::string(100000, 'b'));
    AddFakeFile(kListPath, "");
    ChangeUnderTheScan(c);
    EXPECT_EQ(RunProgram({"*.*"}), 0);
    const std::string& out = Fake().stdoutBytes;
    EXPECT_NE(out.find("\r\nA.TXT "), std::string::npos);
    EXPECT_EQ(out.find("B.BIN"), std::string::npos);
    EXPECT_NE(out.find(CountLine(1)), std::string::npos);
    uint32_t selfCheck = 0;
    EXPECT_NE(out.find(TotalsLine(10, TextChecksum("first file"), selfCheck)), std::string::npos);
    ExpectNoLeaks();
  }
}

TEST(Faults, AFileChangingUnderTheVerifyScanFails) {
  for (const ChangeCase& c : kChanges) {
    SCOPED_TRACE(c.what);
    ResetFakeDos();
    MakeListedDirectory();
    ChangeUnderTheScan(c);
    EXPECT_EQ(RunProgram({}), 0);
    EXPECT_EQ(Results(), kHeader + Result("A.TXT", " OK") + Result("B.BIN", " Fehler") +
                             Result("C.TXT", " OK") + Result("WEXILCRC.TXT", "<WEXIL>") +
                             Closing("    3", 3) + kWarning + "B.BIN               \r\n");
    ExpectNoLeaks();
  }
}

// B.BIN's data ends after its first block, before the size its open found:
// a writer cut it, which the close tells of, or the system gave a size its
// data does not have (a damaged FAT), which DOS's close cannot tell. Either
// way the file is no line of its full size with the checksum of a part.
TEST(Faults, AFileWhoseDataEndsBeforeItsSizeIsNeverListedWhole) {
  for (const bool closeTells : {true, false})
    for (const unsigned processors : {1u, 4u})
      for (const bool verify : {false, true}) {
        SCOPED_TRACE(testing::Message()
                     << (closeTells ? "the close tells" : "the close tells nothing") << ", " << processors
                     << " processors, " << (verify ? "verify" : "list"));
        ResetFakeDos();
        if (verify) {
          MakeListedDirectory();
        } else {
          AddFile("A.TXT", "first file");
          AddFile("B.BIN", std::string(100000, 'b'));
          AddFile("C.TXT", "third file");
          AddFakeFile(kListPath, "");
        }
        Fake().processorCount = processors;
        Fake().closeTellsChanges = closeTells;
        Fake().files["B.BIN"].afterRead = [](FakeFile& file, int read) {
          if (read == 0) file.contents.resize(2048);
        };
        const std::vector<std::string> arguments =
            verify ? std::vector<std::string>{"--status"} : std::vector<std::string>{"--status", "*.*"};
        EXPECT_EQ(RunProgram(arguments), 1);
        const std::string reason =
            closeTells ? "wird gerade von einem anderen Programm geschrieben" : "DOS-Fehler 30";
        if (verify) {
          EXPECT_EQ(Results(), kHeader + Result("A.TXT", " OK") + Result("B.BIN", " Fehler") +
                                   Result("C.TXT", " OK") + Result("WEXILCRC.TXT", "<WEXIL>") +
                                   Closing("    3", 3) + kWarning + "B.BIN               \r\n");
          EXPECT_EQ(Fake().stderrBytes, "wexil: Nicht lesbar (" + reason + "), daher Fehler: B.BIN\r\n");
        } else {
          const std::string& out = Fake().stdoutBytes;
          EXPECT_EQ(out.find("B.BIN"), std::string::npos) << out;
          EXPECT_NE(out.find(CountLine(2)), std::string::npos) << out;
          EXPECT_EQ(Fake().stderrBytes,
                    "wexil: Nicht lesbar (" + reason + "), nicht in der Liste: B.BIN\r\n");
        }
        ExpectNoLeaks();
      }
}

TEST(Faults, TheLineShowsTheFileAsOpened) {
  // Made read-only between the listing and the open: the line shows what
  // the open found, beside the checksum of that same file.
  AddFile("A.TXT", "first file");
  AddFile("B.TXT", "second file");
  AddFakeFile(kListPath, "");
  Fake().files["A.TXT"].afterRead = [](FakeFile&, int) { Fake().files["B.TXT"].attributes = 0x21; };
  ASSERT_EQ(RunProgram({"*.*"}), 0);
  EXPECT_NE(
      Fake().stdoutBytes.find(FileLine("B.TXT", kPacked, 11, TextChecksum("second file"), 0x21) + "\r\n"),
      std::string::npos)
      << Fake().stdoutBytes;
  ExpectNoLeaks();
}

// A listing that leaves regular files to their open (as POSIX does) knows
// only their names and identities: a change before the open is no change,
// and whether a file is empty is told by the open.
TEST(Faults, AFileTheListingLeftToItsOpenIsShownAsOpened) {
  const std::string b(100000, 'b');
  struct Case {
    const char* what;
    void (*setUp)(FakeFile& file);  // B.BIN before the run
    void (*beforeOpen)(FakeFile& file);
    std::string line;  // B.BIN's line; empty: none
    std::string err;
  };
  const Case cases[] = {
      {"empty", [](FakeFile& file) { file.contents.clear(); }, nullptr, "", ""},
      {"empty and unreadable",
       [](FakeFile& file) {
         file.contents.clear();
         file.openError = kDosAccessDenied;
       },
       nullptr, "", ""},
      {"emptied between find and open", nullptr, [](FakeFile& file) { file.contents.clear(); }, "", ""},
      {"unreadable", [](FakeFile& file) { file.openError = kDosAccessDenied; }, nullptr, "",
       "wexil: Nicht lesbar (Zugriff verweigert), nicht in der Liste: B.BIN\r\n"},
      {"grows between find and open", nullptr, [](FakeFile& file) { file.contents += "more"; },
       FileLine("B.BIN", kPacked, 100004, TextChecksum(b + "more"), 0x20), ""},
      {"is replaced between find and open", nullptr,
       [](FakeFile& file) {
         file.identity += 1000;
         file.attributes = 0x21;
       },
       FileLine("B.BIN", kPacked, 100000, TextChecksum(b), 0x21), ""},
      {"grows while read",
       [](FakeFile& file) {
         file.afterRead = [](FakeFile& changed, int read) {
           if (read == 0) changed.contents += "more";
         };
       },
       nullptr, "",
       "wexil: Nicht lesbar (wird gerade von einem anderen Programm geschrieben), nicht in der Liste: "
       "B.BIN\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetFakeDos();
    Fake().listsUndescribed = true;
    AddFile("A.TXT", "first file");
    FakeFile& file = AddFile("B.BIN", b);
    AddFakeFile(kListPath, "");
    if (c.setUp) c.setUp(file);
    if (c.beforeOpen)
      Fake().files["A.TXT"].afterRead = [&file, change = c.beforeOpen](FakeFile&, int read) {
        if (read == 0) change(file);
      };
    EXPECT_EQ(RunProgram({"*.*"}), 0);
    const std::string& out = Fake().stdoutBytes;
    EXPECT_NE(out.find(FileLine("A.TXT", kPacked, 10, TextChecksum("first file"), 0x20) + "\r\n"),
              std::string::npos)
        << out;
    if (c.line.empty()) {
      EXPECT_EQ(out.find("B.BIN"), std::string::npos) << out;
    } else {
      EXPECT_NE(out.find(c.line + "\r\n"), std::string::npos) << out;
    }
    EXPECT_NE(out.find(CountLine(c.line.empty() ? 1 : 2)), std::string::npos) << out;
    EXPECT_EQ(Fake().stderrBytes, c.err);
    ExpectNoLeaks();
  }
}

// The last whole line of `text`, which ends in CR LF.
std::string LastLine(const std::string& text) {
  if (!text.ends_with("\r\n")) return "";
  const size_t start = text.rfind("\r\n", text.size() - 3);
  return text.substr(start == std::string::npos ? 0 : start + 2);
}

// A directory gone or denied at its open or its first read lists nothing.
// Once a batch was read, every failure ends the run, 30 for those, and no
// file of the batches before gets a line.
TEST(Faults, ADirectoryFailingWhileReadEndsTheRun) {
  const struct {
    uint16_t code;
    bool missingOrDenied;
  } cases[] = {{kDosFileNotFound, true}, {kDosPathNotFound, true},      {kDosAccessDenied, true},
               {kDosReadFault, false},   {kDosTooManyOpenFiles, false}, {kDosGeneralFailure, false}};
  const size_t kAtTheOpen = SIZE_MAX;
  for (const auto& c : cases)
    for (const size_t after : {kAtTheOpen, size_t{0}, size_t{1}, size_t{2}})
      for (bool verify : {false, true}) {
        const std::string where =
            after == kAtTheOpen ? "at the open" : "after " + std::to_string(after) + " batches";
        SCOPED_TRACE(std::to_string(c.code) + " " + where + (verify ? ", verify" : ", list"));
        ResetFakeDos();
        if (verify) {
          MakeListedDirectory();
        } else {
          AddFile("A.TXT", "first file");
          AddFile("B.TXT", "second file");
        }
        Fake().listBatchSize = 1;
        if (after == kAtTheOpen) Fake().listErrors[""] = c.code;
        Fake().listFailsAfter = after;
        Fake().listFailError = c.code;
        Fake().stdoutBytes.clear();
        const bool quiet = c.missingOrDenied && (after == kAtTheOpen || after == 0);
        const uint16_t code = c.missingOrDenied && !quiet ? uint16_t{kDosReadFault} : c.code;
        EXPECT_EQ(RunProgram({"*.*"}), quiet ? 0 : code);
        const std::string& out = Fake().stdoutBytes;
        for (const char* line : {"\nA.TXT", "\nB.TXT", "\nB.BIN", "\nC.TXT"})
          EXPECT_EQ(out.find(line), std::string::npos) << out;
        char error[64];
        std::snprintf(error, sizeof error, "Runtime error %03u at directory.read.\r\n", code);
        if (quiet) {
          EXPECT_NE(out.find(verify ? Closing("    3", 0) : CountLine(0)), std::string::npos) << out;
        } else {
          EXPECT_TRUE(out.ends_with((verify ? kHeader : std::string(kLongRule) + "\r\n") + error)) << out;
        }
        ExpectNoLeaks();
      }
}

TEST(Faults, AListThatIsNoRegularFileIsNeverOpened) {
  // At the mode check, and at the lookup and the stored count when the list
  // turns into a FIFO after the mode check (while A.TXT is read).
  for (bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced under the scan" : "from the start");
    ResetFakeDos();
    MakeListedDirectory();
    FakeFile& list = Fake().files["WEXILCRC.TXT"];
    list.listed = false;  // a listing leaves out what is not a regular file
    if (replaced)
      Fake().files["A.TXT"].afterRead = [&list](FakeFile&, int) { list.regular = false; };
    else
      list.regular = false;
    EXPECT_EQ(RunProgram({}), 0);
    if (replaced) {
      EXPECT_EQ(Results(), kHeader + Result("A.TXT", " Fehler") + Result("B.BIN", " Fehler") +
                               Result("C.TXT", " Fehler") + Closing("", 3) + kWarning +
                               "A.TXT               B.BIN               C.TXT               \r\n");
      EXPECT_EQ(list.opens, 1) << "the mode check alone";
      EXPECT_EQ(Fake().stderrBytes,
                "wexil: WEXILCRC.TXT ist w\x84hrend der \x9A"
                "berpr\x81"
                "fung nicht lesbar (wird gerade von einem anderen Programm geschrieben), daher Fehler ab: "
                "A.TXT\r\n");
    } else {
      EXPECT_NE(Fake().stdoutBytes.find("Aufruf: WEXIL\r\n"), std::string::npos) << Fake().stdoutBytes;
      EXPECT_EQ(list.opens, 0);
    }
    ExpectNoLeaks();
  }
}

TEST(Faults, TheListOfTheMasksDirectoryThatTheRunWritesIsPassedOver) {
  // `wexil --status 'sub/*.*' > sub/WEXILCRC.TXT`: the list, empty at the
  // start, is being written while the scan reaches it, held open by the run
  // itself. An old list there is a file like any other.
  for (bool empty : {true, false}) {
    SCOPED_TRACE(empty ? "empty at the start" : "an old list");
    ResetFakeDos();
    Fake().listsUndescribed = true;  // as POSIX leaves a regular file to its open
    AddFile("sub/A.TXT", "first file");
    FakeFile& list = AddFile("sub/WEXILCRC.TXT", empty ? "" : "old list");
    if (empty)
      Fake().files["sub/A.TXT"].afterRead = [&list](FakeFile&, int) {
        list.contents = "the lines written so far";
        list.openError = kDosSharingViolation;
      };
    EXPECT_EQ(RunProgram({"--status", "sub/*.*"}), 0);
    EXPECT_EQ(Fake().stderrBytes, "");
    EXPECT_EQ(Fake().stdoutBytes.find("\r\nWEXILCRC.TXT ") != std::string::npos, !empty)
        << Fake().stdoutBytes;
    ExpectNoLeaks();
  }
}

TEST(Faults, AReadFailingAfterAPartialReadEndsTheRun) {
  const struct {
    bool verify;
    uint16_t code;
    const char* lastLine;  // how the line before the error begins
  } cases[] = {
      {false, kDosReadFault, "A.TXT         "},
      {false, kDosGeneralFailure, "A.TXT         "},
      {true, kDosReadFault, "A.TXT                OK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verify ? "verify" : "list");
    ResetFakeDos();
    if (c.verify) {
      MakeListedDirectory();
    } else {
      AddFile("A.TXT", "first file");
      AddFile("B.BIN", std::string(100000, 'b'));
      AddFile("C.TXT", "third file");
    }
    FakeFile& file = Fake().files["B.BIN"];
    file.failReadAt = 1;  // after the first block arrived
    file.readError = c.code;
    EXPECT_EQ(RunProgram(c.verify ? std::vector<std::string>{} : std::vector<std::string>{"*.*"}), c.code);
    char error[64];
    std::snprintf(error, sizeof error, "Runtime error %03u at checksum.read.\r\n", c.code);
    const std::string& out = Fake().stdoutBytes;
    ASSERT_TRUE(out.ends_with(error)) << out;
    EXPECT_TRUE(LastLine(out.substr(0, out.size() - std::strlen(error))).starts_with(c.lastLine)) << out;
    EXPECT_EQ(out.find("B.BIN"), std::string::npos) << "no line and no checksum for it";
    EXPECT_EQ(Fake().stderrBytes, "");
    ExpectNoLeaks();
  }
}

TEST(Faults, AListThatCannotBeReachedForALookupIsToldOf) {
  // While A.TXT is looked up the list cannot be opened. Short of descriptors
  // the next lookup reads the list again, and B.BIN finds it; after another
  // failure the list is taken as unreadable until it changes. Standard error
  // says it once, naming the first file that failed for it.
  const struct {
    uint16_t code;
    const char* reason;
    bool triedAgain;
  } cases[] = {{kDosTooManyOpenFiles, "zu viele offene Dateien", true},
               {kDosReadFault, "DOS-Fehler 30", false},
               {kDosAccessDenied, "Zugriff verweigert", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    ResetFakeDos();
    MakeListedDirectory();
    FakeFile& list = Fake().files["WEXILCRC.TXT"];
    Fake().files["A.TXT"].afterRead = [&](FakeFile&, int) { list.openError = c.code; };
    Fake().files["B.BIN"].afterRead = [&](FakeFile&, int) { list.openError = 0; };
    EXPECT_EQ(RunProgram({}), 0);
    const std::string later = c.triedAgain ? " OK" : " Fehler";
    EXPECT_EQ(Results(),
              kHeader + Result("A.TXT", " Fehler") + Result("B.BIN", later) + Result("C.TXT", later) +
                  Result("WEXILCRC.TXT", "<WEXIL>") + Closing("    3", 3) + kWarning +
                  (c.triedAgain ? "A.TXT               \r\n"
                                : "A.TXT               B.BIN               C.TXT               \r\n"));
    EXPECT_EQ(Fake().stderrBytes, std::string("wexil: WEXILCRC.TXT ist w\x84hrend der \x9A"
                                              "berpr\x81"
                                              "fung nicht lesbar (") +
                                      c.reason + "), daher Fehler ab: A.TXT\r\n");
    ExpectNoLeaks();
  }
}

TEST(Faults, DamagedListsAreVerifiedToTheEnd) {
  ResetFakeDos();
  const std::string real = MakeListedDirectory();
  std::string garbage(4096, '\0');
  std::mt19937 random(8);
  for (char& c : garbage) c = static_cast<char>(random());
  std::string unended = real;
  std::erase(unended, '\r');
  std::erase(unended, '\n');
  const struct {
    const char* what;
    std::string list;
    bool found;  // the real lines are still found
  } cases[] = {
      {"binary garbage", garbage, false},
      {"NUL bytes", std::string(1000, '\0'), false},
      {"a line of 1 MB before the real lines", "LONG.TXT " + std::string(1 << 20, 'x') + "\r\n" + real, true},
      {"no line end at all", unended, false},
      {"only Ctrl-Z", "\x1A", false},
      {"a UTF-16 byte order mark alone", "\xFF\xFE", false},
      {"NUL bytes in front of the real lines", std::string(1000, '\0') + real, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fake().files["WEXILCRC.TXT"].contents = c.list;
    Fake().stdoutBytes.clear();
    EXPECT_EQ(RunProgram({}), 0);
    const std::string outcome = c.found ? " OK" : " Fehler";
    std::string expected = kHeader + Result("A.TXT", outcome) + Result("B.BIN", outcome) +
                           Result("C.TXT", outcome) + Result("WEXILCRC.TXT", "<WEXIL>") +
                           Closing(c.found ? "    3" : "", 3);
    if (!c.found) expected += kWarning + "A.TXT               B.BIN               C.TXT               \r\n";
    EXPECT_EQ(Results(), expected);
    ExpectNoLeaks();
  }
}

// What the reader makes of list bytes: the code page 437 characters, from
// UTF-16LE where the bytes begin with its mark (an odd last byte is '?').
std::string ReadAsCharacters(const std::string& bytes) {
  if (!bytes.starts_with("\xFF\xFE")) return bytes;
  std::string characters;
  for (size_t i = 2; i < bytes.size(); i += 2) {
    if (i + 1 == bytes.size()) {
      characters += '?';
      break;
    }
    const char32_t unit = static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8;
    characters += static_cast<char>(Cp437FromUnicode(unit));
  }
  return characters;
}

std::string Utf16le(const std::string& cp437) {
  std::string out = "\xFF\xFE";
  for (char c : cp437) {
    const char32_t code = UnicodeFromCp437(static_cast<uint8_t>(c));
    out += static_cast<char>(code & 0xFF);
    out += static_cast<char>(code >> 8);
  }
  return out;
}

TEST(Faults, AListTruncatedAtEveryByteIsVerifiedToTheEnd) {
  ResetFakeDos();
  AddFile("A.TXT", "first file");
  AddFile("B.TXT", "second file");
  AddFile("C.TXT", "third file");
  AddFakeFile(kListPath, "");
  ASSERT_EQ(RunProgram({"*.*"}), 0);
  const std::string real = Fake().stdoutBytes;
  const char* const names[] = {"A.TXT", "B.TXT", "C.TXT"};
  const size_t countLine = real.find(CountLine(3));
  ASSERT_NE(countLine, std::string::npos);

  for (const std::string& full : {real, Utf16le(real)}) {
    SCOPED_TRACE(full.starts_with("\xFF\xFE") ? "UTF-16LE" : "code page 437");
    for (size_t length = 1; length < full.size(); ++length) {
      SCOPED_TRACE(length);
      const std::string list = full.substr(0, length);
      const std::string seen = ReadAsCharacters(list);
      Fake().files["WEXILCRC.TXT"].contents = list;
      Fake().stdoutBytes.clear();
      ASSERT_EQ(RunProgram({}), 0);
      // A file is OK when its whole line survived, ended by CR or by the cut.
      std::string expected = kHeader, failed;
      for (const char* name : names) {
        const size_t start = real.find(std::string("\r\n") + name + " ") + 2;
        const size_t end = real.find("\r\n", start);
        const bool whole = seen.size() >= end &&
                           seen.compare(start, end - start, real, start, end - start) == 0 &&
                           (seen.size() == end || seen[end] == '\r');
        expected += Result(name, whole ? " OK" : " Fehler");
        if (!whole) failed += FormatTemplate("%-20s", {name});
      }
      // The count shows once the count line's field survived.
      const std::string stored = seen.size() >= countLine + 15 ? seen.substr(countLine + 10, 5) : "";
      expected += Result("WEXILCRC.TXT", "<WEXIL>") + Closing(stored, 3);
      if (!failed.empty()) expected += kWarning + failed + "\r\n";
      ASSERT_EQ(Results(), expected);
      ASSERT_EQ(Fake().openFiles, 0);
    }
  }
}

TEST(Faults, ChecksumsOfAllZeroAndAllOneBitsListAndVerify) {
  // Their common CRC-32 is 0x00000000 and 0xFFFFFFFF; the program shows
  // the complement.
  AddFile("ONES.BIN", "\xFF\xFF\xFF\xFF");
  AddFile("ZERO.BIN", "\x9D\x0A\xD9\x6D");
  AddFakeFile(kListPath, "");
  ASSERT_EQ(RunProgram({"*.*"}), 0);
  const std::string list = Fake().stdoutBytes;
  EXPECT_NE(list.find(FileLine("ONES.BIN", kPacked, 4, 0x00000000, 0x20) + "\r\n"), std::string::npos)
      << list;
  EXPECT_NE(list.find(FileLine("ZERO.BIN", kPacked, 4, 0xFFFFFFFF, 0x20) + "\r\n"), std::string::npos)
      << list;
  EXPECT_NE(list.find(" 00000000    ___A\r\n"), std::string::npos);
  EXPECT_NE(list.find(" FFFFFFFF    ___A\r\n"), std::string::npos);

  Fake().files["WEXILCRC.TXT"].contents = list;
  Fake().stdoutBytes.clear();
  ASSERT_EQ(RunProgram({}), 0);
  EXPECT_EQ(Results(), kHeader + Result("ONES.BIN", " OK") + Result("WEXILCRC.TXT", "<WEXIL>") +
                           Result("ZERO.BIN", " OK") + Closing("    2", 2));
}

TEST(Faults, AFailedWriteEndsAVerifyRun) {
  const struct {
    size_t limit;
    uint16_t code;
  } cases[] = {{0, kDosWriteFault}, {0, kDosDiskFull}, {100, kDosDiskFull}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    ResetFakeDos();
    MakeListedDirectory();
    Fake().files["A.TXT"].contents = "changed!!!";  // a mismatch block to write too
    Fake().stdoutLimit = c.limit;
    Fake().stdoutError = c.code;
    EXPECT_EQ(RunProgram({}), c.code);
    char expected[64];
    std::snprintf(expected, sizeof expected, "Runtime error %03u at output.\r\n", c.code);
    EXPECT_EQ(Fake().stderrBytes, expected);
    EXPECT_EQ(Fake().stdoutBytes.size(), c.limit);
    ExpectNoLeaks();
  }
}

}  // namespace
