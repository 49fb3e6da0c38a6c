// SPDX-License-Identifier: MIT
// The PC's screen and speaker through the BIOS (console_bios.cpp, DOS only;
// the unit tests fake them). Only the warning of a changed program uses
// them (DosShowWarning): it must reach the user whatever standard output and
// error are.
#ifndef WEXIL_SUPPORT_MSDOS_CONSOLE_H_
#define WEXIL_SUPPORT_MSDOS_CONSOLE_H_

#include <cstdint>
#include <string_view>

// Clears the screen by setting its video mode again.
void ConsoleResetScreen();

// Puts the cursor at `row` and `column`, from 0 at the top left.
void ConsolePlaceCursor(uint8_t row, uint8_t column);

// Shows code page 437 text at the cursor and moves it on.
void ConsoleShowText(std::string_view text);

// Sounds the PC speaker at `hertz` for `milliseconds`.
void ConsoleSoundTone(uint16_t hertz, uint16_t milliseconds);

// Waits `milliseconds`.
void ConsoleWait(uint16_t milliseconds);

// A warning through the helpers above (console_warning.cpp): the screen
// cleared, the CR LF lines of `text` in its middle, a tone instead of the bell
// it may begin with, and a moment to read them.
void ConsoleShowWarning(std::string_view text);

#endif  // WEXIL_SUPPORT_MSDOS_CONSOLE_H_
