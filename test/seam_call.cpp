// SPDX-License-Identifier: MIT
// Test-only: makes the calls of the platform seam that one word names, in a
// directory it holds, and exits with the DOS code of the first that fails,
// named on standard error. The platform tests run it under strace, which
// injects into its system calls the failures no file system here gives:
//   rename DIR FROM TO        DosRenameFile, never replacing
//   replace DIR FROM TO       DosRenameFile, replacing
//   write DIR NAME TEXT N     DosCreateNewFile, N times DosWriteNewFile of TEXT,
//                             DosFinishNewFile
//   subdirectories DIR        DosListSubdirectories, the names on standard
//                             output, one a line
#include <cstdlib>
#include <string>
#include <vector>

#include "support/dos.h"

namespace {

// The exit code of a command line this program does not know; no DOS code.
constexpr int kUsage = 100;

int Failed(const char* call, int status) {
  DosWriteStderr(std::string("seam_call: ") + call + " gave " + std::to_string(status) + "\n");
  return status;
}

int Run(const std::vector<std::string>& words) {
  if (words.size() < 2) return Failed("the command line", kUsage);
  const std::string& verb = words[0];
  DosDirectory directory;
  if (const uint16_t status = DosHoldDirectory(words[1], directory))
    return Failed("DosHoldDirectory", status);
  if ((verb == "rename" || verb == "replace") && words.size() == 4) {
    if (const uint16_t status = DosRenameFile(directory, words[2], words[3], verb == "replace"))
      return Failed("DosRenameFile", status);
    return 0;
  }
  if (verb == "write" && words.size() == 5) {
    DosNewFile file;
    if (const uint16_t status = DosCreateNewFile(directory, words[2], file))
      return Failed("DosCreateNewFile", status);
    for (long i = std::strtol(words[4].c_str(), nullptr, 10); i > 0; --i)
      if (const uint16_t status = DosWriteNewFile(file, words[3])) {
        DosFinishNewFile(file);
        return Failed("DosWriteNewFile", status);
      }
    if (const uint16_t status = DosFinishNewFile(file)) return Failed("DosFinishNewFile", status);
    return 0;
  }
  if (verb == "subdirectories" && words.size() == 2) {
    std::vector<std::string> names;
    if (const uint16_t status = DosListSubdirectories(directory, names))
      return Failed("DosListSubdirectories", status);
    std::string lines;
    for (const std::string& name : names) lines += name + "\n";
    return DosWriteStdout(lines) ? Failed("DosWriteStdout", 29) : 0;
  }
  return Failed("the command line", kUsage);
}

}  // namespace

int main(int argc, char** argv) {
  DosStartup();
  return Run(DosArguments(argc, argv));
}
