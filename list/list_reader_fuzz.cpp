// SPDX-License-Identifier: MIT
// Fuzzes the checksum-list reader and its two users, FindStoredLine and
// ReadStoredCount, on arbitrary list bytes. The first input byte sets how
// many bytes each read of the fake platform delivers (at least a 32nd of the
// list, since every refill of the reader costs a block); the rest is the
// list.
// The same lines must come out whatever the read boundaries, and the same
// again from the list re-encoded as UTF-16LE, and the same again when the
// lookup reads each line anew at its offset, through windows of any size; no
// line may exceed the limit of its read, and every open is closed again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "list/list_format.h"
#include "list/list_reader.h"
#include "list/stored_line.h"
#include "support/codepage.h"
#include "support/fake/dos_fake.h"
#include "test/fuzz_check.h"

namespace {

const std::string kListFile = "/work/WEXILCRC.TXT";
const ListPlace kListPath{.name = kListFile};
constexpr size_t kCountLimit = 35;

struct Reading {
  std::vector<std::string> lines;       // read 80 characters at a time
  std::vector<std::string> shortLines;  // read 35 at a time
  std::string storedCount;
  std::vector<std::string> storedLines;  // FindStoredLine for each name
  bool operator==(const Reading&) const = default;
};

std::vector<std::string> ReadLines(size_t limit, size_t bytes) {
  std::vector<std::string> lines;
  ListReader reader;
  FuzzCheck(OpenListReader(kListPath, "fuzz", reader) == 0, "the list opens");
  while (!AtListEnd(reader)) {
    lines.push_back(ReadListLine(reader, limit));
    FuzzCheck(lines.back().size() <= limit, "a line keeps at most its limit");
    FuzzCheck(lines.size() <= bytes, "every line takes at least one byte");
  }
  CloseListReader(reader);
  return lines;
}

// Reads the list whole, by 35 characters a line, for the stored count, and
// looks up the names of its first lines, of its last line and one that no
// line has.
Reading ReadList(const std::string& bytes, size_t maxReadSize) {
  ResetFakeDos();
  AddFakeFile(kListFile, bytes);
  Fake().maxReadSize = maxReadSize;
  Reading reading;
  reading.lines = ReadLines(kStoredLineLimit, bytes.size());
  reading.shortLines = ReadLines(kCountLimit, bytes.size());
  reading.storedCount = ReadStoredCount(kListPath, kTotalsPrefix);
  std::vector<std::string> names{"NO SUCH"};
  for (size_t i = 0; i < reading.lines.size() && i < 4; ++i) names.emplace_back(NameField(reading.lines[i]));
  if (!reading.lines.empty()) names.emplace_back(NameField(reading.lines.back()));
  StoredListIndex kept;
  StoredListIndex readAgain;
  readAgain.keptLimit = 0;
  readAgain.windowBytes = maxReadSize % 512;  // windows that cut lines
  for (const std::string& name : names) {
    std::string stored = "leftover";
    FindStoredLine(kept, kListPath, name, stored);
    // The first line with the name, else the last line, else nothing.
    std::string expected = reading.lines.empty() ? "" : reading.lines.back();
    for (const std::string& line : reading.lines)
      if (NameField(line) == name) {
        expected = line;
        break;
      }
    FuzzCheck(stored == expected, "FindStoredLine finds the first line with the name");
    std::string again = "leftover";
    FindStoredLine(readAgain, kListPath, name, again);
    FuzzCheck(again == stored, "a line read again at its offset is the line kept");
    reading.storedLines.push_back(stored);
  }
  FuzzCheck(reading.storedCount.size() <= 15, "the stored count is at most its field");
  FuzzCheck(Fake().openFiles == 0, "every open is closed");
  return reading;
}

// The bytes as PowerShell's redirection would write them.
std::string Utf16le(std::string_view cp437) {
  std::string out = "\xFF\xFE";
  for (char c : cp437) {
    const auto byte = static_cast<uint8_t>(c);
    const char32_t code = byte < 0x80 ? byte : UnicodeFromCp437(byte);
    out += static_cast<char>(code & 0xFF);
    out += static_cast<char>(code >> 8);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t chunk = std::max<size_t>(1 + data[0], bytes.size() / 32);

  const Reading reference = ReadList(bytes, SIZE_MAX);
  FuzzCheck(ReadList(bytes, chunk) == reference, "the same lines whatever the read size");
  if (!bytes.starts_with("\xFF\xFE")) {
    const std::string utf16 = Utf16le(bytes);
    FuzzCheck(ReadList(utf16, SIZE_MAX) == reference, "UTF-16LE reads as the original");
    FuzzCheck(ReadList(utf16, chunk) == reference, "UTF-16LE, whatever the read size");
  }
  return 0;
}
