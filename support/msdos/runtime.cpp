// SPDX-License-Identifier: MIT
// The little the DOS program needs of a C and C++ runtime, compiled with
// -m16 like the rest of it: the 32-bit libc, libgcc and libsupc++ objects
// run wrongly in 16-bit mode and are never linked.
//   - memcpy, memmove, memset, memcmp, memchr, strlen;
//   - 64-bit division (__udivdi3 and its kin);
//   - the near heap, from the end of the zeroed data to the stack, behind
//     malloc/free, operator new/delete and DosAllocate;
//   - the __atomic_*_4 helpers as plain code: one thread, and no interrupt
//     handler of the program's own;
//   - pthread mutex calls that libstdc++'s inline code makes, as no-ops;
//   - the exception entry points: a throw never unwinds. It ends the run
//     with the run-time error the program entry would have reported, so the
//     catches that matter must not be needed on DOS (see the notes beside
//     each throw site);
//   - std::__throw_* helpers, std::terminate, __cxa_atexit, __dso_handle.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <typeinfo>

#include "support/dos.h"
#include "support/msdos/runtime.h"
#include "support/output.h"
#include "support/runtime_error.h"

extern "C" {
extern char __heap_start[];
extern char __heap_end[];
}

namespace {

// A block of the heap: its size, header included, and in a free block the
// next free one; free blocks are kept in address order and merged.
struct HeapBlock {
  uint32_t size;
  HeapBlock* next;
};
constexpr uint32_t kHeapAlign = 8;
constexpr uint32_t kHeapHeader = 8;  // keeps the payload aligned

HeapBlock* freeBlocks = nullptr;
bool heapReady = false;

void PrepareHeap() {
  const auto start =
      (reinterpret_cast<uintptr_t>(__heap_start) + kHeapAlign - 1) & ~uintptr_t{kHeapAlign - 1};
  freeBlocks = reinterpret_cast<HeapBlock*>(start);
  freeBlocks->size =
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(__heap_end) - start) & ~(kHeapAlign - 1);
  freeBlocks->next = nullptr;
  heapReady = true;
}

[[noreturn]] void EndRun(uint16_t code, const char* location) {
  EndWithRunTimeError(RunTimeError{code, location});
}

[[noreturn]] void OutOfMemory() { EndRun(kErrorOutOfMemory, "heap"); }

// A fault of the program itself: the host build would abort.
[[noreturn]] void Abort() { EndRun(kDosGeneralFailure, "abort"); }

}  // namespace

[[noreturn]] void EndWithRunTimeError(const RunTimeError& error) { DosExit(ReportRunTimeError(error)); }

extern "C" {

void* memcpy(void* to, const void* from, size_t count) {
  void* d = to;
  __asm__ volatile("addr32 rep movsb" : "+D"(d), "+S"(from), "+c"(count) : : "memory");
  return to;
}

void* memmove(void* to, const void* from, size_t count) {
  auto* d = static_cast<unsigned char*>(to);
  const auto* s = static_cast<const unsigned char*>(from);
  if (d <= s || d >= s + count) return memcpy(to, from, count);
  d += count - 1;
  s += count - 1;
  __asm__ volatile("std\n\taddr32 rep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(count) : : "memory");
  return to;
}

void* memset(void* to, int value, size_t count) {
  void* d = to;
  __asm__ volatile("addr32 rep stosb" : "+D"(d), "+c"(count) : "a"(value) : "memory");
  return to;
}

int memcmp(const void* a, const void* b, size_t count) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (size_t i = 0; i < count; ++i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

void* memchr(const void* from, int value, size_t count) {
  const auto* s = static_cast<const unsigned char*>(from);
  for (size_t i = 0; i < count; ++i)
    if (s[i] == static_cast<unsigned char>(value)) return const_cast<unsigned char*>(s + i);
  return nullptr;
}

size_t strlen(const char* text) {
  size_t length = 0;
  while (text[length]) ++length;
  return length;
}

// Shift and subtract; only formatting divides 64-bit numbers.
uint64_t __udivmoddi4(uint64_t dividend, uint64_t divisor, uint64_t* remainder) {
  if (divisor == 0) Abort();
  uint64_t quotient = 0, rest = 0;
  for (int bit = 63; bit >= 0; --bit) {
    rest = rest << 1 | ((dividend >> bit) & 1);
    if (rest >= divisor) {
      rest -= divisor;
      quotient |= uint64_t{1} << bit;
    }
  }
  if (remainder) *remainder = rest;
  return quotient;
}

uint64_t __udivdi3(uint64_t a, uint64_t b) { return __udivmoddi4(a, b, nullptr); }

uint64_t __umoddi3(uint64_t a, uint64_t b) {
  uint64_t rest = 0;
  __udivmoddi4(a, b, &rest);
  return rest;
}

int64_t __divdi3(int64_t a, int64_t b) {
  const bool negative = (a < 0) != (b < 0);
  const uint64_t q = __udivdi3(a < 0 ? -static_cast<uint64_t>(a) : a, b < 0 ? -static_cast<uint64_t>(b) : b);
  return static_cast<int64_t>(negative ? -q : q);
}

int64_t __moddi3(int64_t a, int64_t b) {
  const uint64_t r = __umoddi3(a < 0 ? -static_cast<uint64_t>(a) : a, b < 0 ? -static_cast<uint64_t>(b) : b);
  return static_cast<int64_t>(a < 0 ? -r : r);
}

void* malloc(size_t bytes) {
  if (!heapReady) PrepareHeap();
  if (bytes > 0xFFF0) return nullptr;
  const uint32_t need = (static_cast<uint32_t>(bytes) + kHeapHeader + kHeapAlign - 1) & ~(kHeapAlign - 1);
  for (HeapBlock** link = &freeBlocks; *link; link = &(*link)->next) {
    HeapBlock* block = *link;
    if (block->size < need) continue;
    if (block->size - need >= kHeapHeader + kHeapAlign) {
      auto* rest = reinterpret_cast<HeapBlock*>(reinterpret_cast<char*>(block) + need);
      rest->size = block->size - need;
      rest->next = block->next;
      *link = rest;
      block->size = need;
    } else {
      *link = block->next;
    }
    return reinterpret_cast<char*>(block) + kHeapHeader;
  }
  return nullptr;
}

void free(void* payload) {
  if (!payload) return;
  auto* block = reinterpret_cast<HeapBlock*>(static_cast<char*>(payload) - kHeapHeader);
  HeapBlock* before = nullptr;
  HeapBlock* after = freeBlocks;
  while (after && after < block) {
    before = after;
    after = after->next;
  }
  block->next = after;
  if (after && reinterpret_cast<char*>(block) + block->size == reinterpret_cast<char*>(after)) {
    block->size += after->size;
    block->next = after->next;
  }
  if (before && reinterpret_cast<char*>(before) + before->size == reinterpret_cast<char*>(block)) {
    before->size += block->size;
    before->next = block->next;
  } else if (before) {
    before->next = block;
  } else {
    freeBlocks = block;
  }
}

// One thread: the atomic helpers are plain reads and writes.
uint32_t __atomic_fetch_add_4(volatile void* at, uint32_t value, int) {
  auto* p = static_cast<volatile uint32_t*>(at);
  const uint32_t old = *p;
  *p = old + value;
  return old;
}

uint64_t __atomic_fetch_add_8(volatile void* at, uint64_t value, int) {
  auto* p = static_cast<volatile uint64_t*>(at);
  const uint64_t old = *p;
  *p = old + value;
  return old;
}

uint32_t __atomic_fetch_sub_4(volatile void* at, uint32_t value, int) {
  auto* p = static_cast<volatile uint32_t*>(at);
  const uint32_t old = *p;
  *p = old - value;
  return old;
}

bool __atomic_compare_exchange_4(volatile void* at, void* expected, uint32_t desired, bool, int, int) {
  auto* p = static_cast<volatile uint32_t*>(at);
  auto* e = static_cast<uint32_t*>(expected);
  if (*p == *e) {
    *p = desired;
    return true;
  }
  *e = *p;
  return false;
}

uint32_t __atomic_exchange_4(volatile void* at, uint32_t value, int) {
  auto* p = static_cast<volatile uint32_t*>(at);
  const uint32_t old = *p;
  *p = value;
  return old;
}

int pthread_mutex_lock(void*) { return 0; }
int pthread_mutex_unlock(void*) { return 0; }

void* __dso_handle = nullptr;
int __cxa_atexit(void (*)(void*), void*, void*) { return 0; }  // DOS frees all at exit
void __cxa_pure_virtual() { Abort(); }

// A throw ends the run. A RunTimeError is reported as the program entry
// reports it; anything else is a fault of the program's own. The type
// information of the program's own types refers to these vtables.
void* classTypeInfoVtable[4] __asm__("_ZTVN10__cxxabiv117__class_type_infoE") = {};
void* singleBaseTypeInfoVtable[4] __asm__("_ZTVN10__cxxabiv120__si_class_type_infoE") = {};
alignas(8) unsigned char exceptionSpace[64];

void* __cxa_allocate_exception(size_t size) {
  if (size > sizeof exceptionSpace) Abort();
  return exceptionSpace;
}

[[noreturn]] void __cxa_throw(void* thrown, std::type_info* type, void (*)(void*)) {
  if (type == &typeid(RunTimeError)) EndWithRunTimeError(*static_cast<RunTimeError*>(thrown));
  Abort();
}

[[noreturn]] void __cxa_rethrow() { Abort(); }
void* __cxa_begin_catch(void*) { Abort(); }
void __cxa_end_catch() { Abort(); }
[[noreturn]] void _Unwind_Resume(void*) { Abort(); }
int __gxx_personality_v0() { Abort(); }

}  // extern "C"

void* operator new(size_t bytes) {
  void* block = malloc(bytes ? bytes : 1);
  if (!block) OutOfMemory();
  return block;
}
void* operator new[](size_t bytes) { return operator new(bytes); }
void* operator new(size_t bytes, const std::nothrow_t&) noexcept { return malloc(bytes ? bytes : 1); }
void* operator new[](size_t bytes, const std::nothrow_t&) noexcept { return malloc(bytes ? bytes : 1); }
void operator delete(void* block) noexcept { free(block); }
void operator delete[](void* block) noexcept { free(block); }
void operator delete(void* block, size_t) noexcept { free(block); }
void operator delete[](void* block, size_t) noexcept { free(block); }

namespace std {
[[noreturn]] void terminate() noexcept { Abort(); }
[[noreturn]] void __throw_bad_alloc() { OutOfMemory(); }
[[noreturn]] void __throw_bad_array_new_length() { OutOfMemory(); }
[[noreturn]] void __throw_length_error(const char*) { OutOfMemory(); }
[[noreturn]] void __throw_logic_error(const char*) { Abort(); }
[[noreturn]] void __throw_out_of_range_fmt(const char*, ...) { Abort(); }
[[noreturn]] void __throw_bad_function_call() { Abort(); }
[[noreturn]] void __throw_system_error(int) { Abort(); }
}  // namespace std
