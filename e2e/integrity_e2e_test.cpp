// SPDX-License-Identifier: MIT
// The start-up check of the program's own file, on copies of the real
// program: the intact one is silent; a changed one warns on standard error
// and lists exactly as the intact one does, but --status ends it with 3.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "e2e/e2e_util.h"

namespace {

const std::string kWarningStart = "\aWARNUNG: Die Programmdatei von WEXIL ist ver\x84ndert";

std::string BaseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

struct ListedDirectory {
  ListedDirectory() {
    WriteFile(dir / "A.TXT", "contents of A\n");
    WriteFile(dir / "B.EXE", "contents of B\n");
  }
  Outcome List(const std::string& program, const std::vector<std::string>& arguments = {"*.*"}) const {
    RunOptions options;
    options.program = program;
    options.keepWineStderr = true;
    return RunWexilWith(dir.path, arguments, options);
  }
  TempDir dir;
};

TEST(Integrity, TheIntactProgramIsSilent) {
  const ListedDirectory listed;
  const Outcome run = listed.List(ProgramUnderTest());
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err.find("WARNUNG"), std::string::npos) << run.err;
  if (!UnderWine()) {
    EXPECT_EQ(run.err, "");
  }
  EXPECT_NE(run.out.find("A.TXT"), std::string::npos);
}

TEST(Integrity, ChangedCopiesWarnAndListTheSame) {
  const std::string program = ReadFile(ProgramUnderTest());
  ASSERT_GT(program.size(), 4u);
  // A text of the usage only, so that the listing stays the same.
  const size_t text = program.find("Umleitung in eine Textdatei");
  ASSERT_NE(text, std::string::npos);
  struct Case {
    const char* what;
    std::string contents;
  };
  std::string changedText = program;
  changedText[text] = 'u';
  const Case cases[] = {
      {"bytes appended", program + std::string("\0\0\0\0", 4)},
      {"one byte of a text changed", changedText},
      {"the stamp removed", program.substr(0, program.size() - 4)},
  };
  const ListedDirectory listed;
  const Outcome intact = listed.List(ProgramUnderTest());
  ASSERT_EQ(intact.exitCode, 0);
  ASSERT_EQ(listed.List(ProgramUnderTest(), {"--status", "*.*"}).exitCode, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir bin;
    const std::string copy = bin / BaseName(ProgramUnderTest());
    std::ofstream(copy, std::ios::binary) << c.contents;
    ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
    const Outcome run = listed.List(copy);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.err.find(kWarningStart), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("WARNUNG"), std::string::npos);
    EXPECT_EQ(Normalise(run.out, listed.dir.path), Normalise(intact.out, listed.dir.path));
    const Outcome status = listed.List(copy, {"--status", "*.*"});
    EXPECT_EQ(status.exitCode, 3);
    EXPECT_EQ(Normalise(status.out, listed.dir.path), Normalise(intact.out, listed.dir.path));
  }
}

}  // namespace
