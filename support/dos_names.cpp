// SPDX-License-Identifier: MIT
#include "support/dos_names.h"

#include <algorithm>
#include <cstdio>

#include "support/crc32_bytewise.h"

namespace {

// Validates, builds, orders and matches 8.3 names from the bytes of string views, with no state
// kept between calls. One character test decides both what IsShortName accepts and what ShortAlias
// keeps, so an alias within the length limits is itself a valid short name. ShortAlias and
// AliasNumber draw on separate halves of one checksum. Aliases and mask matching both fold case
// through UpperAscii, so bytes above 127 compare exactly.
constexpr size_t kBaseLimit = 8;
constexpr size_t kExtensionLimit = 3;

bool IsShortNameCharacter(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos;
}

bool IsShortNamePart(std::string_view part, size_t limit) {
  return !part.empty() && part.size() <= limit && std::all_of(part.begin(), part.end(), IsShortNameCharacter);
}

// The first `count` characters of `text` that an 8.3 name may hold, upper case.
std::string ShortNameCharacters(std::string_view text, size_t count) {
  // The count limits what is kept, not what is read: skipped characters use none of it, and the
  // result may be shorter or empty.
  std::string kept;
  for (char c : text) {
    if (kept.size() == count) break;
    if (IsShortNameCharacter(c)) kept += UpperAscii(c);
  }
  return kept;
}

bool SameCharacter(char maskChar, char nameChar) { return UpperAscii(maskChar) == UpperAscii(nameChar); }

// One part (name or extension) against one part of a mask.
bool PartMatchesMask(std::string_view name, std::string_view mask) {
  size_t n = 0, m = 0;
  // Where the last '*' stands and where its run ends so far. A mismatch lengthens that run by one
  // and retries: "A*BC" on "ABCBC" first takes the early BC, then moves on to the final one.
  // Earlier stars need no retry, since the last one can absorb the difference.
  size_t starMask = std::string_view::npos, starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      starMask = m++;
      starName = n;
    } else if (m < mask.size() && (mask[m] == '?' || SameCharacter(mask[m], name[n]))) {
      ++m;
      ++n;
    } else if (starMask != std::string_view::npos) {
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  // At the end of the name, '?' matches nothing, as it matched DOS's padding.
  return mask.find_first_not_of("*?", m) == std::string_view::npos;
}

}  // namespace

bool IsShortName(std::string_view name) {
  // Splitting at the first dot leaves a second one in the extension, where it is no valid
  // character.
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos) return IsShortNamePart(name, kBaseLimit);
  return IsShortNamePart(name.substr(0, dot), kBaseLimit) &&
         IsShortNamePart(name.substr(dot + 1), kExtensionLimit);
}

std::string ShortAlias(std::string_view name, unsigned number) {
  // The extension follows the last dot, unless that dot leads the name.
  const size_t first = name.find_first_not_of('.');
  size_t dot = name.rfind('.');
  if (first == std::string_view::npos || dot < first) dot = std::string_view::npos;
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);

  std::string stem = ShortNameCharacters(base, 2);
  // Padding keeps the hex digits at the third character: "a" gives "A_".
  stem.resize(2, '_');
  char hex[8];
  std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(TextChecksum(name) >> 16));
  stem += hex;
  std::string tail(1, '~');
  tail += std::to_string(number);
  // Past ~9 the number takes its room from the hex digits, then the head.
  const size_t room = tail.size() < kBaseLimit ? kBaseLimit - tail.size() : 0;
  // For number 10 the tail "~10" leaves room for five, so "AL859F" becomes "AL859".
  if (stem.size() > room) stem.resize(room);

  std::string alias = stem + tail;
  const std::string shortExtension = ShortNameCharacters(extension, kExtensionLimit);
  if (!shortExtension.empty()) {
    alias += '.';
    alias += shortExtension;
  }
  return alias;
}

// The remainder 0 to 8 becomes 1 to 9, a single digit, so the own alias keeps all four hex digits.
unsigned AliasNumber(std::string_view name) { return (TextChecksum(name) & 0xFFFF) % 9 + 1; }

std::string ShortAlias(std::string_view name) { return ShortAlias(name, AliasNumber(name)); }

bool AliasPrecedes(std::string_view a, std::string_view b) {
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      // Leading zeros add nothing to the value.
      while (i + 1 < a.size() && a[i] == '0' && isDigit(a[i + 1])) ++i;
      while (j + 1 < b.size() && b[j] == '0' && isDigit(b[j + 1])) ++j;
      size_t endA = i, endB = j;
      while (endA < a.size() && isDigit(a[endA])) ++endA;
      while (endB < b.size() && isDigit(b[endB])) ++endB;
      // Without leading zeros the longer run is the larger number, and equal lengths compare as
      // text. Nothing is converted, so long runs cannot overflow.
      if (endA - i != endB - j) return endA - i < endB - j;
      const int order = a.substr(i, endA - i).compare(b.substr(j, endB - j));
      if (order != 0) return order < 0;
      i = endA;
      j = endB;
    } else if (a[i] != b[j]) {
      return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    } else {
      ++i;
      ++j;
    }
  }
  // The name that ends first precedes. If both end, as "file07" and "file7" do, bytes decide, and
  // identical names give false, as a sort requires.
  if (i < a.size() || j < b.size()) return i == a.size();
  return a < b;
}

bool NameMatchesMask(std::string_view name, std::string_view mask) {
  const size_t maskDot = mask.rfind('.');
  if (maskDot == std::string_view::npos) return PartMatchesMask(name, mask);
  const std::string_view maskBase = mask.substr(0, maskDot);
  const std::string_view maskExtension = mask.substr(maskDot + 1);
  // "NAME.*" takes NAME itself too, and "*.*" every name.
  if (!maskExtension.empty() && maskExtension.find_first_not_of('*') == std::string_view::npos &&
      PartMatchesMask(name, maskBase))
    return true;
  // Without a dot the whole name is the base and the extension is empty, which an empty mask
  // extension matches.
  const size_t nameDot = name.rfind('.');
  const std::string_view nameExtension =
      nameDot == std::string_view::npos ? std::string_view() : name.substr(nameDot + 1);
  return PartMatchesMask(name.substr(0, nameDot), maskBase) && PartMatchesMask(nameExtension, maskExtension);
}

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
