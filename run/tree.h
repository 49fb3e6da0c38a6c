// SPDX-License-Identifier: MIT
// A whole tree in one run: every directory of it verified against its own
// list, or given the list it lacks (--make), each exactly as a run in that
// directory would, the lists at the same place or at the same relative path
// under another directory (--lists). The walk holds each directory it enters
// and reaches the next through it, never by a path, and follows no symbolic
// link; directories are checked side by side where there are threads, and
// shown one after another in the walk's order: a directory before those
// inside it, these in the order of their names. Memory is that of the
// directories being checked plus the names along the walk's path.
#ifndef WEXIL_RUN_TREE_H_
#define WEXIL_RUN_TREE_H_

struct CommandLine;
struct Findings;

// The tree of the command's directory (the current one where none is
// given), then the tree's summary. What --status tells goes into
// `findings`: a file's fault or a directory that could not be read or made
// a list for is a fault; a tree in which no directory had a list, or whose
// top could not be read, had nothing checked.
void CheckTree(const CommandLine& command, Findings& findings);

#endif  // WEXIL_RUN_TREE_H_
