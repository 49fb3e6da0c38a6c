// SPDX-License-Identifier: MIT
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

// The text with every control character (codes 0 to 31 and 127) shown as
// '?', so that a name or path can neither break a line of the list nor
// reach a terminal as an escape sequence.
std::string HideControlCharacters(std::string_view text);

// Appends the UTF-8 form of `code`.
void AppendUtf8(std::string& out, char32_t code);

// Decodes the character at text[i] and moves i past it. A malformed or
// overlong sequence gives U+FFFD and moves one byte; so does an encoded
// surrogate unless surrogates are kept (WTF-8, for Windows names, which may
// hold unpaired ones).
enum class Surrogates { kRejected, kKept };
char32_t DecodeUtf8(std::string_view text, size_t& i, Surrogates surrogates);

#endif  // WEXIL_SUPPORT_CODEPAGE_H_
