// SPDX-License-Identifier: MIT
// The command line: options first, then the arguments of the DOS program.
#ifndef WEXIL_RUN_COMMAND_LINE_H_
#define WEXIL_RUN_COMMAND_LINE_H_

#include <string>
#include <vector>

struct CommandLine {
  enum class Request { kRun, kHelp, kVersion } request = Request::kRun;
  bool status = false;
  // --list FILE: verify against FILE instead of the directory's WEXILCRC.TXT.
  bool listGiven = false;
  std::string list;
  // --tree and what only it takes.
  bool tree = false;
  bool make = false;           // write the lists the tree lacks
  bool renew = false;          // ... and renew those it has, verified first
  bool all = false;            // each directory's whole output
  bool unlisted = false;       // name the directories without a list
  bool oneFileSystem = false;  // enter no other file system
  bool listsGiven = false;     // --lists ROOT: the lists lie under ROOT
  std::string lists;
  std::vector<std::string> arguments;  // the mask first, or the tree's directory
  // Why the words cannot be run (code page 437), or empty.
  std::string mistake;
};

// --help and --version count as the first word only. The other options come
// before the mask, in any order; the first word that is none is the mask,
// as on DOS, even where it begins with "--".
CommandLine ParseCommandLine(const std::vector<std::string>& words);

#endif  // WEXIL_RUN_COMMAND_LINE_H_
