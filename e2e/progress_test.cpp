// SPDX-License-Identifier: MIT
// The progress line, through a pseudo-terminal: shown on standard error when
// the listing goes into a file, and never part of the listing.
#include <gtest/gtest.h>

#include "e2e/e2e_util.h"

namespace {

// Runs the program over three scratch files, with standard error on a pseudo-terminal or not, and
// compares the two outcomes. The run without a terminal supplies the reference listing; the raw
// bytes of the other's standard error show the drawing and the final erase.
struct Directory {
  Directory() {
    // Each file repeats the first letter of its name, so A.TXT holds 100,000 times 'A'.
    for (const char* name : {"A.TXT", "B.TXT", "C.DAT"}) WriteFile(dir / name, std::string(100000, *name));
  }
  TempDir dir;
};

Outcome ListOnto(const Directory& data, bool stderrOnTerminal) {
  RunOptions options;
  options.stderrOnTerminal = stderrOnTerminal;
  options.keepWineStderr = true;
  return RunWexilWith(data.dir.path, {"*.*"}, options);
}

TEST(Progress, ShownOnATerminalAndErasedWhileTheListGoesToAFile) {
  if (UnderWine()) GTEST_SKIP() << "a pseudo-terminal does not reach a Windows console";
  const Directory data;
  const Outcome plain = ListOnto(data, false);
  const Outcome shown = ListOnto(data, true);
  EXPECT_EQ(shown.exitCode, 0);
  EXPECT_EQ(Normalise(shown.out, data.dir.path), Normalise(plain.out, data.dir.path));
  // The literal is split because the 'f' would otherwise be read as part of the hex escape.
  EXPECT_EQ(shown.out.find("Gepr\x81" "ft:"), std::string::npos);

  // The terminal shows UTF-8.
  const std::string first = "\rGepr\xC3\xBC" "ft: 0 Datei(en), 0 Byte  A.TXT";
  EXPECT_EQ(shown.err.substr(0, first.size()), first) << shown.err;
  // Starting before the final carriage return, the search skips the blanks back to the return that
  // opens the erase.
  const size_t erase = shown.err.find_last_not_of(' ', shown.err.size() - 2);
  ASSERT_NE(erase, std::string::npos);
  EXPECT_EQ(shown.err[erase], '\r') << "ends with an erase";
  // Both sides count columns: the left the blanks between the two returns, the right 37 bytes less
  // the return and the second byte of 'ü', so 35.
  EXPECT_GE(shown.err.size() - erase - 2, first.size() - 2) << "wide enough for the first line";
  EXPECT_EQ(shown.err.back(), '\r');
}

TEST(Progress, NothingWhenStandardErrorIsNotATerminal) {
  const Directory data;
  const Outcome run = ListOnto(data, false);
  EXPECT_EQ(run.exitCode, 0);
  // Stopping before the 'ü' makes the search match in either encoding.
  EXPECT_EQ(run.err.find("Gepr"), std::string::npos);
  if (!UnderWine()) {
    EXPECT_EQ(run.err, "");
  }
}

}  // namespace
