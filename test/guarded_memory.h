// SPDX-License-Identifier: MIT
// Test-only: memory fenced by inaccessible pages, so that a read one byte
// before or after it faults at once.
#ifndef WEXIL_TEST_GUARDED_MEMORY_H_
#define WEXIL_TEST_GUARDED_MEMORY_H_

#include <cstddef>
#include <cstdint>

struct GuardedMemory {
  uint8_t* data = nullptr;  // page-aligned; the byte before it faults
  size_t size = 0;          // whole pages; the byte at data + size faults
  void* mapping = nullptr;  // the guards included
  size_t mappingSize = 0;
};

// At least `size` bytes between two guard pages. `data` stays nullptr when
// the system refuses.
GuardedMemory AllocateGuarded(size_t size);

void ReleaseGuarded(GuardedMemory& memory);

#endif  // WEXIL_TEST_GUARDED_MEMORY_H_
