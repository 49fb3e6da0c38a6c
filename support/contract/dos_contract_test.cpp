// SPDX-License-Identifier: MIT
// Runs the platform contract (support/contract/dos_contract.h) against the
// real layer this test program links: POSIX or Win32. The DOS build runs it
// in a DOS program of its own (support/msdos/contract_main.cpp), the unit
// tests against the fake (support/fake/dos_fake_test.cpp).
#include "support/contract/dos_contract.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string_view>
#include <system_error>

#include "support/dos.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include "test/test_util.h"
#endif

namespace {

namespace fs = std::filesystem;

// A fresh directory under the system's temporary directory, removed with
// all it holds.
struct ScratchDirectory {
  ScratchDirectory() {
    static std::mt19937_64 random{std::random_device{}()};
    path = fs::temp_directory_path() / ("wexil-contract-" + std::to_string(random()));
    fs::create_directory(path);
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  fs::path path;
};

bool MakeDirectory(const std::string& path) {
  std::error_code error;
  return fs::create_directory(fs::path(path), error);
}

bool WriteFile(const std::string& path, std::string_view bytes, bool append) {
  std::FILE* file = std::fopen(path.c_str(), append ? "ab" : "wb");
  if (!file) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

#ifndef _WIN32
bool MakeDirectoryLink(const std::string& link, const std::string& target) {
  return symlink(target.c_str(), link.c_str()) == 0;
}
constexpr auto kDirectoryLink = MakeDirectoryLink;

// A child with standard output on a pipe whose reader is gone, or on
// /dev/full.
uint16_t WithBrokenStdout(BrokenStdout how, uint16_t (*write)()) {
  int fd = -1;
  if (how == BrokenStdout::kDiskFull) {
    fd = open("/dev/full", O_WRONLY);
  } else {
    int pipes[2];
    if (pipe(pipes) == 0) {
      close(pipes[0]);
      fd = pipes[1];
    }
  }
  if (fd < 0) return kStatusNoMemory;
  const int status = RunInChild([&] {
    if (dup2(fd, 1) != 1) return 100;
    DosStartup();
    return static_cast<int>(write());
  });
  close(fd);
  return static_cast<uint16_t>(status);
}
constexpr auto kBrokenStdout = WithBrokenStdout;
#else
// The Win32 layer settles its standard handles once per process; its own
// test drives the stream writer with broken handles instead.
constexpr uint16_t (*kBrokenStdout)(BrokenStdout, uint16_t (*)()) = nullptr;
constexpr bool (*kDirectoryLink)(const std::string&, const std::string&) = nullptr;
#endif

// Each case is a test of its own, skipped where this platform cannot be
// brought to what it needs.
class DosContract : public testing::TestWithParam<size_t> {};

TEST_P(DosContract, Promise) {
  const DosContractCase& c = DosContractCases()[GetParam()];
  SCOPED_TRACE(c.promise);
  const ScratchDirectory scratch;
  ASSERT_TRUE(fs::is_directory(scratch.path));
  DosContractPlace place;
  place.directory = scratch.path.string();
  place.separator = static_cast<char>(fs::path::preferred_separator);
  place.makeDirectory = MakeDirectory;
  place.writeFile = WriteFile;
  place.makeDirectoryLink = kDirectoryLink;
  place.withBrokenStdout = kBrokenStdout;
  const DosContractResult result = c.check(place);
  if (result.kind == DosContractResult::kNotHere) GTEST_SKIP() << result.what;
  EXPECT_NE(result.kind, DosContractResult::kBroken) << result.what;
}

INSTANTIATE_TEST_SUITE_P(ThePlatformLayer, DosContract, testing::Range(size_t{0}, DosContractCases().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                           return std::string(DosContractCases()[info.param].name);
                         });

}  // namespace
