// SPDX-License-Identifier: MIT
// Test-only helpers for tests on the real platform: a temporary directory
// that cleans up after itself, files, and code run in a child process.
#ifndef WEXIL_TEST_TEST_UTIL_H_
#define WEXIL_TEST_TEST_UTIL_H_

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

// A fresh directory under $TMPDIR (or /tmp), removed with all it holds.
struct ScopedTempDir {
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  std::string path;  // absolute, no trailing '/'
};

// Creates or replaces the file at `path`; false when that fails.
bool WriteTestFile(const std::string& path, std::string_view contents);

// Runs `body` in a forked child and returns its result as the child's exit
// code, or 128 + the signal that ended it. What the child changes (its
// descriptors, user, directory) stays there.
int RunInChild(const std::function<int()>& body);

// The time_t of a local date and time, as mktime takes it.
time_t LocalTime(int year, int month, int day, int hour, int minute, int second);

#endif  // WEXIL_TEST_TEST_UTIL_H_
