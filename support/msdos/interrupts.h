// SPDX-License-Identifier: MIT
// Internal to the DOS build: software interrupts into DOS and the BIOS.
#ifndef WEXIL_SUPPORT_MSDOS_INTERRUPTS_H_
#define WEXIL_SUPPORT_MSDOS_INTERRUPTS_H_

#include <cstdint>

// The registers of an interrupt call, in and out, whole: DOS, the BIOS and
// the programs that hook them may change any of them, high halves included,
// so every call names all six as changed.
struct Registers {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, esi = 0, edi = 0;
};

// Calls interrupt `kNumber`; true when it reports failure by the carry flag.
template <uint8_t kNumber>
bool CallInterrupt(Registers& r) {
  bool carry;
  __asm__ volatile("int %[number]"
                   : "=@ccc"(carry), "+a"(r.eax), "+b"(r.ebx), "+c"(r.ecx), "+d"(r.edx), "+S"(r.esi),
                     "+D"(r.edi)
                   : [number] "i"(kNumber)
                   : "memory", "cc");
  return carry;
}

// Calls DOS; true when it reports failure by the carry flag.
inline bool CallDos(Registers& r) { return CallInterrupt<0x21>(r); }

inline uint32_t Function(uint8_t ah, uint8_t al = 0) { return uint32_t{ah} << 8 | al; }

// The offset in the data segment of a near address, for DX, SI or DI.
inline uint32_t Near(const void* address) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
}

// A byte outside the data segment.
inline uint8_t PeekByte(uint16_t segment, uint16_t offset) {
  uint8_t value;
  __asm__ volatile("movw %w1, %%fs\n\tmovb %%fs:(%k2), %0"
                   : "=q"(value)
                   : "r"(segment), "r"(uint32_t{offset}));
  return value;
}

inline uint16_t PeekWord(uint16_t segment, uint16_t offset) {
  return static_cast<uint16_t>(PeekByte(segment, offset) |
                               PeekByte(segment, static_cast<uint16_t>(offset + 1)) << 8);
}

inline uint8_t ReadPort(uint16_t port) {
  uint8_t value;
  __asm__ volatile("inb %w1, %b0" : "=a"(value) : "Nd"(port));
  return value;
}

inline void WritePort(uint16_t port, uint8_t value) {
  __asm__ volatile("outb %b0, %w1" : : "a"(value), "Nd"(port));
}

#endif  // WEXIL_SUPPORT_MSDOS_INTERRUPTS_H_
