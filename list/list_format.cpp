// SPDX-License-Identifier: MIT
#include "list/list_format.h"

#include <algorithm>

#include "checksum/crc32.h"
#include "support/dos.h"
#include "support/dos_names.h"
#include "support/format.h"

namespace {

// Builds the computed lines of the checksum list from fixed templates and recognises a file line
// by its layout. Where a line shows a byte count, FitNumberField adapts the template before
// FormatTemplate fills it, so a long number keeps its digits. IsFileLine checks the layout that
// FileLine produces, so a change to kFileLineTemplate needs the same change in the two shape
// strings and the column counts. No state is kept between calls.
constexpr std::string_view kSizeField = "%10d";

// The template with its ten-column number field widened to fit `value`.
std::string FitNumberField(std::string_view templ, int64_t value) {
  std::string result(templ);
  // Both bounds take exactly ten characters, the minus sign included.
  if (value >= -999'999'999 && value <= 9'999'999'999) return result;
  const std::string digits = FormatTemplate("%d", {value});
  // `templ` must contain "%10d": without it find returns npos and replace throws
  // std::out_of_range.
  const size_t at = result.find(kSizeField);
  // "%%" gives a literal percent sign, so 12345678901 with its 11 digits turns the field into
  // "%11d".
  result.replace(at, kSizeField.size(), FormatTemplate("%%%dd", {digits.size()}));
  return result;
}

// The fixed columns of a file line around its size field, one character
// each: 'd' a digit, 'x' a hexadecimal digit, 'a' an attribute letter in its
// place or '_', anything else itself.
constexpr std::string_view kFileLineMiddle = " dd-dd-dddd  dd:dd:dd   ";  // columns 14 to 37
constexpr std::string_view kFileLineTail = " Byte   xxxxxxxx    aaaa";    // after the size
constexpr size_t kNameColumns = 13;
constexpr size_t kSizeColumns = 10;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads shape.size() characters without a bounds check, so `text` must be at least that long;
// IsFileLine tests the line length first.
bool FitsShape(std::string_view text, std::string_view shape) {
  size_t attribute = 0;
  for (size_t i = 0; i < shape.size(); ++i) {
    const char c = text[i];
    switch (shape[i]) {
      case 'd':
        if (!IsDigit(c)) return false;
        break;
      case 'x':
        if (!IsDigit(c) && !((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
        break;
      case 'a':
        if (c != '_' && UpperAscii(c) != "RHSA"[attribute]) return false;
        // Advances for '_' too, which ties each letter to its place: "_H__" fits, "H___" does not.
        ++attribute;
        break;
      default:
        if (UpperAscii(c) != UpperAscii(shape[i])) return false;
    }
  }
  return true;
}

}  // namespace

bool IsFileLine(std::string_view line) {
  // The tail is located from the end of the line, which lets the size between have any width.
  // std::min keeps a short line from wrapping the subtraction.
  const size_t sizeEnd = line.size() - std::min(line.size(), kFileLineTail.size());
  const size_t sizeStart = kNameColumns + kFileLineMiddle.size();
  // The shortest file line has 13 + 24 + 10 + 24 = 71 characters.
  if (sizeEnd < sizeStart + kSizeColumns) return false;
  const std::string_view name = line.substr(0, kNameColumns);
  const size_t nameEnd = name.find(' ');
  if (nameEnd == 0 || nameEnd == std::string_view::npos ||
      name.find_first_not_of(' ', nameEnd) != std::string_view::npos)
    return false;
  if (!FitsShape(line.substr(kNameColumns), kFileLineMiddle) ||
      !FitsShape(line.substr(sizeEnd), kFileLineTail))
    return false;
  // Blanks, an optional '-', digits.
  const std::string_view size = line.substr(sizeStart, sizeEnd - sizeStart);
  size_t i = size.find_first_not_of(' ');
  if (i != std::string_view::npos && size[i] == '-') ++i;
  // Rejects an all-blank field, where `i` is npos, and a '-' with nothing after it.
  if (i >= size.size()) return false;
  for (; i < size.size(); ++i)
    if (!IsDigit(size[i])) return false;
  return true;
}

std::string AttributeCode(uint32_t attributes) {
  constexpr uint32_t kShown = kDosReadOnly | kDosHidden | kDosSystem | kDosArchive;
  if (attributes & ~kShown) return "____";
  return {attributes & kDosReadOnly ? 'R' : '_', attributes & kDosHidden ? 'H' : '_',
          attributes & kDosSystem ? 'S' : '_', attributes & kDosArchive ? 'A' : '_'};
}

std::string FileLine(std::string_view name, uint32_t packedDateTime, uint64_t size, uint32_t checksum,
                     uint32_t attributes) {
  // The high half holds year since 1980, month and day in 7, 4 and 5 bits; the low half holds
  // hour, minute and two-second units in 5, 6 and 5.
  const uint32_t date = packedDateTime >> 16;
  const uint32_t time = packedDateTime & 0xFFFF;
  const int64_t shownSize = static_cast<int64_t>(size);
  const std::string attributeCode = AttributeCode(attributes);
  return FormatTemplate(
      FitNumberField(kFileLineTemplate, shownSize),
      {name, date & 0x1F, (date >> 5) & 0x0F, 1980 + (date >> 9), time >> 11, (time >> 5) & 0x3F,
       2 * (time & 0x1F), shownSize, checksum, std::string_view(attributeCode)});
}

std::string TotalsLine(int64_t totalBytes, uint32_t checksumSum, uint32_t& selfCheck) {
  const std::string prefix(kTotalsPrefix);
  selfCheck = 0;
  const std::string firstPass =
      FormatTemplate(FitNumberField(prefix + std::string(kFirstPassTotalsTail), totalBytes),
                     {totalBytes, selfCheck, checksumSum});
  // Must follow the first pass and precede the second, which prints this value.
  selfCheck = TextChecksum(firstPass);
  return FormatTemplate(FitNumberField(prefix + std::string(kTotalsTail), totalBytes),
                        {totalBytes, selfCheck, checksumSum});
}

std::string CountLine(uint32_t fileCount) {
  return FormatTemplate(fileCount <= 1 ? kSingularCountTemplate : kPluralCountTemplate, {fileCount});
}

std::string CreationLine(const DosDateTime& now) {
  return FormatTemplate(kCreationTemplate, {kWeekdayNames[now.dayOfWeek % 7], now.day, now.month, now.year,
                                            now.hour, now.minute, now.second});
}

std::string FormatSeconds(uint32_t startTime, uint32_t endTime) {
  // The unsigned difference wraps, and the cast makes it signed: 1004 to 1000 gives -4.
  const int32_t elapsed = static_cast<int32_t>(endTime - startTime);
  // Whole milliseconds, rounded to hundredths of a second, half up.
  const uint64_t magnitude = elapsed < 0 ? 0 - static_cast<int64_t>(elapsed) : elapsed;
  const uint64_t hundredths = (magnitude + 5) / 10;
  // The sign comes from the unrounded time, so -4 ms reads "-0.00".
  std::string text = elapsed < 0 ? "-" : "";
  text += std::to_string(hundredths / 100) + ".";
  text += static_cast<char>('0' + hundredths % 100 / 10);
  text += static_cast<char>('0' + hundredths % 10);
  return text;
}
