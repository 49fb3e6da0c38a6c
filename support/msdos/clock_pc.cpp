// SPDX-License-Identifier: MIT
// The millisecond clock on the PC itself: the BIOS tick counter at
// 0040:006C and the position of channel 0 of the 8253/8254 timer chip within
// the running tick. For the DOS build.
#include "support/clock.h"

#include "support/msdos/interrupts.h"

namespace {

constexpr uint16_t kTimerData = 0x40;  // channel 0
constexpr uint16_t kTimerCommand = 0x43;
constexpr uint8_t kMode2Binary = 0x34;    // channel 0, low then high byte, mode 2, 16-bit count
constexpr uint8_t kLatchChannel0 = 0x04;  // the chip ignores the low four bits

}  // namespace

void ClockStart() {
  WritePort(kTimerCommand, kMode2Binary);
  WritePort(kTimerData, 0x00);  // reload 0, which counts 65536
  WritePort(kTimerData, 0x00);
}

// Two readings of the tick counter with interrupts off, low word first, and
// the latch between them with interrupts on, so that a tick that fell due
// during the first is serviced before the second. Then the latched count,
// low byte first, and the caller's flags back.
uint32_t ClockMilliseconds() {
  uint16_t firstLow, firstHigh, secondLow, secondHigh, count;
  __asm__ volatile(
      "pushfw\n\t"
      "cli\n\t"
      "movw $0x40, %%ax\n\t"
      "movw %%ax, %%fs\n\t"
      "movw %%fs:0x6C, %w0\n\t"
      "movw %%fs:0x6E, %w1\n\t"
      "sti\n\t"
      "movb %[latch], %%al\n\t"
      "outb %%al, %[command]\n\t"
      "cli\n\t"
      "movw %%fs:0x6C, %w2\n\t"
      "movw %%fs:0x6E, %w3\n\t"
      "inb %[data], %%al\n\t"
      "movb %%al, %%cl\n\t"
      "inb %[data], %%al\n\t"
      "movb %%al, %%ch\n\t"
      "popfw"
      : "=&r"(firstLow), "=&r"(firstHigh), "=&r"(secondLow), "=&r"(secondHigh), "=&c"(count)
      : [latch] "i"(kLatchChannel0), [command] "i"(kTimerCommand), [data] "i"(kTimerData)
      : "eax", "memory", "cc");
  return TimerMilliseconds(
      {uint32_t{firstHigh} << 16 | firstLow, uint32_t{secondHigh} << 16 | secondLow, count});
}
