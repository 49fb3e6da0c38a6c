// Code page 437, the character set of the program's output and lists.
#ifndef WEXIL_SUPPORT_CODEPAGE_H_
#define WEXIL_SUPPORT_CODEPAGE_H_

#include <cstdint>
#include <string>
#include <string_view>

// The Unicode code point of a code page 437 byte; bytes below 0x80 are ASCII.
char32_t UnicodeFromCp437(uint8_t byte);

// The code page 437 byte of a code point, or '?' when the code page lacks it.
uint8_t Cp437FromUnicode(char32_t code);

// Converts code page 437 bytes to UTF-8, for a terminal.
std::string Utf8FromCp437(std::string_view text);

// Converts UTF-8 to code page 437: characters it lacks, and byte sequences
// that are not UTF-8, each become '?'.
std::string Cp437FromUtf8(std::string_view text);

#endif  // WEXIL_SUPPORT_CODEPAGE_H_
