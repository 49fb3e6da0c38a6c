// SPDX-License-Identifier: MIT
#include "run/progress.h"

#include <gtest/gtest.h>

#include "run/run.h"
#include "support/dos_fake.h"
#include "support/dos_search.h"

namespace {

FoundFile File(const std::string& name, uint64_t size) { return {name, name, 0x20, 0, size}; }

std::string Erase(size_t width) {
  std::string erase(width + 2, ' ');
  erase.front() = erase.back() = '\r';
  return erase;
}

void ShowAt(ProgressLine& line, uint64_t milliseconds, const FoundFile& found) {
  Fake().monotonicMilliseconds = milliseconds;
  ShowProgress(line, found);
}

TEST(Progress, DrawsAtTheFirstFileThenAtMostFourTimesASecondAndErasesAtTheEnd) {
  Fake().stderrTerminal = true;
  {
    ProgressLine line;
    ShowAt(line, 1000, File("LONGNAME.EXT", 10));
    ShowAt(line, 1100, File("B.TXT", 20));  // too soon
    ShowAt(line, 1250, File("C.T", 5));
    ShowAt(line, 1600, File("EMPTY.TXT", 0));  // skipped by the scan, not counted
    ShowAt(line, 1600, File("D\x1B[2J.TXT", 1));
    ShowAt(line, 1700, File("E.TXT", 1));  // too soon
  }
  const std::string first = "Gepr\x81" "ft: 0 Datei(en), 0 Byte  LONGNAME.EXT";  // 42 columns
  const std::string second = "Gepr\x81" "ft: 2 Datei(en), 30 Byte  C.T";       // 34
  const std::string third = "Gepr\x81" "ft: 3 Datei(en), 35 Byte  D?[2J.TXT";  // 40
  EXPECT_EQ(Fake().stderrBytes, "\r" + first + "\r" + second + std::string(8, ' ') + "\r" + third +
                                    std::string(2, ' ') + Erase(42));
  EXPECT_EQ(Fake().stdoutBytes, "");
}

TEST(Progress, ALongNameIsCutToTheScreen) {
  Fake().stderrTerminal = true;
  {
    ProgressLine line;
    ShowProgress(line, File(std::string(100, 'N'), 1));
  }
  const std::string text = "Gepr\x81" "ft: 0 Datei(en), 0 Byte  ";
  EXPECT_EQ(Fake().stderrBytes, "\r" + text + std::string(79 - text.size(), 'N') + Erase(79));
}

TEST(Progress, OnlyWhenTheListGoesToAFileAndStandardErrorIsATerminal) {
  const struct {
    bool stdoutTerminal, stderrTerminal;
  } cases[] = {{false, false}, {true, true}, {true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.stdoutTerminal << c.stderrTerminal);
    ResetFakeDos();
    Fake().stdoutTerminal = c.stdoutTerminal;
    Fake().stderrTerminal = c.stderrTerminal;
    {
      ProgressLine line;
      ShowProgress(line, File("A.TXT", 1));
    }
    EXPECT_EQ(Fake().stderrBytes, "");
  }
}

TEST(Progress, ARunShowsItWithoutChangingItsOutput) {
  const auto run = [](bool stderrTerminal) {
    ResetFakeDos();
    Fake().stderrTerminal = stderrTerminal;
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) AddFakeFile(name, std::string("contents of ") + name);
    EXPECT_EQ(RunProgram({"*.*"}), 0);
    return Fake().stdoutBytes;
  };
  const std::string plain = run(false);
  EXPECT_EQ(Fake().stderrBytes, "");
  EXPECT_EQ(run(true), plain);
  const std::string line = "Gepr\x81" "ft: 0 Datei(en), 0 Byte  A.TXT";
  EXPECT_EQ(Fake().stderrBytes, "\r" + line + Erase(line.size()));
}

TEST(Progress, ErasedBeforeARunTimeErrorOnStandardError) {
  Fake().stderrTerminal = true;
  Fake().monotonicStep = 300;  // every file redraws
  for (int i = 0; i < 3000; ++i) AddFakeFile(std::to_string(i) + ".DAT", "contents");
  Fake().stdoutLimit = 1000;
  EXPECT_EQ(RunProgram({"*.*"}), kDosWriteFault);
  const std::string& err = Fake().stderrBytes;
  const size_t message = err.find("Runtime error 029 at output.\r\n");
  ASSERT_NE(message, std::string::npos) << err;
  EXPECT_EQ(message + 30, err.size());
  const size_t lastDraw = err.rfind("\rGepr\x81" "ft: ");
  ASSERT_NE(lastDraw, std::string::npos);
  const size_t width = err.find('\r', lastDraw + 1) - lastDraw - 1;
  EXPECT_EQ(err.substr(lastDraw + 1 + width, message - lastDraw - 1 - width), Erase(width));
}

}  // namespace
