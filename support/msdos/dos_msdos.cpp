// SPDX-License-Identifier: MIT
// The platform layer on MS-DOS itself, through int 21h, for the real-mode
// build. Texts cross the boundary in the form the rest of the program uses:
// paths and arguments UTF-8 here, code page 437 bytes at DOS; the 8.3 names
// of a search stay code page 437, as the list shows them.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "support/codepage.h"
#include "support/dos.h"
#include "support/dos_search.h"
#include "support/msdos/interrupts.h"
#include "support/msdos/runtime.h"

extern "C" {
// Filled by the start-up code: the PSP's segment, and its command tail
// (length byte, then the characters), copied before anything can overwrite
// it.
extern uint16_t wexil_psp_segment;
extern uint8_t wexil_command_tail[128];
}

uint16_t wexil_psp_segment;
uint8_t wexil_command_tail[128];

namespace {

constexpr uint8_t kDeviceBit = 0x80;         // IOCTL device information: a character device
constexpr uint8_t kConsoleOutBit = 0x02;     // ... that is the console's output
constexpr uint16_t kEnvironmentWord = 0x2C;  // PSP: segment of the environment
constexpr uint16_t kEnvironmentLimit = 0x8000;
constexpr uint16_t kHandleTableSize = 0x32;     // PSP: entries of the job file table
constexpr uint16_t kHandleTablePointer = 0x34;  // PSP: its far address
constexpr uint8_t kFreeHandle = 0xFF;

// The length of a NUL-terminated text within `limit` bytes.
size_t TextLength(const char* text, size_t limit) {
  size_t length = 0;
  while (length < limit && text[length]) ++length;
  return length;
}

uint16_t Low(uint32_t value) { return static_cast<uint16_t>(value); }

// An ASCIZ path in code page 437 for DOS; false when it holds a NUL.
bool DosPath(std::string_view path, std::string& out) {
  out = Cp437FromUtf8(path);
  return out.find('\0') == std::string::npos;
}

// The device information word of an open handle, or 0 when DOS has none.
uint16_t DeviceInformation(uint16_t handle) {
  Registers r;
  r.eax = Function(0x44, 0x00);
  r.ebx = handle;
  if (CallDos(r)) return 0;
  return Low(r.edx);
}

bool IsConsole(uint16_t handle) {
  const uint16_t info = DeviceInformation(handle);
  return (info & kDeviceBit) && (info & kConsoleOutBit);
}

// Moves the file pointer; `how` is 0 from the start, 1 from here, 2 from
// the end. Returns 0 or the DOS code.
uint16_t Seek(uint16_t handle, uint8_t how, uint32_t offset, uint32_t& position) {
  Registers r;
  r.eax = Function(0x42, how);
  r.ebx = handle;
  r.ecx = offset >> 16;
  r.edx = offset & 0xFFFF;
  if (CallDos(r)) return Low(r.eax);
  position = Low(r.edx) << 16 | Low(r.eax);
  return 0;
}

// What an open file was when it was opened; DOS handles are small numbers.
constexpr size_t kMaxHandles = 64;
DosFileInfo atOpen[kMaxHandles];

uint16_t HandleOf(DosFile file) { return static_cast<uint16_t>(file.handle); }

bool Valid(DosFile file) { return file.handle >= 0 && static_cast<size_t>(file.handle) < kMaxHandles; }

uint16_t WriteHandle(uint16_t handle, std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t count = std::min<size_t>(bytes.size(), 0xFFF0);
    Registers r;
    r.eax = Function(0x40);
    r.ebx = handle;
    r.ecx = static_cast<uint32_t>(count);
    r.edx = Near(bytes.data());
    if (CallDos(r)) return kDosWriteFault;
    if (Low(r.eax) < count) return kDosDiskFull;  // DOS writes short only when the disk is full
    bytes.remove_prefix(count);
  }
  return 0;
}

void FillFound(DosSearch& search) {
  const uint8_t* area = search.transferArea;
  const uint32_t time = area[0x16] | area[0x17] << 8;
  const uint32_t date = area[0x18] | area[0x19] << 8;
  const uint32_t packedDateTime = date << 16 | time;
  FoundFile& found = search.found;
  found.info = {.attributes = area[0x15],
                .packedDateTime = packedDateTime,
                .size = uint32_t{area[0x1A]} | uint32_t{area[0x1B]} << 8 | uint32_t{area[0x1C]} << 16 |
                        uint32_t{area[0x1D]} << 24,
                .modified = packedDateTime};  // DOS keeps nothing finer
  const char* name = reinterpret_cast<const char*>(area + 0x1E);
  found.name.assign(name, TextLength(name, 13));
  found.realName = Utf8FromCp437(found.name);
}

// Files of every kind but directories and the volume label, which the
// attribute byte then tells apart.
constexpr uint8_t kAnyFile = kDosHidden | kDosSystem;

// Find-first's answer for a mask nothing matches: 18 from DOS, 2 from some.
bool NothingMatched(uint16_t status) { return status == kDosNoMoreFiles || status == kDosFileNotFound; }

void SetTransferArea(DosSearch& search) {
  Registers r;
  r.eax = Function(0x1A);
  r.edx = Near(search.transferArea);
  CallDos(r);
}

}  // namespace

std::vector<std::string> DosArguments(int, char**) {
  std::vector<std::string> arguments;
  const size_t length = std::min<size_t>(wexil_command_tail[0], sizeof wexil_command_tail - 1);
  const char* tail = reinterpret_cast<const char*>(wexil_command_tail + 1);
  size_t i = 0;
  while (i < length) {
    if (static_cast<uint8_t>(tail[i]) <= 32) {
      ++i;
      continue;
    }
    const size_t start = i;
    while (i<length&& static_cast<uint8_t>(tail[i])> 32) ++i;
    arguments.push_back(Utf8FromCp437(std::string_view(tail + start, i - start)));
  }
  return arguments;
}

void DosStartup() {}

[[noreturn]] void DosExit(int code) {
  Registers r;
  r.eax = Function(0x4C, static_cast<uint8_t>(code));
  CallDos(r);
  __builtin_unreachable();
}

uint16_t DosCurrentDirectory(std::string& directory) {
  Registers r;
  r.eax = Function(0x19);
  CallDos(r);
  const char drive = static_cast<char>('A' + (r.eax & 0xFF));
  char path[64] = {};
  r = Registers{};
  r.eax = Function(0x47);
  r.edx = 0;  // the default drive
  r.esi = Near(path);
  if (CallDos(r)) return Low(r.eax);
  directory =
      std::string(1, drive) + ":\\" + Utf8FromCp437(std::string_view(path, TextLength(path, sizeof path)));
  return 0;
}

std::string_view DosPrefixEnds() { return "\\/:"; }

std::string DosNativePath(std::string_view typed) { return std::string(typed); }

namespace {

// DOS has no handle to a directory: a held one is its path, ending in a
// separator, and its files are opened by that path and their name.
const std::string& HeldPath(const DosDirectory& directory) {
  static const std::string current;
  return directory.handle < 0 ? current : *reinterpret_cast<const std::string*>(directory.handle);
}

std::string PathIn(const DosDirectory& directory, const std::string& name) {
  return HeldPath(directory) + name;
}

// Holds the path as typed, taken from `base` unless it starts at a root or
// a drive, without asking DOS: a search finds out itself.
void HoldPath(const std::string& directory, DosDirectory& held, const DosDirectory& base) {
  DosReleaseDirectory(held);
  const bool absolute =
      !directory.empty() && (DosPrefixEnds().find(directory.front()) != std::string_view::npos ||
                             (directory.size() > 1 && directory[1] == ':'));
  std::string path = absolute ? directory : HeldPath(base) + directory;
  if (path.empty()) return;
  if (DosPrefixEnds().find(path.back()) == std::string_view::npos) path += '\\';
  held.handle = reinterpret_cast<intptr_t>(new std::string(std::move(path)));
}

}  // namespace

uint16_t DosFindFirst(std::string_view mask, uint8_t attributeMask, DosSearch& search) {
  const size_t split = mask.find_last_of(DosPrefixEnds());
  search.directory.assign(mask.substr(0, split == std::string_view::npos ? 0 : split + 1));
  HoldPath(search.directory, search.held, *search.base);
  std::string path;
  if (!DosPath(mask, path)) return kDosPathNotFound;
  SetTransferArea(search);
  Registers r;
  r.eax = Function(0x4E);
  r.ecx = attributeMask;
  r.edx = Near(path.c_str());
  if (CallDos(r)) return Low(r.eax);
  FillFound(search);
  search.found.order = 0;
  return 0;
}

uint16_t DosFindNext(DosSearch& search) {
  SetTransferArea(search);
  Registers r;
  r.eax = Function(0x4F);
  if (CallDos(r)) return Low(r.eax);
  FillFound(search);
  ++search.found.order;
  return 0;
}

// A directory being read: find-first and find-next for every file, whose
// result not yet handed out waits in the search record.
struct DosDirState {
  DosSearch search;
  bool waiting = false;  // search.found is the next result
};

void DosCloseDirectory(DosDirReader& reader) {
  delete reader.state;
  reader.state = nullptr;
}

unsigned DosDescriptorsPerOpen() { return 1; }

void DosReleaseDirectory(DosDirectory& held) {
  if (held.handle >= 0) delete reinterpret_cast<std::string*>(held.handle);
  held.handle = -1;
}

namespace {

// The characters of a directory's full path, drive and root included, that
// DOS keeps for a current directory (47h gives 63 after the root). A file's
// path in such a directory stays within DOS's 80.
constexpr size_t kDirectoryPathLimit = 66;

// The DOS form of the path of `name` in `directory`, for a call that takes
// one name: false where DOS would take it as a mask (a wildcard, or a
// character code page 437 lacks, which becomes '?') or it holds a NUL.
bool NamedPath(const DosDirectory& directory, const std::string& name, std::string& path) {
  std::string dosName;
  return DosPath(name, dosName) && dosName.find_first_of("*?") == std::string::npos &&
         DosPath(PathIn(directory, name), path);
}

// The full path DOS makes of a path (TRUENAME, 60h): drive and root, "."
// and ".." resolved.
uint16_t FullPath(const char* dosPath, char (&full)[128]) {
  Registers r;
  r.eax = Function(0x60);
  r.esi = Near(dosPath);
  r.edi = Near(full);
  return CallDos(r) ? Low(r.eax) : 0;
}

// The DOS form of the path of the subdirectory `name` of `parent`. Fails
// with 3 for what is no one name of a directory (a separator, "." or "..";
// with the current directory the name is a path) and for a directory
// deeper than DOS can work in.
uint16_t SubdirectoryPath(const DosDirectory& parent, const std::string& name, std::string& path) {
  const bool oneName = parent.handle >= 0;
  if (name.empty() ||
      (oneName && (name.front() == '.' || name.find_first_of(DosPrefixEnds()) != std::string::npos)) ||
      !NamedPath(parent, name, path))
    return kDosPathNotFound;
  char full[128];
  if (const uint16_t status = FullPath(path.c_str(), full)) return status;
  return TextLength(full, sizeof full) > kDirectoryPathLimit ? kDosPathNotFound : 0;
}

// Find-first of one name (DOS form) among files of every kind, directories
// and devices: 0 with its attribute byte, or DOS's code.
uint16_t FindName(const std::string& dosPath, uint8_t& attributes) {
  uint8_t area[43];
  Registers r;
  r.eax = Function(0x1A);
  r.edx = Near(area);
  CallDos(r);
  r = Registers{};
  r.eax = Function(0x4E);
  r.ecx = kDosDirectory | kAnyFile;
  r.edx = Near(dosPath.c_str());
  if (CallDos(r)) return Low(r.eax);
  attributes = area[0x15];
  return 0;
}

// Whether anything has the name: a file of any kind, a directory or a
// device. Asked before a name is made: DOS refuses a name that is taken
// with 5, as one that may not be made, and DOSBox's FAT drive makes a
// second entry beside a directory of the name.
bool Taken(const std::string& dosPath) {
  uint8_t attributes = 0;
  return FindName(dosPath, attributes) == 0;
}

}  // namespace

// A directory is there where a search in it finds something or nothing; a
// missing one, or a file, fails with 3. So does a path with a wildcard,
// which DOS would take as a mask (DOSBox's FAT drive resolves one).
uint16_t DosHoldDirectory(const std::string& directory, DosDirectory& held, const DosDirectory& base) {
  HoldPath(directory, held, base);
  if (held.handle < 0) return 0;
  std::string path;
  uint8_t attributes = 0;
  uint16_t status = kDosPathNotFound;
  if (DosPath(HeldPath(held), path) && path.find_first_of("*?") == std::string::npos)
    status = FindName(path + "*.*", attributes);
  if (NothingMatched(status)) status = 0;
  if (status) DosReleaseDirectory(held);
  return status;
}

// What DOS makes of the path (TRUENAME): drive and root, "." and ".."
// resolved, in upper case, as a run there finds its current directory. But
// TRUENAME gives a SUBST or network drive's root as the path it stands
// for, which a run on the drive never sees: that root is the drive again.
uint16_t DosDirectoryPath(const DosDirectory& directory, std::string& path) {
  const std::string& held = HeldPath(directory);
  std::string dosPath;
  if (!DosPath(held + '.', dosPath)) return kDosPathNotFound;
  char full[128], root[128];
  if (const uint16_t status = FullPath(dosPath.c_str(), full)) return status;
  Registers r;
  r.eax = Function(0x19);
  CallDos(r);
  const char drive = held.size() > 1 && held[1] == ':' ? static_cast<char>(held[0] & ~0x20)
                                                       : static_cast<char>('A' + (r.eax & 0xFF));
  const char rootPath[] = {drive, ':', '\\', '\0'};
  if (const uint16_t status = FullPath(rootPath, root)) return status;
  size_t standsFor = TextLength(root, sizeof root);
  if (standsFor > 0 && root[standsFor - 1] == '\\') --standsFor;
  if (standsFor >= 2 && std::memcmp(full, root, standsFor) == 0 &&
      (full[standsFor] == '\\' || full[standsFor] == '\0')) {
    std::memmove(full + 2, full + standsFor, sizeof full - standsFor);
    full[0] = drive;
    full[1] = ':';
    if (!full[2]) std::memcpy(full + 2, "\\", 2);
  }
  path = Utf8FromCp437(std::string_view(full, TextLength(full, sizeof full)));
  return 0;
}

// DOS has no links: the subdirectory is checked to be a directory, and held
// by its path.
uint16_t DosHoldSubdirectory(const DosDirectory& parent, const std::string& name, DosDirectory& held) {
  std::string path;
  uint16_t status = SubdirectoryPath(parent, name, path);
  uint8_t attributes = 0;
  if (!status) status = FindName(path, attributes);
  if (NothingMatched(status) || (!status && !(attributes & kDosDirectory))) status = kDosPathNotFound;
  auto* heldPath = status ? nullptr : new std::string(PathIn(parent, name) + '\\');
  DosReleaseDirectory(held);
  if (heldPath) held.handle = reinterpret_cast<intptr_t>(heldPath);
  return status;
}

uint16_t DosIdentifyDirectory(const DosDirectory&, DosDirectoryIdentity& identity) {
  identity = {};
  return 0;
}

// Hidden and system directories too, as a listing takes hidden and system
// files.
uint16_t DosListSubdirectories(const DosDirectory& directory, std::vector<std::string>& names) {
  const size_t before = names.size();
  DosSearch search;
  uint16_t status = DosFindFirst(HeldPath(directory) + "*.*", kDosDirectory | kAnyFile, search);
  if (NothingMatched(status)) return 0;
  const bool anythingRead = status == 0;
  for (; !status; status = DosFindNext(search))
    if ((search.found.info.attributes & kDosDirectory) && search.found.name.front() != '.')
      names.push_back(std::move(search.found.realName));  // the next find fills it anew
  if (status == kDosNoMoreFiles) return 0;
  names.erase(names.begin() + before, names.end());
  return DosDirectoryReadCode(status, anythingRead);
}

uint16_t DosMakeDirectory(const DosDirectory& parent, const std::string& name) {
  std::string path;
  if (const uint16_t status = SubdirectoryPath(parent, name, path)) return status;
  if (Taken(path)) return kDosFileExists;
  Registers r;
  r.eax = Function(0x39);
  r.edx = Near(path.c_str());
  return CallDos(r) ? Low(r.eax) : 0;
}

uint16_t DosOpenDirectory(const DosDirectory& directory, DosListing, DosDirReader& reader) {
  const std::string mask = HeldPath(directory) + "*.*";
  auto* state = new DosDirState;
  const uint16_t status = DosFindFirst(mask, kAnyFile, state->search);
  if (status && !NothingMatched(status)) {
    delete state;
    return status;
  }
  state->waiting = status == 0;
  reader.state = state;
  return 0;
}

uint16_t DosReadDirectory(DosDirReader& reader, DosDirListing& entries) {
  DosDirState& state = *reader.state;
  while (state.waiting) {
    const FoundFile& found = state.search.found;
    const bool file = !(found.info.attributes & (kDosDirectory | kDosVolume));
    if (file) entries.push_back({.realName = found.realName, .info = found.info});
    const uint16_t status = DosFindNext(state.search);
    state.waiting = status == 0;
    if (status && status != kDosNoMoreFiles) return DosDirectoryReadCode(status, true);
    if (file) return 0;
  }
  return kDosNoMoreFiles;
}

// What find-first tells of the one file: DOS has no change time and no
// file number, so the stamp is the size and the packed date and time.
uint16_t DosStampFile(const DosDirectory& directory, const std::string& fileName, DosLink,
                      DosFileStamp& stamp) {
  const std::string path = PathIn(directory, fileName);
  const size_t name = path.find_last_of(DosPrefixEnds());
  if (path.find_first_of("*?", name == std::string::npos ? 0 : name) != std::string::npos)
    return kDosFileNotFound;
  DosSearch search;
  const uint16_t status = DosFindFirst(path, kAnyFile, search);
  if (NothingMatched(status)) return kDosFileNotFound;
  if (status) return status;
  stamp = {.size = search.found.info.size, .modified = search.found.info.modified};
  return 0;
}

uint16_t DosOpen(const DosDirectory& directory, const std::string& name, DosLink, DosOpenMode mode,
                 DosFile& file) {
  const std::string path = PathIn(directory, name);
  std::string dosPath;
  if (!DosPath(path, dosPath)) return kDosFileNotFound;
  Registers r;
  r.eax = Function(0x3D, static_cast<uint8_t>(mode));
  r.edx = Near(dosPath.c_str());
  if (CallDos(r)) return Low(r.eax);
  const DosFile opened{Low(r.eax)};
  // CON, NUL, AUX and the like open as devices: only files are read.
  if (!Valid(opened) || (DeviceInformation(HandleOf(opened)) & kDeviceBit)) {
    DosClose(opened);
    return Valid(opened) ? kDosSharingViolation : kDosTooManyOpenFiles;
  }
  // The size by seeking to the end, the date and time of the handle (5700h),
  // the attributes of the path (4300h): what the file's line shows.
  uint32_t size = 0, start = 0;
  uint16_t status = Seek(HandleOf(opened), 2, 0, size);
  if (!status) status = Seek(HandleOf(opened), 0, 0, start);
  r = Registers{};
  r.eax = Function(0x57, 0x00);
  r.ebx = HandleOf(opened);
  if (!status && CallDos(r)) status = Low(r.eax);
  const uint32_t packedDateTime = uint32_t{Low(r.edx)} << 16 | Low(r.ecx);
  r = Registers{};
  r.eax = Function(0x43, 0x00);
  r.edx = Near(dosPath.c_str());
  if (!status && CallDos(r)) status = Low(r.eax);
  if (status) {
    DosClose(opened);
    return status;
  }
  atOpen[opened.handle] = {.attributes = static_cast<uint8_t>(r.ecx & kDosAttributeBits),
                           .packedDateTime = packedDateTime,
                           .size = size,
                           .modified = packedDateTime};  // what a search shows of it too
  file = opened;
  return 0;
}

// The free entries of the program's handle table, whose size and far
// address the PSP holds; DOS's own file table may run short before it.
unsigned DosFreeDescriptors(unsigned atMost) {
  const uint16_t entries = PeekWord(wexil_psp_segment, kHandleTableSize);
  const uint16_t offset = PeekWord(wexil_psp_segment, kHandleTablePointer);
  const uint16_t segment = PeekWord(wexil_psp_segment, kHandleTablePointer + 2);
  unsigned free = 0;
  for (uint16_t i = 0; i < entries && free < atMost; ++i)
    if (PeekByte(segment, static_cast<uint16_t>(offset + i)) == kFreeHandle) ++free;
  return free;
}

uint16_t DosFileSize(DosFile file, uint64_t& size) {
  if (!Valid(file)) return kDosInvalidHandle;
  size = atOpen[file.handle].size;
  return 0;
}

uint16_t DosDescribeFile(DosFile file, DosFileInfo& info) {
  if (!Valid(file)) return kDosInvalidHandle;
  info = atOpen[file.handle];
  return 0;
}

uint16_t DosEndOfFile(DosFile file, bool& atEnd) {
  if (!Valid(file)) return kDosInvalidHandle;
  uint32_t position = 0;
  if (const uint16_t status = Seek(HandleOf(file), 1, 0, position)) return status;
  atEnd = position >= atOpen[file.handle].size;
  return 0;
}

uint16_t DosRead(DosFile file, void* buffer, size_t count, size_t& got) {
  if (!Valid(file)) return kDosInvalidHandle;
  Registers r;
  r.eax = Function(0x3F);
  r.ebx = HandleOf(file);
  r.ecx = static_cast<uint32_t>(std::min<size_t>(count, 0xFFFF));
  r.edx = Near(buffer);
  if (CallDos(r)) return Low(r.eax);
  got = Low(r.eax);
  return 0;
}

// DOS has one file pointer: it is put back where DosRead left it.
uint16_t DosReadAt(DosFile file, uint64_t offset, void* buffer, size_t count, size_t& got) {
  if (!Valid(file)) return kDosInvalidHandle;
  if (offset > 0xFFFFFFFF) {
    got = 0;
    return 0;
  }
  uint32_t position = 0, moved = 0;
  if (const uint16_t status = Seek(HandleOf(file), 1, 0, position)) return status;
  if (const uint16_t status = Seek(HandleOf(file), 0, static_cast<uint32_t>(offset), moved)) return status;
  const uint16_t status = DosRead(file, buffer, count, got);
  const uint16_t back = Seek(HandleOf(file), 0, position, moved);
  return status ? status : back;
}

uint16_t DosClose(DosFile file) {
  Registers r;
  r.eax = Function(0x3E);
  r.ebx = HandleOf(file);
  if (CallDos(r)) return Low(r.eax);
  return 0;
}

// 5Bh makes only a file that is not there; where DOS opens a device by
// its name instead (CON, NUL), the name is taken too.
uint16_t DosCreateNewFile(const DosDirectory& directory, const std::string& name, DosNewFile& file) {
  std::string path;
  if (!NamedPath(directory, name, path)) return kDosPathNotFound;
  if (Taken(path)) return kDosFileExists;
  Registers r;
  r.eax = Function(0x5B);
  r.ecx = 0;  // no attribute bits
  r.edx = Near(path.c_str());
  if (CallDos(r)) return Low(r.eax);
  const DosFile made{Low(r.eax)};
  if (DeviceInformation(HandleOf(made)) & kDeviceBit) {
    DosClose(made);
    return kDosFileExists;
  }
  file.handle = made.handle;
  return 0;
}

uint16_t DosWriteNewFile(DosNewFile& file, std::string_view bytes) {
  if (file.handle < 0) return kDosInvalidHandle;
  return WriteHandle(static_cast<uint16_t>(file.handle), bytes);
}

// Commit (68h) came with DOS 3.3; before it the close writes DOS's buffers
// out.
uint16_t DosFinishNewFile(DosNewFile& file) {
  if (file.handle < 0) return kDosInvalidHandle;
  const DosFile written{file.handle};
  file.handle = -1;
  Registers r;
  r.eax = Function(0x30);
  CallDos(r);
  const bool commits = (r.eax & 0xFF) > 3 || ((r.eax & 0xFF) == 3 && (r.eax >> 8 & 0xFF) >= 30);
  uint16_t status = 0;
  if (commits) {
    r = Registers{};
    r.eax = Function(0x68);
    r.ebx = HandleOf(written);
    if (CallDos(r)) status = Low(r.eax);
  }
  const uint16_t closed = DosClose(written);
  return status ? status : closed;
}

uint16_t DosDeleteFile(const DosDirectory& directory, const std::string& name) {
  std::string path;
  if (!NamedPath(directory, name, path)) return kDosPathNotFound;
  Registers r;
  r.eax = Function(0x41);
  r.edx = Near(path.c_str());
  return CallDos(r) ? Low(r.eax) : 0;
}

// 56h renames onto no name that is taken, so a replace deletes `to` first,
// once `from` is known to be there and to be another file: a name renamed
// onto itself stays as it is. Without replace, a name that is taken is
// asked for first, since DOS would give 5.
uint16_t DosRenameFile(const DosDirectory& directory, const std::string& from, const std::string& to,
                       bool replace) {
  std::string fromPath, toPath;
  if (!NamedPath(directory, from, fromPath) || !NamedPath(directory, to, toPath)) return kDosPathNotFound;
  uint8_t attributes = 0;
  uint16_t status = FindName(fromPath, attributes);
  if (NothingMatched(status)) return kDosFileNotFound;
  if (status) return status;
  if (replace) {
    char fullFrom[128], fullTo[128];
    if ((status = FullPath(fromPath.c_str(), fullFrom)) || (status = FullPath(toPath.c_str(), fullTo)))
      return status;
    if (std::string_view(fullFrom) == std::string_view(fullTo)) return 0;
    status = DosDeleteFile(directory, to);
    if (status && status != kDosFileNotFound) return status;
  } else if (Taken(toPath)) {
    return kDosFileExists;
  }
  Registers r;
  r.eax = Function(0x56);
  r.edx = Near(fromPath.c_str());
  r.edi = Near(toPath.c_str());
  return CallDos(r) ? Low(r.eax) : 0;
}

namespace {

// DOS memory outside the data segment, in blocks of up to 65,520 bytes at
// offset 0 of a segment. Returns 0 or DOS's code (8: not enough memory).
uint16_t DosAllocateFar(uint16_t paragraphs, uint16_t& segment) {
  Registers r;
  r.eax = Function(0x48);
  r.ebx = paragraphs;
  if (CallDos(r)) return Low(r.eax);
  segment = Low(r.eax);
  return 0;
}

// 49h takes the block's segment in ES, which the -m16 code needs to be DS
// everywhere else.
void DosReleaseFar(uint16_t segment) {
  uint32_t eax = Function(0x49), ebx = segment;
  __asm__ volatile("pushw %%es\n\tmovw %w1, %%es\n\tint $0x21\n\tpopw %%es"
                   : "+a"(eax), "+b"(ebx)
                   :
                   : "ecx", "edx", "esi", "edi", "memory", "cc");
}

void DosCopyToFar(uint16_t segment, uint16_t offset, const void* bytes, size_t count) {
  uint32_t to = offset;
  __asm__ volatile("pushw %%es\n\tmovw %w3, %%es\n\taddr32 rep movsb\n\tpopw %%es"
                   : "+D"(to), "+S"(bytes), "+c"(count)
                   : "r"(segment)
                   : "memory");
}

// Copies with DS on the far block for the moment of the copy; nothing in
// between reads the data segment.
void DosCopyFromFar(uint16_t segment, uint16_t offset, void* bytes, size_t count) {
  uint32_t from = offset;
  __asm__ volatile("pushw %%ds\n\tmovw %w3, %%ds\n\taddr32 rep movsb\n\tpopw %%ds"
                   : "+D"(bytes), "+S"(from), "+c"(count)
                   : "r"(segment)
                   : "memory");
}

// A note is a record of a length byte and its text.
constexpr size_t kNoteBytes = 1 + kDosNoteLimit;
constexpr size_t kNotesPerBlock = 65520 / kNoteBytes;
constexpr uint16_t kNoteBlockParagraphs = kNotesPerBlock * kNoteBytes / 16 + 1;

}  // namespace

bool DosAddNote(DosNotes& notes, std::string_view text) {
  const size_t block = notes.count / kNotesPerBlock;
  if (block >= std::size(notes.blocks)) return false;
  if (!notes.blocks[block] && DosAllocateFar(kNoteBlockParagraphs, notes.blocks[block])) return false;
  char record[kNoteBytes];
  record[0] = static_cast<char>(std::min(text.size(), kDosNoteLimit));
  std::memcpy(record + 1, text.data(), static_cast<uint8_t>(record[0]));
  const size_t offset = notes.count % kNotesPerBlock * kNoteBytes;
  DosCopyToFar(notes.blocks[block], static_cast<uint16_t>(offset), record, sizeof record);
  ++notes.count;
  return true;
}

void DosVisitNotes(const DosNotes& notes, void (*visit)(std::string_view text)) {
  for (uint32_t i = 0; i < notes.count; ++i) {
    char record[kNoteBytes];
    const size_t offset = i % kNotesPerBlock * kNoteBytes;
    DosCopyFromFar(notes.blocks[i / kNotesPerBlock], static_cast<uint16_t>(offset), record, sizeof record);
    visit(std::string_view(record + 1, static_cast<uint8_t>(record[0])));
  }
}

void DosReleaseNotes(DosNotes& notes) {
  for (uint16_t segment : notes.blocks)
    if (segment) DosReleaseFar(segment);
  notes = DosNotes{};
}

DosDateTime DosGetDateTime() {
  DosDateTime now;
  Registers r;
  r.eax = Function(0x2A);
  CallDos(r);
  now.year = Low(r.ecx);
  now.month = static_cast<uint16_t>(r.edx >> 8 & 0xFF);
  now.day = static_cast<uint16_t>(r.edx & 0xFF);
  now.dayOfWeek = static_cast<uint16_t>(r.eax & 0xFF);
  r = Registers{};
  r.eax = Function(0x2C);
  CallDos(r);
  now.hour = static_cast<uint16_t>(r.ecx >> 8 & 0xFF);
  now.minute = static_cast<uint16_t>(r.ecx & 0xFF);
  now.second = static_cast<uint16_t>(r.edx >> 8 & 0xFF);
  return now;
}

// The BIOS tick counter carried across midnight: about 55 ms a tick. Only
// coarse waits use it; the run's timing uses the timer chip (clock_pc.cpp).
uint64_t DosMonotonicMilliseconds() {
  static uint32_t lastTicks = 0;
  static uint64_t days = 0;
  constexpr uint32_t kTicksPerDay = 1'573'040;
  // A tick between the two words would pair a carried low word with the old
  // high one; read again until the high word stands still.
  uint16_t high = 0, low = 0;
  do {
    high = PeekWord(0x40, 0x6E);
    low = PeekWord(0x40, 0x6C);
  } while (PeekWord(0x40, 0x6E) != high);
  const uint32_t ticks = uint32_t{low} | uint32_t{high} << 16;
  if (ticks < lastTicks) ++days;
  lastTicks = ticks;
  return (days * kTicksPerDay + ticks) * 54925 / 1000;
}

bool DosStdoutIsTerminal() { return IsConsole(1); }

uint16_t DosWriteStdout(std::string_view bytes) { return WriteHandle(1, bytes); }

bool DosStderrIsTerminal() { return IsConsole(2); }

void DosWriteStderr(std::string_view bytes) { WriteHandle(2, bytes); }

// Ctrl-C ends a DOS program through DOS itself, which erases nothing; but
// no line is left unfinished here, since none is drawn without a thread.
void DosWriteStderrLine(std::string_view bytes, size_t) { WriteHandle(2, bytes); }

// The environment block ends in two NULs; a count word and the program's
// own path follow.
uint16_t DosOwnExecutable(std::string& path) {
  const uint16_t environment = PeekWord(wexil_psp_segment, kEnvironmentWord);
  if (environment == 0) return kDosFileNotFound;
  uint16_t at = 0;
  while (PeekByte(environment, at) != 0 || PeekByte(environment, static_cast<uint16_t>(at + 1)) != 0)
    if (++at >= kEnvironmentLimit) return kDosFileNotFound;
  at = static_cast<uint16_t>(at + 2);
  if (PeekWord(environment, at) == 0) return kDosFileNotFound;
  at = static_cast<uint16_t>(at + 2);
  std::string own;
  for (char c; (c = static_cast<char>(PeekByte(environment, at))) != 0 && at < kEnvironmentLimit; ++at)
    own += c;
  if (own.empty()) return kDosFileNotFound;
  path = Utf8FromCp437(own);
  return 0;
}

unsigned DosProcessorCount() { return 1; }
