// SPDX-License-Identifier: MIT
#include "test/guarded_memory.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

size_t PageSize() {
#ifdef _WIN32
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
#else
  return static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
}

// Maps `bytes` read-write; nullptr on failure.
void* MapPages(size_t bytes) {
#ifdef _WIN32
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
  void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return pages == MAP_FAILED ? nullptr : pages;
#endif
}

// Both guards lie inside the one mapping, so the whole is still released by a single UnmapPages.
bool ForbidPage(void* page, size_t bytes) {
#ifdef _WIN32
  DWORD old = 0;
  // VirtualProtect fails without somewhere to store the old protection, though nothing here reads
  // it.
  return VirtualProtect(page, bytes, PAGE_NOACCESS, &old);
#else
  return mprotect(page, bytes, PROT_NONE) == 0;
#endif
}

void UnmapPages(void* pages, size_t bytes) {
#ifdef _WIN32
  (void)bytes;
  // MEM_RELEASE demands a size of 0 and frees the whole reservation.
  VirtualFree(pages, 0, MEM_RELEASE);
#else
  munmap(pages, bytes);
#endif
}

}  // namespace

GuardedMemory AllocateGuarded(size_t size) {
  GuardedMemory memory;
  const size_t page = PageSize();
  // Rounded up to whole pages: with 4096-byte pages, 1 and 4096 give 4096, 4097 gives 8192, and 0
  // gives 0, leaving the guards adjacent.
  const size_t inner = (size + page - 1) / page * page;
  void* mapping = MapPages(inner + 2 * page);
  if (!mapping) return memory;
  uint8_t* first = static_cast<uint8_t*>(mapping);
  if (!ForbidPage(first, page) || !ForbidPage(first + page + inner, page)) {
    UnmapPages(mapping, inner + 2 * page);
    return memory;
  }
  memory.data = first + page;
  // The rounded size, so an overrun faults only past this end, not past the bytes asked for.
  memory.size = inner;
  memory.mapping = mapping;
  memory.mappingSize = inner + 2 * page;
  return memory;
}

void ReleaseGuarded(GuardedMemory& memory) {
  if (memory.mapping) UnmapPages(memory.mapping, memory.mappingSize);
  // Cleared so that a second release does nothing.
  memory = GuardedMemory{};
}
