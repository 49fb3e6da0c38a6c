// SPDX-License-Identifier: MIT
// The run: start-up, the choice of mode, the directory scan, and the frame of
// header and closing around it.
#ifndef WEXIL_RUN_RUN_H_
#define WEXIL_RUN_RUN_H_

#include <string>
#include <vector>

// Runs the program on its arguments (DosArguments) and returns the exit
// code: the number of the run-time error that ended it, else 0, or with
// --status what the run found (StatusExitCode).
int RunProgram(const std::vector<std::string>& arguments);

#endif  // WEXIL_RUN_RUN_H_
