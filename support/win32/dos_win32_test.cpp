// SPDX-License-Identifier: MIT
// The Win32 platform layer on real temporary directories.
#include "support/win32/dos_win32.h"

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <thread>
#include <utility>

#include "support/crc32_bytewise.h"
#include "support/dos.h"
#include "support/dos_names.h"
#include "support/dos_search.h"

namespace {

std::wstring Wide(std::string_view text) { return WideFromUtf8(text); }

void RemoveTree(const std::wstring& directory) {
  WIN32_FIND_DATAW data;
  const HANDLE find = FindFirstFileW((directory + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = directory + L"\\" + name;
      // DeleteFileW refuses a read-only file, so the attributes are reset first. The test below
      // reads the copy in `data`, taken before this call, so it still sees the directory and
      // reparse bits.
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      // A link to a directory carries both bits and must not be entered, or the files of its
      // target would be deleted. It falls through to the else branch, where DeleteFileW fails on
      // it and RemoveDirectoryW then takes away the link itself.
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
          !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        RemoveTree(path);
      else if (!DeleteFileW(path.c_str()))
        RemoveDirectoryW(path.c_str());
    } while (FindNextFileW(find, &data));
    // The search keeps the directory open, so it has to end before the directory is removed below.
    FindClose(find);
  }
  RemoveDirectoryW(directory.c_str());
}

// Both are needed by the destructor of ScopedTempDir and defined further down.
bool UnderWine();
bool RunUnixShell(const std::string& directory, const std::string& command);

// A fresh directory under the temporary directory, removed with all it
// holds; paths are UTF-8, as the program has them.
struct ScopedTempDir {
  // `temp` ends with a backslash, as GetTempPathW returns it, so `folder` can be appended
  // directly; `path` has no separator at its end. The three are kept apart because the host's
  // shell runs in `temp` and removes `folder` by name, which it could not do from inside the
  // directory.
  std::string temp;
  std::string folder;
  std::string path;
  ScopedTempDir() {
    wchar_t buffer[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, buffer);
    // Process number and counter together make the name: the third directory of process 4120 is
    // "wexil-4120-3". A test that starts this executable again as a child therefore cannot collide
    // with its parent, and the atomic counter keeps directories of one process apart.
    static std::atomic<int> counter{0};
    temp = Utf8FromWide(buffer);
    folder = "wexil-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
    path = temp + folder;
    // EXPECT and not ASSERT, since GoogleTest's fatal assertions return from the function and
    // cannot stand in a constructor. CreateDirectoryW also fails when the name exists, so a
    // leftover directory is reported and not silently reused.
    EXPECT_TRUE(CreateDirectoryW(ExtendedPath(path).c_str(), nullptr));
  }
  // Objects that depend on the directory, such as a changed current directory or a held handle,
  // have to be declared after this one: destruction runs in reverse, so they let go before the
  // tree is removed.
  ~ScopedTempDir() {
    RemoveTree(ExtendedPath(path));
    // wine removes no symbolic link to a directory, and sees none that
    // leads nowhere: the host does.
    if (UnderWine() && GetFileAttributesW(ExtendedPath(path).c_str()) != INVALID_FILE_ATTRIBUTES)
      RunUnixShell(temp, "rm -rf '" + folder + "'");
  }
  // Plain concatenation: a name with separators in it, such as "SUB\F.TXT", reaches into a
  // subdirectory, and an empty name gives the path with a backslash at its end.
  std::string In(std::string_view name) const { return path + "\\" + std::string(name); }
};

// Sets the current directory for one test and restores it after.
struct ScopedCurrentDirectory {
  // Filled before the directory changes, so the destructor can go back. Windows keeps a process's
  // current directory open, which would block its removal; declare this after the ScopedTempDir it
  // points into, so that it is undone first.
  wchar_t saved[MAX_PATH + 1];
  explicit ScopedCurrentDirectory(const std::wstring& directory) {
    GetCurrentDirectoryW(MAX_PATH + 1, saved);
    EXPECT_TRUE(SetCurrentDirectoryW(directory.c_str()));
  }
  ~ScopedCurrentDirectory() { SetCurrentDirectoryW(saved); }
};

// CREATE_ALWAYS empties an existing file, so a second call replaces the contents. No sharing is
// allowed while it writes, and the handle is closed before returning, since the tests go on to
// open the file in ways that refuse a present writer. A failed ASSERT leaves this helper alone,
// not the test that called it.
void WriteBytes(const std::string& path, std::string_view bytes) {
  const HANDLE file = CreateFileW(ExtendedPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  CloseHandle(file);
}

// The file's contents as DosOpen and DosRead give them, or how the open failed.
std::string ReadIn(const DosDirectory& directory, const std::string& name, DosLink link = DosLink::kFollow) {
  // An open that fails yields text such as "(no open: 2)", which lets a test compare contents and
  // failures with one EXPECT_EQ. Reading ends at the first call that gives no bytes or a nonzero
  // status, so a read error shows up as contents shorter than expected.
  DosFile file;
  if (const uint16_t status = DosOpen(directory, name, link, DosOpenMode::kReadDenyWrite, file))
    return "(no open: " + std::to_string(status) + ")";
  std::string contents;
  char buffer[4096];
  size_t got = 0;
  while (DosRead(file, buffer, sizeof buffer, got) == 0 && got) contents.append(buffer, got);
  if (const uint16_t status = DosClose(file)) return "(close: " + std::to_string(status) + ")";
  return contents;
}

// Relative names count from the process's current directory, absolute paths work as well, and
// links are followed.
std::string ReadAll(const std::string& path) { return ReadIn(kDosCurrentDirectory, path); }

// The ntdll.dll of wine exports this function and the one of Windows does not. The module is
// loaded in every Win32 process, so the lookup needs no LoadLibrary.
bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

void SetWriteTimeUtc(const std::string& path, WORD year, WORD month, WORD day, WORD hour, WORD minute,
                     WORD second) {
  // The 0 after the month is the weekday field of SYSTEMTIME, which SystemTimeToFileTime ignores.
  const SYSTEMTIME utc{year, month, 0, day, hour, minute, second, 0};
  FILETIME time;
  ASSERT_TRUE(SystemTimeToFileTime(&utc, &time));
  // FILE_WRITE_ATTRIBUTES is all that SetFileTime needs, and it leaves the contents alone. Call
  // this after WriteBytes: a later write would put the current time back. The two null times keep
  // creation and last access as they are.
  const HANDLE file = CreateFileW(ExtendedPath(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &time));
  CloseHandle(file);
}

// Compares the exact bytes, so case matters here although Windows ignores it in names. The pointer
// leads into `entries` and goes stale once the listing is refilled; a missing name gives null.
const FoundFile* FindEntry(const DosDirListing& entries, std::string_view realName) {
  for (const FoundFile& entry : entries)
    if (entry.realName == realName) return &entry;
  return nullptr;
}

TEST(Win32Errors, MapsIntoDosCodes) {
  // Where a row expects a mapped code, its fallback is a different number, so a mapping that drops
  // out cannot pass by accident. Being below 256 is not enough to pass unchanged:
  // ERROR_INVALID_DRIVE is 15 and becomes 3, ERROR_DISK_FULL is 112 and becomes 39.
  // ERROR_IO_DEVICE, 1117, appears twice to show that it takes whichever fallback it is given.
  // Error 0 takes the fallback too, so a failed call that set no error still reports one.
  const struct {
    unsigned long error;
    uint16_t fallback;
    uint16_t expected;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, 31, 2},
      {ERROR_PATH_NOT_FOUND, 31, 3},
      {ERROR_TOO_MANY_OPEN_FILES, 31, 4},
      {ERROR_ACCESS_DENIED, 31, 5},
      {ERROR_SHARING_VIOLATION, 31, 32},
      {ERROR_FILE_EXISTS, 5, 80},
      {ERROR_ALREADY_EXISTS, 5, 80},
      {ERROR_LOCK_VIOLATION, 31, 33},
      {ERROR_DISK_FULL, 29, 39},
      {ERROR_HANDLE_DISK_FULL, 29, 39},
      {ERROR_INVALID_DRIVE, 5, 3},
      {ERROR_BAD_NETPATH, 5, 3},
      {ERROR_INVALID_NAME, 5, 3},
      {ERROR_DIRECTORY, 5, 3},
      {ERROR_FILENAME_EXCED_RANGE, 5, 3},
      {ERROR_CANT_RESOLVE_FILENAME, 5, 3},
      {ERROR_CANT_ACCESS_FILE, 3, 5},
      {ERROR_PRIVILEGE_NOT_HELD, 3, 5},
      {ERROR_IO_DEVICE, 30, 30},
      {ERROR_IO_DEVICE, 29, 29},
      {ERROR_NOT_READY, 30, 21},
      {0, 30, 30},
      {ERROR_NOT_ENOUGH_MEMORY, 31, 8},
      {ERROR_OUTOFMEMORY, 31, 8},
      {0xFFFF, 31, 31},
      {0xFFFFFFFF, 31, 31},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(DosCodeFromWin32(c.error, c.fallback), c.expected);
  }
  // A failed write is 39 or 29, nothing else, however the layer reports it.
  const struct {
    unsigned long error;
    uint16_t expected;
  } writes[] = {{ERROR_DISK_FULL, 39},
                {ERROR_HANDLE_DISK_FULL, 39},
                {ERROR_NO_DATA, 29},
                {ERROR_BROKEN_PIPE, 29},
                {ERROR_INVALID_HANDLE, 29},
                {ERROR_ACCESS_DENIED, 29},
                {0, 29}};
  // The difference from the general mapping shows in ERROR_ACCESS_DENIED, which passes as 5 there
  // but is 29 for a write.
  for (const auto& w : writes) {
    SCOPED_TRACE(w.error);
    EXPECT_EQ(DosCodeFromWriteError(w.error), w.expected);
  }
}

TEST(Win32Text, NamesRoundTripThroughUtf8) {
  const struct {
    std::wstring wide;
    std::string utf8;
  } cases[] = {
      {L"", ""},
      {L"README.TXT", "README.TXT"},
      {L"Gr\u00FC\u00DFe \u20AC",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x82\xAC"},
      {L"\U0001F600", "\xF0\x9F\x98\x80"},
      {std::wstring(1, wchar_t(0xD800)) + L"x", "\xED\xA0\x80x"},  // unpaired surrogates: WTF-8
      {std::wstring(1, wchar_t(0xDC00)), "\xED\xB0\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    // Both directions are checked against written-out values and not merely against each other;
    // two conversions wrong in the same way would still round-trip.
    EXPECT_EQ(Utf8FromWide(c.wide), c.utf8);
    EXPECT_EQ(WideFromUtf8(c.utf8), c.wide);
  }
  EXPECT_EQ(WideFromUtf8("a\xFF"
                         "b"),
            L"a\uFFFDb");
  // One replacement character stands for each bad byte: C0 AF gives two, and the unfinished E2 82
  // below also gives two and not one for the whole sequence.
  EXPECT_EQ(WideFromUtf8("\xC0\xAF"), L"\uFFFD\uFFFD");  // overlong
  EXPECT_EQ(WideFromUtf8("\xE2\x82"), L"\uFFFD\uFFFD");  // cut short
}

TEST(Win32Arguments, SplitAsWindowsUsersExpect) {
  // The blank, empty and tab arguments in the fourth row are quoted, so the split does produce
  // them and they are dropped afterwards. In a\"b the backslash makes the quote a literal
  // character and not the start of a group.
  const struct {
    const wchar_t* line;
    std::vector<std::string> expected;
  } cases[] = {
      {L"wexil *.*", {"*.*"}},
      {L"wexil", {}},
      {L"wexil \"my files\\*.txt\" second", {"my files\\*.txt", "second"}},
      {L"wexil \" \" \"\" \"\t\" x", {"x"}},
      {L"\"C:\\Program Files\\wexil.exe\" *.exe", {"*.exe"}},
      {L"wexil a\\\"b", {"a\"b"}},
      {L"wexil Gr\u00FC\u00DFe.*",
       {"Gr\xC3\xBC\xC3\x9F"
        "e.*"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8FromWide(c.line));
    // Starts with an old entry, so the test fails if the function appends to the vector without
    // emptying it first.
    std::vector<std::string> arguments{"stale"};
    ASSERT_TRUE(ArgumentsFromCommandLine(c.line, arguments));
    EXPECT_EQ(arguments, c.expected);
  }
}

TEST(Win32Paths, ExtendedPathIsAbsoluteAndKeepsTheName) {
  // The relative rows and "C:*" depend on the current directory: "C:*" means "* in the current
  // directory of drive C", which is the root here, so it becomes C:\*.
  ScopedCurrentDirectory root(L"C:\\");
  const struct {
    const char* path;
    const wchar_t* expected;
  } cases[] = {
      {"C:\\x\\y.txt", L"\\\\?\\C:\\x\\y.txt"},
      {"C:/x/y.txt", L"\\\\?\\C:\\x\\y.txt"},
      {"C:\\x\\..\\trail.", L"\\\\?\\C:\\trail."},
      {"C:\\x\\blank ", L"\\\\?\\C:\\x\\blank "},
      {"x\\NUL", L"\\\\?\\C:\\x\\NUL"},
      {"WEXILCRC.TXT", L"\\\\?\\C:\\WEXILCRC.TXT"},
      {"C:*", L"\\\\?\\C:\\*"},
      {"\\\\server\\share\\f.txt", L"\\\\?\\UNC\\server\\share\\f.txt"},
      {"\\\\?\\C:\\a\\..\\b", L"\\\\?\\C:\\a\\..\\b"},
      {"\\\\.\\NUL", L"\\\\.\\NUL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ExtendedPath(c.path), c.expected);
  }
}

TEST(Win32Listing, ListsRegularFilesWithTheSystemsShortNames) {
  ScopedTempDir dir;
  // A mix of names that fit the 8.3 form and names that do not, with a character outside ASCII and
  // one that takes two UTF-16 units. Each file holds its own name, so opening the wrong one shows
  // in the contents.
  const std::string names[] = {
      "README.TXT",
      "lower.txt",
      "A long file name.text",
      "two.dots.txt",
      "Gr\xC3\xBC\xC3\x9F"
      "e.txt",
      "smile \xF0\x9F\x98\x80.txt",
  };
  for (const std::string& name : names) WriteBytes(dir.In(name), "contents of " + name);
  // Neither directory may appear in the listing, not even the one whose name looks like a file's,
  // and INNER.TXT must not appear since the listing does not descend. The count below, equal to
  // the number of names, covers all three.
  ASSERT_TRUE(CreateDirectoryW(ExtendedPath(dir.In("SUBDIR")).c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(ExtendedPath(dir.In("dir.ext")).c_str(), nullptr));
  WriteBytes(dir.In("SUBDIR\\INNER.TXT"), "inner");

  DosDirListing entries;
  ASSERT_EQ(DosListDirectory(dir.path, DosListing::kDescribed, entries), 0);
  EXPECT_EQ(entries.size(), std::size(names));
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const FoundFile* entry = FindEntry(entries, name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->info.size, ("contents of " + name).size());
    // The system's own short name, where it keeps one for this name.
    wchar_t shortPath[1024];
    // For a name without a separate short form GetShortPathNameW returns the name itself. The
    // entry is expected to have an empty shortName then, so an empty string means "same as the
    // real name or none kept".
    const std::wstring longPath = Wide(dir.In(name));
    ASSERT_NE(GetShortPathNameW(longPath.c_str(), shortPath, 1024), 0u);
    std::wstring shortName = shortPath;
    shortName = shortName.substr(shortName.find_last_of(L'\\') + 1);
    EXPECT_EQ(entry->shortName, shortName == Wide(name) ? "" : Utf8FromWide(shortName));
    if (!entry->shortName.empty()) {
      // Twelve characters are eight, a dot and three. The read after it shows that the short name
      // really leads to the same file and is more than a label.
      EXPECT_LE(entry->shortName.size(), 12u);
      EXPECT_EQ(ReadAll(dir.In(entry->shortName)), "contents of " + name);
    }
    EXPECT_EQ(ReadAll(dir.In(entry->realName)), "contents of " + name);
  }
  const std::string longName = "A long file name.text";
  // The pointer needs no null check, because the loop above has ended the test if a name was
  // missing. The expectation also makes the test depend on a temporary volume that keeps short
  // names.
  EXPECT_FALSE(FindEntry(entries, longName)->shortName.empty());

  // A search shows the alias made from the long name, as every build does,
  // and keeps the short name for lists that have the file under it.
  DosSearch search;
  ASSERT_EQ(DosFindFirst(dir.In(longName), 0x27, search), 0);
  EXPECT_EQ(search.found.name, ShortAlias(longName));
  EXPECT_EQ(search.found.shortName, FindEntry(entries, longName)->shortName);
}

TEST(Win32Listing, OpensNamesThatNeedTheVerbatimForm) {
  ScopedTempDir dir;
  const std::string names[] = {"trail.", "blank ", "NUL", "con.txt"};
  for (const std::string& name : names) WriteBytes(dir.In(name), "file " + name);
  DosDirListing entries;
  // The separator at the end is deliberate input: the directory must list the same with it as
  // without.
  ASSERT_EQ(DosListDirectory(dir.path + "\\", DosListing::kDescribed, entries), 0);
  DosDirectory held;
  ASSERT_EQ(DosHoldDirectory(dir.path, held), 0);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ASSERT_NE(FindEntry(entries, name), nullptr);
    EXPECT_EQ(ReadAll(dir.In(name)), "file " + name);
    // The second read goes by name through the held directory and not by a full path, a different
    // way to the same file that has to treat these names alike.
    EXPECT_EQ(ReadIn(held, name, DosLink::kRefuse), "file " + name);
  }
}

// Runs a shell command of the host in `directory`; under wine only.
bool RunUnixShell(const std::string& directory, const std::string& command) {
  using UnixFileName = char*(CDECL*)(const wchar_t*);
  // wine exports this function from kernel32.dll; on Windows the lookup gives null and the
  // function returns false. The step through void* keeps compilers from warning about a cast
  // between unlike function types.
  const auto unixFileName = reinterpret_cast<UnixFileName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  char* unixDirectory = unixFileName ? unixFileName(Wide(directory).c_str()) : nullptr;
  if (!unixDirectory) return false;
  // The whole script stands in double quotes for the Windows command line, so `command` may not
  // contain double quotes; single quotes are free to use. DONE is written after && and so appears
  // only if the command succeeded. A caller whose command may fail harmlessly has to end it with
  // "; :".
  std::wstring line =
      Wide("/bin/sh -c \"cd '" + std::string(unixDirectory) + "' && " + command + " && : >DONE\"");
  // The returned string was allocated on the process heap and belongs to the caller. It is freed
  // once its text has been copied into `line`, and before the start that may fail and return
  // early.
  HeapFree(GetProcessHeap(), 0, unixDirectory);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  // CreateProcessW may write into its command line, hence the mutable buffer of `line` and not
  // c_str().
  if (!CreateProcessW(L"Z:\\bin\\sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process))
    return false;
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  // wine's handle of a Unix process may signal before the process ends,
  // and its exit code is not to be trusted: the script's last file tells.
  const std::wstring done = Wide(directory + "\\DONE");
  // Waits up to 1000 times 10 ms, about ten seconds, and a failing command costs all of it. DONE
  // is deleted as soon as it is seen; if it stayed, the next call in the same directory would take
  // it for its own and return too early.
  for (int wait = 0; wait < 1000; ++wait) {
    if (GetFileAttributesW(done.c_str()) != INVALID_FILE_ATTRIBUTES) return DeleteFileW(done.c_str());
    Sleep(10);
  }
  return false;
}

// A shell command of the host run when the test ends, however it ends.
struct UnixCleanup {
  // Holds copies of both strings. An instance must be declared after the ScopedTempDir it works
  // in, so that its command runs while the directory still exists.
  std::string directory;
  std::string command;
  ~UnixCleanup() { RunUnixShell(directory, command); }
};

TEST(Win32Listing, UnderWineForbiddenNamesGoByTheirShortNames) {
  if (!UnderWine()) GTEST_SKIP() << "not under wine";
  ScopedTempDir dir;
  // The host allows a backslash inside a file name, so its file 'sub\x.txt' reads like the path of
  // x.txt in the directory "sub". The real sub\x.txt exists with other contents to show a mix-up
  // of the two.
  ASSERT_TRUE(CreateDirectoryW(Wide(dir.In("sub")).c_str(), nullptr));
  WriteBytes(dir.In("sub\\x.txt"), "inside sub");
  ASSERT_TRUE(
      RunUnixShell(dir.path, "printf outside >'sub\\x.txt' && printf colon >'a:b' && printf ask >'q?x'"));
  DosDirListing entries;
  ASSERT_EQ(DosListDirectory(dir.path, DosListing::kDescribed, entries), 0);
  DosDirectory held;
  ASSERT_EQ(DosHoldDirectory(dir.path, held), 0);
  std::vector<std::string> contents;
  for (const FoundFile& entry : entries) {
    SCOPED_TRACE(entry.realName);
    EXPECT_EQ(entry.realName.find_first_of("\\/:*?\"<>|"), std::string::npos);
    contents.push_back(ReadAll(dir.In(entry.realName)));
    EXPECT_EQ(ReadIn(held, entry.realName, DosLink::kRefuse), contents.back());
  }
  // Each listed name opens its own file, never the one in "sub". wine's
  // short name of "q?x" works; those of the others keep the bad character.
  std::sort(contents.begin(), contents.end());
  // After sorting, equal contents are neighbours, so finding no equal pair means that no two
  // entries opened the same file. Two failed opens with the same code would be caught here as
  // well.
  EXPECT_TRUE(std::adjacent_find(contents.begin(), contents.end()) == contents.end());
  EXPECT_TRUE(std::binary_search(contents.begin(), contents.end(), "ask"));
  EXPECT_FALSE(std::binary_search(contents.begin(), contents.end(), "inside sub"));
  EXPECT_TRUE(RunUnixShell(dir.path, "rm -f 'sub\\x.txt' 'a:b' 'q?x'"));
}

TEST(Win32Listing, EndsWithTheDosCodeOfAMissingDirectory) {
  ScopedTempDir dir;
  WriteBytes(dir.In("FILE.TXT"), "x");
  ASSERT_TRUE(CreateDirectoryW(ExtendedPath(dir.In("EMPTY")).c_str(), nullptr));
  // A file with a separator after it is asked for as a directory and gives "path not found", the
  // same as a missing one. The empty directory is the counterpart: no entries, but success.
  const struct {
    std::string directory;
    uint16_t expected;
  } cases[] = {
      {dir.In("MISSING"), kDosPathNotFound},
      {dir.In("MISSING\\DEEPER\\"), kDosPathNotFound},
      {dir.In("FILE.TXT\\"), kDosPathNotFound},
      {dir.In("EMPTY"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.directory);
    // The old entry must be gone after the call even when the listing fails, so a caller cannot
    // mistake stale files for the result.
    DosDirListing entries{FoundFile{.realName = "stale"}};
    EXPECT_EQ(DosListDirectory(c.directory, DosListing::kDescribed, entries), c.expected);
    EXPECT_TRUE(entries.empty());
  }
}

TEST(Win32Listing, FollowsLinksToFilesOnly) {
  ScopedTempDir dir;
  WriteBytes(dir.In("TARGET.TXT"), "twelve bytes");
  ASSERT_TRUE(CreateDirectoryW(ExtendedPath(dir.In("TARGETS")).c_str(), nullptr));
  // This flag lets a Windows user without the symbolic link privilege create links when developer
  // mode is on; elsewhere the test is skipped.
  const DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  // wine reports success and makes nothing.
  if (!CreateSymbolicLinkW(Wide(dir.In("FILELINK")).c_str(), L"TARGET.TXT", flags) ||
      GetFileAttributesW(Wide(dir.In("FILELINK")).c_str()) == INVALID_FILE_ATTRIBUTES)
    GTEST_SKIP() << "no symbolic links here";
  ASSERT_TRUE(
      CreateSymbolicLinkW(Wide(dir.In("DIRLINK")).c_str(), L"TARGETS", flags | SYMBOLIC_LINK_FLAG_DIRECTORY));
  ASSERT_TRUE(CreateSymbolicLinkW(Wide(dir.In("BROKEN")).c_str(), L"NOWHERE.TXT", flags));
  // The links were made just now, while the target gets a date in 2001. When the link's entry
  // shows that date, it must have been taken from the target and not from the link.
  SetWriteTimeUtc(dir.In("TARGET.TXT"), 2001, 1, 15, 11, 0, 0);

  DosDirListing entries;
  ASSERT_EQ(DosListDirectory(dir.path, DosListing::kDescribed, entries), 0);
  // TARGET.TXT and FILELINK remain. The directory TARGETS, the link to it and the link to nothing
  // are left out.
  EXPECT_EQ(entries.size(), 2u);
  const FoundFile* link = FindEntry(entries, "FILELINK");
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->info.size, 12u);
  EXPECT_EQ(link->info.packedDateTime, FindEntry(entries, "TARGET.TXT")->info.packedDateTime);
  EXPECT_TRUE(link->info.link);
  EXPECT_FALSE(FindEntry(entries, "TARGET.TXT")->info.link);
  EXPECT_EQ(ReadAll(dir.In("FILELINK")), "twelve bytes");
  // In the directory held open a link is followed only where the open may.
  DosDirectory held;
  ASSERT_EQ(DosHoldDirectory(dir.path, held), 0);
  EXPECT_EQ(ReadIn(held, "FILELINK", DosLink::kFollow), "twelve bytes");
  // A refused link gives the code of a sharing violation, the same code a device gets, and not
  // "file not found".
  EXPECT_EQ(ReadIn(held, "FILELINK", DosLink::kRefuse), "(no open: 32)");
  DosFileStamp stamp;
  EXPECT_EQ(DosStampFile(held, "FILELINK", DosLink::kRefuse, stamp), kDosSharingViolation);
  ASSERT_EQ(DosStampFile(held, "FILELINK", DosLink::kFollow, stamp), 0);
  // Listing and stamp agree on the identity, so both describe the file behind the link.
  EXPECT_EQ(stamp.identity, link->info.identity);
}

TEST(Win32Attributes, TheFourDosBitsAndNoOthers) {
  ScopedTempDir dir;
  const struct {
    const char* name;
    DWORD set;
    uint8_t expected;
  } cases[] = {
      {"NORMAL", FILE_ATTRIBUTE_NORMAL, 0x00},
      {"READONLY", FILE_ATTRIBUTE_READONLY, 0x01},
      {"HIDDEN", FILE_ATTRIBUTE_HIDDEN, 0x02},
      {"SYSTEM", FILE_ATTRIBUTE_SYSTEM, 0x04},
      {"ARCHIVE", FILE_ATTRIBUTE_ARCHIVE, 0x20},
      {"ALL",
       FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE,
       0x27},
      {"NEWER", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_TEMPORARY, 0x20},
  };
  // Read-only last: wine keeps hidden and system in an extended attribute,
  // which it cannot write to a file it has made read-only unless it runs as
  // root.
  for (const auto& c : cases) {
    WriteBytes(dir.In(c.name), "x");
    const std::wstring path = Wide(dir.In(c.name));
    // Applies the other bits in a first step and read-only in the second, which sets the full
    // value again.
    if (c.set & FILE_ATTRIBUTE_READONLY) {
      ASSERT_TRUE(SetFileAttributesW(path.c_str(), c.set & ~FILE_ATTRIBUTE_READONLY));
    }
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), c.set));
  }
  // wine cannot clear the archive bit: it reports it on every file.
  const uint8_t alwaysArchive = GetFileAttributesW(Wide(dir.In("NORMAL")).c_str()) & FILE_ATTRIBUTE_ARCHIVE;
  DosDirListing entries;
  ASSERT_EQ(DosListDirectory(dir.path, DosListing::kDescribed, entries), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FoundFile* entry = FindEntry(entries, c.name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->info.attributes, c.expected | alwaysArchive);
  }
}

TEST(Win32Dates, LocalTimeOfTheDateItselfClamped) {
  TIME_ZONE_INFORMATION zone;
  // Bias is what has to be added to local time to reach UTC, in minutes, so an hour ahead of
  // Greenwich is -60; daylight saving takes off another 60. The expected values below are computed
  // for these offsets and mean nothing in another zone.
  if (GetTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID || zone.Bias != -60 || zone.DaylightBias != -60)
    GTEST_SKIP() << "needs central European time (TZ=Europe/Berlin)";
  ScopedTempDir dir;
  // DOS times count in steps of two seconds, so second 7 becomes 6. NEWYEAR shows that the zone is
  // applied before the range is checked: 23:30 UTC on the last day of 1979 is 00:30 local time in
  // 1980 and survives. Dates before 1980 or after 2107 become the first or last moment the format
  // can hold.
  const struct {
    const char* name;
    WORD utc[6];
    uint32_t expected;
  } cases[] = {
      {"WINTER", {2001, 1, 15, 11, 0, 7}, PackDosDateTime(2001, 1, 15, 12, 0, 6)},
      {"SUMMER", {2001, 7, 15, 11, 0, 7}, PackDosDateTime(2001, 7, 15, 13, 0, 6)},  // daylight saving then
      {"NEWYEAR", {1979, 12, 31, 23, 30, 0}, PackDosDateTime(1980, 1, 1, 0, 30, 0)},
      {"EARLY", {1975, 6, 1, 12, 0, 0}, PackDosDateTime(1980, 1, 1, 0, 0, 0)},
      {"LATEST", {2107, 12, 31, 22, 59, 59}, PackDosDateTime(2107, 12, 31, 23, 59, 58)},
      {"LATE", {2150, 6, 1, 12, 0, 0}, PackDosDateTime(2107, 12, 31, 23, 59, 58)},
  };
  for (const auto& c : cases) {
    WriteBytes(dir.In(c.name), "x");
    SetWriteTimeUtc(dir.In(c.name), c.utc[0], c.utc[1], c.utc[2], c.utc[3], c.utc[4], c.utc[5]);
  }
  DosDirListing entries;
  ASSERT_EQ(DosListDirectory(dir.path, DosListing::kDescribed, entries), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FoundFile* entry = FindEntry(entries, c.name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->info.packedDateTime, c.expected);
  }
}

TEST(Win32Files, SizesAndOffsetsAreSixtyFourBit) {
  ScopedTempDir dir;
  // 5 times 2^30 is 5368709120, above the 4294967296 that 32 bits can count. A size cut to 32 bits
  // would come out as 1073741827 and fail the comparisons below.
  const uint64_t head = uint64_t{5} << 30;
  {
    const HANDLE file = CreateFileW(ExtendedPath(dir.In("BIG.BIN")).c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(head);
    // Moving past the end and writing there extends the file, so three written bytes give it a
    // size of head + 3. The inner block closes the handle before the file is opened below, where a
    // writer still present would be refused.
    ASSERT_TRUE(SetFilePointerEx(file, at, nullptr, FILE_BEGIN));
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, "end", 3, &written, nullptr));
    CloseHandle(file);
  }
  DosDirListing entries;
  ASSERT_EQ(DosListDirectory(dir.path, DosListing::kDescribed, entries), 0);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].info.size, head + 3);

  DosFile file;
  ASSERT_EQ(
      DosOpen(kDosCurrentDirectory, dir.In("BIG.BIN"), DosLink::kFollow, DosOpenMode::kReadDenyWrite, file),
      0);
  uint64_t size = 0;
  EXPECT_EQ(DosFileSize(file, size), 0);
  EXPECT_EQ(size, head + 3);
  char buffer[8] = {};
  size_t got = 0;
  // Eight bytes are asked for with two left after head + 1. A read that meets the end returns what
  // there is and succeeds; the count and not the status tells that it was short.
  EXPECT_EQ(DosReadAt(file, head + 1, buffer, sizeof buffer, got), 0);
  EXPECT_EQ(std::string(buffer, got), "nd");
  EXPECT_EQ(DosClose(file), 0);
}

TEST(Win32Open, DeniesWritersAndRefusesWhatIsNoFile) {
  ScopedTempDir dir;
  WriteBytes(dir.In("WRITTEN.TXT"), "being written");
  WriteBytes(dir.In("READ.TXT"), "being read");
  ASSERT_TRUE(CreateDirectoryW(ExtendedPath(dir.In("WEXILCRC.TXT")).c_str(), nullptr));
  const DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // This writer shares everything, so nothing on its side stops a reader. The refusal expected
  // below comes from the open itself, which does not accept a file that someone is writing.
  const HANDLE writer = CreateFileW(Wide(dir.In("WRITTEN.TXT")).c_str(), GENERIC_WRITE, shareAll, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  const HANDLE reader = CreateFileW(Wide(dir.In("READ.TXT")).c_str(), GENERIC_READ, shareAll, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  // Held by a reader that lets no one else read, and by a writer likewise.
  WriteBytes(dir.In("LOCKED.TXT"), "locked");
  WriteBytes(dir.In("WRITING.TXT"), "being written, locked");
  const HANDLE locker = CreateFileW(Wide(dir.In("LOCKED.TXT")).c_str(), GENERIC_READ,
                                    FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(locker, INVALID_HANDLE_VALUE);
  // Sharing nothing keeps readers out. The table tells the two situations apart: a writer that
  // would let others read gives a sharing violation, a holder that lets no one read gives a lock
  // violation, whether it reads or writes itself.
  const HANDLE lockingWriter =
      CreateFileW(Wide(dir.In("WRITING.TXT")).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(lockingWriter, INVALID_HANDLE_VALUE);
  const struct {
    std::string path;
    uint16_t expected;
  } cases[] = {
      {dir.In("WRITTEN.TXT"), kDosSharingViolation},
      {dir.In("READ.TXT"), 0},
      {dir.In("LOCKED.TXT"), kDosLockViolation},
      {dir.In("WRITING.TXT"), kDosLockViolation},
      {dir.In("WEXILCRC.TXT"), kDosAccessDenied},
      {dir.In("MISSING.TXT"), kDosFileNotFound},
      {dir.In("MISSING\\FILE.TXT"), kDosPathNotFound},
      {"\\\\.\\NUL", kDosSharingViolation},  // a device, no file
  };
  // By path, as the list is opened, and by name in the directory held open,
  // as a scan's files are, alike.
  using OpenCall = uint16_t (*)(const std::string&, DosOpenMode, DosFile&);
  // The lambdas capture nothing and so convert to plain function pointers, which can be compared;
  // the loop below uses that to recognise the first way of opening.
  const OpenCall opens[] = {[](const std::string& path, DosOpenMode mode, DosFile& file) {
                              return DosOpen(kDosCurrentDirectory, path, DosLink::kFollow, mode, file);
                            },
                            [](const std::string& path, DosOpenMode mode, DosFile& file) {
                              // Splits after the last separator, so the directory part keeps it. A
                              // missing directory fails at the hold and a missing file at the
                              // open, and both codes have to match what the single call by path
                              // returns.
                              const size_t split = path.find_last_of(DosPrefixEnds()) + 1;
                              DosDirectory held;
                              if (const uint16_t status = DosHoldDirectory(path.substr(0, split), held))
                                return status;
                              return DosOpen(held, path.substr(split), DosLink::kRefuse, mode, file);
                            }};
  for (const OpenCall open : opens)
    for (const DosOpenMode mode : {DosOpenMode::kRead, DosOpenMode::kReadDenyWrite}) {
      for (const auto& c : cases) {
        if (open != opens[0] && c.path.starts_with("\\\\.\\")) continue;  // a device has no directory
        SCOPED_TRACE(c.path);
        DosFile file;
        EXPECT_EQ(open(c.path, mode, file), c.expected);
        if (c.expected == 0) {
          EXPECT_EQ(DosClose(file), 0);
        }
      }
    }
  // These have to close before the next part, since the writer on WRITTEN.TXT would make the open
  // that follows fail.
  for (const HANDLE handle : {writer, reader, locker, lockingWriter}) CloseHandle(handle);

  // While the program reads a file, no one can write it.
  DosFile file;
  ASSERT_EQ(DosOpen(kDosCurrentDirectory, dir.In("WRITTEN.TXT"), DosLink::kFollow,
                    DosOpenMode::kReadDenyWrite, file),
            0);
  // Offers every kind of sharing, so the refusal can only come from the program's own open, which
  // does not share writing.
  const HANDLE late = CreateFileW(Wide(dir.In("WRITTEN.TXT")).c_str(), GENERIC_WRITE, shareAll, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(late, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (late != INVALID_HANDLE_VALUE) CloseHandle(late);
  EXPECT_EQ(DosClose(file), 0);
}

// A scan's directory is held open, and its files are listed, looked at and
// opened by name through that handle: renamed away and another directory
// put at its old path, it is still the held one whose files are read.
TEST(Win32Held, TheDirectoryHeldIsTheOneRead) {
  ScopedTempDir dir;
  const std::string scanned = dir.In("SCANNED");
  const std::string other = dir.In("OTHER");
  ASSERT_TRUE(CreateDirectoryW(ExtendedPath(scanned).c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(ExtendedPath(other).c_str(), nullptr));
  WriteBytes(scanned + "\\F.TXT", "held one");
  WriteBytes(scanned + "\\ONLY.TXT", "only here");
  WriteBytes(other + "\\F.TXT", "the other");
  WriteBytes(other + "\\NEW.TXT", "only there");
  DosDirectory held;
  // Held before the two renames. The rename of SCANNED succeeds only if the held handle lets
  // others rename the directory, so the program does not block its user from moving a directory
  // while a scan runs.
  ASSERT_EQ(DosHoldDirectory(scanned, held), 0);
  DosFileStamp before;
  ASSERT_EQ(DosStampFile(held, "F.TXT", DosLink::kRefuse, before), 0);
  ASSERT_TRUE(MoveFileW(Wide(scanned).c_str(), Wide(dir.In("MOVED")).c_str()));
  ASSERT_TRUE(MoveFileW(Wide(other).c_str(), Wide(scanned).c_str()));
  // Makes sure the swap took place. Without it the checks below could pass simply because the path
  // still led to the old directory.
  ASSERT_EQ(ReadAll(scanned + "\\F.TXT"), "the other");

  EXPECT_EQ(ReadIn(held, "F.TXT", DosLink::kRefuse), "held one");
  EXPECT_EQ(ReadIn(held, "ONLY.TXT", DosLink::kRefuse), "only here");
  EXPECT_EQ(ReadIn(held, "NEW.TXT", DosLink::kRefuse), "(no open: 2)");
  DosFileStamp after;
  ASSERT_EQ(DosStampFile(held, "F.TXT", DosLink::kRefuse, after), 0);
  // Compares the whole stamp, so the file reached through the handle is the same one as before and
  // not just one of the same name.
  EXPECT_EQ(after, before);
  EXPECT_EQ(DosStampFile(held, "NEW.TXT", DosLink::kRefuse, after), kDosFileNotFound);

  DosDirReader reader;
  ASSERT_EQ(DosOpenDirectory(held, DosListing::kDescribed, reader), 0);
  DosDirListing entries;
  // A status of 0 means there may be more to come, and the entries of the calls add up in
  // `entries`. The end is reported by a code of its own, which is checked after the loop to tell
  // it from a failure.
  uint16_t status = 0;
  while (status == 0) status = DosReadDirectory(reader, entries);
  EXPECT_EQ(status, kDosNoMoreFiles);
  std::vector<std::string> names;
  for (const FoundFile& entry : entries) names.push_back(entry.realName);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"F.TXT", "ONLY.TXT"}));
  EXPECT_EQ(FindEntry(entries, "F.TXT")->info.identity, before.identity);
}

// A relative path is taken from the held base, in the forms a user types
// it: "/" or "\\", "." and "..", a separator at the end.
TEST(Win32Held, ARelativePathIsTakenFromTheBase) {
  ScopedTempDir dir;
  // Parents stand before their children in the list, because CreateDirectoryW makes one level at a
  // time.
  for (const char* directory : {"BASE", "BASE\\SUB", "BASE\\SUB\\DEEP", "OTHER"})
    ASSERT_TRUE(CreateDirectoryW(ExtendedPath(dir.In(directory)).c_str(), nullptr));
  // Each B.TXT names the directory it lies in, so reading it through the held handle tells which
  // directory a path really led to.
  WriteBytes(dir.In("BASE\\B.TXT"), "base");
  WriteBytes(dir.In("BASE\\SUB\\B.TXT"), "sub");
  WriteBytes(dir.In("BASE\\SUB\\DEEP\\B.TXT"), "deep");
  WriteBytes(dir.In("OTHER\\B.TXT"), "other");
  WriteBytes(dir.In("B.TXT"), "top");
  DosDirectory base;
  ASSERT_EQ(DosHoldDirectory(dir.In("BASE"), base), 0);
  // Going up may leave the base, as ".." and "../OTHER" do, and an absolute path ignores the base
  // altogether. A file where a directory is wanted counts as a missing path, with or without a
  // separator after it.
  const struct {
    std::string directory;
    uint16_t status;
    const char* contents;  // of B.TXT in the directory held
  } cases[] = {
      {"", 0, "base"},
      {".", 0, "base"},
      {"SUB", 0, "sub"},
      {"sub\\", 0, "sub"},
      {"SUB/DEEP", 0, "deep"},
      {"SUB\\DEEP\\", 0, "deep"},
      {".\\SUB\\.\\DEEP", 0, "deep"},
      {"SUB\\\\DEEP", 0, "deep"},
      {"SUB\\DEEP\\..", 0, "sub"},
      {"SUB\\..\\SUB\\DEEP", 0, "deep"},
      {"..", 0, "top"},
      {"../OTHER", 0, "other"},
      {"SUB\\..\\..\\BASE\\SUB", 0, "sub"},
      {dir.In("OTHER"), 0, "other"},
      {"MISSING", kDosPathNotFound, ""},
      {"SUB\\MISSING\\DEEP", kDosPathNotFound, ""},
      {"B.TXT", kDosPathNotFound, ""},
      {"SUB\\B.TXT\\", kDosPathNotFound, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.directory);
    DosDirectory held;
    const uint16_t status = DosHoldDirectory(c.directory, held, base);
    EXPECT_EQ(status, c.status);
    if (status) {
      // A failed hold leaves the handle at -1, the value for "not open".
      EXPECT_EQ(held.handle, -1);
      continue;
    }
    // Even "" and "." give a handle of their own. If the two objects shared one, closing either
    // would close the other.
    EXPECT_NE(held.handle, base.handle);
    EXPECT_EQ(ReadIn(held, "B.TXT", DosLink::kRefuse), c.contents);
  }
}

// The base stays the directory held, wherever its path leads now.
TEST(Win32Held, TheBaseIsTheDirectoryHeldNotItsPath) {
  ScopedTempDir dir;
  ASSERT_TRUE(CreateDirectoryW(ExtendedPath(dir.In("BASE")).c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(ExtendedPath(dir.In("BASE\\SUB")).c_str(), nullptr));
  WriteBytes(dir.In("BASE\\SUB\\F.TXT"), "held one");
  WriteBytes(dir.In("BASE\\F.TXT"), "held base");
  DosDirectory base;
  ASSERT_EQ(DosHoldDirectory(dir.In("BASE"), base), 0);
  ASSERT_TRUE(MoveFileW(Wide(dir.In("BASE")).c_str(), Wide(dir.In("MOVED")).c_str()));
  ASSERT_TRUE(CreateDirectoryW(ExtendedPath(dir.In("BASE")).c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(ExtendedPath(dir.In("BASE\\SUB")).c_str(), nullptr));
  // The new BASE has a SUB\F.TXT with other contents but no F.TXT of its own. Had the base been
  // looked up by path again, the first read would give "the other" and the second would fail.
  WriteBytes(dir.In("BASE\\SUB\\F.TXT"), "the other");

  DosDirectory held;
  ASSERT_EQ(DosHoldDirectory("SUB", held, base), 0);
  EXPECT_EQ(ReadIn(held, "F.TXT", DosLink::kRefuse), "held one");
  // The same object is used for a second hold, which replaces the directory it held until then.
  ASSERT_EQ(DosHoldDirectory("", held, base), 0);
  EXPECT_EQ(ReadIn(held, "F.TXT", DosLink::kRefuse), "held base");
  // A search from the base finds the held directory's files.
  DosSearch search;
  // The search stores the address of `base`, so `base` has to live as long as the search uses it.
  search.base = &base;
  ASSERT_EQ(DosFindFirst("SUB/*.*", 0x27, search), 0);
  EXPECT_EQ(search.found.realName, "F.TXT");
  // The search keeps the directory it looked in as `held`. Opening the found name through it
  // avoids going back to the path, which leads to another directory by now.
  EXPECT_EQ(ReadIn(search.held, search.found.realName, DosLink::kRefuse), "held one");
}

// Makes symbolic links in `directory`, each name to its target there: under
// wine through the host, since wine's own call makes none; on Windows where
// the user may. False where they cannot be made.
bool MakeLinks(const std::string& directory, const std::vector<std::pair<std::string, std::string>>& links) {
  if (UnderWine()) {
    // The colon is the shell's command that does nothing; it lets each link be added with " && "
    // in front. A single pair SUB and DIRLINK gives ": && ln -s 'SUB' 'DIRLINK'". Names with a
    // single quote in them would break the quoting.
    std::string command = ":";
    for (const auto& [name, target] : links) command += " && ln -s '" + target + "' '" + name + "'";
    return RunUnixShell(directory, command);
  }
  for (const auto& [name, target] : links) {
    // Windows fixes the kind of a link when it is made, so the target is looked at first and has
    // to exist by then to get a directory link. A missing target gets a file link.
    const DWORD attributes = GetFileAttributesW(Wide(directory + "\\" + target).c_str());
    const bool toDirectory = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    const DWORD flags =
        SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (toDirectory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
    // The attributes asked for are those of the link itself, so a link to nothing passes this
    // check on Windows. It catches a call that reports success without making anything.
    if (!CreateSymbolicLinkW(Wide(directory + "\\" + name).c_str(), Wide(target).c_str(), flags) ||
        GetFileAttributesW(Wide(directory + "\\" + name).c_str()) == INVALID_FILE_ATTRIBUTES)
      return false;
  }
  return true;
}

// A directory with a subdirectory, a file, and where links can be made a
// link to each and one to nothing.
struct WalkedDirectory {
  // Declared first, so the directory exists before the constructor fills it and goes last.
  ScopedTempDir dir;
  bool links = false;
  // wine shows a link to a file as the file, renames and deletes the file
  // itself through it, and sees no link that leads nowhere.
  bool fileLinks = false;
  WalkedDirectory() {
    EXPECT_TRUE(CreateDirectoryW(ExtendedPath(dir.In("SUB")).c_str(), nullptr));
    WriteBytes(dir.In("SUB\\F.TXT"), "in sub");
    WriteBytes(dir.In("FILE.TXT"), "a file");
    links = MakeLinks(dir.path, {{"DIRLINK", "SUB"}, {"FILELINK", "FILE.TXT"}, {"BROKEN", "NOWHERE"}});
    fileLinks = links && !UnderWine();
  }
};

TEST(Win32Subdirectory, HeldOnlyWhereADirectoryOfItsOwn) {
  WalkedDirectory walked;
  // Links are refused even when they lead to a directory, and so are "." and "..", so a walk that
  // descends by this call cannot leave its tree or run in a circle. A subdirectory held here is an
  // entry of its parent and a real directory.
  const struct {
    std::string name;
    uint16_t status;
    bool needsLinks;
  } cases[] = {
      {"SUB", 0, false},
      {"sub", 0, false},
      {"FILE.TXT", kDosPathNotFound, false},
      {"MISSING", kDosPathNotFound, false},
      {"SUB\\F.TXT", kDosPathNotFound, false},
      {".", kDosPathNotFound, false},
      {"..", kDosPathNotFound, false},
      {"", kDosPathNotFound, false},
      {"DIRLINK", kDosPathNotFound, true},
      {"FILELINK", kDosPathNotFound, true},
      {"BROKEN", kDosPathNotFound, true},
  };
  DosDirectory parent;
  ASSERT_EQ(DosHoldDirectory(walked.dir.path, parent), 0);
  // Lets the bare name be resolved against the process's current directory too. It is declared
  // after `walked`, so the old directory is restored before the tree is deleted.
  const ScopedCurrentDirectory inside(Wide(walked.dir.path));
  for (const auto& c : cases) {
    if (c.needsLinks && !walked.links) continue;
    // With the current directory the name is a path too.
    const struct {
      const DosDirectory& parent;
      std::string name;
      const char* where;
    } ways[] = {{parent, c.name, " in the held directory"},
                {kDosCurrentDirectory, c.name, " in the current directory"},
                {kDosCurrentDirectory, walked.dir.In(c.name), " by path"}};
    for (const auto& way : ways) {
      SCOPED_TRACE(way.name + way.where);
      DosDirectory held;
      const uint16_t status = DosHoldSubdirectory(way.parent, way.name, held);
      EXPECT_EQ(status, c.status);
      if (status) {
        EXPECT_EQ(held.handle, -1);
        continue;
      }
      EXPECT_EQ(ReadIn(held, "F.TXT", DosLink::kRefuse), "in sub");
    }
  }
  // With a held directory the name is one name.
  ASSERT_TRUE(CreateDirectoryW(ExtendedPath(walked.dir.In("SUB\\DEEPER")).c_str(), nullptr));
  DosDirectory held;
  // SUB\DEEPER exists, so the refusal is due to the separator in the name. Accepting it would let
  // a link in the first part lead elsewhere unnoticed.
  EXPECT_EQ(DosHoldSubdirectory(parent, "SUB\\DEEPER", held), kDosPathNotFound);
}

// A walk that listed a directory and then finds it swapped for a link to
// another holds neither.
TEST(Win32Subdirectory, ASubdirectorySwappedForALinkIsRefused) {
  WalkedDirectory walked;
  if (!walked.links) GTEST_SKIP() << "no symbolic links here";
  ASSERT_TRUE(CreateDirectoryW(ExtendedPath(walked.dir.In("ELSEWHERE")).c_str(), nullptr));
  WriteBytes(walked.dir.In("ELSEWHERE\\F.TXT"), "elsewhere");
  DosDirectory parent;
  ASSERT_EQ(DosHoldDirectory(walked.dir.path, parent), 0);
  std::vector<std::string> names;
  ASSERT_EQ(DosListSubdirectories(parent, names), 0);
  // Confirms that the walk saw SUB as a real directory, so what is refused below is the change
  // since then and not the name as such.
  ASSERT_NE(std::find(names.begin(), names.end(), "SUB"), names.end());
  ASSERT_TRUE(MoveFileW(Wide(walked.dir.In("SUB")).c_str(), Wide(walked.dir.In("MOVED")).c_str()));
  ASSERT_TRUE(MakeLinks(walked.dir.path, {{"SUB", "ELSEWHERE"}}));
  DosDirectory held;
  EXPECT_EQ(DosHoldSubdirectory(parent, "SUB", held), kDosPathNotFound);
  EXPECT_EQ(held.handle, -1);
}

TEST(Win32Subdirectory, ListedAreTheRealDirectoriesOnly) {
  WalkedDirectory walked;
  for (const char* name : {"HIDDEN", "EMPTY", "With Blank"})
    ASSERT_TRUE(CreateDirectoryW(ExtendedPath(walked.dir.In(name)).c_str(), nullptr));
  ASSERT_TRUE(SetFileAttributesW(Wide(walked.dir.In("HIDDEN")).c_str(), FILE_ATTRIBUTE_HIDDEN));
  const std::vector<std::string> expected{"EMPTY", "HIDDEN", "SUB", "With Blank"};
  DosDirectory held;
  ASSERT_EQ(DosHoldDirectory(walked.dir.path, held), 0);
  const ScopedCurrentDirectory inside(Wide(walked.dir.path));
  // The elements of a braced list must have one type for `auto`, so the held directory is made
  // const to match the constant for the current one.
  for (const DosDirectory* directory : {&std::as_const(held), &kDosCurrentDirectory}) {
    SCOPED_TRACE(directory == &held ? "held" : "current");
    // The names are appended and what the vector held is kept, unlike DosListDirectory, which
    // empties its result first. A caller that reuses a vector has to clear it.
    std::vector<std::string> names{"KEPT"};
    ASSERT_EQ(DosListSubdirectories(*directory, names), 0);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "KEPT");
    names.erase(names.begin());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected);
  }
  // Listing the subdirectories leaves a reading of the files through the
  // same held directory where it was.
  DosDirReader reader;
  // The reader is opened first and read to its end only after the subdirectories have been listed.
  // If both shared one position in the directory, the second listing would use up the entries and
  // FILE.TXT would be missing.
  ASSERT_EQ(DosOpenDirectory(held, DosListing::kDescribed, reader), 0);
  std::vector<std::string> names;
  ASSERT_EQ(DosListSubdirectories(held, names), 0);
  DosDirListing entries;
  uint16_t status = 0;
  while (status == 0) status = DosReadDirectory(reader, entries);
  EXPECT_EQ(status, kDosNoMoreFiles);
  EXPECT_NE(FindEntry(entries, "FILE.TXT"), nullptr);
}

// More than one query's records, each name once.
TEST(Win32Subdirectory, ListedWhole) {
  ScopedTempDir dir;
  std::vector<std::string> expected;
  // Adding 1000 keeps the numbers at four digits, 1000 to 1699, so the order of creation is also
  // the sorted order and `expected` needs no sort. Each name has 41 characters, which makes 57400
  // bytes of UTF-16 for the names alone.
  for (int i = 0; i < 700; ++i) {
    expected.push_back("directory with a name of some length " + std::to_string(1000 + i));
    ASSERT_TRUE(CreateDirectoryW(ExtendedPath(dir.In(expected.back())).c_str(), nullptr));
  }
  WriteBytes(dir.In("FILE.TXT"), "a file");
  DosDirectory held;
  ASSERT_EQ(DosHoldDirectory(dir.path, held), 0);
  std::vector<std::string> names;
  ASSERT_EQ(DosListSubdirectories(held, names), 0);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, expected);
}

TEST(Win32Subdirectory, UnderWineForbiddenNamesGoByTheirShortNames) {
  if (!UnderWine()) GTEST_SKIP() << "not under wine";
  ScopedTempDir dir;
  ASSERT_TRUE(RunUnixShell(dir.path, "mkdir 'q?x' 'a:b' 'c\\d' plain"));
  // Registered after `dir` and so run before its removal: the host can delete these names whatever
  // short names stand for them.
  const UnixCleanup remove{dir.path, "rmdir 'q?x' 'a:b' 'c\\d' plain"};
  DosDirectory held;
  ASSERT_EQ(DosHoldDirectory(dir.path, held), 0);
  std::vector<std::string> names;
  ASSERT_EQ(DosListSubdirectories(held, names), 0);
  EXPECT_NE(std::find(names.begin(), names.end(), "plain"), names.end());
  // Besides "plain" at least one of the awkward directories has to be listed, so skipping them all
  // would fail.
  EXPECT_GE(names.size(), 2u);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(name.find_first_of("\\/:*?\"<>|"), std::string::npos);
    DosDirectory subdirectory;
    EXPECT_EQ(DosHoldSubdirectory(held, name, subdirectory), 0);
  }
}

TEST(Win32Identity, OneDirectoryHoweverHeld) {
  ScopedTempDir dir;
  ASSERT_TRUE(CreateDirectoryW(ExtendedPath(dir.In("SUB")).c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(ExtendedPath(dir.In("OTHER")).c_str(), nullptr));
  DosDirectory top;
  // Four ways to reach a directory are compared: by path, relative to a base, as a subdirectory
  // and, further down, as the current directory. A walk can use the identity to recognise a
  // directory it has met before only if all of them agree.
  DosDirectory byPath;
  DosDirectory fromBase;
  DosDirectory asSubdirectory;
  DosDirectory other;
  ASSERT_EQ(DosHoldDirectory(dir.path, top), 0);
  ASSERT_EQ(DosHoldDirectory(dir.In("SUB"), byPath), 0);
  ASSERT_EQ(DosHoldDirectory("SUB\\", fromBase, top), 0);
  ASSERT_EQ(DosHoldSubdirectory(top, "SUB", asSubdirectory), 0);
  ASSERT_EQ(DosHoldDirectory(dir.In("OTHER"), other), 0);
  const auto identity = [](const DosDirectory& directory) {
    // Starts with nonzero values, so a call that returns success without filling them in gives
    // equal identities for different directories and fails below.
    DosDirectoryIdentity identity{1, 1};
    EXPECT_EQ(DosIdentifyDirectory(directory, identity), 0);
    return identity;
  };
  const DosDirectoryIdentity sub = identity(byPath);
  // Zero is kept for "not known", so a directory that could be identified must have neither number
  // zero.
  EXPECT_NE(sub.volume, 0u);
  EXPECT_NE(sub.identity, 0u);
  EXPECT_EQ(identity(fromBase), sub);
  EXPECT_EQ(identity(asSubdirectory), sub);
  EXPECT_NE(identity(other), sub);
  EXPECT_EQ(identity(other).volume, sub.volume);
  EXPECT_NE(identity(top), sub);
  {
    const ScopedCurrentDirectory inside(Wide(dir.In("SUB")));
    EXPECT_EQ(identity(kDosCurrentDirectory), sub);
  }
  // Moved, it is the same directory still; wine, which asks for the volume
  // by the path the directory was held by, no longer tells.
  ASSERT_TRUE(MoveFileW(Wide(dir.In("SUB")).c_str(), Wide(dir.In("MOVED")).c_str()));
  EXPECT_EQ(identity(byPath), UnderWine() ? DosDirectoryIdentity{} : sub);
}

// wine tells the volume of a Unix file system only where a drive letter
// leads to it; elsewhere the number alone could be another's.
TEST(Win32Identity, UnderWineUnknownWithoutTheVolume) {
  if (!UnderWine()) GTEST_SKIP() << "not under wine";
  DosDirectory shared;
  if (DosHoldDirectory("Z:\\dev\\shm", shared) != 0) GTEST_SKIP() << "no /dev/shm";
  DosDirectoryIdentity identity{1, 1};
  ASSERT_EQ(DosIdentifyDirectory(shared, identity), 0);
  DWORD serial = 0;
  // Puts the same question to the system through the held handle. If it cannot name the volume,
  // both numbers have to be zero: a file number without its volume could match an unrelated
  // directory elsewhere.
  if (GetVolumeInformationByHandleW(reinterpret_cast<HANDLE>(shared.handle), nullptr, 0, &serial, nullptr,
                                    nullptr, nullptr, 0))
    EXPECT_NE(identity.volume, 0u);
  else
    EXPECT_EQ(identity, DosDirectoryIdentity{});
}

TEST(Win32MakeDirectory, MadeOnlyWhereTheNameIsFree) {
  WalkedDirectory walked;
  // The rows run in order and build on each other: the first makes NEW, which the next two find
  // taken, in capitals and in small letters. For BROKEN the link's own name counts as taken
  // although it leads nowhere.
  const struct {
    std::string name;
    uint16_t status;
    bool needsLinks;
  } cases[] = {
      {"NEW", 0, false},
      {"NEW", kDosFileExists, false},
      {"new", kDosFileExists, false},
      {"SUB", kDosFileExists, false},
      {"FILE.TXT", kDosFileExists, false},
      {"MISSING\\NEW", kDosPathNotFound, false},
      {"BROKEN", kDosFileExists, true},
      {"DIRLINK", kDosFileExists, true},
  };
  DosDirectory parent;
  ASSERT_EQ(DosHoldDirectory(walked.dir.path, parent), 0);
  for (const auto& c : cases) {
    if (c.needsLinks && !walked.links) continue;
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DosMakeDirectory(parent, c.name), c.status);
  }
  DosDirectory made;
  ASSERT_EQ(DosHoldSubdirectory(parent, "NEW", made), 0);
  EXPECT_EQ(ReadAll(walked.dir.In("FILE.TXT")), "a file");
  // Nothing may have been created at the far end of the broken link.
  EXPECT_EQ(ReadAll(walked.dir.In("NOWHERE")), "(no open: 2)");
  // By path in the current directory.
  EXPECT_EQ(DosMakeDirectory(kDosCurrentDirectory, walked.dir.In("BY PATH")), 0);
  EXPECT_EQ(DosMakeDirectory(kDosCurrentDirectory, walked.dir.In("BY PATH")), kDosFileExists);
  EXPECT_TRUE(GetFileAttributesW(Wide(walked.dir.In("BY PATH")).c_str()) & FILE_ATTRIBUTE_DIRECTORY);
}

// Makes `name` new in `directory` with `contents`: the code of the first
// call that fails, else 0.
uint16_t WriteNewFile(const DosDirectory& directory, const std::string& name, std::string_view contents) {
  DosNewFile file;
  if (const uint16_t status = DosCreateNewFile(directory, name, file)) return status;
  // The file is finished even if the write failed, since that is what releases the handle. The
  // write's code then takes precedence, because it came first and says more than whatever the
  // closing reports.
  const uint16_t written = DosWriteNewFile(file, contents);
  const uint16_t finished = DosFinishNewFile(file);
  EXPECT_EQ(file.handle, -1);
  return written ? written : finished;
}

TEST(Win32NewFile, MadeOnlyWhereTheNameIsFree) {
  WalkedDirectory walked;
  // 196625 bytes, three times 64 KiB and 17 more, so a writer that works in blocks also has to
  // deal with an uneven rest. The table below refers to this string by a view, so it has to
  // outlive the table.
  const std::string big(3 * 65536 + 17, 'b');
  const struct {
    std::string name;
    std::string_view contents;
    uint16_t status;
    bool needsLinks;
  } cases[] = {
      {"NEW.TXT", "new list\r\n", 0, false},
      {"EMPTY.TXT", "", 0, false},
      {"BIG.BIN", big, 0, false},
      {"NEW.TXT", "again", kDosFileExists, false},
      {"new.txt", "again", kDosFileExists, false},
      {"FILE.TXT", "over it", kDosFileExists, false},
      {"SUB", "over it", kDosFileExists, false},
      {"MISSING\\NEW.TXT", "nowhere", kDosPathNotFound, false},
      {"FILELINK", "through a link", kDosFileExists, true},
      {"BROKEN", "through a link", kDosFileExists, true},
  };
  DosDirectory held;
  ASSERT_EQ(DosHoldDirectory(walked.dir.path, held), 0);
  for (const auto& c : cases) {
    if (c.needsLinks && !walked.links) continue;
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WriteNewFile(held, c.name, c.contents), c.status);
  }
  EXPECT_EQ(ReadIn(held, "NEW.TXT", DosLink::kRefuse), "new list\r\n");
  EXPECT_EQ(ReadIn(held, "EMPTY.TXT", DosLink::kRefuse), "");
  EXPECT_EQ(ReadIn(held, "BIG.BIN", DosLink::kRefuse), big);
  EXPECT_EQ(ReadIn(held, "FILE.TXT", DosLink::kRefuse), "a file");
  EXPECT_EQ(ReadAll(walked.dir.In("NOWHERE")), "(no open: 2)");
  // By path in the current directory.
  EXPECT_EQ(WriteNewFile(kDosCurrentDirectory, walked.dir.In("BY PATH.TXT"), "by path"), 0);
  EXPECT_EQ(ReadAll(walked.dir.In("BY PATH.TXT")), "by path");
}

TEST(Win32NewFile, NoOtherProgramWritesItMeanwhile) {
  ScopedTempDir dir;
  DosDirectory held;
  ASSERT_EQ(DosHoldDirectory(dir.path, held), 0);
  DosNewFile file;
  ASSERT_EQ(DosCreateNewFile(held, "LIST.TMP", file), 0);
  ASSERT_EQ(DosWriteNewFile(file, "first "), 0);
  // This second writer would share reading and writing, so its failure shows that the new file was
  // opened without letting others write.
  const HANDLE writer = CreateFileW(Wide(dir.In("LIST.TMP")).c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  // The refused attempt must not have disturbed the file: the second write carries on right behind
  // the first, as the contents read below show.
  ASSERT_EQ(DosWriteNewFile(file, "second"), 0);
  ASSERT_EQ(DosFinishNewFile(file), 0);
  EXPECT_EQ(ReadIn(held, "LIST.TMP", DosLink::kRefuse), "first second");
  // A file no longer open takes no more.
  EXPECT_EQ(DosWriteNewFile(file, "more"), kDosInvalidHandle);
  EXPECT_EQ(DosFinishNewFile(file), kDosInvalidHandle);
}

// wine passes the host's ENOSPC on as a full disk.
TEST(Win32NewFile, UnderWineAFullDiskIs39) {
  if (!UnderWine()) GTEST_SKIP() << "not under wine";
  const HANDLE full = CreateFileW(L"Z:\\dev\\full", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (full == INVALID_HANDLE_VALUE) GTEST_SKIP() << "no /dev/full";
  // Hands an already open handle to the structure, and DosFinishNewFile closes it, so there is no
  // CloseHandle here. Every write to /dev/full fails for lack of space, which gives a full disk
  // without filling one.
  DosNewFile file{reinterpret_cast<intptr_t>(full)};
  EXPECT_EQ(DosWriteNewFile(file, "list"), kDosDiskFull);
  DosFinishNewFile(file);
  EXPECT_EQ(file.handle, -1);
}

TEST(Win32Rename, NoNameTakenUnlessAsked) {
  // A null `atTo` means the target is not read, as it is a directory or lies in a missing one.
  // Even when told to replace, a file does not take the place of a directory.
  const struct {
    const char* what;
    std::string from, to;
    bool replace;
    uint16_t status;
    const char* atTo;  // what `to` holds after
  } cases[] = {
      {"to a free name", "FROM.TXT", "TO.TXT", false, 0, "from"},
      {"to a file", "FROM.TXT", "FILE.TXT", false, kDosFileExists, "a file"},
      {"to a file, told to replace it", "FROM.TXT", "FILE.TXT", true, 0, "from"},
      {"to a directory", "FROM.TXT", "SUB", false, kDosFileExists, nullptr},
      {"to a directory, told to replace", "FROM.TXT", "SUB", true, kDosAccessDenied, nullptr},
      {"from nothing", "MISSING.TXT", "TO.TXT", false, kDosFileNotFound, "(no open: 2)"},
      {"from a directory", "SUB", "TO.TXT", false, kDosAccessDenied, "(no open: 2)"},
      {"into a missing directory", "FROM.TXT", "MISSING\\TO.TXT", false, kDosPathNotFound, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Set up anew for each row, because a rename that succeeds changes what the next row would
    // find.
    WalkedDirectory walked;
    WriteBytes(walked.dir.In("FROM.TXT"), "from");
    DosDirectory held;
    ASSERT_EQ(DosHoldDirectory(walked.dir.path, held), 0);
    EXPECT_EQ(DosRenameFile(held, c.from, c.to, c.replace), c.status);
    if (c.atTo) {
      EXPECT_EQ(ReadIn(held, c.to, DosLink::kRefuse), c.atTo);
    }
    // A rename that failed must leave the source as it was, and one that succeeded must leave
    // nothing under the old name.
    EXPECT_EQ(ReadIn(held, "FROM.TXT", DosLink::kRefuse), c.status ? "from" : "(no open: 2)");
    EXPECT_EQ(ReadAll(walked.dir.In("SUB\\F.TXT")), "in sub");
  }
}

TEST(Win32Rename, LinksAreNamesLikeAnyOther) {
  WalkedDirectory walked;
  if (!walked.links) GTEST_SKIP() << "no symbolic links here";
  WriteBytes(walked.dir.In("FROM.TXT"), "from");
  DosDirectory held;
  ASSERT_EQ(DosHoldDirectory(walked.dir.path, held), 0);
  // The link counts as a taken name, whatever it leads to, so nothing is written through it and
  // FILE.TXT keeps its contents.
  EXPECT_EQ(DosRenameFile(held, "FROM.TXT", "FILELINK", false), kDosFileExists);
  EXPECT_EQ(DosRenameFile(held, "FROM.TXT", "DIRLINK", false), kDosFileExists);
  EXPECT_EQ(ReadAll(walked.dir.In("FILE.TXT")), "a file");
  // What follows needs links that are renamed as links, which wine does not do.
  if (!walked.fileLinks) return;
  EXPECT_EQ(DosRenameFile(held, "FROM.TXT", "BROKEN", false), kDosFileExists);
  EXPECT_EQ(ReadAll(walked.dir.In("NOWHERE")), "(no open: 2)");
  // A link renamed is the link, its file stays where it is.
  ASSERT_EQ(DosRenameFile(held, "FILELINK", "RENAMED", false), 0);
  EXPECT_EQ(ReadIn(held, "RENAMED", DosLink::kFollow), "a file");
  EXPECT_EQ(ReadIn(held, "FILE.TXT", DosLink::kRefuse), "a file");
}

// Names are renamed and deleted in the directory held, wherever its path
// leads now; wine, which takes the path instead, then touches nothing.
TEST(Win32Rename, InTheDirectoryHeld) {
  ScopedTempDir dir;
  ASSERT_TRUE(CreateDirectoryW(ExtendedPath(dir.In("HELD")).c_str(), nullptr));
  WriteBytes(dir.In("HELD\\LIST.TMP"), "new list");
  WriteBytes(dir.In("HELD\\OLD.TMP"), "old");
  DosDirectory held;
  ASSERT_EQ(DosHoldDirectory(dir.In("HELD"), held), 0);
  ASSERT_TRUE(MoveFileW(Wide(dir.In("HELD")).c_str(), Wide(dir.In("MOVED")).c_str()));
  ASSERT_TRUE(CreateDirectoryW(ExtendedPath(dir.In("HELD")).c_str(), nullptr));
  // Files of the same names are put where the path leads now. A call that went by path would
  // change these, and the reads below would show it.
  WriteBytes(dir.In("HELD\\LIST.TMP"), "the other");
  WriteBytes(dir.In("HELD\\OLD.TMP"), "the other old");
  const bool wine = UnderWine();
  EXPECT_EQ(DosRenameFile(held, "LIST.TMP", "WEXILCRC.TXT", false), wine ? kDosPathNotFound : 0);
  EXPECT_EQ(DosDeleteFile(held, "OLD.TMP"), wine ? kDosPathNotFound : 0);
  EXPECT_EQ(ReadAll(dir.In("MOVED\\WEXILCRC.TXT")), wine ? "(no open: 2)" : "new list");
  EXPECT_EQ(ReadAll(dir.In("MOVED\\OLD.TMP")), wine ? "old" : "(no open: 2)");
  EXPECT_EQ(ReadAll(dir.In("HELD\\LIST.TMP")), "the other");
  EXPECT_EQ(ReadAll(dir.In("HELD\\OLD.TMP")), "the other old");
  EXPECT_EQ(ReadAll(dir.In("HELD\\WEXILCRC.TXT")), "(no open: 2)");

  // In the current directory, by path.
  const ScopedCurrentDirectory inside(Wide(dir.In("HELD")));
  EXPECT_EQ(DosRenameFile(kDosCurrentDirectory, "LIST.TMP", "WEXILCRC.TXT", false), 0);
  // One name is relative and the other a full path; each is resolved on its own and both meet in
  // the same directory.
  EXPECT_EQ(DosRenameFile(kDosCurrentDirectory, "OLD.TMP", dir.In("HELD\\WEXILCRC.TXT"), false),
            kDosFileExists);
  EXPECT_EQ(ReadAll(dir.In("HELD\\WEXILCRC.TXT")), "the other");
}

TEST(Win32Delete, FilesOnly) {
  WalkedDirectory walked;
  WriteBytes(walked.dir.In("READONLY.TXT"), "kept");
  ASSERT_TRUE(SetFileAttributesW(Wide(walked.dir.In("READONLY.TXT")).c_str(), FILE_ATTRIBUTE_READONLY));
  WriteBytes(walked.dir.In("TARGET.TXT"), "target");
  // Links are tested only where deleting one removes the link. Under wine the target would go
  // instead, and the check that TARGET.TXT survives would fail.
  const bool linked = walked.fileLinks && MakeLinks(walked.dir.path, {{"TOTARGET", "TARGET.TXT"}});
  // The order matters: the first row deletes FILE.TXT and the second finds it gone. A read-only
  // file is refused and its attribute is not lifted to get rid of it.
  const struct {
    std::string name;
    uint16_t status;
    bool needsLinks;
  } cases[] = {
      {"FILE.TXT", 0, false},
      {"FILE.TXT", kDosFileNotFound, false},
      {"SUB", kDosAccessDenied, false},
      {"READONLY.TXT", kDosAccessDenied, false},
      {"MISSING\\FILE.TXT", kDosPathNotFound, false},
      {"TOTARGET", 0, true},
      {"BROKEN", 0, true},
  };
  DosDirectory held;
  ASSERT_EQ(DosHoldDirectory(walked.dir.path, held), 0);
  for (const auto& c : cases) {
    if (c.needsLinks && !linked) continue;
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DosDeleteFile(held, c.name), c.status);
  }
  EXPECT_EQ(ReadAll(walked.dir.In("SUB\\F.TXT")), "in sub");
  EXPECT_EQ(ReadIn(held, "READONLY.TXT", DosLink::kRefuse), "kept");
  // A link goes, and its file stays.
  EXPECT_EQ(ReadIn(held, "TARGET.TXT", DosLink::kRefuse), "target");
  DosFileStamp stamp;
  // Holds in both cases: the link was deleted above, or it was never made.
  EXPECT_EQ(DosStampFile(held, "TOTARGET", DosLink::kFollow, stamp), kDosFileNotFound);
  // In the current directory, by path.
  WriteBytes(walked.dir.In("BY PATH.TXT"), "by path");
  EXPECT_EQ(DosDeleteFile(kDosCurrentDirectory, walked.dir.In("BY PATH.TXT")), 0);
  EXPECT_EQ(ReadAll(walked.dir.In("BY PATH.TXT")), "(no open: 2)");
}

// The state letter of a Unix process (S: asleep), or "" once it is gone.
std::string UnixProcessState(const std::string& directory, const std::string& pid) {
  // The state is the third field of /proc/PID/stat. Splitting at blanks works as long as the
  // process name in the second field has none, which is true of the shells watched here. The
  // output is overwritten by each call.
  if (!RunUnixShell(directory, "cut -d' ' -f3 /proc/" + pid + "/stat >STATE")) return "";
  // Takes off the newline that `cut` writes. The cast is needed because isspace is undefined for
  // the negative values a plain char can have.
  std::string state = ReadAll(directory + "\\STATE");
  while (!state.empty() && std::isspace(static_cast<unsigned char>(state.back()))) state.pop_back();
  return state;
}

// wine opens the Unix file behind every handle, so a FIFO, a socket or a
// device is recognised only by a query that opens nothing. A writer blocked
// in its open of a FIFO stays blocked: asleep in the open it was in before.
TEST(Win32Open, UnderWineNoFifoOrDeviceIsOpened) {
  if (!UnderWine()) GTEST_SKIP() << "not under wine";
  ScopedTempDir dir;
  // A directory of its own keeps the helper files WRITER, STATE and DONE, which lie one level
  // higher, out of the listing checked at the end.
  const std::string special = dir.In("SPECIAL");
  ASSERT_TRUE(CreateDirectoryW(ExtendedPath(special).c_str(), nullptr));
  WriteBytes(special + "\\EMPTY.TXT", "");
  // Registered before the files are made, so a setup that fails halfway is cleaned up too.
  const UnixCleanup removeSpecial{dir.path, "rm -f SPECIAL/fifo SPECIAL/fifolink SPECIAL/devlink"};
  ASSERT_TRUE(RunUnixShell(dir.path,
                           "mkfifo SPECIAL/fifo && ln -s fifo SPECIAL/fifolink && "
                           "ln -s /dev/null SPECIAL/devlink"));
  // x86-64's openat is system call 257; the shell waits for its writer to be in it.
  const bool waiting =
      RunUnixShell(dir.path,
                   "{ sh -c 'exec 3>SPECIAL/fifo' </dev/null >/dev/null 2>&1 & echo $! >WRITER; } && n=0 && "
                   "until grep -q '^257 ' /proc/$(cat WRITER)/syscall 2>/dev/null; do n=$((n+1)); [ $n -lt "
                   "3000 ] || exit 1; "
                   "sleep 0.01; done");
  std::string writer = ReadAll(dir.In("WRITER"));
  writer = writer.substr(0, writer.find('\n'));
  // Comes after the other cleanup and so runs before it: the writer is ended first and the FIFO
  // removed then. It also stands before the skip, so no sleeping process is left behind when the
  // test gives up. The final colon lets the script succeed if the writer has already gone.
  const UnixCleanup endWriter{dir.path, "kill " + writer + " 2>/dev/null; :"};
  if (!waiting) GTEST_SKIP() << "the writer's open cannot be watched here";
  // A known starting point: the writer is asleep in its open, as no one has opened the FIFO for
  // reading.
  ASSERT_EQ(UnixProcessState(dir.path, writer), "S");

  DosDirectory held;
  ASSERT_EQ(DosHoldDirectory(special, held), 0);
  for (const std::string name : {"fifo", "fifolink", "devlink"}) {
    SCOPED_TRACE(name);
    // Links are refused in one round and followed in the other, and the answer is the same: the
    // FIFO or device behind the link is no more acceptable than the link.
    for (const DosLink link : {DosLink::kRefuse, DosLink::kFollow}) {
      for (const DosOpenMode mode : {DosOpenMode::kRead, DosOpenMode::kReadDenyWrite}) {
        DosFile file;
        EXPECT_EQ(DosOpen(held, name, link, mode, file), kDosSharingViolation);
        EXPECT_EQ(DosOpen(kDosCurrentDirectory, special + "\\" + name, link, mode, file),
                  kDosSharingViolation);
      }
      DosFileStamp stamp;
      EXPECT_EQ(DosStampFile(held, name, link, stamp), kDosSharingViolation);
      EXPECT_EQ(DosStampFile(kDosCurrentDirectory, special + "\\" + name, link, stamp), kDosSharingViolation);
    }
  }
  // An empty file is no FIFO: it opens, in the held directory as by path.
  EXPECT_EQ(ReadIn(held, "EMPTY.TXT", DosLink::kRefuse), "");
  EXPECT_EQ(ReadAll(special + "\\EMPTY.TXT"), "");
  // The listing shows what it cannot tell from an empty file as empty, which
  // a scan passes over without an open.
  DosDirListing entries;
  ASSERT_EQ(DosListDirectory(special, DosListing::kOpenTells, entries), 0);
  for (const FoundFile& entry : entries) {
    SCOPED_TRACE(entry.realName);
    EXPECT_FALSE(entry.info.undescribed);
    EXPECT_EQ(entry.info.size, 0u);
  }

  // Had any of the calls above opened the FIFO for reading, even briefly, the writer's open would
  // have returned and its shell ended. The same state as before is the evidence that none did.
  EXPECT_EQ(UnixProcessState(dir.path, writer), "S") << "the writer's open was released";
}

// Runs `program` in `directory` with its standard output and error appended
// to the files `output` and `errors` there, as a shell's ">>" opens them;
// the exit code, or -1 where it could not run.
long RunWithOutputIn(const std::string& program, const std::string& arguments, const std::string& directory,
                     const char* output, const char* errors) {
  // TRUE makes the handles inheritable. Together with the TRUE given to CreateProcessW, this is
  // what lets the child use them as its standard streams.
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  const auto append = [&](const char* name) {
    // Append access without general write access makes the system put every write at the end of
    // the file, wherever the position is. SYNCHRONIZE is needed for ordinary blocking writes.
    // OPEN_ALWAYS keeps what the file already holds.
    return CreateFileW(Wide(directory + "\\" + name).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
  };
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                  OPEN_EXISTING, 0, nullptr);
  startup.hStdOutput = append(output);
  startup.hStdError = append(errors);
  // The program is quoted because its path may contain blanks, and stands first because a C
  // program expects its own name as argument zero.
  std::wstring line = L"\"" + Wide(program) + L"\" " + Wide(arguments);
  PROCESS_INFORMATION process;
  const bool started = CreateProcessW(Wide(program).c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      Wide(directory).c_str(), &startup, &process);
  // The child has its own copies by now. Closing these also when the start failed avoids a leak,
  // and the output files could not be read later while this process still had them open for
  // writing.
  for (const HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  if (!started) return -1;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exitCode = 0;
  const bool ended = GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return ended ? static_cast<long>(exitCode) : -1;
}

// The size and checksum a list gives `name`, or "" where it has no line.
std::string ListedSizeAndChecksum(const std::string& list, const std::string& name) {
  // The name must follow a line break and be followed by a blank, so "A.TXT" does not match inside
  // a longer name. A line at the very start of the list would not be found.
  const size_t line = list.find("\r\n" + name + " ");
  if (line == std::string::npos) return "";
  // The marker is eight characters long, so the checksum begins at bytes + 8. A line "A.TXT 8 Byte
  // 0012ABCD" gives "8 0012ABCD"; the size is found by going back from the marker to the blank
  // before it.
  const size_t bytes = list.find(" Byte   ", line);
  const size_t size = list.find_last_of(' ', bytes - 1) + 1;
  return list.substr(size, bytes - size) + " " + list.substr(bytes + 8, 8);
}

std::string SizeAndChecksum(std::string_view contents) {
  // Eight hex digits and the closing zero. Leading zeros and capitals have to match the list,
  // since the two are compared as text.
  char checksum[9];
  std::snprintf(checksum, sizeof checksum, "%08X", TextChecksum(contents));
  return std::to_string(contents.size()) + " " + checksum;
}

// The program's own standard output and error, appended to files of the
// directory it lists, are no other program's writing: each is read as it
// stands when opened, and listed with its size then.
TEST(Win32OwnOutput, ListedAsItStandsWhenOpened) {
  std::string self;
  ASSERT_EQ(DosOwnExecutable(self), 0);
  // The program under test is expected beside the test executable; the + 1 keeps the separator.
  const std::string program = self.substr(0, self.find_last_of('\\') + 1) + "wexil.exe";
  ScopedTempDir dir;
  WriteBytes(dir.In("A.TXT"), "a file\r\n");
  // Earlier contents make the starting size nonzero, so the list must report at least these 28
  // bytes for its own output file, and the new text has to follow behind them.
  WriteBytes(dir.In("OUT.TXT"), "the list of an earlier run\r\n");
  WriteBytes(dir.In("ERR.TXT"), "earlier\r\n");
  EXPECT_EQ(RunWithOutputIn(program, "--status *.*", dir.path, "OUT.TXT", "ERR.TXT"), 0);
  const std::string errors = ReadAll(dir.In("ERR.TXT"));
  EXPECT_EQ(errors, "earlier\r\n");
  const std::string list = ReadAll(dir.In("OUT.TXT"));
  EXPECT_EQ(ListedSizeAndChecksum(list, "A.TXT"), SizeAndChecksum("a file\r\n"));
  EXPECT_EQ(ListedSizeAndChecksum(list, "ERR.TXT"), SizeAndChecksum(errors));
  // Its own list was read up to the size it had at the open, whatever the
  // run had written to it by then.
  const std::string listed = ListedSizeAndChecksum(list, "OUT.TXT");
  ASSERT_FALSE(listed.empty()) << list;
  // stoul stops at the blank, so of "28 0012ABCD" it takes the 28. The exact size depends on how
  // much had been written by then and can only be bounded.
  const size_t size = std::stoul(listed);
  ASSERT_GE(size, std::string_view("the list of an earlier run\r\n").size());
  ASSERT_LE(size, list.size());
  // Recomputes the checksum over the first `size` bytes of the finished list. Since the file only
  // grows at its end, these are the bytes it had when it was opened.
  EXPECT_EQ(listed, SizeAndChecksum(std::string_view(list).substr(0, size)));
}

// The child of ReadUpToItsSizeAtTheOpen, with its standard output appended
// to OWN.TXT of its current directory.
TEST(Win32OwnOutput, ChildReadsItsOwnOutput) {
  // Without a buffer the call returns the length needed, or 0 if the variable is not set. In a
  // normal run the test is skipped, as its standard output is not the file it would look for.
  if (!GetEnvironmentVariableW(L"WEXIL_OWN_OUTPUT_CHILD", nullptr, 0))
    GTEST_SKIP() << "runs as the child of ReadUpToItsSizeAtTheOpen";
  // GoogleTest's own lines may still sit in the C library's buffer. Flushed later, they would land
  // between the direct writes below and change the size that is measured here.
  std::fflush(stdout);
  ASSERT_EQ(DosWriteStdout("before the open\r\n"), 0);
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(GetStdHandle(STD_OUTPUT_HANDLE), &size));
  std::string directory;
  ASSERT_EQ(DosCurrentDirectory(directory), 0);
  DosDirectory held;
  ASSERT_EQ(DosHoldDirectory(directory, held), 0);
  DosFile file;
  ASSERT_EQ(DosOpen(held, "OWN.TXT", DosLink::kRefuse, DosOpenMode::kReadDenyWrite, file), 0);
  EXPECT_EQ(DosWriteStdout("after the open\r\n"), 0);
  uint64_t sizeAtOpen = 0;
  EXPECT_EQ(DosFileSize(file, sizeAtOpen), 0);
  EXPECT_EQ(sizeAtOpen, static_cast<uint64_t>(size.QuadPart));
  std::string contents;
  // Much smaller than the file, so reading takes many calls, all after the second write. The end
  // has to come from the size noted at the open, as the file itself is longer by then.
  char buffer[16];
  size_t got = 0;
  while (DosRead(file, buffer, sizeof buffer, got) == 0 && got) contents.append(buffer, got);
  EXPECT_EQ(contents.size(), sizeAtOpen);
  EXPECT_TRUE(contents.ends_with("before the open\r\n"));
  EXPECT_EQ(DosClose(file), 0);
}

// A file that is the program's own standard output is read as it is at the
// open, up to its size then, while the program goes on writing it.
TEST(Win32OwnOutput, ReadUpToItsSizeAtTheOpen) {
  std::string self;
  ASSERT_EQ(DosOwnExecutable(self), 0);
  ScopedTempDir dir;
  // Passed on to the child, which inherits this process's environment. It is removed right after
  // the run, so the child's test is skipped again if this process comes to it later.
  SetEnvironmentVariableW(L"WEXIL_OWN_OUTPUT_CHILD", L"1");
  const long exitCode = RunWithOutputIn(self, "--gtest_filter=Win32OwnOutput.ChildReadsItsOwnOutput",
                                        dir.path, "OWN.TXT", "OWN.ERR");
  SetEnvironmentVariableW(L"WEXIL_OWN_OUTPUT_CHILD", nullptr);
  const std::string output = ReadAll(dir.In("OWN.TXT"));
  EXPECT_EQ(exitCode, 0) << output << ReadAll(dir.In("OWN.ERR"));
  EXPECT_NE(output.find("before the open\r\nafter the open\r\n"), std::string::npos) << output;
  // A skipped test also ends with exit code 0, so the code alone proves little. This line shows
  // that the child's checks really ran.
  EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

// The list held open by another program: an empty one, as a redirection
// that another program writes has just made it, is list mode, told of by
// nothing; a list with lines is told of, with why it cannot be read.
TEST(Win32HeldList, EmptyIsListModeElseToldOf) {
  std::string self;
  ASSERT_EQ(DosOwnExecutable(self), 0);
  const std::string program = self.substr(0, self.find_last_of('\\') + 1) + "wexil.exe";
  const DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // The messages are compared as the raw code page 437 bytes in the file, where \x81 is the letter
  // u with two dots. The literals are split behind it because the "b" that follows is a hex digit.
  const struct {
    const char* what;
    std::string_view list;
    DWORD access, share;
    long exitCode;
    std::string errors;
  } cases[] = {
      {"empty, held by a writer", "", GENERIC_WRITE, shareAll, 0, ""},
      {"empty, held by a writer that lets no one read", "", GENERIC_WRITE, FILE_SHARE_WRITE, 0, ""},
      {"a list, held by a writer", "A.TXT x\r\n", GENERIC_WRITE, shareAll, 1,
       "wexil: WEXILCRC.TXT ist nicht lesbar (wird gerade von einem anderen Programm geschrieben), daher "
       "wird "
       "nicht \x81"
       "berpr\x81"
       "ft.\r\n"},
      {"a list, held by a reader that lets no one read", "A.TXT x\r\n", GENERIC_READ, FILE_SHARE_WRITE, 1,
       "wexil: WEXILCRC.TXT ist nicht lesbar (ist von einem anderen Programm gesperrt), daher wird "
       "nicht \x81"
       "berpr\x81"
       "ft.\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir dir;
    WriteBytes(dir.In("A.TXT"), "a file\r\n");
    WriteBytes(dir.In("WEXILCRC.TXT"), c.list);
    // Stays open for the whole run and is closed only after it, since the file being held is what
    // the test is about.
    const HANDLE holder = CreateFileW(Wide(dir.In("WEXILCRC.TXT")).c_str(), c.access, c.share, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_EQ(RunWithOutputIn(program, "--status *.*", dir.path, "OUT.TXT", "ERR.TXT"), c.exitCode);
    CloseHandle(holder);
    EXPECT_EQ(ReadAll(dir.In("ERR.TXT")), c.errors);
    // Expected in all rows: a list that cannot be read changes the exit code and the message, but
    // A.TXT is still listed with its checksum.
    EXPECT_EQ(ListedSizeAndChecksum(ReadAll(dir.In("OUT.TXT")), "A.TXT"), SizeAndChecksum("a file\r\n"));
  }
}

TEST(Win32Read, ThreadsShareOneHandle) {
  ScopedTempDir dir;
  constexpr size_t kBlock = 4096;
  constexpr size_t kBlocks = 256;
  std::string contents(kBlock * kBlocks, '\0');
  // Makes neighbouring blocks differ: block 0 starts with 0, and block 1 with 7 + 4096 % 251,
  // which is 87. A read from a wrong offset therefore does not go unnoticed as it would with
  // uniform data.
  for (size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>((i / kBlock) * 7 + i % 251);
  WriteBytes(dir.In("SHARED.BIN"), contents);
  DosFile file;
  ASSERT_EQ(DosOpen(kDosCurrentDirectory, dir.In("SHARED.BIN"), DosLink::kFollow, DosOpenMode::kReadDenyWrite,
                    file),
            0);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::string block(kBlock, '\0');
      for (size_t round = 0; round < 4; ++round) {
        // Thread t takes blocks t, t + 8, t + 16 and so on, so the threads work all over the file
        // at once and none reads in sequence. A position shared through the handle would give one
        // thread another's block.
        for (size_t b = t; b < kBlocks; b += 8) {
          size_t got = 0;
          if (DosReadAt(file, b * kBlock, block.data(), kBlock, got) || got != kBlock ||
              block != contents.substr(b * kBlock, kBlock))
            ++wrong;
        }
      }
    });
  }
  // All threads have to be done before the count is read and the file closed, as they use both by
  // reference.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(DosClose(file), 0);
}

TEST(Win32Stamp, TellsAReplacedFileApart) {
  ScopedTempDir dir;
  WriteBytes(dir.In("WEXILCRC.TXT"), "first list");
  SetWriteTimeUtc(dir.In("WEXILCRC.TXT"), 2001, 1, 15, 11, 0, 0);
  DosFileStamp before;
  DosFileStamp again;
  ASSERT_EQ(DosStampFile(kDosCurrentDirectory, dir.In("WEXILCRC.TXT"), DosLink::kFollow, before), 0);
  ASSERT_EQ(DosStampFile(kDosCurrentDirectory, dir.In("WEXILCRC.TXT"), DosLink::kFollow, again), 0);
  EXPECT_EQ(before, again);
  EXPECT_EQ(before.size, 10u);

  // Same size, same write time, another file.
  WriteBytes(dir.In("NEW.TXT"), "other list");
  SetWriteTimeUtc(dir.In("NEW.TXT"), 2001, 1, 15, 11, 0, 0);
  ASSERT_TRUE(MoveFileExW(Wide(dir.In("NEW.TXT")).c_str(), Wide(dir.In("WEXILCRC.TXT")).c_str(),
                          MOVEFILE_REPLACE_EXISTING));
  DosFileStamp after;
  ASSERT_EQ(DosStampFile(kDosCurrentDirectory, dir.In("WEXILCRC.TXT"), DosLink::kFollow, after), 0);
  EXPECT_EQ(after.size, before.size);
  EXPECT_EQ(after.modified, before.modified);
  EXPECT_FALSE(after == before);
  EXPECT_EQ(DosStampFile(kDosCurrentDirectory, dir.In("MISSING.TXT"), DosLink::kFollow, after),
            kDosFileNotFound);
}

TEST(Win32CurrentDirectory, TheSystemsPathAndRelativeNames) {
  ScopedTempDir dir;
  WriteBytes(dir.In("HERE.TXT"), "here");
  ASSERT_TRUE(CreateDirectoryW(Wide(dir.In("SUB")).c_str(), nullptr));
  WriteBytes(dir.In("SUB\\THERE.TXT"), "there");
  std::string directory;
  {
    // Set with a separator at the end, which the result must not have. The root checked below is
    // the exception: "C:\" keeps it, since "C:" alone means something else.
    ScopedCurrentDirectory inside(Wide(dir.path + "\\"));
    ASSERT_EQ(DosCurrentDirectory(directory), 0);
    EXPECT_EQ(directory, dir.path);
    DosDirListing entries;
    ASSERT_EQ(DosListDirectory("", DosListing::kDescribed, entries), 0);
    // An empty name lists the current directory; SUB is there too but is no file.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].realName, "HERE.TXT");
    ASSERT_EQ(DosListDirectory("SUB\\", DosListing::kDescribed, entries), 0);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(ReadAll("HERE.TXT"), "here");
    EXPECT_EQ(ReadAll("SUB/THERE.TXT"), "there");
  }
  ScopedCurrentDirectory root(L"C:\\");
  ASSERT_EQ(DosCurrentDirectory(directory), 0);
  EXPECT_EQ(directory, "C:\\");
}

TEST(Win32Paths, LongerThanMaxPath) {
  ScopedTempDir dir;
  const std::string part(60, 'd');
  std::string relative;
  // Six names of 61 characters and five separators make 371 characters before the temporary
  // directory is added, well above the limit of 260. Each level is made on its own, as
  // CreateDirectoryW does not create missing parents.
  for (int depth = 0; depth < 6; ++depth) {
    relative += (depth ? "\\" : "") + part + std::to_string(depth);
    ASSERT_TRUE(CreateDirectoryW(ExtendedPath(dir.In(relative)).c_str(), nullptr));
  }
  const std::string deep = dir.In(relative);
  ASSERT_GT(deep.size(), 300u);
  WriteBytes(deep + "\\DEEP.TXT", "deep down");

  DosDirListing entries;
  ASSERT_EQ(DosListDirectory(deep, DosListing::kDescribed, entries), 0);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(ReadAll(deep + "\\DEEP.TXT"), "deep down");
  DosFileStamp stamp;
  EXPECT_EQ(DosStampFile(kDosCurrentDirectory, deep + "\\DEEP.TXT", DosLink::kFollow, stamp), 0);
  ScopedCurrentDirectory inside(Wide(dir.path));
  // The relative name alone is already over the limit, so it too has to be made absolute and
  // extended before the system sees it.
  EXPECT_EQ(ReadAll(relative + "\\DEEP.TXT"), "deep down");
}

// A console that takes at most a few characters per call, or fails.
struct FakeConsole {
  // `shown` gathers what all calls took. A `perCall` of 0 stands for a console that reports
  // success but accepts nothing, and a nonzero `error` makes each call fail.
  std::wstring shown;
  size_t perCall = 5;
  unsigned long error = 0;
};
// Global because ConsoleWriter is a plain function pointer and the fake has no other way to its
// state. Tests assign a fresh FakeConsole before use, or they would see the text of an earlier
// one.
FakeConsole console;

unsigned long WriteFakeConsole(void*, std::wstring_view text, unsigned long& written) {
  if (console.error) return console.error;
  // Takes part of the text and says how much, so the caller must go on from there until all of it
  // is out.
  written = static_cast<unsigned long>(std::min(text.size(), console.perCall));
  console.shown.append(text.substr(0, written));
  return 0;
}

TEST(Win32Stdout, AConsoleShowsTheCodePage437Characters) {
  const std::string bytes =
      "Pr\x81"
      "fung \xFE \xE1\r\n";
  EXPECT_EQ(ConsoleTextFromCp437(bytes), L"Pr\u00FCfung \u25A0 \u00DF\r\n");
  const StandardStream stream{reinterpret_cast<void*>(0x1234), true};  // the fake never uses it
  console = FakeConsole{};
  // The text has 13 UTF-16 units, so at five per call it takes three calls of 5, 5 and 3. A writer
  // that ignored the count would lose or repeat characters.
  EXPECT_EQ(WriteStandardStream(stream, bytes, WriteFakeConsole), 0);
  EXPECT_EQ(console.shown, L"Pr\u00FCfung \u25A0 \u00DF\r\n");
  const struct {
    unsigned long error;
    size_t perCall;
    uint16_t expected;
  } failures[] = {{ERROR_NO_DATA, 5, 29}, {ERROR_DISK_FULL, 5, 39}, {0, 0, 29}};
  // The last row has no error but no progress either. It must end as a write fault; a loop that
  // just tried again would never return.
  for (const auto& f : failures) {
    SCOPED_TRACE(f.error);
    console = FakeConsole{};
    console.error = f.error;
    console.perCall = f.perCall;
    EXPECT_EQ(WriteStandardStream(stream, bytes, WriteFakeConsole), f.expected);
  }
}

TEST(Win32Stdout, RedirectedTheBytesGoOutUnchanged) {
  ScopedTempDir dir;
  // Contains a line end and the byte 1A, which text-mode output or DOS conventions might treat
  // specially. Both must arrive in the file as they are.
  const std::string bytes =
      "Pr\x81"
      "fung \xFE\r\n\x1A";
  const HANDLE file = CreateFileW(Wide(dir.In("OUT.TXT")).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const StandardStream stream = StandardStreamOf(file);
  EXPECT_EQ(stream.handle, file);
  EXPECT_FALSE(stream.console);
  EXPECT_EQ(WriteStandardStream(stream, bytes, WriteFakeConsole), 0);
  CloseHandle(file);
  EXPECT_EQ(ReadAll(dir.In("OUT.TXT")), bytes);

  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
  // With the reading end gone, a write to the pipe fails, as it does when the program that was
  // reading the output has ended.
  CloseHandle(readEnd);
  EXPECT_EQ(WriteStandardStream(StandardStreamOf(writeEnd), bytes, WriteFakeConsole), kDosWriteFault);
  CloseHandle(writeEnd);

  // A missing or dead handle: every write fails.
  for (const HANDLE missing : {HANDLE{nullptr}, INVALID_HANDLE_VALUE, writeEnd}) {
    const StandardStream none = StandardStreamOf(missing);
    EXPECT_EQ(none.handle, nullptr);
    EXPECT_EQ(WriteStandardStream(none, bytes, WriteFakeConsole), kDosWriteFault);
  }
}

// Ctrl-C erases the progress line before the system ends the process, and
// no line is drawn after it.
TEST(Win32Stderr, CtrlCErasesTheLineAndNoneIsDrawnAfter) {
  const StandardStream stream{reinterpret_cast<void*>(0x1234), true};  // the fake never uses it
  console = FakeConsole{};
  ConsoleLine line;
  // Nothing has been drawn on this line, so its columns are 0 and no blanks may be written; they
  // would overwrite whatever else stands there.
  EndConsoleLine(line, stream, WriteFakeConsole);
  EXPECT_EQ(console.shown, L"") << "no line, nothing to erase";
  ConsoleLine shown;
  DrawConsoleLine(shown, stream,
                  "\rGepr\x81"
                  "ft: 1",
                  10, WriteFakeConsole);
  EndConsoleLine(shown, stream, WriteFakeConsole);
  // Comes after the end has begun and must write nothing, or a new progress line would be left on
  // the screen behind the erased one.
  DrawConsoleLine(shown, stream,
                  "\rGepr\x81"
                  "ft: 2",
                  10, WriteFakeConsole);
  // The first line, then a carriage return, ten blanks for its ten columns and another carriage
  // return. The second line is absent.
  EXPECT_EQ(console.shown, L"\rGepr\u00FCft: 1\r          \r");
}

TEST(Win32System, OwnFileClockAndProcessors) {
  std::string path;
  ASSERT_EQ(DosOwnExecutable(path), 0);
  // Checked first, because the subtraction on the next line would wrap around for a shorter path.
  // The expected ending has 25 characters, its backslash included.
  ASSERT_GE(path.size(), 25u);
  std::string tail = path.substr(path.size() - 25);
  // Lower case on both sides, as the name may be reported in whatever case it was started with.
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
  EXPECT_EQ(tail, "\\wexil_platform_tests.exe");
  DosFile self;
  // The integrity check reads it.
  ASSERT_EQ(DosOpen(kDosCurrentDirectory, path, DosLink::kFollow, DosOpenMode::kRead, self), 0);
  EXPECT_EQ(DosClose(self), 0);

  EXPECT_GE(DosProcessorCount(), 1u);

  const DosDateTime now = DosGetDateTime();
  // The weekday is left 0 and is not used in the first conversion. Turning the time back into a
  // SYSTEMTIME fills it in, which gives an independent value to compare with.
  SYSTEMTIME day{now.year, now.month, 0, now.day, 12, 0, 0, 0};
  FILETIME time;
  ASSERT_TRUE(SystemTimeToFileTime(&day, &time));
  ASSERT_TRUE(FileTimeToSystemTime(&time, &day));
  EXPECT_EQ(now.dayOfWeek, day.wDayOfWeek);  // 0 = Sunday

  const uint64_t start = DosMonotonicMilliseconds();
  Sleep(30);
  // Ten milliseconds less than the sleep, since the clock may advance in coarse steps and show a
  // little less than the time that passed.
  EXPECT_GE(DosMonotonicMilliseconds() - start, 20u);
  // A day has 24 * 60 * 60 * 1000 = 86400000 milliseconds, so the largest value allowed is one
  // less.
  EXPECT_LT(DosWallMillisecondsOfDay(), 86400000u);
}

}  // namespace
