// SPDX-License-Identifier: MIT
// What a POSIX shell hands the program: its arguments as they are, and paths
// typed with either separator. The fake takes these too.
#include <algorithm>
#include <string>
#include <vector>

#include "support/dos.h"

std::vector<std::string> DosArguments(int argc, char** argv) { return DropBlankArguments(argc, argv); }

std::string_view DosPrefixEnds() { return "/\\"; }

std::string DosNativePath(std::string_view typed) {
  std::string path(typed);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}
