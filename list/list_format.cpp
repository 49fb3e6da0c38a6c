// SPDX-License-Identifier: MIT
#include "list/list_format.h"

#include "checksum/crc32.h"
#include "support/format.h"

namespace {

constexpr std::string_view kSizeField = "%10d";

// The template with its ten-column number field widened to fit `value`.
std::string FitNumberField(std::string_view templ, int64_t value) {
  std::string result(templ);
  if (value >= -999'999'999 && value <= 9'999'999'999) return result;
  const std::string digits = FormatTemplate("%d", {value});
  const size_t at = result.find(kSizeField);
  result.replace(at, kSizeField.size(), FormatTemplate("%%%dd", {digits.size()}));
  return result;
}

}  // namespace

std::string AttributeCode(uint32_t attributes) {
  if (attributes & ~uint32_t{0x27}) return "____";
  return {attributes & 0x01 ? 'R' : '_', attributes & 0x02 ? 'H' : '_', attributes & 0x04 ? 'S' : '_',
          attributes & 0x20 ? 'A' : '_'};
}

std::string FileLine(std::string_view name, uint32_t packedDateTime, uint64_t size, uint32_t checksum,
                     uint32_t attributes) {
  const uint32_t date = packedDateTime >> 16;
  const uint32_t time = packedDateTime & 0xFFFF;
  const int64_t shownSize = static_cast<int64_t>(size);
  const std::string attributeCode = AttributeCode(attributes);
  return FormatTemplate(FitNumberField(kFileLineTemplate, shownSize),
                        {name, date & 0x1F, (date >> 5) & 0x0F, 1980 + (date >> 9), time >> 11,
                         (time >> 5) & 0x3F, 2 * (time & 0x1F), shownSize, checksum,
                         std::string_view(attributeCode)});
}

std::string TotalsLine(int64_t totalBytes, uint32_t checksumSum, uint32_t& selfCheck) {
  const std::string prefix(kTotalsPrefix);
  selfCheck = 0;
  const std::string firstPass = FormatTemplate(FitNumberField(prefix + std::string(kFirstPassTotalsTail), totalBytes),
                                               {totalBytes, selfCheck, checksumSum});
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
  const int32_t elapsed = static_cast<int32_t>(endTime - startTime);
  // Whole milliseconds, rounded to hundredths of a second, half up.
  const uint64_t magnitude = elapsed < 0 ? 0 - static_cast<int64_t>(elapsed) : elapsed;
  const uint64_t hundredths = (magnitude + 5) / 10;
  std::string text = elapsed < 0 ? "-" : "";
  text += std::to_string(hundredths / 100) + ".";
  text += static_cast<char>('0' + hundredths % 100 / 10);
  text += static_cast<char>('0' + hundredths % 10);
  return text;
}
