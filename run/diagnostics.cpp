// SPDX-License-Identifier: MIT
#include "run/diagnostics.h"

#include <utility>

#include "support/codepage.h"
#include "support/dos.h"
#include "support/progress_hold.h"

namespace {

// Turns what a run found into German one-line messages and into its exit code. A function that
// takes Findings records the fault there first and then hands its text to WriteDiagnostic or
// WriteFinding. StatusExitCode reads those records alone, so a fault whose message is held back
// still counts. The text goes to standard error, or to the thread's innermost DiagnosticCapture
// while one lives. Literals are split after \x81 and \x9A where b or f follows, because a hex
// escape would take in those letters as further digits.
constexpr std::string_view kBecauseListIsPresent =
    "WEXILCRC.TXT ist vorhanden, daher wird das aktuelle Verzeichnis \x81"
    "berpr\x81"
    "ft.";

// The innermost living capture, not owned; null sends messages straight to standard error.
WEXIL_PER_THREAD DiagnosticCapture* capture = nullptr;

// Every message goes out here, as one line, never into the progress line.
void WriteDiagnostic(std::string_view text) {
  // The prefix is kept in captured messages too, so they are finished lines, such as "wexil: SUB:
  // text".
  std::string line = "wexil: ";
  if (capture) {
    line += capture->directory;
    line += ": ";
  }
  line += text;
  line += "\r\n";
  if (capture) {
    capture->messages += line;
    return;
  }
  // The named variable keeps the hold alive until the write is done; an unnamed temporary would
  // end before it.
  const ProgressHold hold = EraseProgress();
  DosWriteStderr(line);
}

// A message about one file: in a tree's report where it keeps them.
void WriteFinding(std::string_view text) {
  // Without a report to go to, the text becomes an ordinary message with its prefix. In a report
  // it stands without "wexil: " and without the directory.
  if (!capture || !capture->findings) return WriteDiagnostic(text);
  *capture->findings += text;
  *capture->findings += "\r\n";
}

// A UTF-8 text from the system (an argument, a real name) as code page 437,
// with its control characters hidden.
std::string Shown(std::string_view utf8) { return HideControlCharacters(Cp437FromUtf8(utf8)); }

std::string Quoted(std::string_view utf8) {
  std::string quoted = "\"";
  quoted += Shown(utf8);
  quoted += '"';
  return quoted;
}

// Why an open failed, as the messages say it.
std::string Reason(uint16_t status) {
  // A status without a text of its own shows its number, as in "DOS-Fehler 30". Zero would show as
  // "DOS-Fehler 0", so a caller for whom 0 has a meaning must test it first.
  switch (status) {
    case kDosFileNotFound:
    case kDosPathNotFound:
      return "nicht gefunden";
    case kDosTooManyOpenFiles:
      return "zu viele offene Dateien";
    case kDosAccessDenied:
      return "Zugriff verweigert";
    case kDosSharingViolation:
      return "wird gerade von einem anderen Programm geschrieben";
    case kDosLockViolation:
      return "ist von einem anderen Programm gesperrt";
    case kDosDiskFull:
      return "Datentr\x84ger voll";
    case kStatusNoMemory:
      return "zu wenig Speicher";
    default:
      return "DOS-Fehler " + std::to_string(status);
  }
}

// The names are compared before conversion, so two that differ only in characters the conversion
// changes are still both shown. "AB~1.TXT" for "abc d.txt" gives "AB~1.TXT = abc d.txt".
std::string ShownFileName(std::string_view name, std::string_view realName) {
  std::string shown = Shown(name);
  if (realName != name) shown += " = " + Shown(realName);
  return shown;
}

}  // namespace

// Registers itself as the thread's capture while remembering the one before. Nothing is copied:
// both strings and the text behind `directory` must outlive the capture.
DiagnosticCapture::DiagnosticCapture(std::string* findings, std::string& messages, std::string_view directory)
    : findings(findings), messages(messages), directory(directory), previous(std::exchange(capture, this)) {}

// Captures of a thread must end in the reverse order of their making, or `capture` would point to
// one already destroyed.
DiagnosticCapture::~DiagnosticCapture() { capture = previous; }

int StatusExitCode(const Findings& findings) {
  // No verdict of a changed program can be trusted, not even "all well".
  if (findings.programChanged) return kStatusProgramChanged;
  if (findings.nothingChecked) return kStatusNothingChecked;
  return findings.fileFault ? kStatusFileFault : kStatusAllWell;
}

void WarnCommandLine(std::string_view mistake) {
  WriteDiagnostic(std::string(mistake) + " Hilfe: wexil --help");
}

void WarnGivenListUnusable(Findings& findings, std::string_view shownList, uint16_t status) {
  findings.nothingChecked = true;
  // shownList is code page 437 already; passing it through Shown would convert it a second time.
  const std::string list = "Die Liste \"" + std::string(shownList) + "\" ";
  WriteDiagnostic(list + (status ? "ist nicht lesbar (" + Reason(status) + ")" : "ist leer") +
                  ", daher wird nicht \x81"
                  "berpr\x81"
                  "ft.");
}

void WarnArgumentsIgnored(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return;
  std::string text = Quoted(arguments.front());
  // One further argument needs the German singular; three arguments in all give "und 2 weitere
  // Argumente".
  if (arguments.size() == 1)
    text += " wird ignoriert: ";
  else if (arguments.size() == 2)
    text += " und 1 weiteres Argument werden ignoriert: ";
  else
    text += " und " + std::to_string(arguments.size() - 1) + " weitere Argumente werden ignoriert: ";
  WriteDiagnostic(text + std::string(kBecauseListIsPresent));
}

// How to give the mask as one argument in the platform's shell.
std::string_view MaskAdvice() {
  // kCommandCom leaves the switch for the plain advice below, which also serves as the return for
  // any value without a case.
  switch (kDosShell) {
    case DosShell::kPosix:
      return "Eine Unix-Shell erweitert *.* selbst, daher die Maske in Anf\x81hrungszeichen setzen: wexil "
             "'*.*'";
    case DosShell::kCmd:
      return "Die Maske als ein Argument angeben, so wie sie ist oder in doppelten Anf\x81hrungszeichen: "
             "wexil *.* oder wexil \"*.*\"";
    case DosShell::kCommandCom:
      break;
  }
  return "Die Maske als ein Argument angeben: wexil *.*";
}

void WarnExtraArguments(const std::vector<std::string>& arguments) {
  // A single argument is the mask itself, so there is nothing to tell.
  if (arguments.size() < 2) return;
  WriteDiagnostic("Nur das erste von " + std::to_string(arguments.size()) + " Argumenten gilt als Maske: " +
                  Quoted(arguments.front()) + ". " + std::string(MaskAdvice()));
}

void WarnListUnreadable(Findings& findings, uint16_t status) {
  findings.fileFault = true;
  WriteDiagnostic("WEXILCRC.TXT ist nicht lesbar (" + Reason(status) +
                  "), daher wird nicht \x81"
                  "berpr\x81"
                  "ft.");
}

void WarnListLost(Findings& findings, std::string_view name, std::string_view realName, uint16_t status) {
  findings.fileFault = true;
  ++findings.filesFailed;
  // The counting comes before this test: three files failing for the list add 3 to filesFailed but
  // write one line, naming the first.
  if (findings.listLostToldOf) return;
  findings.listLostToldOf = true;
  WriteFinding(
      "WEXILCRC.TXT ist w\x84hrend der \x9A"
      "berpr\x81"
      "fung nicht lesbar (" +
      Reason(status) + "), daher Fehler ab: " + ShownFileName(name, realName));
}

void WarnDirectoryUnreadable(Findings& findings, std::string_view shownDirectory, uint16_t status) {
  findings.nothingChecked = true;
  // A directory of a tree is named before every message already.
  const std::string directory =
      capture ? "Verzeichnis " : "Verzeichnis \"" + std::string(shownDirectory) + "\" ";
  // These two codes get their own sentence, as Reason would give "nicht lesbar (nicht gefunden)".
  if (status == kDosFileNotFound || status == kDosPathNotFound)
    WriteDiagnostic(directory + "nicht gefunden.");
  else
    WriteDiagnostic(directory + "nicht lesbar (" + Reason(status) + ").");
}

void WarnFileUnreadable(Findings& findings, bool verify, std::string_view name, std::string_view realName,
                        uint16_t status) {
  findings.fileFault = true;
  // Counted here and not in filesFailed, in verify mode too, though the message there says
  // "Fehler".
  ++findings.filesUnreadable;
  WriteFinding("Nicht lesbar (" + Reason(status) +
               (verify ? "), daher Fehler: " : "), nicht in der Liste: ") + ShownFileName(name, realName));
}

void NoteFileFailed(Findings& findings, std::string_view name, std::string_view realName) {
  findings.fileFault = true;
  ++findings.filesFailed;
  // Without an alias nothing is written, but the failure has been counted above and still sets the
  // exit code.
  if (realName != name) WriteFinding("Fehler: " + ShownFileName(name, realName));
}

void WarnFileMissing(Findings& findings, std::string_view listedName) {
  findings.fileFault = true;
  ++findings.filesMissing;
  // The name from the list has its control characters hidden but is not converted from UTF-8,
  // unlike the names that go through Shown.
  WriteFinding("Steht in WEXILCRC.TXT, fehlt aber im Verzeichnis: " + HideControlCharacters(listedName));
}

void WarnListReplaced(Findings& findings) {
  findings.fileFault = true;
  // Sent as a diagnostic, so under a capture it lands in `messages` and not in the tree's report.
  WriteDiagnostic(
      "WEXILCRC.TXT wurde w\x84hrend der \x9A"
      "berpr\x81"
      "fung ge\x84ndert, daher sind fehlende Dateien "
      "nicht alle genannt.");
}

void WarnFileEmptied(Findings& findings, std::string_view name, std::string_view realName) {
  findings.fileFault = true;
  ++findings.filesEmptied;
  WriteFinding(
      "Jetzt 0 Byte lang und daher nicht \x81"
      "berpr\x81"
      "ft, steht aber in WEXILCRC.TXT: " +
      ShownFileName(name, realName));
}

void WarnListNotWritten(Findings& findings, uint16_t status) {
  findings.fileFault = true;
  WriteFinding("WEXILCRC.TXT kann nicht geschrieben werden (" + Reason(status) + ").");
}

void WarnTemporaryNamesTaken(Findings& findings, std::string_view first, std::string_view last) {
  findings.fileFault = true;
  WriteFinding("WEXILCRC.TXT kann nicht geschrieben werden: " + std::string(first) + " bis " +
               std::string(last) + " gibt es alle schon.");
}

// Takes no Findings, so this note leaves the exit code as it is; the same holds for the next one.
void NoteListAppeared() { WriteFinding("WEXILCRC.TXT ist inzwischen entstanden und bleibt, wie sie ist."); }

void NoteRenewedDespiteFaults() { WriteFinding("Die alte WEXILCRC.TXT stimmte nicht; sie wird erneuert."); }

void WarnDirectoryNotWalked(Findings& findings, std::string_view shown, uint16_t status) {
  // A file fault and not nothingChecked: StatusExitCode would rank the latter higher and return 2
  // for a tree whose other directories were checked.
  findings.fileFault = true;
  // The directory is named in the text even under a capture, unlike in WarnDirectoryUnreadable.
  WriteDiagnostic("Verzeichnis \"" + std::string(shown) + "\" nicht lesbar (" + Reason(status) +
                  "), daher nicht durchsucht.");
}
