// SPDX-License-Identifier: MIT
// The operating-system services the program rests on, in the shape the DOS
// original had them: handles, DOS error codes, one directory listing per
// search. The rest of the program is written against this header, which
// states what it may know of the platform: the services, the records whose
// layout is the platform's (DosSearch, DosNotes), and what the platform has
// room for (kPlatformHasThreads and the others below). The layers in
// support/posix with support/linux, support/win32 and support/msdos
// implement it, and the unit tests link the fake of support/fake in their
// place. Which files a platform builds, CMakeLists.txt names, one list per
// folder; a build without threads (DOS) also leaves out the vector CRC forms
// and the progress line.
#ifndef WEXIL_SUPPORT_DOS_H_
#define WEXIL_SUPPORT_DOS_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

// DOS error codes the program tells apart. Every failing call returns one of
// these or another code from 1 to 255; never 0 and never kStatusNoMemory,
// and only DosClose kStatusReadAgain.
enum : uint16_t {
  kDosFileNotFound = 2,
  kDosPathNotFound = 3,
  kDosTooManyOpenFiles = 4,
  kDosAccessDenied = 5,
  kDosInvalidHandle = 6,    // a DosFile that is not open
  kDosNotEnoughMemory = 8,  // the platform's own bookkeeping could not be had
  kDosNoMoreFiles = 18,
  kDosWriteFault = 29,
  kDosReadFault = 30,
  kDosGeneralFailure = 31,
  kDosSharingViolation = 32,  // another program writes the file, or changed it while it was read
  kDosLockViolation = 33,     // another program holds the file, or part of it, locked against readers
  kDosDiskFull = 39,
  kDosFileExists = 80,  // a name that is to be made is taken
};

// Reserved for "fewer than 65535 bytes free"; no platform call returns it.
inline constexpr uint16_t kStatusNoMemory = 0xFFFF;

// DosClose of a file whose read lease a stop of the process (Ctrl-Z) gave
// back while it was open: a writer may have changed it meanwhile, so what was
// read says nothing, and the file is to be read again from a fresh open.
inline constexpr uint16_t kStatusReadAgain = 0xFFFE;

// The bits of a DOS attribute byte.
enum : uint8_t {
  kDosReadOnly = 0x01,
  kDosHidden = 0x02,
  kDosSystem = 0x04,
  kDosVolume = 0x08,
  kDosDirectory = 0x10,
  kDosArchive = 0x20,
};
inline constexpr uint8_t kDosAttributeBits = 0x3F;  // all six; the rest of a byte means nothing

// A local date and time in the DOS packed form: the date in the high 16 bits
// (day, month, year - 1980 from bit 0 up), the time in the low 16 (seconds / 2,
// minutes, hours). Seconds round down to even, a leap second stays in its
// minute, and dates before 1980 or after 2107 clamp to 1980-01-01 00:00:00
// and 2107-12-31 23:59:58.
uint32_t PackDosDateTime(int64_t year, int month, int day, int hour, int minute, int second);

// True for an argument the command tail would not have: empty, or only codes
// 0 to 32, at which DOS splits it.
bool IsBlankArgument(std::string_view argument);

// argv as DosArguments gives it, for the platforms that take it as it is:
// argv[0] excluded, blank arguments dropped.
std::vector<std::string> DropBlankArguments(int argc, char** argv);
// What the platform has room for. The DOS build (WEXIL_MSDOS) runs in real
// mode: one thread, and one 64 KiB segment for all data, heap and stack.
#if defined(WEXIL_MSDOS)
inline constexpr bool kPlatformHasThreads = false;        // worker threads can be started
inline constexpr bool kPlatformHasRoomForLists = false;   // a whole directory or list fits in memory
inline constexpr size_t kPlatformReadBlockSize = 16384;   // bytes a file is read in
inline constexpr size_t kPlatformTextBufferSize = 8192;   // output and list text, buffered
inline constexpr bool kPlatformListsUndescribed = false;  // a listing may leave a file undescribed
// The walk through a tree (--tree) fits beside the rest of the program: the
// DOS program's code is one 64 KiB segment, which it would pass.
inline constexpr bool kPlatformHasRoomForTree = false;
#else
inline constexpr bool kPlatformHasThreads = true;
inline constexpr bool kPlatformHasRoomForLists = true;
inline constexpr size_t kPlatformReadBlockSize = 65535;
inline constexpr size_t kPlatformTextBufferSize = 64 * 1024;
inline constexpr bool kPlatformListsUndescribed = true;
inline constexpr bool kPlatformHasRoomForTree = true;
#endif

// A variable each thread has its own of; DOS has one thread and no room for
// thread-local storage.
#if defined(WEXIL_MSDOS)
#define WEXIL_PER_THREAD
#else
#define WEXIL_PER_THREAD thread_local
#endif

// The shell the platform's users type the command in, which the advice on
// typing a mask follows: a POSIX shell expands an unquoted *.* itself, cmd
// takes a mask as it is or in double quotes, COMMAND.COM as it is.
enum class DosShell : uint8_t { kPosix, kCmd, kCommandCom };
#if defined(WEXIL_MSDOS)
inline constexpr DosShell kDosShell = DosShell::kCommandCom;
#elif defined(_WIN32)
inline constexpr DosShell kDosShell = DosShell::kCmd;
#else
inline constexpr DosShell kDosShell = DosShell::kPosix;
#endif

// DOS open modes.
enum class DosOpenMode : uint8_t {
  kRead = 0x00,           // read access, compatibility sharing
  kReadDenyWrite = 0x20,  // read access, other opens denied write access
};

// The program's argument vector as the command tail gives it: argv[0]
// excluded, arguments that are empty or hold only codes 0 to 32 dropped.
// On Windows the platform may take the arguments from the system instead.
std::vector<std::string> DosArguments(int argc, char** argv);

// Makes standard input, output and error safe to use before anything else
// runs (a closed descriptor must not be handed to the first file opened) and
// prepares the platform. Called once, first thing.
void DosStartup();

// The current directory as an absolute path in the platform's form
// (/srv/data on POSIX, C:\WORK on Windows), UTF-8. Never cut.
uint16_t DosCurrentDirectory(std::string& directory);

// Characters that end the directory part of a mask as a user types it.
std::string_view DosPrefixEnds();

// A typed path in the form the platform's calls take: on POSIX every '\'
// becomes '/', since DOS users type it as a separator.
std::string DosNativePath(std::string_view typed);

// What a listing or an open tells of a file beyond its names: the values its
// line shows, and what tells this version of it from another.
struct DosFileInfo {
  uint8_t attributes = 0;  // DOS attribute byte (read-only, hidden, system, archive)
  // The listing left the attributes, date and size to the open
  // (DosDescribeFile): they are 0, and only the identity is known.
  bool undescribed = false;
  bool link = false;  // the listing found a symbolic link at the name, which the open follows (DosLink)
  uint32_t packedDateTime = 0;  // last write, local time, DOS packed form
  uint64_t size = 0;
  int64_t modified = 0;   // last write, platform units, finer than packedDateTime
  uint64_t identity = 0;  // inode or file index; 0 where the platform cannot tell
};

// One regular file of a directory, as its listing gives it and as a search
// (support/dos_search.h) finds it, which names and numbers it too.
struct FoundFile {
  std::string name{};       // the search's: the presented 8.3 name, at most 12 characters
  std::string realName{};   // the name on disk, UTF-8, as DosOpen takes it in the directory
  std::string shortName{};  // the system's own 8.3 name, empty where none; found, only beside an alias
  DosFileInfo info{};
  uint32_t order = 0;  // the search's: the file's place in the directory's order, from 0
};

// A directory's files. A deque, so that what is handed on entry by entry
// gives back its memory as it goes and no listing is held twice.
using DosDirListing = std::deque<FoundFile>;

// What a listing must tell of each file beyond its name and identity.
enum class DosListing : uint8_t {
  kDescribed,  // the attributes, date and size of every file
  kOpenTells,  // a file may be left undescribed where the listing would need a call more to describe it
};

// A directory being read a batch at a time, in the order the directory
// gives its names. A reader that goes while still open closes itself.
struct DosDirState;
struct DosDirReader {
  DosDirState* state = nullptr;  // the platform's own; null unless open
  DosDirReader() = default;
  DosDirReader(DosDirReader&& other) noexcept : state(other.state) { other.state = nullptr; }
  DosDirReader& operator=(DosDirReader&& other) noexcept;
  ~DosDirReader();
};

// A directory held open from its listing to the last open of its files:
// every file of a scan is listed, looked at and opened through it, so that a
// directory renamed, replaced or swapped for another meanwhile (a symbolic
// link in its path turned elsewhere) cannot bring another directory's files
// in. The default one is the current directory, which the process holds
// anyway; names given with it are paths, as typed. A holder that goes while
// still holding lets go itself.
struct DosDirectory {
  intptr_t handle = -1;  // the platform's own; -1 for the current directory
  DosDirectory() = default;
  DosDirectory(DosDirectory&& other) noexcept : handle(other.handle) { other.handle = -1; }
  DosDirectory& operator=(DosDirectory&& other) noexcept;
  ~DosDirectory();
};
inline const DosDirectory kDosCurrentDirectory;

// Holds `directory` (native form, following symbolic links as a typed path
// does); a relative one is taken from `base`, and an empty one is `base`
// itself (the current directory takes nothing more to hold, a held one is
// held once more). Returns 0, 3 when the directory does not exist, 5 when it
// may not be entered, 4 without a descriptor for it, or another code; after
// a failure `held` is the current directory.
uint16_t DosHoldDirectory(const std::string& directory, DosDirectory& held,
                          const DosDirectory& base = kDosCurrentDirectory);

// The absolute path of a held directory in the platform's form, as
// DosCurrentDirectory gives it to a run in that directory: with the symbolic
// links the system resolves there resolved. Returns 0 or a DOS code.
uint16_t DosDirectoryPath(const DosDirectory& directory, std::string& path);

// Holds the subdirectory `name` (one name, no separator) of `parent` as a
// walk through a tree meets it: a symbolic link at the name (on Windows
// also a junction or another reparse point) is never followed and fails
// with 3, as does a name that is no directory (any more). Otherwise as
// DosHoldDirectory.
uint16_t DosHoldSubdirectory(const DosDirectory& parent, const std::string& name, DosDirectory& held);

// Which directory a held one is: the file system it lies on and its number
// there, so that a walk can tell where it enters another file system and
// where it meets a directory it is already in (a bind mount). Both are 0
// where the platform cannot tell (DOS).
struct DosDirectoryIdentity {
  uint64_t volume = 0;
  uint64_t identity = 0;
  bool operator==(const DosDirectoryIdentity&) const = default;
};
uint16_t DosIdentifyDirectory(const DosDirectory& directory, DosDirectoryIdentity& identity);

// Appends the names of the held directory's subdirectories to `names`, in
// the directory's order: real directories only, never "." or "..", and no
// symbolic link, whatever it points to. Returns 0, 5 when the directory may
// not be read, 4 without a descriptor, or the code of a failure while it
// was read (30 for an I/O error), after which `names` is as it was.
uint16_t DosListSubdirectories(const DosDirectory& directory, std::vector<std::string>& names);

// Makes the directory `name` in `parent`. Returns 0, 80 where the name is
// taken (by anything), 5 where it may not be made, or another code.
uint16_t DosMakeDirectory(const DosDirectory& parent, const std::string& name);

// Lets go of a held directory; it is then the current directory again.
void DosReleaseDirectory(DosDirectory& held);

// How many descriptors one open of a file takes at once, beside the held
// directory: the open refuses to open anything but a regular file, and
// where it must first look at the name through a descriptor of its own,
// that is two.
unsigned DosDescriptorsPerOpen();

// Opens the held directory for reading its regular files, following
// symbolic links; directories, devices, FIFOs, sockets and broken links are
// left out. Returns 0, 5 when it may not be read, 4 without a descriptor
// for it, or another code; after a failure there is nothing to close.
uint16_t DosOpenDirectory(const DosDirectory& directory, DosListing listing, DosDirReader& reader);

// Appends the next batch of the directory's files, at least one, to
// `entries` and returns 0; returns 18 once the directory is read whole, with
// nothing appended; or the code of a failure while it was read (30 for an
// I/O error), after which the batches handed out before make no listing
// either. A failure before anything was read from the directory gives what
// holding or opening it would: 2 or 3 for a directory gone, 5 for one that
// may not be read. Once anything was read it is never 2, 3 or 5, which would
// pass half a listing for a missing or unreadable directory, but 30
// (DosDirectoryReadCode). After 18 or a failure only DosCloseDirectory
// remains. POSIX hands out what some hundred names give, Win32 what one
// query of the directory's records gives, DOS one file a batch.
uint16_t DosReadDirectory(DosDirReader& reader, DosDirListing& entries);

// The code DosReadDirectory gives for a failure of the reading with `code`:
// the code itself while nothing was read, else 30 in place of 2, 3 and 5.
uint16_t DosDirectoryReadCode(uint16_t code, bool anythingRead);

// Ends the reading; a reader closed already stays closed.
void DosCloseDirectory(DosDirReader& reader);

// The whole directory at once, as the batches give it: 0, or the code of
// DosHoldDirectory, DosOpenDirectory or DosReadDirectory with no entries.
uint16_t DosListDirectory(const std::string& directory, DosListing listing, DosDirListing& entries);

#if !defined(WEXIL_MSDOS)
// One file as a search keeps it, private to the search: its names lie in
// the search's `names`, the real name first, then the file system's short
// name where one is kept, then room for an alias where it needs one.
struct DosSearchedFile {
  size_t nameAt = 0;
  uint32_t order = 0;
  uint16_t realLength = 0;
  uint8_t shortLength = 0;
  // Where the real name is no 8.3 name, the room kept for its alias, then
  // the alias's length; 0 for a file presented under its real name.
  uint8_t aliasLength = 0;
  DosFileInfo info{};
};
#endif

// The record of a search (support/dos_search.h). `found` holds the entry
// found last and is written only when an entry is found; before that every
// field is zero. The rest is the search's own, and its layout the
// platform's: on DOS, DOS's find-first and find-next fill it; elsewhere the
// search over the directory's listing (support/dos_search.cpp) does.
struct DosSearch {
  FoundFile found;
  // Where a mask with a relative directory part, or none, is taken from: the
  // current directory unless set before find-first. It must stay held while
  // the search lives.
  const DosDirectory* base = &kDosCurrentDirectory;
  // The mask's directory, held from find-first on: every file found is
  // opened through it, until the search goes.
  DosDirectory held;
#if defined(WEXIL_MSDOS)
  // Private to the search: DOS's own search record, the disk transfer area
  // find-first fills and find-next reads, and the mask's directory part.
  uint8_t transferArea[43] = {};
#else
  // Private to the search: the directory being read; its files so far, and
  // once it is read whole the matches not yet handed out, in order; their
  // names; the mask's name part and the attributes it admits. And the
  // mask's directory part.
  DosDirReader reader;
  std::deque<DosSearchedFile> files;
  std::string names;
  std::string pattern;
  uint8_t attributeMask = 0;
#endif
  std::string directory;
};

// An open file. Opaque to everything outside the platform layer.
struct DosFile {
  intptr_t handle = -1;
};

// Whether an open follows a symbolic link at the name. Only a name the
// listing found to be a link is followed (DosFileInfo::link); at any other
// a link, swapped in since, is refused as the file it is not.
enum class DosLink : uint8_t { kRefuse, kFollow };

// Opens the existing regular file `name` of `directory` for reading. Nothing
// but a regular file is ever opened, not even for a moment, so that a
// FIFO's blocked writer stays blocked and no device is touched: the name is
// looked at first without opening it, and the file opened is the one looked
// at. (Under wine, where every open opens the Unix file, one swapped in
// between the look and the open is opened before it is refused.) A name that
// turns out to be a directory fails with 5; a FIFO, socket, device, or a
// link where `link` refuses one, with 32, as a file replaced since it was
// listed. Where the program has no descriptor left, the open waits until
// another thread closes a file of the program's and tries again; it fails
// with 4 only when no other thread holds one or the whole system has none
// left. Returns 0 or a DOS error code.
//
// With kReadDenyWrite, a file that another program has open for writing
// fails with 32, one that another program holds without letting others read
// it (Win32) with 33, and no writer may change the file until it is closed, where
// the platform can deny writers (Win32 always; Linux by a read lease, which
// needs the file's owner or CAP_LEASE and a file system with leases). Where
// it cannot, DosClose finds a writer by what it changed. The program's own
// standard output or error, where it is a file of the directory, is no
// other program: it is read without denying writers, as it is at the open,
// up to the size it had then.
uint16_t DosOpen(const DosDirectory& directory, const std::string& name, DosLink link, DosOpenMode mode,
                 DosFile& file);

// The size in bytes the file had when it was opened.
uint16_t DosFileSize(DosFile file, uint64_t& size);

// The file an open reached, as it was when opened, so that the line and the
// checksum always describe one and the same file. An open describes it
// whole, and tells nothing of links.
uint16_t DosDescribeFile(DosFile file, DosFileInfo& info);

// End of file: the position is not below the size the file had when opened.
uint16_t DosEndOfFile(DosFile file, bool& atEnd);

// Reads up to `count` bytes at the current position, never past the size
// the file had when opened; `got` is what arrived, 0 only at that end, at an
// end of data before it (the file was cut), or once a writer has asked for
// a file opened with others denied write access.
uint16_t DosRead(DosFile file, void* buffer, size_t count, size_t& got);

// Reads up to `count` bytes at `offset`. Safe to call from several threads at
// once on one file; the position DosRead goes on from stays as it was.
uint16_t DosReadAt(DosFile file, uint64_t offset, void* buffer, size_t count, size_t& got);

// Closes the file; a file is closed exactly once. Returns 32 (sharing
// violation) when what was read of it may be torn: a writer came while it
// was open, which a Linux read lease tells at once (reads then deliver
// nothing more), and without one the file's size or times changed. Returns
// kStatusReadAgain where the process was stopped while it held the file's
// lease: the stop gave the lease back, and reads delivered nothing more
// after it.
uint16_t DosClose(DosFile file);

// The identity of a regular file as it stands on disk, looked at as DosOpen
// looks at it: two equal stamps mean the file has not been replaced or
// changed in between. Returns 0, 32 where the name is no regular file (or a
// link `link` refuses), or another code.
struct DosFileStamp {
  uint64_t size = 0;
  int64_t modified = 0;   // platform units
  int64_t changed = 0;    // platform units
  uint64_t identity = 0;  // inode or file index
  bool operator==(const DosFileStamp&) const = default;
};
uint16_t DosStampFile(const DosDirectory& directory, const std::string& name, DosLink link,
                      DosFileStamp& stamp);

// A file the program writes: one it made new (DosCreateNewFile).
struct DosNewFile {
  intptr_t handle = -1;  // the platform's own; -1 unless open
};

// Makes the file `name` in `directory` new, for writing, as the user's own
// (permissions as the user's umask or the directory give them). Never opens
// a file that is there, and never follows a symbolic link at the name: a
// name that is taken, by anything, fails with 80. Returns 0 or a DOS code.
uint16_t DosCreateNewFile(const DosDirectory& directory, const std::string& name, DosNewFile& file);

// Writes all of `bytes` at the file's end. Returns 0, 39 when the disk is
// full, or 29 or another code.
uint16_t DosWriteNewFile(DosNewFile& file, std::string_view bytes);

// Makes what was written reach the disk, then closes the file, which is
// closed whatever this returns: 0, or the code of the failure (39 disk full,
// 29), after which the file's contents are not to be trusted.
uint16_t DosFinishNewFile(DosNewFile& file);

// Gives the file `from` of `directory` the name `to` in the same directory,
// in one step that no other program sees half done. Unless `replace`, a name
// `to` that is taken, by anything, fails with 80 and both stay as they were;
// with it, a file `to` is replaced. Returns 0 or a DOS code.
uint16_t DosRenameFile(const DosDirectory& directory, const std::string& from, const std::string& to,
                       bool replace);

// Removes the file `name` of `directory`; never a directory. Returns 0 or a
// DOS code (2 where there is none).
uint16_t DosDeleteFile(const DosDirectory& directory, const std::string& name);

// Short texts kept in the order added, for a report at the end of a run,
// where they take no room the run needs: on DOS, where the data segment
// would hold some 1,200 of them, records of a length byte and the text in
// blocks of DOS memory outside it (int 21h, 48h and 49h), reached only by
// copies; elsewhere a chain of heap blocks (support/dos_notes.cpp).
inline constexpr size_t kDosNoteLimit = 20;
struct DosNote;
struct DosNotes {
#if defined(WEXIL_MSDOS)
  uint16_t blocks[16] = {};  // segments, 0 until taken
  uint32_t count = 0;
#else
  DosNote* head = nullptr;
  DosNote* tail = nullptr;
#endif
};

// Appends the first kDosNoteLimit bytes of `text`. False where the memory
// for it is not there.
bool DosAddNote(DosNotes& notes, std::string_view text);

// Calls `visit` with every text, in the order added.
void DosVisitNotes(const DosNotes& notes, void (*visit)(std::string_view text));

// Gives every note back; none are left.
void DosReleaseNotes(DosNotes& notes);

// The heap. DosAllocate returns nullptr when the memory is not there.
void* DosAllocate(size_t bytes);
void DosRelease(void* block);

// Local date and time, day of week 0 = Sunday.
struct DosDateTime {
  uint16_t year = 0, month = 0, day = 0, dayOfWeek = 0;
  uint16_t hour = 0, minute = 0, second = 0;
};
DosDateTime DosGetDateTime();

// Milliseconds since local midnight by the wall clock, and a monotonic
// millisecond count that never steps.
uint32_t DosWallMillisecondsOfDay();
uint64_t DosMonotonicMilliseconds();

// Standard output. DosStdoutIsTerminal tells whether the bytes go to a
// console, where they are shown as the code page 437 characters they are;
// redirected, they go out unchanged. Returns 0 or a DOS code (39 disk full,
// else 29).
bool DosStdoutIsTerminal();
uint16_t DosWriteStdout(std::string_view bytes);

// Standard error, for messages that must not land in a redirected list.
bool DosStderrIsTerminal();
void DosWriteStderr(std::string_view bytes);

// Writes, as DosWriteStderr does, the bytes that draw or erase a line that
// stays unfinished on a terminal's standard error (the progress line), and
// notes that it takes `columns` columns now, 0 once erased. Where the process
// is ended by an interrupt (POSIX: SIGINT, SIGTERM, SIGHUP; Windows: Ctrl-C,
// Ctrl-Break), such a line is erased first (a carriage return, blanks over
// its columns, a carriage return), and from then on none is drawn. One
// thread at a time.
void DosWriteStderrLine(std::string_view bytes, size_t columns);

// Shows a warning the user must see whatever standard output and error are
// (a changed program), with the bell it may begin with: on standard error, as
// DosWriteStderr writes it (support/stderr_warning.cpp); on DOS on the BIOS
// screen instead (support/msdos/console_warning.cpp). Standard output, which
// may be the checksum list, stays untouched.
void DosShowWarning(std::string_view text);

// The path of the running program's own file.
uint16_t DosOwnExecutable(std::string& path);

// How many processors this process may use; at least 1.
unsigned DosProcessorCount();

// How many more files this process may have open at once beside those open
// now, as far as the platform limits it, counting no further than `atMost`.
unsigned DosFreeDescriptors(unsigned atMost);

#endif  // WEXIL_SUPPORT_DOS_H_
