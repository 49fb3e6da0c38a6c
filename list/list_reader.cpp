// SPDX-License-Identifier: MIT
#include "list/list_reader.h"

#include <algorithm>
#include <cstring>

#include "support/codepage.h"
#include "support/runtime_error.h"

namespace {

constexpr size_t kBlockSize = kPlatformTextBufferSize;
constexpr char kCarriageReturn = 0x0D;
constexpr char kLineFeed = 0x0A;
constexpr char kEndOfText = 0x1A;
// A UTF-16 character takes two bytes, or four for a surrogate pair.
constexpr size_t kMaxUtf16Bytes = 4;

void Fail(ListReader& reader, uint16_t status) {
  CloseListReader(reader);
  RaiseRunTimeError(status, reader.location);
}

// Turns UTF-16LE `bytes` into code page 437 characters appended to `text`,
// and returns how many bytes it took. A unit or a surrogate pair cut by the
// end of `bytes` is kept back unless `drained` says no more bytes follow;
// then whatever is left is one character the code page lacks. `pairs` gets
// the position in `text` of each character made of a surrogate pair.
size_t DecodeUtf16(std::string_view bytes, bool drained, std::string& text, std::vector<size_t>* pairs) {
  const auto unit = [&](size_t at) {
    return static_cast<char32_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
  };
  size_t at = 0;
  while (at + 2 <= bytes.size()) {
    const char32_t code = unit(at);
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (at + 4 > bytes.size() && !drained) break;
      if (at + 4 <= bytes.size() && unit(at + 2) >= 0xDC00 && unit(at + 2) <= 0xDFFF) {
        if (pairs) pairs->push_back(text.size());
        text += '?';  // beyond the code page anyway
        at += 4;
        continue;
      }
    }
    text += static_cast<char>(Cp437FromUnicode(code));
    at += 2;
  }
  if (drained && at < bytes.size()) {
    text += '?';
    at = bytes.size();
  }
  return at;
}

void DecodePending(ListReader& reader) {
  reader.pending.erase(0, DecodeUtf16(reader.pending, reader.drained, reader.text, &reader.pairs));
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
    if (const uint16_t status = DosRead(reader.file, into.data() + start, kBlockSize, got))
      Fail(reader, status);
    into.resize(start + got);
  }
  reader.drained = atEnd || got == 0;
  if (reader.utf16) DecodePending(reader);
  return !reader.drained;
}

// Keeps at least one character ahead unless the list has no more.
bool Available(ListReader& reader) {
  while (reader.position == reader.text.size()) {
    reader.textStart = ListOffset(reader);
    reader.text.clear();
    reader.pairs.clear();
    reader.position = 0;
    if (reader.drained) return false;
    ReadBlock(reader);
  }
  return true;
}

// Where the line that starts at `start` of `text` ends: at its CR or Ctrl-Z,
// else at the end of `text`.
size_t LineEnd(std::string_view text, size_t start) {
  const char* begin = text.data() + start;
  const size_t length = text.size() - start;
  const void* cr = std::memchr(begin, kCarriageReturn, length);
  const size_t before = cr ? static_cast<size_t>(static_cast<const char*>(cr) - begin) : length;
  const void* eot = std::memchr(begin, kEndOfText, before);
  return start + (eot ? static_cast<size_t>(static_cast<const char*>(eot) - begin) : before);
}

}  // namespace

uint16_t OpenListReader(const ListPlace& list, const char* location, ListReader& reader) {
  reader = ListReader{};
  reader.location = location;
  if (const uint16_t status =
          DosOpen(*list.directory, list.name, DosLink::kFollow, DosOpenMode::kRead, reader.file))
    return status;
  while (reader.text.size() < 2 && ReadBlock(reader)) {
  }
  if (reader.text.starts_with("\xFF\xFE")) {
    reader.utf16 = true;
    reader.pending = reader.text.substr(2);
    reader.text.clear();
    reader.textStart = 2;
    DecodePending(reader);
  }
  return 0;
}

bool AtListEnd(ListReader& reader) {
  return !Available(reader) || reader.text[reader.position] == kEndOfText;
}

uint64_t ListOffset(const ListReader& reader) {
  if (!reader.utf16) return reader.textStart + reader.position;
  const auto pairsBefore = std::lower_bound(reader.pairs.begin(), reader.pairs.end(), reader.position);
  return reader.textStart + 2 * reader.position +
         2 * static_cast<uint64_t>(pairsBefore - reader.pairs.begin());
}

std::string ReadListLine(ListReader& reader, size_t limit) {
  std::string line;
  while (Available(reader)) {
    const size_t start = reader.position;
    const size_t end = LineEnd(reader.text, start);
    line.append(reader.text, start, std::min(end - start, limit - std::min(limit, line.size())));
    reader.position = end;
    if (end == reader.text.size()) continue;
    if (reader.text[end] == kEndOfText) return line;
    ++reader.position;
    if (Available(reader) && reader.text[reader.position] == kLineFeed) ++reader.position;
    return line;
  }
  return line;
}

size_t ListLineBytes(bool utf16, size_t limit) { return utf16 ? limit * kMaxUtf16Bytes : limit; }

std::string ListLineFrom(std::string_view bytes, bool utf16, bool complete, size_t limit) {
  std::string text;
  const size_t most = ListLineBytes(utf16, limit);
  if (utf16)
    DecodeUtf16(bytes.substr(0, most), complete && bytes.size() <= most, text, nullptr);
  else
    text = bytes.substr(0, limit);
  text.resize(std::min(LineEnd(text, 0), limit));
  return text;
}

void CloseListReader(ListReader& reader) {
  if (reader.file.handle == DosFile{}.handle) return;
  DosClose(reader.file);
  reader.file = DosFile{};
}
