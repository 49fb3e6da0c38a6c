// SPDX-License-Identifier: MIT
// The console helpers on the PC: int 10h for the screen, channel 2 of the
// timer chip for the speaker, the BIOS tick counter for waiting; and the
// DOS layer's warning through them.
#include "support/msdos/console.h"

#include "support/dos.h"
#include "support/msdos/interrupts.h"

namespace {

constexpr uint16_t kTimerChannel2 = 0x42;
constexpr uint16_t kTimerCommand = 0x43;
constexpr uint8_t kChannel2SquareWave = 0xB6;  // channel 2, low then high byte, mode 3
constexpr uint16_t kSpeakerPort = 0x61;
constexpr uint8_t kSpeakerOn = 0x03;  // gate channel 2, speaker data
constexpr uint32_t kTimerHertz = 1'193'182;

bool CallVideo(Registers& r) { return CallInterrupt<0x10>(r); }

}  // namespace

void ConsoleResetScreen() {
  Registers r;
  r.eax = Function(0x0F);  // the current mode, in AL
  CallVideo(r);
  const uint8_t mode = static_cast<uint8_t>(r.eax & 0x7F);
  r = Registers{};
  r.eax = Function(0x00, mode);
  CallVideo(r);
}

void ConsolePlaceCursor(uint8_t row, uint8_t column) {
  Registers r;
  r.eax = Function(0x02);
  r.edx = uint32_t{row} << 8 | column;  // page 0 in BH
  CallVideo(r);
}

void ConsoleShowText(std::string_view text) {
  for (char c : text) {
    Registers r;
    r.eax = Function(0x0E, static_cast<uint8_t>(c));  // teletype output, page 0
    r.ebx = 0x07;
    CallVideo(r);
  }
}

void ConsoleSoundTone(uint16_t hertz, uint16_t milliseconds) {
  const uint32_t divisor = kTimerHertz / (hertz ? hertz : 1);
  const uint16_t count = divisor > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(divisor);
  WritePort(kTimerCommand, kChannel2SquareWave);
  WritePort(kTimerChannel2, static_cast<uint8_t>(count));
  WritePort(kTimerChannel2, static_cast<uint8_t>(count >> 8));
  const uint8_t speaker = ReadPort(kSpeakerPort);
  WritePort(kSpeakerPort, speaker | kSpeakerOn);
  ConsoleWait(milliseconds);
  WritePort(kSpeakerPort, speaker & ~kSpeakerOn);
}

// The DOS layer's warning (dos.h): on the BIOS screen, whatever standard
// output and error are.
void DosShowWarning(std::string_view text) { ConsoleShowWarning(text); }

void ConsoleWait(uint16_t milliseconds) {
  const uint64_t until = DosMonotonicMilliseconds() + milliseconds;
  while (DosMonotonicMilliseconds() < until) {
  }
}
