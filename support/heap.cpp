// SPDX-License-Identifier: MIT
// The heap of every platform layer: the C library's (on DOS, the one of
// support/msdos/runtime.cpp). The fake keeps its own, which counts blocks.
#include <cstdlib>

#include "support/dos.h"

void* DosAllocate(size_t bytes) { return std::malloc(bytes ? bytes : 1); }

void DosRelease(void* block) { std::free(block); }
