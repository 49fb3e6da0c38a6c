// SPDX-License-Identifier: MIT
// The pure pieces of the Win32 platform layer, open to its tests: error
// codes, text conversions, the standard stream writer and the progress line
// Ctrl-C erases, which a test can drive without a real console or a full
// disk.
#ifndef WEXIL_SUPPORT_WIN32_DOS_WIN32_H_
#define WEXIL_SUPPORT_WIN32_DOS_WIN32_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// The DOS code of a Win32 error. Codes below 256 are DOS's own numbering and
// pass, 2, 3, 4, 5, 8 and 32 among them; disk full is 39; out of memory is 8;
// a missing drive or network share, a bad name or a non-directory in a path
// is 3; a name that is taken is 80; other codes become `fallback`. Never 0.
uint16_t DosCodeFromWin32(unsigned long error, uint16_t fallback);

// The code of a failed write: 39 when the disk is full, else 29, whatever
// the layer (a closed pipe shows as ERROR_NO_DATA or ERROR_BROKEN_PIPE).
uint16_t DosCodeFromWriteError(unsigned long error);

// UTF-16 to UTF-8 and back. Unpaired surrogates, which Windows allows in
// names, travel as their three-byte form (WTF-8), so every name round-trips;
// bytes that are not UTF-8 become U+FFFD.
std::string Utf8FromWide(std::wstring_view text);
std::wstring WideFromUtf8(std::string_view text);

// The arguments of a command line as the CRT splits it (quotes group),
// program name excluded, arguments of only codes 0 to 32 dropped. False
// when the line cannot be split.
bool ArgumentsFromCommandLine(const wchar_t* commandLine, std::vector<std::string>& arguments);

// Code page 437 bytes as the UTF-16 text a console shows for them.
std::wstring ConsoleTextFromCp437(std::string_view bytes);

// A standard handle, and whether it is a console. A missing or invalid
// handle is kept as null, so every write to it fails.
struct StandardStream {
  void* handle = nullptr;
  bool console = false;
};
StandardStream StandardStreamOf(void* handle);

// Writes UTF-16 to a console, reporting the units taken: 0 or a Win32 error.
using ConsoleWriter = unsigned long (*)(void* handle, std::wstring_view text, unsigned long& written);

// The console writer of the system (WriteConsoleW).
unsigned long WriteSystemConsole(void* handle, std::wstring_view text, unsigned long& written);

// Writes all of `bytes`: to a console as the code page 437 characters they
// are, through `writeConsole`; to a file or pipe unchanged. Returns 0, 39
// (disk full) or 29.
uint16_t WriteStandardStream(const StandardStream& stream, std::string_view bytes,
                             ConsoleWriter writeConsole);

// The unfinished line on standard error (the progress line), as Ctrl-C finds
// it. Windows runs a console control handler on a thread of its own: it
// erases the line, and the system's own handler then ends the process as
// before. From then on no line is drawn.
struct ConsoleLine {
  std::mutex mutex;
  size_t columns = 0;  // shown now
  bool ending = false;
};

// Writes a line's bytes to `stream`, as WriteStandardStream does, and notes
// the columns the line takes now; nothing once the end has begun.
void DrawConsoleLine(ConsoleLine& line, const StandardStream& stream, std::string_view bytes, size_t columns,
                     ConsoleWriter writeConsole);

// Ctrl-C or Ctrl-Break: the end begins, and the line, if shown, is erased
// on `stream` (a carriage return, blanks, a carriage return).
void EndConsoleLine(ConsoleLine& line, const StandardStream& stream, ConsoleWriter writeConsole);

// Where every path goes before a system call: absolute and in the \\?\ form,
// so long paths work, UNC paths included, and the last component is taken as
// it is (a trailing dot or blank, a device name like NUL stay part of the
// name). A path already in \\?\ or \\.\ form is left alone.
std::wstring ExtendedPath(std::string_view path);

#endif  // WEXIL_SUPPORT_WIN32_DOS_WIN32_H_
