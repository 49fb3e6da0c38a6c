// SPDX-License-Identifier: MIT
// Test-only: the check a fuzz target makes of each input.
#ifndef WEXIL_TEST_FUZZ_CHECK_H_
#define WEXIL_TEST_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>

// Ends the process when `holds` is false, naming what broke: libFuzzer saves
// the input as a crash, and the corpus replay fails its test.
inline void FuzzCheck(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

#endif  // WEXIL_TEST_FUZZ_CHECK_H_
