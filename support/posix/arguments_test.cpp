// SPDX-License-Identifier: MIT
// The arguments and typed paths as a POSIX shell hands them over.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/dos.h"

namespace {

TEST(PosixPlatform, ArgumentsAsTheShellPassedThem) {
  std::string words[] = {"wexil", "", " ", "\t\x01", "*.TXT", "a b", "\xC3\xBC", "\"q\""};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  EXPECT_EQ(DosArguments(static_cast<int>(argv.size()), argv.data()),
            (std::vector<std::string>{"*.TXT", "a b", "\xC3\xBC", "\"q\""}));
}

TEST(PosixPlatform, PathsAsTyped) {
  EXPECT_EQ(DosNativePath("sub\\dir\\*.EXE"), "sub/dir/*.EXE");
  EXPECT_EQ(DosNativePath("C:*.EXE"), "C:*.EXE");  // a colon is an ordinary character
}

}  // namespace
