// SPDX-License-Identifier: MIT
// The program entry: prepares the platform and runs.
#include "run/run.h"
#include "support/dos.h"

int main(int argc, char** argv) {
  DosStartup();
  return RunProgram(DosArguments(argc, argv));
}
