#include "list/list_reader.h"

#include "support/codepage.h"
#include "support/runtime_error.h"

namespace {

constexpr size_t kBufferSize = 64 * 1024;
constexpr uint8_t kCarriageReturn = 0x0D;
constexpr uint8_t kLineFeed = 0x0A;
constexpr uint8_t kEndOfText = 0x1A;

void Fail(ListReader& reader, uint16_t status) {
  CloseListReader(reader);
  RaiseRunTimeError(status, reader.location);
}

// Keeps at least `wanted` unread bytes in the buffer unless the file ends.
void Fill(ListReader& reader, size_t wanted) {
  while (reader.filled - reader.position < wanted && !reader.drained) {
    if (reader.position > 0) {
      reader.buffer.erase(reader.buffer.begin(), reader.buffer.begin() + static_cast<ptrdiff_t>(reader.position));
      reader.filled -= reader.position;
      reader.position = 0;
    }
    bool atEnd = false;
    if (const uint16_t status = DosEndOfFile(reader.file, atEnd)) Fail(reader, status);
    if (atEnd) {
      reader.drained = true;
      break;
    }
    reader.buffer.resize(reader.filled + kBufferSize);
    size_t got = 0;
    if (const uint16_t status = DosRead(reader.file, reader.buffer.data() + reader.filled, kBufferSize, got))
      Fail(reader, status);
    reader.filled += got;
    reader.buffer.resize(reader.filled);
    if (got == 0) reader.drained = true;
  }
}

// The next character and how many bytes it takes; 0 bytes at the end of the
// file.
struct Character {
  uint8_t code = 0;
  size_t bytes = 0;
};

Character Peek(ListReader& reader) {
  if (!reader.utf16) {
    Fill(reader, 1);
    if (reader.position == reader.filled) return {};
    return {reader.buffer[reader.position], 1};
  }
  Fill(reader, 4);
  const size_t left = reader.filled - reader.position;
  if (left < 2) return left ? Character{'?', left} : Character{};
  const uint8_t* p = reader.buffer.data() + reader.position;
  const char32_t unit = p[0] | (p[1] << 8);
  if (unit >= 0xD800 && unit <= 0xDBFF && left >= 4) {
    const char32_t next = p[2] | (p[3] << 8);
    if (next >= 0xDC00 && next <= 0xDFFF) return {'?', 4};  // beyond the code page anyway
  }
  return {Cp437FromUnicode(unit), 2};
}

void Take(ListReader& reader, const Character& c) { reader.position += c.bytes; }

}  // namespace

uint16_t OpenListReader(const std::string& path, const char* location, ListReader& reader) {
  reader = ListReader{};
  reader.location = location;
  if (const uint16_t status = DosOpen(path, DosOpenMode::kRead, reader.file)) return status;
  Fill(reader, 2);
  if (reader.filled >= 2 && reader.buffer[0] == 0xFF && reader.buffer[1] == 0xFE) {
    reader.utf16 = true;
    reader.position = 2;
  }
  return 0;
}

bool AtListEnd(ListReader& reader) {
  const Character c = Peek(reader);
  return c.bytes == 0 || c.code == kEndOfText;
}

std::string ReadListLine(ListReader& reader, size_t limit) {
  std::string line;
  for (;;) {
    const Character c = Peek(reader);
    if (c.bytes == 0 || c.code == kEndOfText) return line;
    Take(reader, c);
    if (c.code == kCarriageReturn) break;
    if (line.size() < limit) line += static_cast<char>(c.code);
  }
  const Character next = Peek(reader);
  if (next.bytes && next.code == kLineFeed) Take(reader, next);
  return line;
}

void CloseListReader(ListReader& reader) {
  if (reader.file.handle == DosFile{}.handle) return;
  DosClose(reader.file);
  reader.file = DosFile{};
}
