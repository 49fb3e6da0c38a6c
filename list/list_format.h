// SPDX-License-Identifier: MIT
// The checksum list: the texts and templates of every line a list-mode run
// writes, and the builders of the lines whose fields are computed. The exact
// bytes are the file format: verify mode and the DOS original read them back.
#ifndef WEXIL_LIST_LIST_FORMAT_H_
#define WEXIL_LIST_LIST_FORMAT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "support/dos.h"

inline constexpr std::string_view kListName = "WEXILCRC.TXT";

inline constexpr std::string_view kDirectoryLineTemplate = "Verzeichnis von: \"%s\"";
inline constexpr std::string_view kColumnHeader =
    "Dateiname      Datum       Zeit         Gr\x94\xE1"
    "e         Pr\x81"
    "fsumme  Attribut";
inline constexpr std::string_view kLongRule =
    "-------------------------------------------------------------------------";
inline constexpr std::string_view kFileLineTemplate =
    "%-13s %02d-%02d-%-5d %02d:%02d:%02d   %10d Byte   %08x    %4s";
// The totals line starts with these 35 characters; verify mode finds it by them.
inline constexpr std::string_view kTotalsPrefix = "                            Gesamt:";
// What follows the prefix: the first pass, whose checksum is the self-check,
// and the line as written.
inline constexpr std::string_view kFirstPassTotalsTail = "  %10d byte  %2x%08x";
inline constexpr std::string_view kTotalsTail = "  %10d byte  %04x%08x";
inline constexpr std::string_view kSingularCountTemplate =
    "%15d Datei wurde \x81"
    "berpr\x81"
    "ft.";
inline constexpr std::string_view kPluralCountTemplate =
    "%15d Dateien wurden \x81"
    "berpr\x81"
    "ft.";
inline constexpr std::string_view kCreationTemplate = " Erstellt am %s den %02d-%02d-%04d um %2d:%02d:%02d";
inline constexpr std::string_view kTimingText =
    "Ben\x94"
    "tigte Zeit zum Berechnen und Erstellen der Pr\x81"
    "fsummen: ";
inline constexpr std::string_view kSecondsText = " Sekunden";

// Index 0 is Sunday, as the date service counts.
inline constexpr std::string_view kWeekdayNames[7] = {"Sonntag",    "Montag",  "Dienstag", "Mittwoch",
                                                      "Donnerstag", "Freitag", "Samstag"};

// The four-letter code of an attribute byte: R, H, S, A or '_' in turn. A
// value with any bit beyond those four (directory, volume label, ...) reads
// "____".
std::string AttributeCode(uint32_t attributes);

// The file line of one file. A size too long for its ten columns widens the
// field instead of losing digits.
std::string FileLine(std::string_view name, uint32_t packedDateTime, uint64_t size, uint32_t checksum,
                     uint32_t attributes);

// True for a line laid out as a file line: a name from column 1 in a
// 13-column field, the date, the time, the size (of any width, a '-' allowed
// as DOS wrote sizes of 2 GiB and more), "Byte", eight hexadecimal digits
// and an attribute code, ASCII letters in either case. The banner, header,
// rule, totals and count lines are none.
bool IsFileLine(std::string_view line);

// The totals line by two passes: `selfCheck` becomes the checksum of the
// first-pass text, whose field shows it still 0, and the line shows its low
// 16 bits.
std::string TotalsLine(int64_t totalBytes, uint32_t checksumSum, uint32_t& selfCheck);

// "N Datei wurde überprüft." for 0 and 1, the plural otherwise.
std::string CountLine(uint32_t fileCount);

std::string CreationLine(const DosDateTime& now);

// The elapsed time between two clock readings: '-' when negative (also when
// it rounds to zero), the integer part, '.', two decimals.
std::string FormatSeconds(uint32_t startTime, uint32_t endTime);

#endif  // WEXIL_LIST_LIST_FORMAT_H_
