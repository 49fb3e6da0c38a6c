// SPDX-License-Identifier: MIT
#include "run/progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "run/run.h"
#include "support/fake/dos_fake.h"

namespace {

// Checks the progress line on three levels: the bytes that RedrawProgress and EraseProgressText
// return for given times, the timer thread of ProgressLine, and whole runs through RunProgram.
// Text, Drawn and Erase build the expected bytes, so a test reads as a sequence of draws and
// erasures. The fake clock moves only when a test sets it, which decides whether a redraw can fall
// due. While a timer may be writing, the fake is read or changed under the hold that EraseProgress
// returns, and that call itself takes the line off the screen.
const std::string kChecked =
    "Gepr\x81"
    "ft: ";

std::string Text(uint32_t files, uint64_t bytes, const std::string& name) {
  return kChecked + std::to_string(files) + " Datei(en), " + std::to_string(bytes) + " Byte  " + name;
}

// For a width of 3 this is a carriage return, three blanks and a carriage return: back to the
// start, over the text, and back again for whatever is written next.
std::string Erase(size_t width) {
  std::string erase(width + 2, ' ');
  erase.front() = erase.back() = '\r';
  return erase;
}

// The bytes that draw `text`.
std::string Drawn(const std::string& text, size_t blanks = 0) {
  std::string bytes = "\r";
  bytes += text;
  bytes.append(blanks, ' ');
  return bytes;
}

// What a run leaves on standard error before `after` where workers may
// have read some files, or all, while the directory was read, before the
// line is first drawn: the line drawn once and erased, or nothing, where no
// file was left to show.
void ExpectDrawnOnceAndErased(const std::string& err, const std::string& after) {
  ASSERT_TRUE(err.ends_with(after)) << err;
  const std::string line = err.substr(0, err.size() - after.size());
  if (line.empty()) return;
  // The search starts at 1 to skip the carriage return that opens the draw; the next one found
  // opens the erasure, so the text lies between them.
  const size_t end = line.find('\r', 1);
  ASSERT_NE(end, std::string::npos) << line;
  const std::string text = line.substr(1, end - 1);
  EXPECT_TRUE(text.starts_with(kChecked)) << line;
  // Comparing the whole line rules out a second draw or a second erasure.
  EXPECT_EQ(line, Drawn(text) + Erase(text.size()));
}

TEST(Progress, RedrawsWhenDueAndChanged) {
  const std::string longName(100, 'N');
  const std::string big = Text(1, 70000, "LONGNAME.EXT");
  const std::string shorter = Text(2, 80005, "C.T");
  // The times follow from the 250 ms interval. The step at 1000 has no name and sets no next draw,
  // so 1001 can draw at once and makes 1251 the next. The unchanged text at 1501 writes nothing
  // but still moves the next draw to 1751, which is why new bytes at 1700 stay unseen. At 1751 the
  // text shrinks from 46 to 37 columns and needs 9 blanks.
  const struct Step {
    const char* what;
    uint64_t now;
    uint32_t files;
    uint64_t bytes;
    std::string name;
    std::string drawn;
  } steps[] = {
      {"nothing before the first name", 1000, 0, 0, "", ""},
      {"a name: drawn at once", 1001, 0, 0, "LONGNAME.EXT", Drawn(Text(0, 0, "LONGNAME.EXT"))},
      {"too soon", 1250, 1, 70000, "LONGNAME.EXT", ""},
      {"due: the bytes so far", 1251, 1, 70000, "LONGNAME.EXT", Drawn(big)},
      {"due, but nothing changed", 1501, 1, 70000, "LONGNAME.EXT", ""},
      {"the next is due an interval after that", 1700, 1, 80000, "LONGNAME.EXT", ""},
      {"a shorter text leaves no rest of the longer", 1751, 2, 80005, "C.T",
       Drawn(shorter, big.size() - shorter.size())},
      {"between files the name stays", 2001, 3, 80006, "", Drawn(Text(3, 80006, "C.T"))},
      {"control characters show as '?'", 2251, 3, 80006, "D\x1B[2J.TXT", Drawn(Text(3, 80006, "D?[2J.TXT"))},
      {"cut to 79 columns", 2501, 3, 80006, longName, Drawn((Text(3, 80006, "") + longName).substr(0, 79))},
  };
  // One screen serves all steps, so each depends on the text, name and due time left by those
  // before it.
  ProgressScreen screen;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(RedrawProgress(screen, step.now, {step.files, step.bytes, step.name}), step.drawn);
  }
}

TEST(Progress, ErasedAndThenRedrawnAsIt) {
  ProgressScreen screen;
  EXPECT_EQ(EraseProgressText(screen), "") << "nothing shown";
  const ProgressCounts counts{4, 1234, "A.TXT"};
  ASSERT_EQ(RedrawProgress(screen, 0, counts), Drawn(Text(4, 1234, "A.TXT")));
  EXPECT_EQ(EraseProgressText(screen), Erase(Text(4, 1234, "A.TXT").size()));
  EXPECT_EQ(EraseProgressText(screen), "");
  // Erasing clears the text but not the due time: the draw at 0 set the next one to 250, so 100 is
  // too early. At 250 the same text counts as new, because the screen no longer holds it.
  EXPECT_EQ(RedrawProgress(screen, 100, counts), "") << "not due";
  EXPECT_EQ(RedrawProgress(screen, 250, counts), Drawn(Text(4, 1234, "A.TXT"))) << "the same text, erased";
}

ProgressCounts Counts(uint32_t files, uint64_t bytes, const char* name) { return {files, bytes, name}; }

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
      // The sample has a name to show, so the silence comes from the terminals and not from an
      // empty name.
      const ProgressLine line([] { return Counts(0, 0, "A.TXT"); });
      EXPECT_FALSE(line.shown);
    }
    EXPECT_EQ(Fake().stderrBytes, "");
  }
}

// Waits, up to a minute, for the timer to have written `bytes`.
bool StderrReaches(const std::string& bytes) {
  // Measured on the real clock, as the fake one stands still during the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (;;) {
    {
      const ProgressHold hold = EraseProgress();  // reads the fake under the line's lock
      // Searches anywhere in the output, since taking the hold may just have added an erasure
      // after the drawn line. The hold ends before the sleep so that the timer can draw.
      if (Fake().stderrBytes.find(bytes) != std::string::npos) return true;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST(Progress, TheTimerRedrawsFromTheSampleWhenTheClockSaysSo) {
  Fake().stderrTerminal = true;
  Fake().monotonicMilliseconds = 5000;
  // Atomic because the timer thread reads it through the sample while the test writes it.
  std::atomic<uint64_t> bytes{0};
  {
    const ProgressLine line([&] { return Counts(0, bytes.load(), "BIG.BIN"); });
    EXPECT_EQ(Fake().stderrBytes, Drawn(Text(0, 0, "BIG.BIN"))) << "drawn at once";
    // Must be set before the clock moves. Otherwise the timer could draw the old count at 5250 and
    // put the next draw at 5500, a time this clock never reaches, and the wait would run out.
    bytes = 1u << 30;
    {
      const ProgressHold hold = EraseProgress();
      Fake().monotonicMilliseconds = 5250;
    }
    ASSERT_TRUE(StderrReaches(Drawn(Text(0, 1u << 30, "BIG.BIN"))));
  }
  const std::string& err = Fake().stderrBytes;
  EXPECT_TRUE(err.ends_with(Erase(Text(0, 1u << 30, "BIG.BIN").size()))) << err;
}

// The platform knows how wide the line stands, so that an interrupt can
// erase it.
TEST(Progress, ThePlatformKnowsTheColumnsOfTheLine) {
  Fake().stderrTerminal = true;
  const std::string text = Text(2, 20, "A.TXT");
  {
    const ProgressLine line([] { return Counts(2, 20, "A.TXT"); });
    EXPECT_EQ(Fake().stderrLineColumns, text.size());
    {
      const ProgressHold hold = EraseProgress();
      EXPECT_EQ(Fake().stderrLineColumns, 0u);
    }
  }
  EXPECT_EQ(Fake().stderrLineColumns, 0u);
  // The hold has already erased the line, so the destructor adds no second erasure.
  EXPECT_EQ(Fake().stderrBytes, Drawn(text) + Erase(text.size()));
}

TEST(Progress, AMessageWithinTheHoldStandsOnALineOfItsOwn) {
  Fake().stderrTerminal = true;
  {
    const ProgressLine line([] { return Counts(2, 20, "A.TXT"); });
    // Declared after the line and so destroyed before it, which releases the hold before the
    // line's destructor runs.
    const ProgressHold hold = EraseProgress();
    DosWriteStderr("wexil: a message\r\n");
  }
  const std::string text = Text(2, 20, "A.TXT");
  EXPECT_EQ(Fake().stderrBytes, Drawn(text) + Erase(text.size()) + "wexil: a message\r\n");
}

TEST(Progress, ARunShowsItWithoutChangingItsOutput) {
  const auto run = [](bool stderrTerminal, unsigned processors) {
    ResetFakeDos();
    Fake().stderrTerminal = stderrTerminal;
    Fake().processorCount = processors;
    // An empty file is neither named nor counted by the line: the first draw expected below shows
    // A.TXT with 0 files done.
    AddFakeFile("0EMPTY.TXT", "");
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT"})
      AddFakeFile(name, std::string("contents of ") + name);
    EXPECT_EQ(RunProgram({"*.*"}), 0);
    return Fake().stdoutBytes;
  };
  const std::string plain = run(false, 1);
  EXPECT_EQ(Fake().stderrBytes, "");
  // The fake clock stands still: the line is drawn at the start only.
  EXPECT_EQ(run(true, 1), plain);
  const std::string line = Text(0, 0, "A.TXT");
  EXPECT_EQ(Fake().stderrBytes, Drawn(line) + Erase(line.size()));
  EXPECT_EQ(run(true, 4), plain);
  ExpectDrawnOnceAndErased(Fake().stderrBytes, "");
}

TEST(Progress, NothingForADirectoryWithoutFiles) {
  Fake().stderrTerminal = true;
  AddFakeFile("EMPTY.TXT", "");
  EXPECT_EQ(RunProgram({"*.*"}), 0);
  EXPECT_EQ(Fake().stderrBytes, "");
}

TEST(Progress, ErasedBeforeARunTimeErrorOnStandardError) {
  for (unsigned processors : {1u, 4u}) {
    SCOPED_TRACE(processors);
    ResetFakeDos();
    Fake().stderrTerminal = true;
    Fake().processorCount = processors;
    // So many files list to far more than the 1000 bytes that standard output takes here, so the
    // run ends in a write fault with the line already drawn.
    for (int i = 0; i < 3000; ++i) AddFakeFile(std::to_string(i) + ".DAT", "contents");
    Fake().stdoutLimit = 1000;
    EXPECT_EQ(RunProgram({"*.*"}), kDosWriteFault);
    const std::string error = "Runtime error 029 at output.\r\n";
    if (processors == 1) {
      const std::string line = Text(0, 0, "0.DAT");
      EXPECT_EQ(Fake().stderrBytes, Drawn(line) + Erase(line.size()) + error);
    } else {
      ExpectDrawnOnceAndErased(Fake().stderrBytes, error);
    }
  }
}

}  // namespace
