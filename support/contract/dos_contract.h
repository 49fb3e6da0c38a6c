// SPDX-License-Identifier: MIT
// Test-only: the promises of support/dos.h that every platform layer keeps,
// as a plain table of cases. Each platform's test program runs the table
// against the real layer it links, and the unit tests run it against the
// fake, which may promise no more than the platforms do. The cases need
// nothing but dos.h and what the place gives them, so a small test program
// on DOS can run them as they are.
#ifndef WEXIL_SUPPORT_CONTRACT_DOS_CONTRACT_H_
#define WEXIL_SUPPORT_CONTRACT_DOS_CONTRACT_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// How standard output is broken for a case about failed writes.
enum class BrokenStdout : uint8_t {
  kClosed,    // a pipe whose reader is gone, or a closed stream
  kDiskFull,  // a device or disk that takes no more bytes
};

// Where the cases run, given by the program that runs them.
struct DosContractPlace {
  std::string directory;  // empty and writable, native form, no trailing separator
  char separator = '/';   // between the directory and a name
  // Makes the directory `path`; false when that fails.
  bool (*makeDirectory)(const std::string& path) = nullptr;
  // Makes the file `path` with `bytes`, or adds them at its end; false when
  // that fails.
  bool (*writeFile)(const std::string& path, std::string_view bytes, bool append) = nullptr;
  // Makes `link` a symbolic link to the directory `target`, or what the
  // platform has in its place (a junction); false when that fails. Null
  // where the platform has none.
  bool (*makeDirectoryLink)(const std::string& link, const std::string& target) = nullptr;
  // Runs `write` with standard output broken as asked and returns its result,
  // or kStatusNoMemory when this program cannot break it so. Null where
  // standard output cannot be broken at all within a test run.
  uint16_t (*withBrokenStdout)(BrokenStdout how, uint16_t (*write)()) = nullptr;
};

// What a case found.
struct DosContractResult {
  enum Kind : uint8_t { kKept, kBroken, kNotHere } kind = kKept;
  std::string what;  // for kBroken, what the layer did instead; for kNotHere, why
};

struct DosContractCase {
  const char* name;  // one word, for a test runner's name of the case
  const char* promise;
  DosContractResult (*check)(const DosContractPlace& place);
};

// Every case, each to be run in a fresh empty directory.
std::span<const DosContractCase> DosContractCases();

#endif  // WEXIL_SUPPORT_CONTRACT_DOS_CONTRACT_H_
