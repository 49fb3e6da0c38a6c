// SPDX-License-Identifier: MIT
// The platform layer on Win32. Text is UTF-8 inside the program and UTF-16
// at every system call; every path goes through ExtendedPath, and a file of a
// directory held open is reached by its name relative to the held handle.
#include "support/win32/dos_win32.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// windows.h first: the others rest on its types.
#include <windows.h>

#include <shellapi.h>
#include <winternl.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>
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

// ntdll's, which mingw-w64's headers leave out.
extern "C" NTSTATUS NTAPI NtQueryFullAttributesFile(POBJECT_ATTRIBUTES attributes,
                                                    PFILE_NETWORK_OPEN_INFORMATION information);
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE routine,
                                               PVOID context, PIO_STATUS_BLOCK io, PVOID information,
                                               ULONG length, FILE_INFORMATION_CLASS informationClass,
                                               BOOLEAN singleEntry, PUNICODE_STRING fileName,
                                               BOOLEAN restartScan);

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

// The zone's rule for `year`, as Windows keeps it: where it has the zone's
// history, the rule of that year, else today's. Asked once a year per
// thread, since a file's date is converted for every line.
const TIME_ZONE_INFORMATION* ZoneRuleOf(WORD year) {
  static DYNAMIC_TIME_ZONE_INFORMATION zone{};
  static const bool known = GetDynamicTimeZoneInformation(&zone) != TIME_ZONE_ID_INVALID;
  thread_local WORD cachedYear = 0;
  thread_local TIME_ZONE_INFORMATION rule;
  if (!known) return nullptr;
  if (year != cachedYear) {
    if (!GetTimeZoneInformationForYear(year, &zone, &rule)) return nullptr;
    cachedYear = year;
  }
  return &rule;
}

// The last write time as DOS shows it: in the local time of that date, by
// the daylight-saving rule of its year where Windows knows it (the system's
// own conversions apply this year's).
uint32_t PackedLocalTime(const FILETIME& time) {
  SYSTEMTIME utc;
  SYSTEMTIME local;
  // Only times beyond the year 30827 fail to convert.
  if (!FileTimeToSystemTime(&time, &utc)) return PackDosDateTime(2108, 1, 1, 0, 0, 0);
  const TIME_ZONE_INFORMATION* rule = ZoneRuleOf(utc.wYear);
  if (!SystemTimeToTzSpecificLocalTime(rule, &utc, &local)) local = utc;
  return PackDosDateTime(local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond);
}

bool IsDirectory(DWORD attributes) { return attributes & FILE_ATTRIBUTE_DIRECTORY; }

// Windows forbids these in a name. wine passes Unix names through, where
// "a\b" would open b in directory a.
bool IsWindowsName(std::wstring_view name) {
  return !name.empty() && std::none_of(name.begin(), name.end(), [](wchar_t c) {
    return c < 32 || std::wstring_view(L"\\/:*?\"<>|").find(c) != std::wstring_view::npos;
  });
}

// Reads at an explicit offset. On a handle opened for synchronous I/O the
// system serialises such reads, so threads may share the handle.
uint16_t ReadFileAt(HANDLE handle, uint64_t offset, void* buffer, size_t count, size_t& got) {
  got = 0;
  OVERLAPPED overlapped{};
  overlapped.Offset = static_cast<DWORD>(offset);
  overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD read = 0;
  if (!ReadFile(handle, buffer, static_cast<DWORD>(std::min<size_t>(count, kMaxTransfer)), &read,
                &overlapped)) {
    const DWORD error = GetLastError();
    return error == ERROR_HANDLE_EOF ? 0 : DosCodeFromWin32(error, kDosReadFault);
  }
  got = read;
  return 0;
}

// Writes all of `bytes` to a file or pipe. Returns 0, 39 (disk full) or 29.
uint16_t WriteAll(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(std::min<size_t>(bytes.size(), kMaxTransfer)),
                   &written, nullptr))
      return DosCodeFromWriteError(GetLastError());
    if (written == 0) return kDosWriteFault;
    bytes.remove_prefix(written);
  }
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

// wine opens the Unix file behind every handle it makes, even one without
// data access: a FIFO's blocked writer would be let go, a device touched.
// Only a query by path looks at such a name without opening it.
bool EveryHandleOpensItsFile() {
  static const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

uint16_t DosCodeFromStatus(NTSTATUS status, uint16_t fallback) {
  return DosCodeFromWin32(RtlNtStatusToDosError(status), fallback);
}

// A name as the system's own calls take it: relative to a directory held
// open, or without one a whole path in the system's form (\??\C:\...).
struct SystemName {
  HANDLE root = nullptr;
  std::wstring name;
};

// The system's form of a path; empty where the path cannot be made absolute.
std::wstring SystemPath(std::wstring_view extended) {
  if (!extended.starts_with(L"\\\\?\\") && !extended.starts_with(L"\\\\.\\")) return {};
  return L"\\??\\" + std::wstring(extended.substr(4));
}

// The longest name the system's calls take, in UTF-16 units.
constexpr size_t kMaxSystemName = 0x7FFF;

HANDLE HeldHandle(const DosDirectory& directory) { return reinterpret_cast<HANDLE>(directory.handle); }

SystemName NameIn(const DosDirectory& directory, const std::string& name) {
  if (directory.handle == -1) return {nullptr, SystemPath(ExtendedPath(name))};
  return {HeldHandle(directory), WideFromUtf8(name)};
}

// Opens `name` for synchronous use, or with FILE_CREATE makes it new.
// Returns 0 or the DOS code.
uint16_t CreateName(const SystemName& name, ACCESS_MASK access, ULONG share, ULONG disposition, ULONG options,
                    HANDLE& handle, uint16_t fallback) {
  if ((!name.root && name.name.empty()) || name.name.size() > kMaxSystemName) return kDosPathNotFound;
  UNICODE_STRING text;
  text.Buffer = const_cast<wchar_t*>(name.name.data());
  text.Length = text.MaximumLength = static_cast<USHORT>(name.name.size() * sizeof(wchar_t));
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, name.root, nullptr);
  IO_STATUS_BLOCK io{};
  const NTSTATUS status =
      NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                   disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  return NT_SUCCESS(status) ? 0 : DosCodeFromStatus(status, fallback);
}

uint16_t OpenName(const SystemName& name, ACCESS_MASK access, ULONG share, ULONG options, HANDLE& handle,
                  uint16_t fallback) {
  return CreateName(name, access, share, FILE_OPEN, options, handle, fallback);
}

// What a held directory is opened for: its listing, the opens of its files
// by name, and a look at what it is (a link, which directory).
constexpr ACCESS_MASK kHeldAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES;
constexpr ULONG kHeldOptions = FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT;

// Opens a directory by its path for listing and for opening its files by
// name; "sub" is "sub\", and the empty path the current directory. Returns
// 0, 3 for a missing directory or a file, 5 where it may not be entered.
uint16_t OpenDirectoryByPath(std::string path, HANDLE& handle) {
  if (!path.empty() && DosPrefixEnds().find(path.back()) == std::string_view::npos) path += '\\';
  const uint16_t status = OpenName({nullptr, SystemPath(ExtendedPath(path))}, kHeldAccess, kShareAll,
                                   kHeldOptions, handle, kDosAccessDenied);
  // A drive without its medium has no directory either.
  if (status == kDosFileNotFound || status == ERROR_NOT_READY) return kDosPathNotFound;
  return status;
}

// A file as a look at its name or its handle saw it; a file index of 0 is
// not known.
struct FileSeen {
  DWORD attributes = 0;
  int64_t created = 0;
  int64_t written = 0;
  int64_t changed = 0;
  uint64_t size = 0;
  uint64_t index = 0;
  bool ownOutput = false;  // the program's own standard output or error
};

int64_t TimeValue(const LARGE_INTEGER& time) { return time.QuadPart; }

FILETIME FileTimeOf(int64_t value) {
  return {static_cast<DWORD>(value), static_cast<DWORD>(static_cast<uint64_t>(value) >> 32)};
}

// A file system without 64-bit file numbers gives all ones.
uint64_t KnownIndex(const LARGE_INTEGER& fileId) {
  return fileId.QuadPart == -1 ? 0 : static_cast<uint64_t>(fileId.QuadPart);
}

bool IndexOf(HANDLE handle, uint64_t& index) {
  IO_STATUS_BLOCK io{};
  FILE_INTERNAL_INFORMATION internal;
  if (!NT_SUCCESS(NtQueryInformationFile(handle, &io, &internal, sizeof internal, FileInternalInformation)))
    return false;
  index = KnownIndex(internal.IndexNumber);
  return true;
}

// The program's own standard output and error where they are disk files,
// by file index and volume serial number; where the volume of the one or
// the other cannot be told, by the index alone.
struct OwnOutput {
  bool disk = false;
  uint64_t index = 0;
  bool volumeKnown = false;
  DWORD volume = 0;
};

OwnOutput OwnOutputOf(const StandardStream& stream) {
  OwnOutput output;
  if (!UsableHandle(stream.handle) || stream.console || GetFileType(stream.handle) != FILE_TYPE_DISK ||
      !IndexOf(stream.handle, output.index) || output.index == 0)
    return {};
  output.disk = true;
  output.volumeKnown =
      GetVolumeInformationByHandleW(stream.handle, nullptr, 0, &output.volume, nullptr, nullptr, nullptr, 0);
  return output;
}

const std::array<OwnOutput, 2>& OwnOutputs() {
  static const std::array<OwnOutput, 2> outputs{OwnOutputOf(Stdout()), OwnOutputOf(Stderr())};
  return outputs;
}

// Whether the file of `index` on the volume of `onVolume` (the file or its
// directory) is the program's own output.
bool IsOwnOutput(uint64_t index, HANDLE onVolume) {
  return std::any_of(OwnOutputs().begin(), OwnOutputs().end(), [&](const OwnOutput& output) {
    if (!output.disk || output.index != index) return false;
    DWORD volume = 0;
    return !output.volumeKnown ||
           !GetVolumeInformationByHandleW(onVolume, nullptr, 0, &volume, nullptr, nullptr, nullptr, 0) ||
           volume == output.volume;
  });
}

// What a handle leads to. wine answers these queries from the open file
// itself; those that take its name (GetFileInformationByHandle's volume)
// fail once its directory has moved, or for a handle it made from a Unix
// descriptor.
uint16_t SeenThroughHandle(HANDLE handle, FileSeen& seen) {
  IO_STATUS_BLOCK io{};
  FILE_BASIC_INFORMATION basic;
  FILE_STANDARD_INFORMATION standard;
  NTSTATUS status = NtQueryInformationFile(handle, &io, &basic, sizeof basic, FileBasicInformation);
  if (NT_SUCCESS(status))
    status = NtQueryInformationFile(handle, &io, &standard, sizeof standard, FileStandardInformation);
  if (!NT_SUCCESS(status)) return DosCodeFromStatus(status, kDosGeneralFailure);
  uint64_t index = 0;
  if (!IndexOf(handle, index)) return kDosGeneralFailure;
  seen = {.attributes = basic.FileAttributes,
          .created = TimeValue(basic.CreationTime),
          .written = TimeValue(basic.LastWriteTime),
          .changed = TimeValue(basic.ChangeTime),
          .size = static_cast<uint64_t>(standard.EndOfFile.QuadPart),
          .index = index,
          .ownOutput = IsOwnOutput(index, handle)};
  return 0;
}

// The state behind a DosFile: the file as it was at the open.
struct FileState {
  HANDLE handle;
  FileSeen atOpen;
  uint64_t position;
};

FileState* FileStateOf(DosFile file) {
  return file.handle == -1 ? nullptr : reinterpret_cast<FileState*>(file.handle);
}

// A directory record as a FileSeen.
FileSeen SeenInEntry(HANDLE directory, const FILE_ID_BOTH_DIR_INFO& entry) {
  const uint64_t index = KnownIndex(entry.FileId);
  return {.attributes = entry.FileAttributes,
          .created = TimeValue(entry.CreationTime),
          .written = TimeValue(entry.LastWriteTime),
          .changed = TimeValue(entry.ChangeTime),
          .size = static_cast<uint64_t>(entry.EndOfFile.QuadPart),
          .index = index,
          .ownOutput = IsOwnOutput(index, directory)};
}

// The longest name a file system gives, and room for its record.
constexpr size_t kMaxNameLength = 255;
constexpr size_t kOneRecordBytes = sizeof(FILE_ID_BOTH_DIR_INFO) + kMaxNameLength * sizeof(WCHAR);

bool SameName(std::wstring_view a, const WCHAR* b, DWORD bytes) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b,
                              static_cast<int>(bytes / sizeof(WCHAR)), TRUE) == CSTR_EQUAL;
}

// Looks at `name` in its directory's records, which opens nothing of the
// file: through a handle of its own to the directory held open, since a
// query's name and place stay with the handle, which threads share.
uint16_t LookInDirectory(const SystemName& name, FileSeen& seen) {
  if (name.name.empty() || name.name.size() > kMaxNameLength) return kDosFileNotFound;
  HANDLE directory;
  if (const uint16_t status = OpenName({name.root, L""}, FILE_LIST_DIRECTORY, kShareAll, FILE_DIRECTORY_FILE,
                                       directory, kDosAccessDenied))
    return status;
  alignas(LARGE_INTEGER) unsigned char record[kOneRecordBytes];
  UNICODE_STRING text;
  text.Buffer = const_cast<wchar_t*>(name.name.data());
  text.Length = text.MaximumLength = static_cast<USHORT>(name.name.size() * sizeof(wchar_t));
  IO_STATUS_BLOCK io{};
  const NTSTATUS status =
      NtQueryDirectoryFile(directory, nullptr, nullptr, nullptr, &io, record, sizeof record,
                           FileIdBothDirectoryInformation, TRUE, &text, TRUE);
  const auto& entry = *reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(record);
  // A name with wildcards in it matches others; only the name itself counts,
  // or the short name it may be.
  const bool found = NT_SUCCESS(status) && (SameName(name.name, entry.FileName, entry.FileNameLength) ||
                                            SameName(name.name, entry.ShortName, entry.ShortNameLength));
  if (found) seen = SeenInEntry(directory, entry);
  CloseHandle(directory);
  if (found) return 0;
  if (NT_SUCCESS(status)) return kDosFileNotFound;
  const uint16_t code = DosCodeFromStatus(status, kDosFileNotFound);
  return code == kDosNoMoreFiles ? uint16_t{kDosFileNotFound} : code;
}

// Looks at what `name` leads to through a handle without data access, which
// follows a link unless `link` refuses one.
uint16_t LookThroughHandle(const SystemName& name, DosLink link, FileSeen& seen) {
  const ULONG options = link == DosLink::kRefuse ? FILE_OPEN_REPARSE_POINT : 0;
  HANDLE handle;
  if (const uint16_t status =
          OpenName(name, FILE_READ_ATTRIBUTES, kShareAll, options, handle, kDosFileNotFound))
    return status;
  const bool disk = GetFileType(handle) == FILE_TYPE_DISK;
  const uint16_t status = disk ? SeenThroughHandle(handle, seen) : uint16_t{kDosSharingViolation};
  CloseHandle(handle);
  return status;
}

// Where every handle opens its file (wine): whether a query by `path`, which
// opens nothing, finds a regular file or a directory, and what it finds.
// What no query by path can describe (a FIFO, socket or device) fails with 32.
uint16_t QueryByPath(const std::wstring& path, FILE_NETWORK_OPEN_INFORMATION& info) {
  if (path.empty() || path.size() > kMaxSystemName) return kDosPathNotFound;
  UNICODE_STRING text;
  text.Buffer = const_cast<wchar_t*>(path.data());
  text.Length = text.MaximumLength = static_cast<USHORT>(path.size() * sizeof(wchar_t));
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  const NTSTATUS status = NtQueryFullAttributesFile(&attributes, &info);
  if (NT_SUCCESS(status)) return 0;
  const uint16_t code = DosCodeFromStatus(status, kDosSharingViolation);
  if (code == kDosFileNotFound || code == kDosPathNotFound || code == kDosAccessDenied) return code;
  return kDosSharingViolation;
}

// The path that leads to a held directory now, as the system gives it
// (\\?\C:\DIR); empty where it cannot be had.
std::wstring FinalPathOf(HANDLE directory) {
  std::wstring path;
  if (!SystemString(path, [&](wchar_t* buffer, DWORD size) {
        return GetFinalPathNameByHandleW(directory, buffer, size, FILE_NAME_NORMALIZED);
      }))
    return {};
  return path;
}

// The same in the system's form, ending in a backslash.
std::wstring PathOfDirectory(HANDLE directory) {
  std::wstring path = SystemPath(FinalPathOf(directory));
  if (!path.empty() && path.back() != L'\\') path += L'\\';
  return path;
}

// Under wine a record of a FIFO, socket or device shows an empty regular
// file: an empty one is taken for a file only where a query by the
// directory's path finds the same regular file. Once the directory has
// moved since it was held, that cannot be told.
uint16_t CheckEmptyByPath(const SystemName& name, const FileSeen& seen) {
  const std::wstring directory = PathOfDirectory(name.root);
  if (directory.empty()) return kDosSharingViolation;
  FILE_NETWORK_OPEN_INFORMATION info;
  if (const uint16_t status = QueryByPath(directory + name.name, info)) return status;
  const bool same = !IsDirectory(info.FileAttributes) && TimeValue(info.CreationTime) == seen.created &&
                    TimeValue(info.LastWriteTime) == seen.written &&
                    TimeValue(info.ChangeTime) == seen.changed && info.EndOfFile.QuadPart == 0;
  return same ? 0 : kDosSharingViolation;
}

// Looks at `name` without opening it for reading, as DosOpen and
// DosStampFile do: in a held directory by its record there, a link followed
// through a handle without data access where `link` allows it; by path
// through such a handle, under wine only after a query by path. Returns 0
// for a regular file, 5 for a directory, 32 for anything else or a link
// `link` refuses, or the code of the failure.
uint16_t LookAt(const SystemName& name, DosLink link, FileSeen& seen) {
  const bool wine = EveryHandleOpensItsFile();
  if (name.root) {
    if (const uint16_t status = LookInDirectory(name, seen)) return status;
    if (IsDirectory(seen.attributes)) return kDosAccessDenied;
    // The program's own output is a file, whatever the program wrote since.
    if (wine && seen.size == 0 && !seen.ownOutput)
      if (const uint16_t status = CheckEmptyByPath(name, seen)) return status;
    if (!(seen.attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return 0;
    if (link == DosLink::kRefuse) return kDosSharingViolation;
  } else if (wine) {
    FILE_NETWORK_OPEN_INFORMATION info;
    if (const uint16_t status = QueryByPath(name.name, info)) return status;
  }
  if (const uint16_t status = LookThroughHandle(name, link, seen)) return status;
  if (IsDirectory(seen.attributes)) return kDosAccessDenied;
  if (link == DosLink::kRefuse && (seen.attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return kDosSharingViolation;
  return 0;
}

// Why an open that lets others read but not write was refused: where an
// open that lets them do anything is refused too, another program holds the
// file without letting others read it (33); else another program writes it
// (32). The second open reads nothing and is closed at once.
uint16_t SharingConflict(const SystemName& name, ULONG options) {
  HANDLE handle;
  const uint16_t status = OpenName(name, FILE_GENERIC_READ, kShareAll, options, handle, kDosAccessDenied);
  if (status == 0) CloseHandle(handle);
  return status == kDosSharingViolation ? uint16_t{kDosLockViolation} : uint16_t{kDosSharingViolation};
}

// Adds a directory record to the listing when it is a regular file. A name
// that Windows forbids goes by its short name, which wine resolves, or is
// left out. A link is described by the regular file it leads to, or left out.
// The program's own output is about to change by the program's writing: where
// the open may tell, it is left to the open to describe as it is then.
void AddFoundEntry(HANDLE directory, const FILE_ID_BOTH_DIR_INFO& record, bool openTells,
                   DosDirListing& entries) {
  if (IsDirectory(record.FileAttributes) || (record.FileAttributes & FILE_ATTRIBUTE_DEVICE)) return;
  std::wstring_view name(record.FileName, record.FileNameLength / sizeof(WCHAR));
  std::wstring_view shortName(record.ShortName, static_cast<size_t>(record.ShortNameLength) / sizeof(WCHAR));
  if (!IsWindowsName(name)) {
    if (!IsWindowsName(shortName)) return;
    name = std::exchange(shortName, std::wstring_view());
  }
  FileSeen seen = SeenInEntry(directory, record);
  const bool link = record.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
  if (link && (LookThroughHandle({directory, std::wstring(name)}, DosLink::kFollow, seen) != 0 ||
               IsDirectory(seen.attributes)))
    return;
  const DosFileInfo info =
      openTells && seen.ownOutput
          ? DosFileInfo{.undescribed = true, .link = link, .identity = seen.index}
          : DosFileInfo{.attributes = static_cast<uint8_t>(seen.attributes & kDosFileAttributes),
                        .link = link,
                        .packedDateTime = PackedLocalTime(FileTimeOf(seen.written)),
                        .size = seen.size,
                        .modified = seen.written,
                        .identity = seen.index};
  entries.push_back({.realName = Utf8FromWide(name), .shortName = Utf8FromWide(shortName), .info = info});
}

ConsoleLine& StderrLine() {
  static ConsoleLine line;
  return line;
}

// Returns FALSE, so that the system's handler ends the process after it.
BOOL WINAPI EraseLineOnInterrupt(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
    EndConsoleLine(StderrLine(), Stderr(), WriteSystemConsole);
  return FALSE;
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
    case ERROR_ALREADY_EXISTS:
      return kDosFileExists;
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
  return WriteAll(stream.handle, bytes);
}

void DrawConsoleLine(ConsoleLine& line, const StandardStream& stream, std::string_view bytes, size_t columns,
                     ConsoleWriter writeConsole) {
  const std::lock_guard lock(line.mutex);
  if (line.ending) return;
  WriteStandardStream(stream, bytes, writeConsole);
  line.columns = columns;
}

void EndConsoleLine(ConsoleLine& line, const StandardStream& stream, ConsoleWriter writeConsole) {
  const std::lock_guard lock(line.mutex);
  line.ending = true;
  if (!line.columns) return;
  std::string erase(line.columns + 2, ' ');
  erase.front() = erase.back() = '\r';
  WriteStandardStream(stream, erase, writeConsole);
  line.columns = 0;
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
  return DropBlankArguments(argc, argv);
}

void DosStartup() {
  // A drive without a disk fails its call instead of asking the user.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  OwnOutputs();
  EveryHandleOpensItsFile();
  SetConsoleCtrlHandler(EraseLineOnInterrupt, TRUE);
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

// A directory being read through its handle, a buffer of records at a time.
constexpr ULONG kRecordBytes = 64 * 1024;

struct DosDirState {
  HANDLE directory = nullptr;
  bool ownHandle = false;  // the current directory's, opened for the reading
  bool openTells = false;  // DosListing::kOpenTells
  std::unique_ptr<LONGLONG[]> records{new LONGLONG[kRecordBytes / sizeof(LONGLONG)]};
  ULONG filled = 0;  // bytes of records the last query gave, not yet added
  bool more = true;  // records are left to query
  ~DosDirState() {
    if (ownHandle) CloseHandle(directory);
  }
};

void DosCloseDirectory(DosDirReader& reader) {
  delete reader.state;
  reader.state = nullptr;
}

namespace {

// The next buffer of records: 0, or 18 at the end, or the system's code.
uint16_t QueryRecords(DosDirState& state, bool restart) {
  IO_STATUS_BLOCK io{};
  const NTSTATUS status =
      NtQueryDirectoryFile(state.directory, nullptr, nullptr, nullptr, &io, state.records.get(), kRecordBytes,
                           FileIdBothDirectoryInformation, FALSE, nullptr, restart);
  state.filled = NT_SUCCESS(status) ? static_cast<ULONG>(io.Information) : 0;
  if (NT_SUCCESS(status)) return 0;
  state.more = false;
  return DosCodeFromStatus(status, kDosReadFault);
}

// A relative path as the system's calls take it below a held directory:
// they know no "/", no "." or ".." and no empty part, which a typed path may
// have. Not inside where ".." leads out of the held directory.
struct BelowHeld {
  std::wstring name;
  bool inside = true;
};

BelowHeld PathBelowHeld(std::wstring_view path) {
  std::vector<std::wstring_view> parts;
  BelowHeld below;
  for (size_t at = 0; at <= path.size();) {
    const size_t end = std::min(path.find_first_of(L"\\/", at), path.size());
    const std::wstring_view part = path.substr(at, end - at);
    if (part == L"..") {
      if (parts.empty())
        below.inside = false;
      else
        parts.pop_back();
    } else if (!part.empty() && part != L".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  for (const std::wstring_view part : parts) {
    if (!below.name.empty()) below.name += L'\\';
    below.name += part;
  }
  return below;
}

// A handle to a directory for one call: the one held, or without one the
// directory of `path` (empty: the current directory) opened for the call
// and closed after it.
struct HandleFor {
  HANDLE handle = nullptr;
  bool own = false;
  uint16_t status = 0;  // of the open
  explicit HandleFor(const DosDirectory& directory, const std::string& path = {}) {
    if (directory.handle != -1) {
      handle = HeldHandle(directory);
      return;
    }
    status = OpenDirectoryByPath(path, handle);
    own = status == 0;
  }
  ~HandleFor() {
    if (own) CloseHandle(handle);
  }
  HandleFor(const HandleFor&) = delete;
  HandleFor& operator=(const HandleFor&) = delete;
};

bool IsLink(DWORD attributes) { return attributes & FILE_ATTRIBUTE_REPARSE_POINT; }

// Whether the directory opened as `name` without following a reparse point
// is a directory of its own: 0, or 3 for a link or what is no directory.
// wine opens the directory a symbolic link leads to whatever the open asks,
// and shows the link as a reparse point only in the records of the
// directory it lies in: there the record must be that of the directory
// opened, and no link.
uint16_t CheckOwnDirectory(const SystemName& name, HANDLE opened) {
  IO_STATUS_BLOCK io{};
  FILE_BASIC_INFORMATION basic;
  const NTSTATUS status = NtQueryInformationFile(opened, &io, &basic, sizeof basic, FileBasicInformation);
  if (!NT_SUCCESS(status)) return DosCodeFromStatus(status, kDosGeneralFailure);
  if (!IsDirectory(basic.FileAttributes) || IsLink(basic.FileAttributes)) return kDosPathNotFound;
  if (!EveryHandleOpensItsFile()) return 0;
  FileSeen listed;
  uint64_t index = 0;
  if (const uint16_t looked = LookInDirectory(name, listed))
    return looked == kDosFileNotFound ? uint16_t{kDosPathNotFound} : looked;
  const bool same = IsDirectory(listed.attributes) && !IsLink(listed.attributes) && IndexOf(opened, index) &&
                    index == listed.index;
  return same ? 0 : kDosPathNotFound;
}

// wine renames and deletes a file by the path its handle was opened by, the
// held directory's path and the name, which leads elsewhere once the held
// directory has moved: then nothing is renamed or deleted, and the call
// fails with 3. A move between this look and the call goes unseen.
uint16_t CheckWineFindsHeld(const SystemName& name) {
  if (!EveryHandleOpensItsFile() || !name.root) return 0;
  const std::wstring path = PathOfDirectory(name.root);
  HANDLE atPath;
  if (path.empty() || OpenName({nullptr, path}, FILE_READ_ATTRIBUTES, kShareAll, FILE_DIRECTORY_FILE, atPath,
                               kDosPathNotFound))
    return kDosPathNotFound;
  uint64_t held = 0;
  uint64_t found = 0;
  const bool same = IndexOf(name.root, held) && IndexOf(atPath, found) && held == found;
  CloseHandle(atPath);
  return same ? 0 : kDosPathNotFound;
}

// Opens `name` of a directory to rename or delete it: the name itself, a
// link as the link it is.
uint16_t OpenToRemove(const SystemName& name, HANDLE& handle) {
  if (const uint16_t status =
          OpenName(name, DELETE, kShareAll, FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, handle,
                   kDosAccessDenied))
    return status;
  const uint16_t status = CheckWineFindsHeld(name);
  if (status) CloseHandle(handle);
  return status;
}

// FileIdInformation (Windows 8 on), which mingw-w64's headers leave out.
constexpr auto kFileIdInformation = static_cast<FILE_INFORMATION_CLASS>(59);

// Which directory a handle leads to: the volume's serial number and the
// directory's number there. Both are 0 where the volume cannot be told
// (under wine a Unix file system that no drive letter leads to), since the
// number alone may be another file system's as well.
DosDirectoryIdentity IdentityOf(HANDLE directory) {
  IO_STATUS_BLOCK io{};
  FILE_ID_INFO id;
  if (NT_SUCCESS(NtQueryInformationFile(directory, &io, &id, sizeof id, kFileIdInformation)) &&
      id.VolumeSerialNumber) {
    // NTFS numbers take the low 64 bits, those of ReFS all 128.
    uint64_t halves[2];
    static_assert(sizeof halves == sizeof id.FileId);
    std::memcpy(halves, &id.FileId, sizeof halves);
    return {id.VolumeSerialNumber, halves[0] ^ halves[1]};
  }
  // Older systems, and file systems without such numbers.
  alignas(LARGE_INTEGER) unsigned char volume[sizeof(FILE_FS_VOLUME_INFORMATION) + MAX_PATH * sizeof(WCHAR)];
  uint64_t index = 0;
  if (!NT_SUCCESS(
          NtQueryVolumeInformationFile(directory, &io, volume, sizeof volume, FileFsVolumeInformation)) ||
      !IndexOf(directory, index))
    return {};
  const ULONG serial = reinterpret_cast<const FILE_FS_VOLUME_INFORMATION*>(volume)->VolumeSerialNumber;
  return serial && index ? DosDirectoryIdentity{serial, index} : DosDirectoryIdentity{};
}

// Adds a record's name where it is a directory of its own, no link to one
// and neither "." nor "..". A name that Windows forbids goes by its short
// name, as a file's does, or is left out.
void AddSubdirectory(const FILE_BOTH_DIR_INFORMATION& record, std::vector<std::string>& names) {
  if (!IsDirectory(record.FileAttributes) || IsLink(record.FileAttributes)) return;
  std::wstring_view name(record.FileName, record.FileNameLength / sizeof(WCHAR));
  if (name == L"." || name == L"..") return;
  if (!IsWindowsName(name))
    name = std::wstring_view(record.ShortName, static_cast<size_t>(record.ShortNameLength) / sizeof(WCHAR));
  if (IsWindowsName(name)) names.push_back(Utf8FromWide(name));
}

// Appends the subdirectories of a directory opened for this reading alone,
// from its start: 0, or the code of the failure.
uint16_t AddSubdirectories(HANDLE directory, std::vector<std::string>& names) {
  const std::unique_ptr<LONGLONG[]> records(new (std::nothrow) LONGLONG[kRecordBytes / sizeof(LONGLONG)]);
  if (!records) return kDosNotEnoughMemory;
  for (bool first = true;; first = false) {
    IO_STATUS_BLOCK io{};
    const NTSTATUS status =
        NtQueryDirectoryFile(directory, nullptr, nullptr, nullptr, &io, records.get(), kRecordBytes,
                             FileBothDirectoryInformation, FALSE, nullptr, first);
    if (!NT_SUCCESS(status)) {
      const uint16_t code = DosCodeFromStatus(status, kDosReadFault);
      // Only the root of an empty drive has no "." record to find.
      if (code == kDosNoMoreFiles || (first && code == kDosFileNotFound)) return 0;
      return DosDirectoryReadCode(code, !first);
    }
    if (io.Information == 0) return 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(records.get());
    for (ULONG at = 0;;) {
      const auto& record = *reinterpret_cast<const FILE_BOTH_DIR_INFORMATION*>(bytes + at);
      AddSubdirectory(record, names);
      if (record.NextEntryOffset == 0) break;
      at += record.NextEntryOffset;
    }
  }
}

}  // namespace

unsigned DosDescriptorsPerOpen() { return 1; }

uint16_t DosHoldDirectory(const std::string& directory, DosDirectory& held, const DosDirectory& base) {
  DosReleaseDirectory(held);
  const bool absolute =
      !directory.empty() && (DosPrefixEnds().find(directory.front()) != std::string_view::npos ||
                             (directory.size() > 1 && directory[1] == ':'));
  if (directory.empty() && base.handle == -1) return 0;
  HANDLE handle;
  uint16_t status;
  if (absolute || base.handle == -1) {
    status = OpenDirectoryByPath(directory, handle);
  } else if (const BelowHeld below = PathBelowHeld(WideFromUtf8(directory)); below.inside) {
    status = OpenName({HeldHandle(base), below.name}, kHeldAccess, kShareAll, kHeldOptions, handle,
                      kDosAccessDenied);
  } else {
    // ".." leads out of the base: to where the base's path leads now.
    std::string path;
    status = DosDirectoryPath(base, path);
    if (status == 0) status = OpenDirectoryByPath(path + '\\' + directory, handle);
  }
  if (status) return status == kDosFileNotFound ? uint16_t{kDosPathNotFound} : status;
  held.handle = reinterpret_cast<intptr_t>(handle);
  return 0;
}

void DosReleaseDirectory(DosDirectory& held) {
  if (held.handle != -1) CloseHandle(HeldHandle(held));
  held.handle = -1;
}

uint16_t DosDirectoryPath(const DosDirectory& directory, std::string& path) {
  if (directory.handle == -1) return DosCurrentDirectory(path);
  std::wstring wide = FinalPathOf(HeldHandle(directory));
  if (wide.empty()) return DosCodeFromWin32(GetLastError(), kDosGeneralFailure);
  // As the current directory shows it: without the prefix of extended paths.
  if (wide.starts_with(L"\\\\?\\UNC\\"))
    wide.replace(0, 8, L"\\\\");
  else if (wide.starts_with(L"\\\\?\\"))
    wide.erase(0, 4);
  path = Utf8FromWide(wide);
  return 0;
}

uint16_t DosHoldSubdirectory(const DosDirectory& parent, const std::string& name, DosDirectory& held) {
  DosReleaseDirectory(held);
  // With the current directory the name is a path, as every name given with
  // it, and the subdirectory its last part.
  const size_t cut = parent.handle == -1 ? name.find_last_of(DosPrefixEnds()) : std::string::npos;
  const std::string within = cut == std::string::npos ? std::string() : name.substr(0, cut + 1);
  const std::wstring wide = WideFromUtf8(std::string_view(name).substr(within.size()));
  if (!IsWindowsName(wide) || wide == L"." || wide == L"..") return kDosPathNotFound;
  const HandleFor directory(parent, within);
  if (directory.status) return directory.status;
  const SystemName target{directory.handle, wide};
  HANDLE handle;
  uint16_t status = OpenName(target, kHeldAccess, kShareAll, kHeldOptions | FILE_OPEN_REPARSE_POINT, handle,
                             kDosAccessDenied);
  if (status) return status == kDosFileNotFound ? uint16_t{kDosPathNotFound} : status;
  if ((status = CheckOwnDirectory(target, handle))) {
    CloseHandle(handle);
    return status;
  }
  held.handle = reinterpret_cast<intptr_t>(handle);
  return 0;
}

uint16_t DosIdentifyDirectory(const DosDirectory& directory, DosDirectoryIdentity& identity) {
  const HandleFor held(directory);
  if (held.status) return held.status;
  identity = IdentityOf(held.handle);
  return 0;
}

uint16_t DosListSubdirectories(const DosDirectory& directory, std::vector<std::string>& names) {
  // A handle of its own: a query's place stays with the handle, which a
  // reading of the directory's files may share.
  HANDLE handle;
  if (const uint16_t status = directory.handle == -1
                                  ? OpenDirectoryByPath("", handle)
                                  : OpenName({HeldHandle(directory), L""}, FILE_LIST_DIRECTORY, kShareAll,
                                             FILE_DIRECTORY_FILE, handle, kDosAccessDenied))
    return status;
  const size_t before = names.size();
  const uint16_t status = AddSubdirectories(handle, names);
  CloseHandle(handle);
  if (status) names.erase(names.begin() + static_cast<std::ptrdiff_t>(before), names.end());
  return status;
}

uint16_t DosMakeDirectory(const DosDirectory& parent, const std::string& name) {
  HANDLE handle;
  if (const uint16_t status = CreateName(NameIn(parent, name), FILE_LIST_DIRECTORY, kShareAll, FILE_CREATE,
                                         FILE_DIRECTORY_FILE, handle, kDosAccessDenied))
    return status;
  CloseHandle(handle);
  return 0;
}

uint16_t DosOpenDirectory(const DosDirectory& directory, DosListing listing, DosDirReader& reader) {
  // A record describes every file at no cost.
  auto state = std::make_unique<DosDirState>();
  state->openTells = listing == DosListing::kOpenTells;
  if (directory.handle != -1) {
    state->directory = HeldHandle(directory);
  } else {
    if (const uint16_t status = OpenDirectoryByPath("", state->directory)) return status;
    state->ownHandle = true;
  }
  // Only the root of an empty drive has no "." record to find.
  const uint16_t status = QueryRecords(*state, true);
  if (status && status != kDosFileNotFound && status != kDosNoMoreFiles) return status;
  reader.state = state.release();
  return 0;
}

uint16_t DosReadDirectory(DosDirReader& reader, DosDirListing& entries) {
  DosDirState& state = *reader.state;
  const size_t before = entries.size();
  // A buffer of directories alone is passed over.
  while (state.filled != 0 && entries.size() == before) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(state.records.get());
    for (ULONG at = 0;;) {
      const auto& record = *reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes + at);
      AddFoundEntry(state.directory, record, state.openTells, entries);
      if (record.NextEntryOffset == 0) break;
      at += record.NextEntryOffset;
    }
    state.filled = 0;
    if (!state.more) break;
    const uint16_t status = QueryRecords(state, false);
    if (status == kDosNoMoreFiles) break;
    // The query before gave records already: half a listing.
    if (status) return DosDirectoryReadCode(status, true);
  }
  return entries.size() > before ? 0 : kDosNoMoreFiles;
}

uint16_t DosFileSize(DosFile file, uint64_t& size) {
  const FileState* open = FileStateOf(file);
  if (!open) return kDosInvalidHandle;
  size = open->atOpen.size;
  return 0;
}

uint16_t DosDescribeFile(DosFile file, DosFileInfo& info) {
  const FileState* open = FileStateOf(file);
  if (!open) return kDosInvalidHandle;
  const FileSeen& seen = open->atOpen;
  info = {.attributes = static_cast<uint8_t>(seen.attributes & kDosFileAttributes),
          .packedDateTime = PackedLocalTime(FileTimeOf(seen.written)),
          .size = seen.size,
          .modified = seen.written,
          .identity = seen.index};
  return 0;
}

uint16_t DosEndOfFile(DosFile file, bool& atEnd) {
  const FileState* open = FileStateOf(file);
  if (!open) return kDosInvalidHandle;
  atEnd = open->position >= open->atOpen.size;
  return 0;
}

uint16_t DosRead(DosFile file, void* buffer, size_t count, size_t& got) {
  FileState* open = FileStateOf(file);
  if (!open) return kDosInvalidHandle;
  got = 0;
  if (open->position >= open->atOpen.size) return 0;
  count = static_cast<size_t>(std::min<uint64_t>(count, open->atOpen.size - open->position));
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

uint16_t DosOpen(const DosDirectory& directory, const std::string& name, DosLink link, DosOpenMode,
                 DosFile& file) {
  const SystemName target = NameIn(directory, name);
  FileSeen looked;
  if (const uint16_t status = LookAt(target, link, looked)) return status;
  // Both modes deny writers: a file another program writes fails with 32,
  // as on DOS with file sharing, and no read is ever torn. The program's own
  // output has a writer, the program itself: it is shared with that, and
  // taken as it is at the open.
  const bool ownOutput = looked.ownOutput;
  const ULONG refuseLink = link == DosLink::kRefuse ? FILE_OPEN_REPARSE_POINT : 0;
  const ULONG options = FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY | refuseLink;
  HANDLE handle;
  if (const uint16_t status =
          OpenName(target, FILE_GENERIC_READ, FILE_SHARE_READ | (ownOutput ? FILE_SHARE_WRITE : 0), options,
                   handle, kDosAccessDenied))
    return status == kDosSharingViolation ? SharingConflict(target, options) : status;
  // It must be the file looked at, and no other program may write it now.
  FileSeen opened;
  const bool same = GetFileType(handle) == FILE_TYPE_DISK && SeenThroughHandle(handle, opened) == 0 &&
                    !(refuseLink && (opened.attributes & FILE_ATTRIBUTE_REPARSE_POINT)) &&
                    (looked.index == 0 || opened.index == looked.index) &&
                    (ownOutput || (opened.size == looked.size && opened.written == looked.written &&
                                   opened.created == looked.created));
  auto* open = same ? new (std::nothrow) FileState{handle, opened, 0} : nullptr;
  if (!open) {
    CloseHandle(handle);
    return same ? kDosNotEnoughMemory : kDosSharingViolation;
  }
  file.handle = reinterpret_cast<intptr_t>(open);
  return 0;
}

uint16_t DosStampFile(const DosDirectory& directory, const std::string& name, DosLink link,
                      DosFileStamp& stamp) {
  FileSeen seen;
  if (const uint16_t status = LookAt(NameIn(directory, name), link, seen)) return status;
  stamp = {.size = seen.size, .modified = seen.written, .changed = seen.changed, .identity = seen.index};
  return 0;
}

uint16_t DosCreateNewFile(const DosDirectory& directory, const std::string& name, DosNewFile& file) {
  // Others may read it while it is written, but not write, rename or delete it.
  HANDLE handle;
  if (const uint16_t status =
          CreateName(NameIn(directory, name), FILE_GENERIC_WRITE, FILE_SHARE_READ, FILE_CREATE,
                     FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY, handle, kDosAccessDenied))
    return status;
  file.handle = reinterpret_cast<intptr_t>(handle);
  return 0;
}

uint16_t DosWriteNewFile(DosNewFile& file, std::string_view bytes) {
  if (file.handle == -1) return kDosInvalidHandle;
  return WriteAll(reinterpret_cast<HANDLE>(file.handle), bytes);
}

uint16_t DosFinishNewFile(DosNewFile& file) {
  if (file.handle == -1) return kDosInvalidHandle;
  const auto handle = reinterpret_cast<HANDLE>(std::exchange(file.handle, -1));
  const uint16_t flushed = FlushFileBuffers(handle) ? 0 : DosCodeFromWriteError(GetLastError());
  const uint16_t closed = CloseHandle(handle) ? 0 : DosCodeFromWriteError(GetLastError());
  return flushed ? flushed : closed;
}

uint16_t DosRenameFile(const DosDirectory& directory, const std::string& from, const std::string& to,
                       bool replace) {
  // Windows refuses a name that is taken in the same step as it renames.
  // wine looks at the name first, through a link, and so replaces a link
  // that leads nowhere.
  const SystemName target = NameIn(directory, to);
  if (target.name.empty() || target.name.size() > kMaxSystemName) return kDosPathNotFound;
  const auto nameBytes = static_cast<ULONG>(target.name.size() * sizeof(wchar_t));
  const auto bytes = static_cast<ULONG>(offsetof(FILE_RENAME_INFORMATION, FileName) + nameBytes);
  const std::unique_ptr<LONGLONG[]> buffer(new (std::nothrow) LONGLONG[bytes / sizeof(LONGLONG) + 1]);
  if (!buffer) return kDosNotEnoughMemory;
  auto* rename = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.get());
  rename->ReplaceIfExists = replace;
  rename->RootDirectory = target.root;
  rename->FileNameLength = nameBytes;
  std::memcpy(rename->FileName, target.name.data(), nameBytes);
  HANDLE handle;
  if (const uint16_t status = OpenToRemove(NameIn(directory, from), handle)) return status;
  IO_STATUS_BLOCK io{};
  const NTSTATUS status = NtSetInformationFile(handle, &io, rename, bytes, FileRenameInformation);
  CloseHandle(handle);
  return NT_SUCCESS(status) ? 0 : DosCodeFromStatus(status, kDosAccessDenied);
}

uint16_t DosDeleteFile(const DosDirectory& directory, const std::string& name) {
  HANDLE handle;
  if (const uint16_t status = OpenToRemove(NameIn(directory, name), handle)) return status;
  FILE_DISPOSITION_INFORMATION disposition{TRUE};
  IO_STATUS_BLOCK io{};
  const NTSTATUS status =
      NtSetInformationFile(handle, &io, &disposition, sizeof disposition, FileDispositionInformation);
  CloseHandle(handle);
  return NT_SUCCESS(status) ? 0 : DosCodeFromStatus(status, kDosAccessDenied);
}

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

uint16_t DosWriteStdout(std::string_view bytes) {
  return WriteStandardStream(Stdout(), bytes, WriteSystemConsole);
}

bool DosStderrIsTerminal() { return Stderr().console; }

void DosWriteStderr(std::string_view bytes) { WriteStandardStream(Stderr(), bytes, WriteSystemConsole); }

void DosWriteStderrLine(std::string_view bytes, size_t columns) {
  DrawConsoleLine(StderrLine(), Stderr(), bytes, columns, WriteSystemConsole);
}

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
