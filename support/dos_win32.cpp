// SPDX-License-Identifier: MIT
// The platform layer on Win32. Text is UTF-8 inside the program and UTF-16
// at every system call; every path goes through ExtendedPath.
#include "support/dos_win32.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

#include "support/codepage.h"
#include "support/dos.h"

// The CRT must not expand wildcards in the arguments: `wexil *.*` means the
// mask, as on DOS.
extern "C" {
int _dowildcard = 0;
}

namespace {

// Win32 keeps DOS's attribute bits where DOS had them. A file carries only
// the four that are not the volume and directory bits.
static_assert(FILE_ATTRIBUTE_READONLY == kDosReadOnly && FILE_ATTRIBUTE_HIDDEN == kDosHidden &&
              FILE_ATTRIBUTE_SYSTEM == kDosSystem && FILE_ATTRIBUTE_DIRECTORY == kDosDirectory &&
              FILE_ATTRIBUTE_ARCHIVE == kDosArchive);
constexpr DWORD kDosFileAttributes = kDosReadOnly | kDosHidden | kDosSystem | kDosArchive;

// One read or write call moves at most this much.
constexpr DWORD kMaxTransfer = 1u << 30;

// Old consoles fail on very long writes.
constexpr size_t kConsoleChunk = 8192;

bool UsableHandle(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

// A string the system fills into a caller's buffer: `call(buffer, size)`
// returns the length on success, or the size it needs (terminator included)
// when the buffer is too small, or 0 on failure.
template <class Call>
bool SystemString(std::wstring& out, Call call) {
  out.assign(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = call(out.data(), static_cast<DWORD>(out.size()));
    if (length == 0) return false;
    if (length < out.size()) {
      out.resize(length);
      return true;
    }
    out.resize(length);
  }
}

std::wstring FullPath(const std::wstring& path) {
  std::wstring full;
  if (!SystemString(full, [&](wchar_t* buffer, DWORD size) {
        return GetFullPathNameW(path.c_str(), size, buffer, nullptr);
      }))
    return {};
  return full;
}

uint64_t Join64(DWORD high, DWORD low) { return (uint64_t{high} << 32) | low; }

int64_t FileTimeValue(const FILETIME& time) { return static_cast<int64_t>(Join64(time.dwHighDateTime, time.dwLowDateTime)); }

// The last write time as DOS shows it: in the local time of that date (with
// the daylight-saving rule of then, which FileTimeToLocalFileTime ignores).
uint32_t PackedLocalTime(const FILETIME& time) {
  SYSTEMTIME utc;
  SYSTEMTIME local;
  // Only times beyond the year 30827 fail to convert.
  if (!FileTimeToSystemTime(&time, &utc)) return PackDosDateTime(2108, 1, 1, 0, 0, 0);
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
  return PackDosDateTime(local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond);
}

bool IsDirectory(DWORD attributes) { return attributes & FILE_ATTRIBUTE_DIRECTORY; }

// What a reparse point (a symbolic link, say) leads to, when that is a
// regular file; false for a broken link or one to a directory or device.
bool FollowReparsePoint(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
  const HANDLE handle =
      CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool regular = GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) &&
                       !IsDirectory(info.dwFileAttributes);
  CloseHandle(handle);
  return regular;
}

// Windows forbids these in a name. wine passes Unix names through, where
// "a\b" would open b in directory a.
bool IsWindowsName(std::wstring_view name) {
  return !name.empty() && std::none_of(name.begin(), name.end(), [](wchar_t c) {
    return c < 32 || std::wstring_view(L"\\/:*?\"<>|").find(c) != std::wstring_view::npos;
  });
}

// Adds a find result to the listing when it is a regular file. A name that
// Windows forbids goes by its short name, which wine resolves, or is left out.
void AddFoundEntry(const std::wstring& directory, const WIN32_FIND_DATAW& data,
                   DosDirListing& entries) {
  DWORD attributes = data.dwFileAttributes;
  if (IsDirectory(attributes) || (attributes & FILE_ATTRIBUTE_DEVICE)) return;
  std::wstring_view name = data.cFileName;
  std::wstring_view shortName = data.cAlternateFileName;
  if (!IsWindowsName(name)) {
    if (!IsWindowsName(shortName)) return;
    name = std::exchange(shortName, std::wstring_view());
  }
  FILETIME written = data.ftLastWriteTime;
  uint64_t size = Join64(data.nFileSizeHigh, data.nFileSizeLow);
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    BY_HANDLE_FILE_INFORMATION target;
    if (!FollowReparsePoint(directory + std::wstring(name), target)) return;
    attributes = target.dwFileAttributes;
    written = target.ftLastWriteTime;
    size = Join64(target.nFileSizeHigh, target.nFileSizeLow);
  }
  // A listing has no file index to tell a replaced file by.
  entries.push_back({Utf8FromWide(name), Utf8FromWide(shortName),
                     static_cast<uint8_t>(attributes & kDosFileAttributes), PackedLocalTime(written), size,
                     FileTimeValue(written), 0});
}

// The state behind a DosFile.
struct FileState {
  HANDLE handle;
  uint64_t sizeAtOpen;
  uint64_t position;
};

FileState* FileStateOf(DosFile file) {
  return file.handle == -1 ? nullptr : reinterpret_cast<FileState*>(file.handle);
}

// Reads at an explicit offset. On a handle opened for synchronous I/O the
// system serialises such reads, so threads may share the handle.
uint16_t ReadFileAt(HANDLE handle, uint64_t offset, void* buffer, size_t count, size_t& got) {
  got = 0;
  OVERLAPPED overlapped{};
  overlapped.Offset = static_cast<DWORD>(offset);
  overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD read = 0;
  if (!ReadFile(handle, buffer, static_cast<DWORD>(std::min<size_t>(count, kMaxTransfer)), &read, &overlapped)) {
    const DWORD error = GetLastError();
    return error == ERROR_HANDLE_EOF ? 0 : DosCodeFromWin32(error, kDosReadFault);
  }
  got = read;
  return 0;
}

// The standard streams, settled once: a redirect cannot change mid-run.
const StandardStream& Stdout() {
  static const StandardStream stream = StandardStreamOf(GetStdHandle(STD_OUTPUT_HANDLE));
  return stream;
}

const StandardStream& Stderr() {
  static const StandardStream stream = StandardStreamOf(GetStdHandle(STD_ERROR_HANDLE));
  return stream;
}

}  // namespace

uint16_t DosCodeFromWin32(unsigned long error, uint16_t fallback) {
  switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return kDosDiskFull;
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
    case ERROR_CANT_RESOLVE_FILENAME:
      return kDosPathNotFound;
    case ERROR_OUTOFMEMORY:
      return kDosNotEnoughMemory;
    case ERROR_CANT_ACCESS_FILE:
    case ERROR_DELETE_PENDING:
    case ERROR_PRIVILEGE_NOT_HELD:
      return kDosAccessDenied;
    default:
      return error >= 1 && error <= 255 ? static_cast<uint16_t>(error) : fallback;
  }
}

uint16_t DosCodeFromWriteError(unsigned long error) {
  return DosCodeFromWin32(error, kDosWriteFault) == kDosDiskFull ? kDosDiskFull : kDosWriteFault;
}

std::string Utf8FromWide(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t code = text[i];
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF)
      code = 0x10000 + ((code - 0xD800) << 10) + (text[++i] - 0xDC00);
    AppendUtf8(out, code);
  }
  return out;
}

std::wstring WideFromUtf8(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char32_t code = DecodeUtf8(text, i, Surrogates::kKept);
    if (code < 0x10000) {
      out += static_cast<wchar_t>(code);
    } else {
      out += static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10));
      out += static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    }
  }
  return out;
}

bool ArgumentsFromCommandLine(const wchar_t* commandLine, std::vector<std::string>& arguments) {
  int count = 0;
  wchar_t** split = CommandLineToArgvW(commandLine, &count);
  if (!split) return false;
  arguments.clear();
  for (int i = 1; i < count; ++i) {
    // Every UTF-16 unit above 32 gives UTF-8 bytes above 32.
    std::string argument = Utf8FromWide(split[i]);
    if (!IsBlankArgument(argument)) arguments.push_back(std::move(argument));
  }
  LocalFree(split);
  return true;
}

std::wstring ConsoleTextFromCp437(std::string_view bytes) {
  std::wstring text;
  text.reserve(bytes.size());
  for (char c : bytes) text += static_cast<wchar_t>(UnicodeFromCp437(static_cast<uint8_t>(c)));
  return text;
}

StandardStream StandardStreamOf(void* handle) {
  // A handle value the process does not own could later name a file it
  // opens; GetFileType tells a dead handle from a live one.
  if (!UsableHandle(handle)) return {};
  if (GetFileType(handle) == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return {};
  DWORD mode = 0;
  return {handle, GetConsoleMode(handle, &mode) != 0};
}

unsigned long WriteSystemConsole(void* handle, std::wstring_view text, unsigned long& written) {
  DWORD count = 0;
  if (!WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &count, nullptr)) {
    const DWORD error = GetLastError();
    return error ? error : ERROR_WRITE_FAULT;
  }
  written = count;
  return 0;
}

uint16_t WriteStandardStream(const StandardStream& stream, std::string_view bytes,
                             ConsoleWriter writeConsole) {
  if (!UsableHandle(stream.handle)) return kDosWriteFault;
  if (stream.console) {
    const std::wstring text = ConsoleTextFromCp437(bytes);
    for (std::wstring_view rest = text; !rest.empty();) {
      const std::wstring_view chunk = rest.substr(0, kConsoleChunk);
      unsigned long written = 0;
      if (const unsigned long error = writeConsole(stream.handle, chunk, written))
        return DosCodeFromWriteError(error);
      if (written == 0 || written > chunk.size()) return kDosWriteFault;
      rest.remove_prefix(written);
    }
    return 0;
  }
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(stream.handle, bytes.data(), static_cast<DWORD>(std::min<size_t>(bytes.size(), kMaxTransfer)),
                   &written, nullptr))
      return DosCodeFromWriteError(GetLastError());
    if (written == 0) return kDosWriteFault;
    bytes.remove_prefix(written);
  }
  return 0;
}

std::wstring ExtendedPath(std::string_view path) {
  const std::wstring wide = WideFromUtf8(path);
  if (wide.starts_with(L"\\\\?\\") || wide.starts_with(L"\\\\.\\")) return wide;
  // The directory part is made absolute by the system; the name is kept.
  size_t cut = wide.find_last_of(L"\\/");
  if (cut == std::wstring::npos && wide.size() >= 2 && wide[1] == L':') cut = 1;
  const std::wstring name = cut == std::wstring::npos ? wide : wide.substr(cut + 1);
  std::wstring full = FullPath(cut == std::wstring::npos ? std::wstring(L".") : wide.substr(0, cut + 1));
  if (full.empty()) return wide;
  if (full.back() != L'\\') full += L'\\';
  full += name;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::vector<std::string> DosArguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  if (ArgumentsFromCommandLine(GetCommandLineW(), arguments)) return arguments;
  // Without memory to split the wide line, the CRT's own split will do.
  for (int i = 1; i < argc; ++i)
    if (!IsBlankArgument(argv[i])) arguments.emplace_back(argv[i]);
  return arguments;
}

void DosStartup() {
  // A drive without a disk fails its call instead of asking the user.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  Stdout();
  Stderr();
}

uint16_t DosCurrentDirectory(std::string& directory) {
  std::wstring wide;
  if (!SystemString(wide, [](wchar_t* buffer, DWORD size) { return GetCurrentDirectoryW(size, buffer); }))
    return DosCodeFromWin32(GetLastError(), kDosGeneralFailure);
  directory = Utf8FromWide(wide);
  return 0;
}

std::string_view DosPrefixEnds() { return "\\/:"; }

std::string DosNativePath(std::string_view typed) { return std::string(typed); }

// A directory being read: its find handle, and the result found last and
// not yet added. A batch is what so many find-next calls give.
constexpr size_t kFindsPerBatch = 512;

struct DosDirState {
  HANDLE find = INVALID_HANDLE_VALUE;  // none for a directory with nothing to find
  std::wstring base;  // the directory's extended path, ending in a backslash
  WIN32_FIND_DATAW data{};
  ~DosDirState() {
    if (find != INVALID_HANDLE_VALUE) FindClose(find);
  }
};

void DosCloseDirectory(DosDirReader& reader) {
  delete reader.state;
  reader.state = nullptr;
}

namespace {

// A held directory: its path as typed, ending in a separator, by which its
// files are opened.
const std::string& HeldPath(const DosDirectory& directory) {
  static const std::string current;
  return directory.handle < 0 ? current : *reinterpret_cast<const std::string*>(directory.handle);
}

std::string PathIn(const DosDirectory& directory, const std::string& name) { return HeldPath(directory) + name; }

}  // namespace

unsigned DosDescriptorsPerOpen() { return 1; }

uint16_t DosHoldDirectory(const std::string& directory, DosDirectory& held) {
  DosReleaseDirectory(held);
  if (directory.empty()) return 0;
  std::string path = directory;
  if (DosPrefixEnds().find(path.back()) == std::string_view::npos) path += '\\';
  auto* kept = new (std::nothrow) std::string(std::move(path));
  if (!kept) return kDosNotEnoughMemory;
  held.handle = reinterpret_cast<intptr_t>(kept);
  return 0;
}

void DosReleaseDirectory(DosDirectory& held) {
  if (held.handle >= 0) delete reinterpret_cast<std::string*>(held.handle);
  held.handle = -1;
}

uint16_t DosOpenDirectory(const DosDirectory& directory, DosListing, DosDirReader& reader) {
  // A find-next record describes every file at no cost.
  const std::wstring search = ExtendedPath(HeldPath(directory) + "*");
  auto state = std::make_unique<DosDirState>();
  state->base = search.substr(0, search.size() - 1);
  state->find = FindFirstFileExW(search.c_str(), FindExInfoStandard, &state->data, FindExSearchNameMatch, nullptr,
                                 FIND_FIRST_EX_LARGE_FETCH);
  if (state->find == INVALID_HANDLE_VALUE) {
    // Only the root of an empty drive has no "." entry to find; a drive
    // without its medium has no directory either.
    const DWORD error = GetLastError();
    if (error == ERROR_NOT_READY) return kDosPathNotFound;
    if (error != ERROR_FILE_NOT_FOUND) return DosCodeFromWin32(error, kDosAccessDenied);
  }
  reader.state = state.release();
  return 0;
}

uint16_t DosReadDirectory(DosDirReader& reader, DosDirListing& entries) {
  DosDirState& state = *reader.state;
  const size_t before = entries.size();
  // A batch of directories alone is passed over.
  while (state.find != INVALID_HANDLE_VALUE && entries.size() == before) {
    for (size_t finds = 0; finds < kFindsPerBatch; ++finds) {
      AddFoundEntry(state.base, state.data, entries);
      if (FindNextFileW(state.find, &state.data)) continue;
      const DWORD error = GetLastError();
      FindClose(std::exchange(state.find, INVALID_HANDLE_VALUE));
      if (error == ERROR_NO_MORE_FILES) break;
      // Find-first gave an entry already: half a listing.
      return DosDirectoryReadCode(DosCodeFromWin32(error, kDosReadFault), true);
    }
  }
  return entries.size() > before ? 0 : kDosNoMoreFiles;
}

namespace {

uint16_t OpenByPath(const std::string& path, DosFile& file) {
  // Both modes deny writers: a file another program writes fails with 32,
  // as on DOS with file sharing, and no read is ever torn.
  const std::wstring native = ExtendedPath(path);
  const HANDLE handle = CreateFileW(native.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return DosCodeFromWin32(GetLastError(), kDosAccessDenied);
  LARGE_INTEGER size;
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &size)) {
    CloseHandle(handle);
    return kDosAccessDenied;
  }
  auto* open = new (std::nothrow) FileState{handle, static_cast<uint64_t>(size.QuadPart), 0};
  if (!open) {
    CloseHandle(handle);
    return kDosNotEnoughMemory;
  }
  file.handle = reinterpret_cast<intptr_t>(open);
  return 0;
}

}  // namespace

uint16_t DosFileSize(DosFile file, uint64_t& size) {
  const FileState* open = FileStateOf(file);
  if (!open) return kDosInvalidHandle;
  size = open->sizeAtOpen;  // writers are denied, so it is the size now too
  return 0;
}

uint16_t DosDescribeFile(DosFile file, DosFileInfo& info) {
  // Writers are denied since the open, so the handle tells it as it was.
  const FileState* open = FileStateOf(file);
  if (!open) return kDosInvalidHandle;
  BY_HANDLE_FILE_INFORMATION found;
  if (!GetFileInformationByHandle(open->handle, &found)) return DosCodeFromWin32(GetLastError(), kDosReadFault);
  info.attributes = static_cast<uint8_t>(found.dwFileAttributes & kDosFileAttributes);
  info.packedDateTime = PackedLocalTime(found.ftLastWriteTime);
  info.size = Join64(found.nFileSizeHigh, found.nFileSizeLow);
  info.modified = FileTimeValue(found.ftLastWriteTime);
  info.identity = Join64(found.nFileIndexHigh, found.nFileIndexLow);
  return 0;
}

uint16_t DosEndOfFile(DosFile file, bool& atEnd) {
  const FileState* open = FileStateOf(file);
  if (!open) return kDosInvalidHandle;
  atEnd = open->position >= open->sizeAtOpen;
  return 0;
}

uint16_t DosRead(DosFile file, void* buffer, size_t count, size_t& got) {
  FileState* open = FileStateOf(file);
  if (!open) return kDosInvalidHandle;
  const uint16_t status = ReadFileAt(open->handle, open->position, buffer, count, got);
  if (status == 0) open->position += got;
  return status;
}

uint16_t DosReadAt(DosFile file, uint64_t offset, void* buffer, size_t count, size_t& got) {
  const FileState* open = FileStateOf(file);
  if (!open) return kDosInvalidHandle;
  return ReadFileAt(open->handle, offset, buffer, count, got);
}

uint16_t DosClose(DosFile file) {
  FileState* open = FileStateOf(file);
  if (!open) return kDosInvalidHandle;
  const bool closed = CloseHandle(open->handle);
  const DWORD error = closed ? 0 : GetLastError();
  delete open;
  return closed ? 0 : DosCodeFromWin32(error, kDosGeneralFailure);
}

uint16_t DosOpen(const DosDirectory& directory, const std::string& name, DosLink, DosOpenMode, DosFile& file) {
  // Looked at first by a query that opens nothing (wine opens the Unix file
  // for any handle, even one without data access), then opened and compared.
  const std::string path = PathIn(directory, name);
  const std::wstring native = ExtendedPath(path);
  WIN32_FILE_ATTRIBUTE_DATA looked;
  if (!GetFileAttributesExW(native.c_str(), GetFileExInfoStandard, &looked)) {
    // What cannot be looked at (a device, a FIFO under wine) is refused.
    const uint16_t status = DosCodeFromWin32(GetLastError(), kDosAccessDenied);
    if (status == kDosFileNotFound || status == kDosPathNotFound) return status;
    return kDosAccessDenied;
  }
  if (IsDirectory(looked.dwFileAttributes)) return kDosAccessDenied;
  if (looked.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) return kDosSharingViolation;
  if (const uint16_t status = OpenByPath(path, file)) return status;
  // No other program may write the file now; it must still be the one looked at.
  const auto same = [](const FILETIME& a, const FILETIME& b) {
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
  };
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(FileStateOf(file)->handle, &info) ||
      !same(info.ftCreationTime, looked.ftCreationTime) || !same(info.ftLastWriteTime, looked.ftLastWriteTime) ||
      info.nFileSizeHigh != looked.nFileSizeHigh || info.nFileSizeLow != looked.nFileSizeLow) {
    DosClose(file);
    file = DosFile{};
    return kDosSharingViolation;
  }
  return 0;
}

uint16_t DosStampFile(const DosDirectory& directory, const std::string& name, DosLink, DosFileStamp& stamp) {
  // GetFileAttributesExW would open the file inside the system too; the
  // handle adds the file index and the change time for two more calls.
  const std::wstring native = ExtendedPath(PathIn(directory, name));
  const HANDLE handle =
      CreateFileW(native.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return DosCodeFromWin32(GetLastError(), kDosFileNotFound);
  BY_HANDLE_FILE_INFORMATION info;
  FILE_BASIC_INFO basic;
  const bool known = GetFileInformationByHandle(handle, &info) &&
                     GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic);
  const DWORD error = known ? 0 : GetLastError();
  CloseHandle(handle);
  if (!known) return DosCodeFromWin32(error, kDosGeneralFailure);
  stamp.size = Join64(info.nFileSizeHigh, info.nFileSizeLow);
  stamp.modified = basic.LastWriteTime.QuadPart;
  stamp.changed = basic.ChangeTime.QuadPart;
  stamp.identity = Join64(info.nFileIndexHigh, info.nFileIndexLow);
  return 0;
}

void* DosAllocate(size_t bytes) { return std::malloc(bytes ? bytes : 1); }

void DosRelease(void* block) { std::free(block); }

DosDateTime DosGetDateTime() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return {now.wYear, now.wMonth, now.wDay, now.wDayOfWeek, now.wHour, now.wMinute, now.wSecond};
}

uint32_t DosWallMillisecondsOfDay() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return ((now.wHour * 60u + now.wMinute) * 60u + now.wSecond) * 1000u + now.wMilliseconds;
}

uint64_t DosMonotonicMilliseconds() {
  static const uint64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<uint64_t>(f.QuadPart);
  }();
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  const uint64_t ticks = static_cast<uint64_t>(counter.QuadPart);
  return ticks / frequency * 1000 + ticks % frequency * 1000 / frequency;
}

bool DosStdoutIsTerminal() { return Stdout().console; }

uint16_t DosWriteStdout(std::string_view bytes) { return WriteStandardStream(Stdout(), bytes, WriteSystemConsole); }

bool DosStderrIsTerminal() { return Stderr().console; }

void DosWriteStderr(std::string_view bytes) { WriteStandardStream(Stderr(), bytes, WriteSystemConsole); }

uint16_t DosOwnExecutable(std::string& path) {
  std::wstring wide(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, wide.data(), static_cast<DWORD>(wide.size()));
    if (length == 0) return DosCodeFromWin32(GetLastError(), kDosGeneralFailure);
    if (length < wide.size()) {
      wide.resize(length);
      break;
    }
    wide.resize(wide.size() * 2);
  }
  path = Utf8FromWide(wide);
  return 0;
}

unsigned DosProcessorCount() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process)
    return static_cast<unsigned>(std::popcount(static_cast<uint64_t>(process)));
  // Threads in several processor groups: the mask is zero.
  const DWORD active = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return active ? active : 1;
}

// Handles are bounded only by the memory behind them.
unsigned DosFreeDescriptors(unsigned atMost) { return atMost; }
