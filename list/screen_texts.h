// SPDX-License-Identifier: MIT
// The texts a run shows on screen only: those of verify mode, the usage and
// help texts, the warning of a changed program and the progress line. None
// of them is part of a checksum list (list/list_format.h holds those bytes),
// though verify-mode output redirected into a file is read by scripts.
#ifndef WEXIL_LIST_SCREEN_TEXTS_H_
#define WEXIL_LIST_SCREEN_TEXTS_H_

#include <string_view>

// Verify mode: the header of the result lines and the rule under it and
// above the summary.
inline constexpr std::string_view kResultHeader = "Dateiname           Ergebnis";
inline constexpr std::string_view kShortRule = "----------------------------";
inline constexpr std::string_view kSummaryTemplate =
    "%s Datei(en) sind in der WEXILCRC.TXT.  %d wurden \x81"
    "berpr\x81"
    "ft.";

// The outcome after a file's name padded to 20 columns.
inline constexpr std::string_view kOutcomeOk = " OK";
inline constexpr std::string_view kOutcomeFailed = " Fehler";
inline constexpr std::string_view kOutcomeList = "<WEXIL>";  // the checksum list itself

// The mismatch block's heading, underlined with as many '='.
inline constexpr std::string_view kMismatchWarning =
    "WARNUNG. Folgende Dateien stimmen nicht mit WEXILCRC.TXT \x81"
    "berein.";

// After the banner, when there is neither an argument nor a checksum list.
inline constexpr std::string_view kUsageText[] = {
    "",
    "Diese Programm berechnet eine 32bit Pr\x81"
    "fsumme einer oder ",
    "mehrerer Dateien.",
    "",
    "Aufruf:  Wexil DATEI.EXT ",
    "         Wexil *.*",
    "         Wexil *.EXE",
    "         Wexil C:\\DOS\\*.EXE",
    "",
    "Umleitung in eine Textdatei:",
    "",
    "Wexil *.* >WEXILCRC.TXT",
    "Wenn die Datei WEXILCRC.TXT vorhanden ist, wird \x81"
    "berpr\x81"
    "ft",
    "ob die Dateien identisch sind oder manipuliert wurden.",
    "Aufruf: WEXIL",
};
// --help: the banner, the usage text, then these.
inline constexpr std::string_view kHelpText[] = {
    "",
    "Auf einer Unix-Shell die Maske in Anf\x81hrungszeichen setzen: wexil '*.*' >WEXILCRC.TXT",
    "",
    "Optionen, vor der Maske:",
    "  --status   Der Exit-Code nennt das Ergebnis, die erste passende Zeile gilt:",
    "             NNN  Laufzeitfehler NNN, wie ohne --status",
    "               3  die Programmdatei ist ver\x84ndert oder nicht lesbar",
    "               2  nichts \x81"
    "berpr\x81"
    "ft (Aufruf ohne Maske und ohne WEXILCRC.TXT,",
    "                  Verzeichnis nicht lesbar)",
    "               1  eine Datei ist fehlerhaft, fehlt, ist leer geworden oder",
    "                  nicht lesbar",
    "               0  alles in Ordnung",
    "  --list DATEI  Gegen DATEI statt gegen WEXILCRC.TXT \x81"
    "berpr\x81"
    "fen. Die Maske",
    "             nennt nur das Verzeichnis: wexil --list A:\\SUB.TXT SUB\\*.*",
};
// --help where the program walks trees: after the help text.
inline constexpr std::string_view kTreeHelpText[] = {
    "  --tree [VERZEICHNIS]  Jedes Verzeichnis des Baums mit WEXILCRC.TXT gegen",
    "             seine Liste \x81"
    "berpr\x81"
    "fen. Gezeigt wird, was nicht stimmt, dann",
    "             die Zusammenfassung. Symbolische Links werden nicht verfolgt.",
    "             Nur mit --tree:",
    "  --all      Die ganze Ausgabe jedes Verzeichnisses, eine nach der anderen.",
    "  --unlisted Die Verzeichnisse ohne WEXILCRC.TXT nennen.",
    "  --make     Jedem Verzeichnis ohne (oder mit leerer) WEXILCRC.TXT eine",
    "             schreiben. Eine vorhandene wird nie \x81"
    "berschrieben.",
    "  --renew    Mit --make: auch vorhandene Listen erst \x81"
    "berpr\x81"
    "fen, dann erneuern.",
    "  --lists WURZEL  Die Listen liegen unter WURZEL, am selben relativen Pfad",
    "             wie ihr Verzeichnis im Baum: wexil --tree --lists /media/usb/l .",
    "  --one-file-system  Keine anderen Dateisysteme betreten.",
    "             --status mit --tree: 2, wenn kein Verzeichnis eine Liste hatte;",
    "             1 auch, wenn ein Verzeichnis nicht lesbar war oder keine Liste bekam.",
};
// --help: the last lines.
inline constexpr std::string_view kHelpEndText[] = {
    "  --help     Diese Hilfe.",
    "  --version  Version und Lizenz.",
};
// --version: after the version line.
inline constexpr std::string_view kLicenceLine = "Lizenz: MIT. Copyright (c) 2026 The WEXIL developers";

// On standard error, before anything else, when the program's own file is
// changed or cannot be read.
inline constexpr std::string_view kIntegrityWarning =
    "\a"
    "WARNUNG: Die Programmdatei von WEXIL ist ver\x84ndert oder nicht lesbar!\r\n"
    "Sie k\x94nnte von einem Virus befallen sein.\r\n"
    "Den Ergebnissen ist nicht zu trauen.\r\n";

// The progress line on a console's standard error: "Geprüft: N Datei(en),
// B Byte  NAME".
inline constexpr std::string_view kProgressChecked =
    "Gepr\x81"
    "ft: ";
inline constexpr std::string_view kProgressFiles = " Datei(en), ";
inline constexpr std::string_view kProgressBytes = " Byte  ";

#endif  // WEXIL_LIST_SCREEN_TEXTS_H_
