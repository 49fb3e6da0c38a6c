// SPDX-License-Identifier: MIT
// Messages on standard error: what went wrong, or was not done as asked,
// one line each, beginning "wexil: ". Standard output, which may be the
// checksum list, never holds them. Texts are code page 437, shown as UTF-8
// on a terminal; control characters of names and paths show as '?'. A run
// in which all is well prints none.
//
// The same findings make the exit code that --status asks for.
#ifndef WEXIL_RUN_DIAGNOSTICS_H_
#define WEXIL_RUN_DIAGNOSTICS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "list/run_records.h"

// Exit codes of a run with --status that ends normally. Where several
// apply, a changed program wins, then nothing checked, then a file's fault.
inline constexpr int kStatusAllWell = 0;
inline constexpr int kStatusFileFault = 1;
inline constexpr int kStatusNothingChecked = 2;
inline constexpr int kStatusProgramChanged = 3;

int StatusExitCode(const Findings& findings);

// While a capture lives, the messages its thread writes are kept for a
// directory of a tree until the directory's turn, each named by it: those
// about its files (failed, missing, emptied, unreadable) in `findings`, where
// that is given, as lines of the tree's report; the rest in `messages`, as
// lines for standard error. `directory` is code page 437.
struct DiagnosticCapture {
  DiagnosticCapture(std::string* findings, std::string& messages, std::string_view directory);
  ~DiagnosticCapture();
  DiagnosticCapture(const DiagnosticCapture&) = delete;
  DiagnosticCapture& operator=(const DiagnosticCapture&) = delete;
  std::string* findings;
  std::string& messages;
  std::string_view directory;
  DiagnosticCapture* previous;
};

// Words the program cannot run (`mistake`, code page 437), with a pointer
// to --help.
void WarnCommandLine(std::string_view mistake);

// The list --list names (`shownList`, code page 437) cannot be verified
// against: it cannot be opened (`status`), or it is empty (0). Nothing was
// checked.
void WarnGivenListUnusable(Findings& findings, std::string_view shownList, uint16_t status);

// Verify mode runs on "*.*" whatever was typed: the arguments are ignored.
void WarnArgumentsIgnored(const std::vector<std::string>& arguments);

// List mode: only the first of the arguments is the mask.
void WarnExtraArguments(const std::vector<std::string>& arguments);

// WEXILCRC.TXT is there but could not be opened, so the run does not verify.
void WarnListUnreadable(Findings& findings, uint16_t status);

// The list could not be reached for the lookup of `name` (shown as
// `realName`), so the file fails: said once a run.
void WarnListLost(Findings& findings, std::string_view name, std::string_view realName, uint16_t status);

// The mask's directory could not be listed (`shownDirectory` is code page
// 437 already). Nothing was checked.
void WarnDirectoryUnreadable(Findings& findings, std::string_view shownDirectory, uint16_t status);

// A file that could not be read: left out of the listing, or in verify mode
// reported " Fehler". A file is named by its presented name, and when its
// real name differs (an alias), by " = " and the real name as well.
void WarnFileUnreadable(Findings& findings, bool verify, std::string_view name, std::string_view realName,
                        uint16_t status);

// Verify mode: a file reported " Fehler". Named on standard error only when
// it is shown under an alias, so that the real file can be found.
void NoteFileFailed(Findings& findings, std::string_view name, std::string_view realName);

// Verify mode: a file line of the list whose file the directory lacks.
void WarnFileMissing(Findings& findings, std::string_view listedName);

// Verify mode: the list was replaced while the files it names but the scan
// did not check were looked for, so not all of them may have been named.
void WarnListReplaced(Findings& findings);

// Verify mode: a file of the list that now has 0 bytes, which no run checks.
void WarnFileEmptied(Findings& findings, std::string_view name, std::string_view realName);

// A directory of a tree: its list could not be written (`status`).
void WarnListNotWritten(Findings& findings, uint16_t status);

// A directory of a tree: every name its list could be written under first,
// `first` to `last`, is taken.
void WarnTemporaryNamesTaken(Findings& findings, std::string_view first, std::string_view last);

// A directory of a tree: a list appeared while its own was written, and
// stays as it is.
void NoteListAppeared();

// A directory of a tree: its old list, verified before its renewal, found
// the faults told of before.
void NoteRenewedDespiteFaults();

// A directory of a tree (`shown`, code page 437) that the walk could not
// enter or read, so that what lies below it is not checked.
void WarnDirectoryNotWalked(Findings& findings, std::string_view shown, uint16_t status);

#endif  // WEXIL_RUN_DIAGNOSTICS_H_
