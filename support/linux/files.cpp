// SPDX-License-Identifier: MIT
// The platform layer's files and directories on Linux: a regular file opened
// through /proc by a path descriptor and held by a read lease, directories
// held by path descriptors, listings read by getdents64 and described by
// helper threads, DOS attributes from Samba's extended attribute or the FAT
// ioctl, and the files and directories the program makes, each relative to
// a held directory.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>

#include "support/descriptor_wait.h"
#include "support/dos.h"
#include "support/linux/dos_linux.h"
#include "support/posix/dos_posix.h"
#include "support/worker_pool.h"

namespace {

// What DosClose compares to find a writer at work.
struct FileState {
  off_t size = 0;
  timespec modified{};
  timespec changed{};
};

// What a DosFile's handle points to. Each belongs to the thread that opened
// it, so no lock is needed to use one; only reads at an offset come from
// several threads, and they share nothing but `leaseLost`.
struct OpenFile {
  int fd = -1;
  uint64_t position = 0;
  struct stat atOpen {};   // taken after the lease, where there is one
  bool dotName = false;    // hidden, where the file system keeps no attributes
  bool ownOutput = false;  // the program's own standard output or error: read as it was at the open
  ReadLease lease;         // its slot null where none was taken
  std::atomic<bool> leaseLost{false};  // given back to a writer, or for a stop, during a read
};

// A file by its device and inode.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct PlatformState {
  // Standard output and error where they are regular files, settled at
  // start-up: the program writes them, so no lease on them can be had.
  FileIdentity ownOutputs[2];
  // /proc/self/fd, held from start-up: a file is opened through it by its
  // path descriptor's number, without the walk to it each time.
  int descriptorsInProc = -1;
};

PlatformState& State() {
  static PlatformState state;
  return state;
}

OpenFile* OpenFileOf(DosFile file) {
  return file.handle == DosFile{}.handle ? nullptr : reinterpret_cast<OpenFile*>(file.handle);
}

// A leased file that a writer has asked for, or whose lease went back for a
// stop of the process, is read no further.
bool ReadsStopped(OpenFile& open) {
  if (!open.lease.slot) return false;
  if (open.leaseLost.load(std::memory_order_relaxed)) return true;
  if (!LeaseLost(open.fd, open.lease)) return false;
  open.leaseLost.store(true, std::memory_order_relaxed);
  return true;
}

FileState StateOf(const struct stat& info) { return {info.st_size, info.st_mtim, info.st_ctim}; }

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool SameState(const FileState& a, const FileState& b) {
  return a.size == b.size && SameTime(a.modified, b.modified) && SameTime(a.changed, b.changed);
}

uint16_t ReadCode() { return DosCodeFromErrno(errno, DosErrnoUse::kRead); }

// The descriptor a held directory's names are opened at.
int DirectoryDescriptor(const DosDirectory& directory) {
  return directory.handle < 0 ? AT_FDCWD : static_cast<int>(directory.handle);
}

// Gives back a descriptor an open took; false with errno set when the close
// failed. Linux frees the descriptor even when close fails with EINTR.
bool CloseDescriptor(int fd) {
  const bool closed = close(fd) == 0 || errno == EINTR;
  const int error = errno;
  CountFileClosed();
  errno = error;
  return closed;
}

// A missing directory is "path not found", not "file not found".
uint16_t ListingCode() {
  if (errno == ENOENT) return kDosPathNotFound;
  return ReadCode();
}

// Where a name was to be made, only its directory can be missing.
uint16_t MakeCode() {
  if (errno == ENOENT) return kDosPathNotFound;
  return DosCodeFromErrno(errno, DosErrnoUse::kChange);
}

int64_t Nanoseconds(const timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

uint32_t ReadLittle(std::string_view bytes, size_t offset, size_t count) {
  uint32_t value = 0;
  for (size_t i = count; i-- > 0;) value = value << 8 | static_cast<uint8_t>(bytes[offset + i]);
  return value;
}

size_t AlignUp(size_t offset, size_t alignment) { return (offset + alignment - 1) / alignment * alignment; }

// The FAT attribute byte of a name in `directory`. FAT keeps no FIFOs,
// devices or links, so the open can meet only a file or a directory.
bool FatAttributes(int directory, const char* name, uint8_t& attributes) {
  const int fd = openat(directory, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool got = FatAttributesOf(fd, attributes);
  close(fd);
  return got;
}

// Where the file system keeps no DOS attributes: read-only when the owner
// may not write, hidden for a dot file, archive always.
uint8_t FallbackAttributes(bool dotName, const struct stat& info) {
  uint8_t attributes = kDosArchive;
  if (!(info.st_mode & S_IWUSR)) attributes |= kDosReadOnly;
  if (dotName) attributes |= kDosHidden;
  return attributes;
}

// The attributes of an open file, from the file itself, by the same sources
// as a listing: Samba's extended attribute, the FAT attribute byte where the
// file system has no extended attributes, else the fallback.
uint8_t OpenFileAttributes(const OpenFile& open) {
  char value[256];
  const ssize_t got = fgetxattr(open.fd, "user.DOSATTRIB", value, sizeof value);
  uint8_t attributes = 0;
  if (got >= 0 && ParseDosAttrib(std::string_view(value, static_cast<size_t>(got)), attributes))
    return attributes;
  if (got < 0 && errno == ENOTSUP && FatAttributesOf(open.fd, attributes)) return attributes;
  return FallbackAttributes(open.dotName, open.atOpen);
}

// A directory is read in batches of names. Where its names need a stat
// each, helper threads describe the batches read ahead while the first is
// handed out.
constexpr size_t kNamesPerBatch = 512;
constexpr size_t kMaxListingThreads = 8;

// A name as its directory entry shows it.
struct ListedName {
  std::string name;
  ino_t inode = 0;
  bool regular = false;  // the entry says a regular file; else it may be anything
  bool link = false;     // the entry says a symbolic link
};

struct ListingBatch {
  std::vector<ListedName> names;
  std::vector<FoundFile> described;  // an empty real name: not a regular file
  bool done = false;                 // described, under the work's mutex
  bool givenBack = false;  // left partly described by a helper short of memory, under the work's mutex
  bool failed = false;     // a name could not be told for an I/O error
};

// The batches read and not yet handed out, counted from the first read.
struct ListingWork {
  std::mutex mutex;
  std::condition_variable added;      // a batch to describe, or the end
  std::condition_variable described;  // a batch done, or a helper gone
  std::deque<ListingBatch> batches;   // ends only: the others stay put
  size_t first = 0;                   // the number of the batch in front
  size_t taken = 0;                   // the number of the next batch nobody describes
  bool closing = false;               // the reading is over: what is left stays undescribed
};

void AddBatch(ListingWork& work, std::vector<ListedName> names) {
  {
    std::lock_guard lock(work.mutex);
    work.batches.push_back({std::move(names), {}});
  }
  work.added.notify_one();
}

void CloseBatches(ListingWork& work) {
  {
    std::lock_guard lock(work.mutex);
    work.closing = true;
  }
  work.added.notify_all();
}

// The next batch nobody describes yet, waiting for one; nullptr once the
// reading is over.
ListingBatch* TakeBatch(ListingWork& work) {
  std::unique_lock lock(work.mutex);
  work.added.wait(lock, [&] { return work.taken < work.first + work.batches.size() || work.closing; });
  if (work.closing) return nullptr;
  return &work.batches[work.taken++ - work.first];
}

void MarkDescribed(ListingWork& work, ListingBatch& batch) {
  {
    std::lock_guard lock(work.mutex);
    batch.done = true;
  }
  work.described.notify_all();
}

void GiveBackBatch(ListingWork& work, ListingBatch& batch) {
  {
    std::lock_guard lock(work.mutex);
    batch.givenBack = true;
  }
  work.described.notify_all();
}

// How one listing finds attributes. A file system that keeps no extended
// attributes is not asked again; it is known by its device, since a
// symbolic link may lead to another one. (A missing attribute says nothing
// of the next file's.)
struct AttributeSource {
  bool fat = false;
  std::vector<dev_t> withoutXattrs;
};

// The name's path through the directory's descriptor, for the calls that
// take no descriptor, so that they too look in the directory being read.
std::string PathThrough(int directory, const char* name) {
  return "/proc/self/fd/" + std::to_string(directory) + "/" + name;
}

uint8_t EntryAttributes(int directory, const char* name, const struct stat& info, AttributeSource& source) {
  uint8_t attributes = 0;
  if (source.fat) {
    if (FatAttributes(directory, name, attributes)) return attributes;
  } else if (std::find(source.withoutXattrs.begin(), source.withoutXattrs.end(), info.st_dev) ==
             source.withoutXattrs.end()) {
    char value[256];
    const ssize_t got = getxattr(PathThrough(directory, name).c_str(), "user.DOSATTRIB", value, sizeof value);
    if (got >= 0 && ParseDosAttrib(std::string_view(value, static_cast<size_t>(got)), attributes))
      return attributes;
    if (got < 0 && errno == ENOTSUP) source.withoutXattrs.push_back(info.st_dev);
  }
  return FallbackAttributes(name[0] == '.', info);
}

}  // namespace

void PrepareSystemServices() {
  PlatformState& state = State();
  // The files the program writes, which it must not take for another's.
  for (int fd = 1; fd <= 2; ++fd) {
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) state.ownOutputs[fd - 1] = {info.st_dev, info.st_ino};
  }
  if (state.descriptorsInProc < 0)
    state.descriptorsInProc = open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC);
  // Before the first thread, the one that takes the stop signals.
  LimitThreadMemory();
  PrepareReadLeases();
}

bool ParseDosAttrib(std::string_view value, uint8_t& attributes) {
  const size_t textEnd = value.find('\0');
  std::string_view text = value.substr(0, textEnd);
  if (!text.empty()) {
    if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
    if (text.empty() || text.size() > 8 ||
        text.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
      return false;
    attributes =
        static_cast<uint8_t>(std::strtoul(std::string(text).c_str(), nullptr, 16) & kDosAttributeBits);
    return true;
  }
  if (textEnd == std::string_view::npos) return false;
  // The binary form: version, then the same number as the union's switch,
  // then the version's record, each aligned as the marshalling does it.
  size_t offset = AlignUp(textEnd + 1, 2);
  if (offset + 2 > value.size()) return false;
  const uint32_t version = ReadLittle(value, offset, 2);
  offset = AlignUp(offset + 2, 4);
  if (offset + 2 > value.size() || ReadLittle(value, offset, 2) != version) return false;
  offset = AlignUp(offset + 2, 4);
  size_t attribAt = offset;  // version 1: the attributes come first
  if (version >= 2 && version <= 5)
    attribAt = offset + 4;
  else if (version != 1)
    return false;
  if (attribAt + 4 > value.size()) return false;
  // Versions 3 to 5 say whether the attributes are valid.
  if (version >= 3 && !(ReadLittle(value, offset, 4) & 0x1)) return false;
  attributes = static_cast<uint8_t>(ReadLittle(value, attribAt, 4) & kDosAttributeBits);
  return true;
}

namespace {

// A directory being read, and what its names are described by.
struct DirectoryReader {
  int fd = -1;
  DirectoryEntries entries;
  AttributeSource source;
  bool openTells = false;  // DosListing::kOpenTells
  ~DirectoryReader() {
    if (fd >= 0) close(fd);
  }
};

uint16_t OpenDirectoryReader(const DosDirectory& directory, DirectoryReader& reader) {
  // A descriptor of its own on the held directory: the listing closes it.
  reader.fd = openat(DirectoryDescriptor(directory), ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (reader.fd < 0) return ListingCode();
  reader.source.fat = IsFatFileSystem(reader.fd);
  return 0;
}

// Reads the next names, up to a batch, leaving out what the directory entry
// already shows is no file. `more` turns false at the end of the directory.
uint16_t ReadNameBatch(DirectoryReader& reader, std::vector<ListedName>& names, bool& more) {
  names.clear();
  while (names.size() < kNamesPerBatch) {
    errno = 0;
    const dirent64* entry = NextDirectoryEntry(reader.fd, reader.entries);
    if (!entry) {
      more = false;
      return errno ? DosDirectoryReadCode(ListingCode(), reader.entries.anythingRead) : 0;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    switch (entry->d_type) {
      case DT_DIR:
      case DT_FIFO:
      case DT_SOCK:
      case DT_CHR:
      case DT_BLK:
        continue;
      default:
        names.push_back({name, entry->d_ino, entry->d_type == DT_REG, entry->d_type == DT_LNK});
    }
  }
  more = true;
  return 0;
}

// True where a name is described by a call of its own: not where its entry
// says it is a regular file and the open is to tell the rest.
bool NeedsLook(const DirectoryReader& reader, const ListedName& listed) {
  return !(reader.openTells && listed.regular);
}

// One stat (and attribute query) per name of `batch` that NeedsLook, two
// for a symbolic link: what the name is, is known before a link is
// followed, so that the open follows only what was a link here. A broken
// link fails here and is left out, as is a file gone since or anything but
// a regular file. Safe to call on several batches at once. Goes on where a
// call short of memory left the batch: an entry's real name is set last.
void DescribeBatch(const DirectoryReader& reader, ListingBatch& batch) {
  AttributeSource source = reader.source;
  batch.described.resize(batch.names.size());
  for (size_t i = 0; i < batch.names.size(); ++i) {
    if (!batch.described[i].realName.empty()) continue;
    ListedName& listed = batch.names[i];
    if (!NeedsLook(reader, listed)) {
      batch.described[i] = {.realName = std::move(listed.name),
                            .info = {.undescribed = true, .identity = static_cast<uint64_t>(listed.inode)}};
      continue;
    }
    struct stat info;
    const char* name = listed.name.c_str();
    bool link = listed.link;
    bool looked = fstatat(reader.fd, name, &info, link ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
    if (looked && S_ISLNK(info.st_mode)) {
      link = true;
      looked = fstatat(reader.fd, name, &info, 0) == 0;
    }
    if (!looked) {
      if (errno == EIO) batch.failed = true;
      continue;
    }
    if (!S_ISREG(info.st_mode)) continue;
    FoundFile& found = batch.described[i];
    found.info = {.attributes = EntryAttributes(reader.fd, name, info, source),
                  .link = link,
                  .packedDateTime = DosPackedDateTime(info.st_mtim.tv_sec),
                  .size = static_cast<uint64_t>(info.st_size),
                  .modified = Nanoseconds(info.st_mtim),
                  .identity = static_cast<uint64_t>(info.st_ino)};
    found.realName = std::move(listed.name);
  }
  batch.names = std::vector<ListedName>();
}

void DescribeAhead(void* helpers, unsigned);

// Threads that describe the batches read ahead. However the reading ends,
// they finish before what they use goes.
struct ListingHelpers {
  const DirectoryReader& reader;
  ListingWork& work;
  PoolJob job{.run = DescribeAhead, .context = this};
  ~ListingHelpers() {
    CloseBatches(work);
    JoinPoolJob(job);
  }
};

// A helper. Short of memory, it leaves its batch to the reader and goes, so
// that the memory the reader needs is not held by threads it could do
// without.
void DescribeAhead(void* context, unsigned) {
  ListingHelpers& helpers = *static_cast<ListingHelpers*>(context);
  while (ListingBatch* batch = TakeBatch(helpers.work)) {
    try {
      DescribeBatch(helpers.reader, *batch);
    } catch (const std::bad_alloc&) {
      GiveBackBatch(helpers.work, *batch);
      return;
    }
    MarkDescribed(helpers.work, *batch);
  }
}

// Up to one helper fewer than the processors, and no more than the listing
// can use; where the system gives fewer, the reader describes what they do
// not.
void StartListingHelpers(ListingHelpers& helpers) {
  const size_t wanted = std::min<size_t>(DosProcessorCount(), kMaxListingThreads) - 1;
  StartPoolJob(helpers.job, static_cast<unsigned>(wanted));
}

}  // namespace

// The reading of one directory. The helpers go first, before what they use.
struct DosDirState {
  DirectoryReader reader;
  ListingWork work;
  bool more = true;  // names are left to read
  ListingHelpers helpers{reader, work};
};

void DosCloseDirectory(DosDirReader& reader) {
  delete reader.state;
  reader.state = nullptr;
}

uint16_t DosOpenDirectory(const DosDirectory& directory, DosListing listing, DosDirReader& reader) {
  auto state = std::make_unique<DosDirState>();
  if (const uint16_t status = OpenDirectoryReader(directory, state->reader)) return status;
  state->reader.openTells = listing == DosListing::kOpenTells;
  reader.state = state.release();
  return 0;
}

uint16_t DosReadDirectory(DosDirReader& dirReader, DosDirListing& entries) {
  DosDirState& state = *dirReader.state;
  ListingWork& work = state.work;
  for (;;) {
    // With helpers, as many batches ahead as they can describe meanwhile.
    const size_t ahead = state.helpers.job.threads + 1;
    while (state.more && work.batches.size() < ahead) {
      std::vector<ListedName> names;
      if (const uint16_t status = ReadNameBatch(state.reader, names, state.more)) return status;
      const bool looks = std::any_of(names.begin(), names.end(), [&](const ListedName& listed) {
        return NeedsLook(state.reader, listed);
      });
      AddBatch(work, std::move(names));
      if (looks && state.more && !state.helpers.job.threads) StartListingHelpers(state.helpers);
    }
    if (work.batches.empty()) return kDosNoMoreFiles;
    // The batch in front, described here unless a helper took it.
    ListingBatch* mine = nullptr;
    {
      std::lock_guard lock(work.mutex);
      if (work.taken == work.first) mine = &work.batches[work.taken++ - work.first];
    }
    if (mine) {
      DescribeBatch(state.reader, *mine);
      MarkDescribed(work, *mine);
    }
    // Only the reader adds and removes batches: the one in front stays put.
    ListingBatch& front = work.batches.front();
    {
      std::unique_lock lock(work.mutex);
      work.described.wait(lock, [&] { return front.done || front.givenBack; });
    }
    if (!front.done) DescribeBatch(state.reader, front);
    ListingBatch batch;
    {
      const std::lock_guard lock(work.mutex);
      batch = std::move(front);
      work.batches.pop_front();
      ++work.first;
    }
    if (batch.failed) return kDosReadFault;
    const size_t before = entries.size();
    for (FoundFile& found : batch.described)
      if (!found.realName.empty()) entries.push_back(std::move(found));
    if (entries.size() > before) return 0;
  }
}

namespace {

// Makes `fd`, open for reading, the file behind `file`, or closes it again.
uint16_t AdoptDescriptor(int fd, const struct stat& info, DosFile& file) {
  auto* open = new (std::nothrow) OpenFile;
  if (!open) {
    CloseDescriptor(fd);
    return kDosNotEnoughMemory;
  }
  open->fd = fd;
  open->atOpen = info;
  file.handle = reinterpret_cast<intptr_t>(open);
  return 0;
}

bool IsDotName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return path.compare(slash == std::string::npos ? 0 : slash + 1, 1, ".") == 0;
}

bool IsOwnOutput(const struct stat& info) {
  const FileIdentity file{info.st_dev, info.st_ino};
  for (const FileIdentity& output : State().ownOutputs)
    if (output.inode != 0 && output == file) return true;
  return false;
}

// A name that leads to no regular file: a directory is denied, as DOS
// denies opening one; anything else was swapped in for the file listed.
uint16_t NotRegularCode(const struct stat& info) {
  return S_ISDIR(info.st_mode) ? kDosAccessDenied : kDosSharingViolation;
}

// Opens the regular file at `name` for reading, and nothing else: where the
// name leads is first taken as a path descriptor, which opens nothing, and
// only a regular file is then opened through it, by /proc, so that the file
// opened is the very one looked at. Without /proc no file is opened by a
// name that may lead elsewhere by now. One try of an open: it holds nothing
// when it fails, so that no thread waits for a descriptor while it holds
// one. Returns the descriptor, or -1 and the DOS code in `status`; `looked`
// is what the name led to.
int OpenRegularFile(const DosDirectory& directory, const std::string& name, DosLink link, struct stat& looked,
                    uint16_t& status) {
  const int flags = O_PATH | O_CLOEXEC | (link == DosLink::kFollow ? 0 : O_NOFOLLOW);
  int fd = -1;
  OpenWaitingForDescriptor([&] {
    const int where = openat(DirectoryDescriptor(directory), name.c_str(), flags);
    if (where < 0) {
      status = DosCodeFromErrno(errno, DosErrnoUse::kRead);
      return errno == EMFILE ? OpenTry::kNoDescriptor : OpenTry::kFailed;
    }
    const bool seen = fstat(where, &looked) == 0;
    if (!seen || !S_ISREG(looked.st_mode)) {
      status = seen ? NotRegularCode(looked) : DosCodeFromErrno(errno, DosErrnoUse::kRead);
      close(where);
      return OpenTry::kFailed;
    }
    const int proc = State().descriptorsInProc;
    char through[32];
    std::snprintf(through, sizeof through, proc >= 0 ? "%d" : "/proc/self/fd/%d", where);
    fd = openat(proc >= 0 ? proc : AT_FDCWD, through, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    const int error = errno;
    close(where);
    if (fd >= 0) return OpenTry::kOpened;
    // Without /proc the file cannot be told from another: as if changed.
    status = error == ENOENT ? uint16_t{kDosSharingViolation} : DosCodeFromErrno(error, DosErrnoUse::kRead);
    return error == EMFILE ? OpenTry::kNoDescriptor : OpenTry::kFailed;
  });
  return fd;
}

}  // namespace

unsigned DosDescriptorsPerOpen() { return 2; }

uint16_t DosHoldDirectory(const std::string& directory, DosDirectory& held, const DosDirectory& base) {
  int fd = -1;
  uint16_t status = 0;
  if (!directory.empty() || base.handle >= 0) {
    fd = openat(DirectoryDescriptor(base), directory.empty() ? "." : directory.c_str(),
                O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) status = ListingCode();
  }
  // Let go only now: `held` may be `base` itself.
  DosReleaseDirectory(held);
  held.handle = fd;
  return status;
}

uint16_t DosHoldSubdirectory(const DosDirectory& parent, const std::string& name, DosDirectory& held) {
  // One name of the parent's own: a path would follow the links in it.
  // O_NOFOLLOW with O_DIRECTORY refuses a link at the name with ENOTDIR.
  const bool oneName = !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
  const int fd = oneName ? openat(DirectoryDescriptor(parent), name.c_str(),
                                  O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                         : -1;
  const uint16_t status = fd >= 0 ? 0 : oneName ? ListingCode() : uint16_t{kDosPathNotFound};
  // Let go only now: `held` may be `parent` itself.
  DosReleaseDirectory(held);
  held.handle = fd;
  return status;
}

uint16_t DosIdentifyDirectory(const DosDirectory& directory, DosDirectoryIdentity& identity) {
  struct stat info;
  if (fstatat(DirectoryDescriptor(directory), "", &info, AT_EMPTY_PATH) != 0) return ListingCode();
  identity = {.volume = static_cast<uint64_t>(info.st_dev), .identity = static_cast<uint64_t>(info.st_ino)};
  return 0;
}

uint16_t DosListSubdirectories(const DosDirectory& directory, std::vector<std::string>& names) {
  DirectoryReader reader;
  reader.fd = openat(DirectoryDescriptor(directory), ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (reader.fd < 0) return ListingCode();
  const size_t before = names.size();
  uint16_t status = 0;
  for (;;) {
    errno = 0;
    const dirent64* entry = NextDirectoryEntry(reader.fd, reader.entries);
    if (!entry) {
      if (errno) status = DosDirectoryReadCode(ListingCode(), reader.entries.anythingRead);
      break;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    bool isDirectory = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      // The file system leaves the kind to a look of its own; a name gone
      // since is none.
      struct stat info;
      if (fstatat(reader.fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        isDirectory = S_ISDIR(info.st_mode);
      } else if (errno == EIO) {
        status = kDosReadFault;
        break;
      }
    }
    if (isDirectory) names.emplace_back(name);
  }
  if (status) names.resize(before);
  return status;
}

uint16_t DosMakeDirectory(const DosDirectory& parent, const std::string& name) {
  if (mkdirat(DirectoryDescriptor(parent), name.c_str(), 0777) == 0) return 0;
  return MakeCode();
}

void DosReleaseDirectory(DosDirectory& held) {
  if (held.handle >= 0) close(static_cast<int>(held.handle));
  held.handle = -1;
}

uint16_t DosDirectoryPath(const DosDirectory& directory, std::string& path) {
  if (directory.handle < 0) return DosCurrentDirectory(path);
  const int proc = State().descriptorsInProc;
  char link[32];
  std::snprintf(link, sizeof link, proc >= 0 ? "%d" : "/proc/self/fd/%d", static_cast<int>(directory.handle));
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t length = readlinkat(proc >= 0 ? proc : AT_FDCWD, link, buffer.data(), buffer.size());
    if (length < 0) return DosCodeFromErrno(errno, DosErrnoUse::kRead);
    if (static_cast<size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<size_t>(length));
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  // Anything but a path ("/" and on) is a directory the system no longer
  // reaches by one.
  if (!buffer.starts_with('/')) return kDosPathNotFound;
  path = std::move(buffer);
  return 0;
}

uint16_t DosOpen(const DosDirectory& directory, const std::string& name, DosLink link, DosOpenMode mode,
                 DosFile& file) {
  struct stat looked {};
  uint16_t status = 0;
  const int fd = OpenRegularFile(directory, name, link, looked, status);
  if (fd < 0) return status;
  // Others denied write access: a read lease, before the file is looked at
  // again, so that what fstat sees stays so until the close. The program's
  // own output has a writer, the program itself, and is taken as it stands.
  const bool ownOutput = IsOwnOutput(looked);
  ReadLease lease;
  LeaseTaken taken = LeaseTaken::kUnavailable;
  if (mode == DosOpenMode::kReadDenyWrite && !ownOutput) taken = TakeReadLease(fd, lease);
  if (taken == LeaseTaken::kWriterPresent) {
    CloseDescriptor(fd);
    return kDosSharingViolation;
  }
  struct stat info;
  if (fstat(fd, &info) != 0) {
    const int error = errno;
    CloseDescriptor(fd);
    ForgetReadLease(lease);
    return DosCodeFromErrno(error, DosErrnoUse::kRead);
  }
  if ((status = AdoptDescriptor(fd, info, file))) {
    ForgetReadLease(lease);
    return status;
  }
  OpenFile* open = OpenFileOf(file);
  open->dotName = IsDotName(name);
  open->ownOutput = ownOutput;
  open->lease = lease;
  return 0;
}

uint16_t DosFileSize(DosFile file, uint64_t& size) {
  const OpenFile* open = OpenFileOf(file);
  if (!open) return kDosInvalidHandle;
  size = static_cast<uint64_t>(open->atOpen.st_size);
  return 0;
}

uint16_t DosEndOfFile(DosFile file, bool& atEnd) {
  const OpenFile* open = OpenFileOf(file);
  if (!open) return kDosInvalidHandle;
  atEnd = open->position >= static_cast<uint64_t>(open->atOpen.st_size);
  return 0;
}

uint16_t DosDescribeFile(DosFile file, DosFileInfo& info) {
  const OpenFile* open = OpenFileOf(file);
  if (!open) return kDosInvalidHandle;
  const struct stat& seen = open->atOpen;
  info = {.attributes = OpenFileAttributes(*open),
          .packedDateTime = DosPackedDateTime(seen.st_mtim.tv_sec),
          .size = static_cast<uint64_t>(seen.st_size),
          .modified = Nanoseconds(seen.st_mtim),
          .identity = static_cast<uint64_t>(seen.st_ino)};
  return 0;
}

uint16_t DosRead(DosFile file, void* buffer, size_t count, size_t& got) {
  OpenFile* open = OpenFileOf(file);
  if (!open) return kDosInvalidHandle;
  got = 0;
  const uint64_t size = static_cast<uint64_t>(open->atOpen.st_size);
  if (ReadsStopped(*open) || open->position >= size) return 0;
  count = static_cast<size_t>(std::min<uint64_t>(count, size - open->position));
  ssize_t result;
  do {
    result = read(open->fd, buffer, count);
  } while (result < 0 && errno == EINTR);
  if (result < 0) return ReadCode();
  got = static_cast<size_t>(result);
  open->position += got;
  return 0;
}

uint16_t DosReadAt(DosFile file, uint64_t offset, void* buffer, size_t count, size_t& got) {
  OpenFile* open = OpenFileOf(file);
  if (!open) return kDosInvalidHandle;
  got = 0;
  if (ReadsStopped(*open)) return 0;
  ssize_t result;
  do {
    result = pread(open->fd, buffer, count, static_cast<off_t>(offset));
  } while (result < 0 && errno == EINTR);
  if (result < 0) return ReadCode();
  got = static_cast<size_t>(result);
  return 0;
}

uint16_t DosClose(DosFile file) {
  OpenFile* open = OpenFileOf(file);
  if (!open) return kDosInvalidHandle;
  // A lease given back for a stop says nothing of the file; otherwise one
  // given back, or being broken, means a writer came. Where no lease could
  // be had, a writer is found by what it changed.
  struct stat info;
  uint16_t status = 0;
  const bool leased = open->lease.slot != nullptr;
  if (leased && LeaseStopped(open->lease))
    status = kStatusReadAgain;
  else if (leased && (open->leaseLost.load() || !LeaseHeld(open->fd)))
    status = kDosSharingViolation;
  else if (fstat(open->fd, &info) != 0)
    status = ReadCode();
  else if (!open->ownOutput && !SameState(StateOf(info), StateOf(open->atOpen)))
    status = kDosSharingViolation;
  // Forgotten only once closed, so that a stop meanwhile still finds it.
  if (!CloseDescriptor(open->fd) && !status) status = ReadCode();
  ForgetReadLease(open->lease);
  delete open;
  return status;
}

uint16_t DosStampFile(const DosDirectory& directory, const std::string& name, DosLink link,
                      DosFileStamp& stamp) {
  struct stat info;
  const int flags = link == DosLink::kFollow ? 0 : AT_SYMLINK_NOFOLLOW;
  if (fstatat(DirectoryDescriptor(directory), name.c_str(), &info, flags) != 0) return ReadCode();
  if (!S_ISREG(info.st_mode)) return NotRegularCode(info);
  stamp = {.size = static_cast<uint64_t>(info.st_size),
           .modified = Nanoseconds(info.st_mtim),
           .changed = Nanoseconds(info.st_ctim),
           .identity = static_cast<uint64_t>(info.st_ino)};
  return 0;
}

uint16_t DosCreateNewFile(const DosDirectory& directory, const std::string& name, DosNewFile& file) {
  // O_EXCL fails on any name taken, a link to nowhere included.
  const int fd = openat(DirectoryDescriptor(directory), name.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return MakeCode();
  file.handle = fd;
  return 0;
}

uint16_t DosWriteNewFile(DosNewFile& file, std::string_view bytes) {
  if (file.handle < 0) return kDosInvalidHandle;
  return WriteAllBytes(static_cast<int>(file.handle), bytes);
}

uint16_t DosFinishNewFile(DosNewFile& file) {
  if (file.handle < 0) return kDosInvalidHandle;
  const int fd = static_cast<int>(file.handle);
  file.handle = -1;
  // EINVAL: a file system that syncs nothing, where what was written is all
  // there is.
  uint16_t status = 0;
  if (fsync(fd) != 0 && errno != EINVAL) status = DosCodeFromErrno(errno, DosErrnoUse::kWrite);
  // A close interrupted has closed the descriptor.
  if (close(fd) != 0 && errno != EINTR && !status) status = DosCodeFromErrno(errno, DosErrnoUse::kWrite);
  return status;
}

namespace {

// A rename that never replaces, where the file system refuses to be asked
// so: the file gets the new name as a hard link, which is never made over a
// name taken, and then loses the old one. A file system without hard links
// refuses the link (EPERM) whether or not the name is taken, so nothing is
// renamed there, and the code is 5, not 80.
uint16_t LinkThenUnlink(int directory, const std::string& from, const std::string& to) {
  if (linkat(directory, from.c_str(), directory, to.c_str(), 0) != 0)
    return DosCodeFromErrno(errno, DosErrnoUse::kChange);
  if (unlinkat(directory, from.c_str(), 0) == 0) return 0;
  // Both as they were: the new name goes again.
  const int error = errno;
  unlinkat(directory, to.c_str(), 0);
  return DosCodeFromErrno(error, DosErrnoUse::kChange);
}

}  // namespace

uint16_t DosRenameFile(const DosDirectory& directory, const std::string& from, const std::string& to,
                       bool replace) {
  const int fd = DirectoryDescriptor(directory);
  const char* const source = from.c_str();
  const char* const target = to.c_str();
  if ((replace ? renameat(fd, source, fd, target) : renameat2(fd, source, fd, target, RENAME_NOREPLACE)) == 0)
    return 0;
  // Some file systems, and kernels before 3.15, know no RENAME_NOREPLACE.
  if (replace || (errno != EINVAL && errno != ENOSYS)) return DosCodeFromErrno(errno, DosErrnoUse::kChange);
  return LinkThenUnlink(fd, from, to);
}

uint16_t DosDeleteFile(const DosDirectory& directory, const std::string& name) {
  if (unlinkat(DirectoryDescriptor(directory), name.c_str(), 0) == 0) return 0;
  return DosCodeFromErrno(errno, DosErrnoUse::kChange);
}
