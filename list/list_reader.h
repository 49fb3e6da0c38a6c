// SPDX-License-Identifier: MIT
// Reads the checksum list as text, by the rules the DOS program read it: a
// line ends at CR, and one LF right after the CR belongs to that line end (a
// lone LF is an ordinary character); a Ctrl-Z (0x1A) or the end of the file
// ends the list. A list that begins with FF FE was re-encoded as UTF-16LE
// (PowerShell's redirection does that): it is read as the code page 437
// characters it holds, '?' for any the code page lacks.
#ifndef WEXIL_LIST_LIST_READER_H_
#define WEXIL_LIST_LIST_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/dos.h"

// Where a checksum list lies: a name in a held directory, the current one
// unless another is held for it.
struct ListPlace {
  const DosDirectory* directory = &kDosCurrentDirectory;
  std::string name;
};

struct ListReader {
  DosFile file;
  const char* location = "";  // names the reading step in a run-time error
  std::string text;           // code page 437 characters read and not yet taken
  size_t position = 0;        // the next of them
  uint64_t textStart = 0;     // the byte offset in the file of text[0]
  std::vector<size_t> pairs;  // UTF-16: characters of `text` read from four bytes
  std::string pending;        // UTF-16 bytes that do not yet make a character
  bool drained = false;       // the file has no more bytes
  bool utf16 = false;
};

// Opens the list, only when it is a regular file. Returns the open's status;
// on failure nothing is left open.
uint16_t OpenListReader(const ListPlace& list, const char* location, ListReader& reader);

// True when the list has no further line: the end of the file or a Ctrl-Z.
bool AtListEnd(ListReader& reader);

// The byte offset in the file of the next character; at the start of a line,
// where ListLineFrom finds that line again.
uint64_t ListOffset(const ListReader& reader);

// Reads the next line, keeping at most `limit` characters of it and skipping
// the rest up to and including its line end. Reads nothing at the end.
std::string ReadListLine(ListReader& reader, size_t limit);

// The most bytes of the list that the first `limit` characters of a line
// can take.
size_t ListLineBytes(bool utf16, size_t limit);

// The line that starts at bytes[0] of a list's bytes, at most `limit`
// characters, by the reading rules. `complete` says the bytes run to the
// end of the list; else they must hold ListLineBytes(utf16, limit) of them.
std::string ListLineFrom(std::string_view bytes, bool utf16, bool complete, size_t limit);

void CloseListReader(ListReader& reader);

#endif  // WEXIL_LIST_LIST_READER_H_
