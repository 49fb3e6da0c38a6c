// SPDX-License-Identifier: MIT
#include "list/list_reader.h"

#include <algorithm>

#include "support/codepage.h"
#include "support/runtime_error.h"

namespace {

constexpr size_t kBlockSize = 64 * 1024;
constexpr char kLineFeed = 0x0A;
constexpr char kEndOfText = 0x1A;

void Fail(ListReader& reader, uint16_t status) {
  CloseListReader(reader);
  RaiseRunTimeError(status, reader.location);
}

// Turns the UTF-16LE bytes of `pending` into code page 437 characters,
// keeping back a unit or a surrogate pair cut by the end of the block. At the
// end of the file whatever is left is one character the code page lacks.
void DecodeUtf16(ListReader& reader) {
  const std::string& bytes = reader.pending;
  const auto unit = [&](size_t at) {
    return static_cast<char32_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
  };
  size_t at = 0;
  while (at + 2 <= bytes.size()) {
    const char32_t code = unit(at);
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (at + 4 > bytes.size() && !reader.drained) break;
      if (at + 4 <= bytes.size() && unit(at + 2) >= 0xDC00 && unit(at + 2) <= 0xDFFF) {
        reader.text += '?';  // beyond the code page anyway
        at += 4;
        continue;
      }
    }
    reader.text += static_cast<char>(Cp437FromUnicode(code));
    at += 2;
  }
  reader.pending.erase(0, at);
  if (reader.drained && !reader.pending.empty()) {
    reader.text += '?';
    reader.pending.clear();
  }
}

// Reads one more block of the file; false once it has no more.
bool ReadBlock(ListReader& reader) {
  bool atEnd = false;
  if (const uint16_t status = DosEndOfFile(reader.file, atEnd)) Fail(reader, status);
  size_t got = 0;
  std::string& into = reader.utf16 ? reader.pending : reader.text;
  if (!atEnd) {
    const size_t start = into.size();
    into.resize(start + kBlockSize);
    if (const uint16_t status = DosRead(reader.file, into.data() + start, kBlockSize, got)) Fail(reader, status);
    into.resize(start + got);
  }
  reader.drained = atEnd || got == 0;
  if (reader.utf16) DecodeUtf16(reader);
  return !reader.drained;
}

// Keeps at least one character ahead unless the list has no more.
bool Available(ListReader& reader) {
  while (reader.position == reader.text.size()) {
    reader.text.clear();
    reader.position = 0;
    if (reader.drained) return false;
    ReadBlock(reader);
  }
  return true;
}

}  // namespace

uint16_t OpenListReader(const std::string& path, const char* location, ListReader& reader) {
  reader = ListReader{};
  reader.location = location;
  if (const uint16_t status = DosOpenRegularFile(path, DosOpenMode::kRead, reader.file)) return status;
  while (reader.text.size() < 2 && ReadBlock(reader)) {
  }
  if (reader.text.starts_with("\xFF\xFE")) {
    reader.utf16 = true;
    reader.pending = reader.text.substr(2);
    reader.text.clear();
    DecodeUtf16(reader);
  }
  return 0;
}

bool AtListEnd(ListReader& reader) {
  return !Available(reader) || reader.text[reader.position] == kEndOfText;
}

std::string ReadListLine(ListReader& reader, size_t limit) {
  std::string line;
  while (Available(reader)) {
    const size_t start = reader.position;
    const size_t stop = reader.text.find_first_of("\r\x1A", start);
    const size_t end = stop == std::string::npos ? reader.text.size() : stop;
    line.append(reader.text, start, std::min(end - start, limit - std::min(limit, line.size())));
    reader.position = end;
    if (stop == std::string::npos) continue;
    if (reader.text[stop] == kEndOfText) return line;
    ++reader.position;
    if (Available(reader) && reader.text[reader.position] == kLineFeed) ++reader.position;
    return line;
  }
  return line;
}

void CloseListReader(ListReader& reader) {
  if (reader.file.handle == DosFile{}.handle) return;
  DosClose(reader.file);
  reader.file = DosFile{};
}
