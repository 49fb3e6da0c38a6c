// SPDX-License-Identifier: MIT
#include "support/fake/dos_fake.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "support/descriptor_wait.h"
#include "support/msdos/console.h"

namespace {

// Entries are marked closed and never removed, so a handle, which is an index into the vector,
// keeps its meaning until ResetFakeDos clears them all. The file is kept by key, not by pointer,
// and is looked up again on each use, because it may be renamed or deleted while open.
struct OpenFile {
  std::string key;
  uint64_t position = 0;
  bool open = false;
  DosFileInfo atOpen;  // what DosDescribeFile tells and DosClose compares
};

// A file's identity, as a new inode number for every file added.
uint64_t nextIdentity = 1;

// A file DosCreateNewFile made, by DosNewFile::handle.
struct NewFile {
  std::string key;
  bool open = false;
};

struct FakeWorld {
  FakeDos dos;
  std::vector<OpenFile> handles;
  std::vector<NewFile> newFiles;
  std::vector<std::string> heldDirectories;  // by DosDirectory::handle: the key's prefix
  // Recursive because calls nest: DosReadAt holds it while it calls DosRead, which takes it again,
  // and a test's hook that runs under it may call back into the fake.
  std::recursive_mutex lock;                 // the file and heap calls
};

FakeWorld& World() {
  static FakeWorld world;
  return world;
}

// Taken by every file and heap call, which may come from several threads.
std::unique_lock<std::recursive_mutex> LockWorld() { return std::unique_lock(World().lock); }

// The key of `name` in a held directory.
std::string KeyIn(const DosDirectory& directory, const std::string& name) {
  const auto& held = World().heldDirectories;
  // A handle of -1, a directory not held, makes `name` a path like any typed one. With "sub/"
  // held, "a.txt" becomes "sub/a.txt"; with nothing held, "/work/a.txt" becomes "a.txt".
  if (directory.handle < 0 || static_cast<size_t>(directory.handle) >= held.size()) return FakeKey(name);
  return held[static_cast<size_t>(directory.handle)] + name;
}

// The prefix a directory's files are keyed under: empty, or ending in '/'.
std::string PrefixOf(const std::string& directory) {
  std::string prefix = directory.empty() ? std::string() : FakeKey(directory);
  // With "/work" current, "/work/sub" gives "sub/", "/work" gives the empty prefix and "/" stays
  // as it is.
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  return prefix;
}

// The listing error set for the directory of `prefix`, typed with or
// without its final '/'; 0 for none.
uint16_t ListError(const std::string& prefix) {
  const auto& errors = Fake().listErrors;
  for (const std::string& key : {prefix, prefix.empty() ? prefix : prefix.substr(0, prefix.size() - 1)}) {
    const auto error = errors.find(key);
    if (error != errors.end()) return error->second;
  }
  return 0;
}

// Whether `key` names a directory: one added, or one that a file or a
// directory added is in.
bool IsDirectory(const std::string& key) {
  const FakeDos& dos = Fake();
  const std::string prefix = key + '/';
  // The keys are sorted, so those that begin with the prefix stand together from lower_bound on,
  // and looking at the first one is enough. The '/' in the prefix keeps "subway/x" from making
  // "sub" a directory.
  const auto file = dos.files.lower_bound(prefix);
  const auto directory = dos.directories.lower_bound(prefix);
  return dos.directories.contains(key) || (file != dos.files.end() && file->first.starts_with(prefix)) ||
         (directory != dos.directories.end() && directory->starts_with(prefix));
}

// The key of the directory whose files are keyed under `prefix`.
std::string DirectoryKey(const std::string& prefix) {
  // "sub/" becomes "sub", the form directories and links are keyed in; the root "/" keeps its only
  // character.
  return prefix.size() > 1 && prefix.back() == '/' ? prefix.substr(0, prefix.size() - 1) : prefix;
}

// `key` with every directory link on its way replaced by the link's
// target, as a path is followed. A circle of links leads nowhere.
std::string Resolved(std::string key) {
  const auto& links = Fake().directoryLinks;
  // Each hop replaces the shortest leading part that is a link and starts again from the front,
  // since the target may run through links too. With "a" linked to "x", "a/b/c" becomes "x/b/c".
  // The limit of 40 hops ends a circle.
  for (int hops = 0; hops < 40 && !links.empty(); ++hops) {
    bool followed = false;
    for (size_t end = key.find('/', 1);; end = key.find('/', end + 1)) {
      const auto link = links.find(key.substr(0, end));
      if (link != links.end()) {
        key = link->second + (end == std::string::npos ? std::string() : key.substr(end));
        followed = true;
        break;
      }
      if (end == std::string::npos) break;
    }
    if (!followed) break;
  }
  return key;
}

// Whether anything has the name `key`: a file, a directory or a link.
bool IsTaken(const std::string& key) {
  return Fake().files.contains(key) || IsDirectory(key) || Fake().directoryLinks.contains(key);
}

// Whether the directory a name `key` would be made in is there.
bool ParentIsThere(const std::string& key) {
  const size_t slash = key.rfind('/');
  // A key without '/' lies in the current directory and one whose only '/' is in front lies in the
  // root; both parents count as there without a lookup.
  return slash == std::string::npos || slash == 0 || IsDirectory(key.substr(0, slash));
}

// Runs the test's hook before a call of `service` about `key`, then gives
// the code the test set for it; 0 for none.
uint16_t BeforeService(FakeService service, const std::string& key) {
  FakeDos& dos = Fake();
  // The hook comes first, so that whatever it changes, a failure code included, already holds for
  // the call it precedes.
  if (dos.beforeCall) dos.beforeCall(service, key);
  // The exact key is tried before "*", so a code of 0 set for one key exempts it from a failure
  // set for all.
  for (const std::string& which : {key, std::string("*")}) {
    const auto failure = dos.failures.find({service, which});
    if (failure != dos.failures.end()) return failure->second;
  }
  return 0;
}

// Holds the directory whose files are keyed under `prefix`.
void HoldPrefix(std::string prefix, DosDirectory& held) {
  // Every hold appends a new entry, and releasing one does not free its slot, so no number is
  // given twice between resets.
  World().heldDirectories.push_back(std::move(prefix));
  held.handle = static_cast<intptr_t>(World().heldDirectories.size() - 1);
}

NewFile* NewFileOf(const DosNewFile& file) {
  auto& newFiles = World().newFiles;
  if (file.handle < 0 || static_cast<size_t>(file.handle) >= newFiles.size()) return nullptr;
  NewFile& entry = newFiles[static_cast<size_t>(file.handle)];
  return entry.open ? &entry : nullptr;
}

// The fake clock's time, as a file written now is dated.
uint32_t PackedNow() {
  const DosDateTime& now = Fake().dateTime;
  return PackDosDateTime(now.year, now.month, now.day, now.hour, now.minute, now.second);
}

// Null for a handle out of range or already closed. The pointer is into the vector, so it lasts
// only until another open adds an entry.
OpenFile* Handle(DosFile file) {
  auto& handles = World().handles;
  if (file.handle < 0 || static_cast<size_t>(file.handle) >= handles.size()) return nullptr;
  OpenFile& entry = handles[static_cast<size_t>(file.handle)];
  return entry.open ? &entry : nullptr;
}

// The file as an open sees it, and a listing that describes it.
DosFileInfo DescriptionOf(const FakeFile& file) {
  return {.attributes = file.attributes,
          .packedDateTime = file.packedDateTime,
          .size = file.contents.size(),
          .modified = file.packedDateTime,
          .identity = file.identity};
}

// Null once the file has been deleted under an open handle. Each caller decides what that means:
// reads fail, a close succeeds, and a description still comes from what was noted at the open.
FakeFile* FileOf(const OpenFile& open) {
  auto& files = Fake().files;
  auto it = files.find(open.key);
  return it == files.end() ? nullptr : &it->second;
}

}  // namespace

FakeDos& Fake() { return World().dos; }

std::string FakeKey(const std::string& path) {
  const std::string& cwd = Fake().currentDirectory;
  // The final '/' makes only whole names match: with "/work" current, "/work/a" becomes "a" but
  // "/workshop/a" stays. Keys are made when a path is added, so a test must set currentDirectory
  // before it adds anything.
  const std::string prefix = cwd == "/" ? "/" : cwd + "/";
  if (path.compare(0, prefix.size(), prefix) == 0) return path.substr(prefix.size());
  return path == cwd ? std::string() : path;
}

void ResetFakeDos() {
  // Assigned in place, so a reference from Fake() stays good, though not one to a file in it.
  // Handles count from 0 again afterwards, so none may be kept across a reset. nextIdentity runs
  // on, so that identities do not repeat.
  World().dos = FakeDos{};
  World().handles.clear();
  World().newFiles.clear();
  World().heldDirectories.clear();
  // Stamped as the build stamps the program; the integrity tests check that
  // it passes the start-up check.
  AddFakeFile(Fake().ownExecutable, "a program file\xC1\x11\xD7\x57");
}

FakeFile& AddFakeFile(const std::string& path, std::string contents) {
  FakeFile& file = Fake().files[FakeKey(path)];
  // Adding a path that exists replaces the file: its error settings, hooks and counters go back to
  // their defaults and it gets a new identity, as a file deleted and made again would.
  file = FakeFile{};
  file.contents = std::move(contents);
  file.identity = nextIdentity++;
  return file;
}

void AddFakeDirectory(const std::string& path) { Fake().directories.insert(DirectoryKey(FakeKey(path))); }

void AddFakeDirectoryLink(const std::string& path, const std::string& target) {
  Fake().directoryLinks[DirectoryKey(FakeKey(path))] = DirectoryKey(FakeKey(target));
}

// The code stays set for every later call until it is replaced or the fake is reset. A directory
// is given without its final '/', as the services look it up without one.
void FailFakeService(FakeService service, const std::string& path, uint16_t code) {
  Fake().failures[{service, path == "*" ? path : FakeKey(path)}] = code;
}

void DosStartup() {}

uint16_t DosCurrentDirectory(std::string& directory) {
  if (Fake().currentDirectoryError) return Fake().currentDirectoryError;
  directory = Fake().currentDirectory;
  return 0;
}

// The directory as it was at the open, handed out in order.
struct DosDirState {
  DosDirListing entries;
  size_t batches = 0;  // handed out so far
};

// The reader owns the state that DosOpenDirectory gave it. Clearing the pointer makes a second
// close harmless, as deleting null does nothing.
void DosCloseDirectory(DosDirReader& reader) {
  delete reader.state;
  reader.state = nullptr;
}

unsigned DosDescriptorsPerOpen() { return 1; }

uint16_t DosHoldDirectory(const std::string& directory, DosDirectory& held, const DosDirectory& base) {
  const auto lock = LockWorld();
  const bool relative = directory.empty() || directory.front() != '/';
  // Nothing typed and no base to start from: `held` is left unheld, which KeyIn already takes as
  // the current directory, so this is a success.
  if (relative && base.handle < 0 && directory.empty()) {
    DosReleaseDirectory(held);
    return 0;
  }
  // An absolute path ignores `base`. A relative one is joined to it: "in" under a held "sub/"
  // gives "sub/in/".
  const std::string typed = relative ? PrefixOf(KeyIn(base, directory)) : PrefixOf(directory);
  // Let go only now: `held` may be `base` itself.
  DosReleaseDirectory(held);
  // Links are followed once, here. What is held is the target's prefix, so changing the link later
  // does not move a directory already held.
  const std::string key = Resolved(DirectoryKey(typed));
  const std::string prefix = key.empty() || key == "/" ? key : key + '/';
  const uint16_t error = ListError(prefix);
  // Only the errors that say the directory is missing fail the hold. With any other listing error
  // the directory counts as there, even if nothing was added in it, and the error comes when it is
  // listed.
  if (error == kDosPathNotFound || error == kDosFileNotFound) return error;
  // An empty prefix is the current directory, which is always there.
  if (!error && !prefix.empty() && !IsDirectory(key)) return kDosPathNotFound;
  HoldPrefix(prefix, held);
  return 0;
}

uint16_t DosHoldSubdirectory(const DosDirectory& parent, const std::string& name, DosDirectory& held) {
  const auto lock = LockWorld();
  // Worked out before the release below, since `held` may be `parent` itself. After a failure
  // `held` is left released.
  const std::string key = KeyIn(parent, name);
  DosReleaseDirectory(held);
  if (const uint16_t failure = BeforeService(FakeService::kHoldSubdirectory, key)) return failure;
  // Just one step down is allowed: an empty name, ".", ".." or anything with a '/' is refused.
  const bool oneName = !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
  if (!oneName || Fake().directoryLinks.contains(key) || !IsDirectory(key)) return kDosPathNotFound;
  const uint16_t error = ListError(key + '/');
  if (error == kDosPathNotFound || error == kDosFileNotFound) return error;
  HoldPrefix(key + '/', held);
  return 0;
}

uint16_t DosIdentifyDirectory(const DosDirectory& directory, DosDirectoryIdentity& identity) {
  const auto lock = LockWorld();
  const std::string key = DirectoryKey(KeyIn(directory, ""));
  if (const uint16_t failure = BeforeService(FakeService::kIdentifyDirectory, key)) return failure;
  const auto& identities = Fake().directoryIdentities;
  const auto set = identities.find(key);
  // The number is the hash of the key, so the same directory gets the same identity each time it
  // is asked about, without anything being stored.
  identity = set != identities.end() ? set->second : DosDirectoryIdentity{1, std::hash<std::string>{}(key)};
  return 0;
}

uint16_t DosListSubdirectories(const DosDirectory& directory, std::vector<std::string>& names) {
  const auto lock = LockWorld();
  const std::string prefix = KeyIn(directory, "");
  if (const uint16_t failure = BeforeService(FakeService::kListSubdirectories, DirectoryKey(prefix)))
    return failure;
  if (const uint16_t error = ListError(prefix)) return error;
  // The first name after the prefix of every key below it; in key order.
  std::set<std::string> found;
  // With the prefix "sub/", the file "sub/a/b.txt" gives "a", while "sub/c.txt" gives nothing,
  // being a file directly inside. An added directory "sub/d" has no further '/' and gives the rest
  // of its key, "d". The set drops the repeats that several files in one subdirectory cause.
  const auto add = [&](const std::string& key, bool isDirectory) {
    if (key.compare(0, prefix.size(), prefix) != 0) return;
    const size_t end = key.find('/', prefix.size());
    if (end == std::string::npos && !isDirectory) return;
    const std::string name = key.substr(prefix.size(), end - prefix.size());
    // A file outside the current directory has a key that starts with '/', so under the empty
    // prefix its first name is empty and it is left out.
    if (!name.empty() && !Fake().directoryLinks.contains(prefix + name)) found.insert(name);
  };
  for (const auto& [key, file] : Fake().files) add(key, false);
  for (const std::string& key : Fake().directories) add(key, true);
  names.insert(names.end(), found.begin(), found.end());
  return 0;
}

uint16_t DosMakeDirectory(const DosDirectory& parent, const std::string& name) {
  const auto lock = LockWorld();
  const std::string key = DirectoryKey(KeyIn(parent, name));
  if (const uint16_t failure = BeforeService(FakeService::kMakeDirectory, key)) return failure;
  // Checked after the hook has run, so a name that the hook takes is found taken. The parent must
  // exist already: one call makes one level.
  if (IsTaken(key)) return kDosFileExists;
  if (!ParentIsThere(key)) return kDosPathNotFound;
  Fake().directories.insert(key);
  return 0;
}

void DosReleaseDirectory(DosDirectory& held) { held.handle = -1; }

uint16_t DosDirectoryPath(const DosDirectory& directory, std::string& path) {
  std::string prefix;
  {
    const auto lock = LockWorld();
    prefix = KeyIn(directory, "");
  }
  if (!prefix.empty()) prefix.pop_back();
  if (prefix.starts_with('/')) {
    path = prefix;
    return 0;
  }
  if (const uint16_t status = DosCurrentDirectory(path)) return status;
  // With "/work" current and "sub" held this gives "/work/sub"; with "/" current no second '/' is
  // put in.
  if (!prefix.empty()) path += (path == "/" ? "" : "/") + prefix;
  return 0;
}

// Takes the whole listing at once, under the lock. Files added, changed or deleted afterwards do
// not alter what DosReadDirectory hands out from it.
uint16_t DosOpenDirectory(const DosDirectory& directory, DosListing listing, DosDirReader& reader) {
  const auto held = LockWorld();
  const std::string prefix = KeyIn(directory, "");
  if (const uint16_t error = ListError(prefix)) return error;
  auto state = std::make_unique<DosDirState>();
  for (const auto& [path, file] : Fake().files) {
    // A listing holds regular files only, as every platform's does.
    if (!file.listed || !file.regular || path.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string name = path.substr(prefix.size());
    // What still has a '/' after the prefix lies in a subdirectory: under "sub/", "sub/in/b.txt"
    // leaves "in/b.txt". This also keeps absolute keys out of the current directory's listing.
    if (name.empty() || name.find('/') != std::string::npos) continue;
    // A link is described in full even where the listing may leave files to their open.
    const bool undescribed = listing == DosListing::kOpenTells && Fake().listsUndescribed && !file.link;
    DosFileInfo info =
        undescribed ? DosFileInfo{.undescribed = true, .identity = file.identity} : DescriptionOf(file);
    info.link = file.link;
    state->entries.push_back({.realName = name, .shortName = file.shortName, .info = info});
  }
  // Ownership passes to the reader only here, so an exception while the entries are built frees
  // them.
  reader.state = state.release();
  return 0;
}

uint16_t DosReadDirectory(DosDirReader& reader, DosDirListing& entries) {
  // The reader must have been opened and not yet closed, as its state is used unchecked.
  DosDirState& state = *reader.state;
  // Tested before the end of the listing, so a failure can also come in its place: three files in
  // batches of two take two batches, and listFailsAfter = 2 fails the third call, which would
  // otherwise say there are no more files. The count does not move on a failure, so calling again
  // fails again.
  if (state.batches == Fake().listFailsAfter)
    return DosDirectoryReadCode(Fake().listFailError, state.batches > 0);
  if (state.entries.empty()) return kDosNoMoreFiles;
  if (Fake().beforeListBatch) Fake().beforeListBatch(state.batches);
  ++state.batches;
  for (size_t i = 0; i < Fake().listBatchSize && !state.entries.empty(); ++i) {
    entries.push_back(std::move(state.entries.front()));
    state.entries.pop_front();
  }
  return 0;
}

// What an open's bookkeeping asks of the heap (FakeDos::openMemory).
constexpr size_t kOpenBytes = 64;

uint16_t DosOpen(const DosDirectory& directory, const std::string& name, DosLink link, DosOpenMode,
                 DosFile& file) {
  // Outside the wait for a descriptor, which must not be left by an exception.
  if (Fake().openMemory != FakeDos::OpenMemory::kNone) {
    const auto held = LockWorld();
    FakeDos& dos = Fake();
    const auto it = dos.files.find(KeyIn(directory, name));
    // Only an open that would get as far as its bookkeeping asks for memory: a missing file or one
    // with an openError keeps its own error. The hook is merely asked, and nothing is allocated or
    // counted as outstanding.
    if (it != dos.files.end() && !it->second.openError && dos.refuseAllocation &&
        dos.refuseAllocation(kOpenBytes)) {
      if (dos.openMemory == FakeDos::OpenMemory::kThrow) throw std::bad_alloc();
      return kDosNotEnoughMemory;
    }
  }
  uint16_t status = 0;
  // The wait for a descriptor happens outside the lock, so that others can close.
  OpenWaitingForDescriptor([&] {
    const auto held = LockWorld();
    FakeDos& dos = Fake();
    // Counts every try, failed ones included; the file's own count goes up only where the open
    // succeeds, further down.
    ++dos.opens;
    // Set afresh in each run of the lambda, so that a kDosTooManyOpenFiles from an earlier run
    // cannot outlast a success.
    status = 0;
    const std::string key = KeyIn(directory, name);
    auto it = dos.files.find(key);
    if (it == dos.files.end())
      status = IsDirectory(key) ? kDosAccessDenied : kDosFileNotFound;
    else if (it->second.openError)
      status = it->second.openError;
    // Nothing but a regular file is opened, and a link only where followed.
    else if (!it->second.regular || (it->second.link && link == DosLink::kRefuse))
      status = kDosSharingViolation;
    if (status) return OpenTry::kFailed;
    // Comes after the file's own errors, so a missing or refused file is reported as such even
    // with no descriptor left.
    if (dos.descriptorLimit >= 0 && dos.openFiles >= dos.descriptorLimit) {
      status = kDosTooManyOpenFiles;
      return OpenTry::kNoDescriptor;
    }
    ++it->second.opens;
    auto& handles = World().handles;
    handles.push_back({.key = key, .open = true, .atOpen = DescriptionOf(it->second)});
    file.handle = static_cast<intptr_t>(handles.size() - 1);
    dos.peakOpenFiles = std::max(dos.peakOpenFiles, ++dos.openFiles);
    return OpenTry::kOpened;
  });
  return status;
}

uint16_t DosFileSize(DosFile file, uint64_t& size) {
  const auto held = LockWorld();
  OpenFile* open = Handle(file);
  if (!open) return kDosInvalidHandle;
  FakeFile* data = FileOf(*open);
  if (!data) return kDosReadFault;
  if (data->sizeError) return data->sizeError;
  // The size now, where DosDescribeFile gives the size noted at the open; the two differ once a
  // test has changed the file in between.
  size = data->contents.size();
  return 0;
}

uint16_t DosDescribeFile(DosFile file, DosFileInfo& info) {
  const auto held = LockWorld();
  OpenFile* open = Handle(file);
  if (!open) return kDosInvalidHandle;
  FakeFile* data = FileOf(*open);
  if (data && data->sizeError) return data->sizeError;
  info = open->atOpen;
  return 0;
}

uint16_t DosEndOfFile(DosFile file, bool& atEnd) {
  const auto held = LockWorld();
  OpenFile* open = Handle(file);
  if (!open) return kDosInvalidHandle;
  FakeFile* data = FileOf(*open);
  // The count goes up even when the test fails, so failEofAt = 0 fails the first test only and the
  // next one goes through. The default of -1 matches no index.
  if (data && data->eofTests++ == data->failEofAt) return data->eofError;
  // Measured against the size at the open. A file cut from 100 to 60 bytes while open stops
  // delivering at 60 but is not at its end, which lets a caller tell a shortened file from a
  // finished one.
  atEnd = open->position >= open->atOpen.size;
  return 0;
}

uint16_t DosRead(DosFile file, void* buffer, size_t count, size_t& got) {
  const auto held = LockWorld();
  OpenFile* open = Handle(file);
  if (!open) return kDosInvalidHandle;
  FakeFile* data = FileOf(*open);
  if (!data) return kDosReadFault;
  if (data->reads++ == data->failReadAt) return data->readError;
  // The smaller of the two sizes: bytes added after the open are not delivered, and bytes cut off
  // since cannot be.
  const uint64_t size = std::min<uint64_t>(data->contents.size(), open->atOpen.size);
  const uint64_t wanted = std::min<uint64_t>(count, Fake().maxReadSize);
  // The position can lie beyond the size, after a DosReadAt past the end or when the file has
  // shrunk; without the test the subtraction would wrap to a huge count.
  got = open->position >= size ? 0 : static_cast<size_t>(std::min<uint64_t>(wanted, size - open->position));
  std::memcpy(buffer, data->contents.data() + open->position, got);
  open->position += got;
  Fake().readSizes.push_back(got);
  // Runs after the bytes are copied, so a change made here shows from the next read on. The index
  // is one less than `reads`, which already counts this read.
  if (data->afterRead) data->afterRead(*data, data->reads - 1);
  return 0;
}

uint16_t DosReadAt(DosFile file, uint64_t offset, void* buffer, size_t count, size_t& got) {
  const auto held = LockWorld();
  OpenFile* open = Handle(file);
  if (!open) return kDosInvalidHandle;
  // Goes through DosRead, so a read at an offset counts towards failReadAt and readSizes like any
  // other. The position is put back whether or not the read succeeded.
  const uint64_t saved = open->position;
  open->position = offset;
  const uint16_t status = DosRead(file, buffer, count, got);
  open->position = saved;
  return status;
}

uint16_t DosClose(DosFile file) {
  const auto held = LockWorld();
  OpenFile* open = Handle(file);
  if (!open) return kDosInvalidHandle;
  // The handle is given up before any error is looked for, so a close that returns a code has
  // still closed the file, and closing it again gives kDosInvalidHandle.
  open->open = false;
  --Fake().openFiles;
  CountFileClosed();
  FakeFile* data = FileOf(*open);
  if (!data) return 0;
  // An injected closeError wins over a stopped close, and both over a detected change.
  if (data->closeError) return data->closeError;
  if (data->stoppedCloses > 0) {
    --data->stoppedCloses;
    return kStatusReadAgain;
  }
  if (!Fake().closeTellsChanges) return 0;
  // A writer while the file was open, as the real platforms detect it.
  const bool unchanged =
      data->contents.size() == open->atOpen.size && data->packedDateTime == open->atOpen.packedDateTime;
  // Only size and date are compared: a test that rewrites a file with as many bytes must also move
  // packedDateTime for the close to notice.
  return unchanged ? 0 : kDosSharingViolation;
}

uint16_t DosStampFile(const DosDirectory& directory, const std::string& name, DosLink link,
                      DosFileStamp& stamp) {
  const auto held = LockWorld();
  const std::string key = KeyIn(directory, name);
  auto it = Fake().files.find(key);
  // Refuses what DosOpen refuses by kind and with the same codes, but opens nothing: openError,
  // the descriptor limit and the counters play no part.
  if (it == Fake().files.end()) return IsDirectory(key) ? kDosAccessDenied : kDosFileNotFound;
  if (!it->second.regular || (it->second.link && link == DosLink::kRefuse)) return kDosSharingViolation;
  // Every write moves the change time: the fake's is its contents' hash.
  stamp = {.size = it->second.contents.size(),
           .modified = it->second.packedDateTime,
           .changed = static_cast<int64_t>(std::hash<std::string>{}(it->second.contents)),
           .identity = it->second.identity};
  return 0;
}

uint16_t DosCreateNewFile(const DosDirectory& directory, const std::string& name, DosNewFile& file) {
  const auto lock = LockWorld();
  FakeDos& dos = Fake();
  const std::string key = KeyIn(directory, name);
  if (const uint16_t failure = BeforeService(FakeService::kCreateNewFile, key)) return failure;
  if (IsTaken(key)) return kDosFileExists;
  if (!ParentIsThere(key)) return kDosPathNotFound;
  // Fails at once, without the wait that DosOpen goes through. New files and files opened for
  // reading share the one count of descriptors.
  if (dos.descriptorLimit >= 0 && dos.openFiles >= dos.descriptorLimit) return kDosTooManyOpenFiles;
  AddFakeFile(key, "").packedDateTime = PackedNow();
  auto& newFiles = World().newFiles;
  // New files have a table of their own, so the same number may stand for one file here and
  // another among the read handles.
  newFiles.push_back({.key = key, .open = true});
  file.handle = static_cast<intptr_t>(newFiles.size() - 1);
  dos.peakOpenFiles = std::max(dos.peakOpenFiles, ++dos.openFiles);
  return 0;
}

uint16_t DosWriteNewFile(DosNewFile& file, std::string_view bytes) {
  const auto lock = LockWorld();
  FakeDos& dos = Fake();
  const NewFile* open = NewFileOf(file);
  if (!open) return kDosInvalidHandle;
  if (const uint16_t failure = BeforeService(FakeService::kWriteNewFile, open->key)) return failure;
  // The room is shared by all new files, and deleting one gives nothing back. With newFileRoom 10
  // and 7 bytes written, a write of 5 stores 3 and returns kDosDiskFull.
  const size_t room = dos.newFileRoom > dos.newFileBytes ? dos.newFileRoom - dos.newFileBytes : 0;
  const std::string_view fits = bytes.substr(0, room);
  dos.newFileBytes += fits.size();
  // A file renamed meanwhile is written under its new name; one deleted, nowhere.
  const auto written = dos.files.find(open->key);
  if (written != dos.files.end()) {
    written->second.contents += fits;
    written->second.packedDateTime = PackedNow();
  }
  return fits.size() < bytes.size() ? kDosDiskFull : 0;
}

uint16_t DosFinishNewFile(DosNewFile& file) {
  const auto lock = LockWorld();
  NewFile* open = NewFileOf(file);
  if (!open) return kDosInvalidHandle;
  // Closed before the injected failure is looked up, so a failed finish still gives back the
  // descriptor and the handle. The file itself stays, for the caller to delete.
  open->open = false;
  file.handle = -1;
  --Fake().openFiles;
  return BeforeService(FakeService::kFinishNewFile, open->key);
}

uint16_t DosRenameFile(const DosDirectory& directory, const std::string& from, const std::string& to,
                       bool replace) {
  const auto lock = LockWorld();
  FakeDos& dos = Fake();
  const std::string source = KeyIn(directory, from), target = KeyIn(directory, to);
  if (const uint16_t failure = BeforeService(FakeService::kRenameFile, target)) return failure;
  const auto moved = dos.files.find(source);
  if (moved == dos.files.end()) return IsDirectory(source) ? kDosAccessDenied : kDosFileNotFound;
  if (!replace && IsTaken(target)) return kDosFileExists;
  // Even with `replace`, only a file can be replaced; a directory or a link to one is refused.
  if (IsDirectory(target) || dos.directoryLinks.contains(target)) return kDosAccessDenied;
  // Without this the move onto itself would be followed by the erase, and the file would be gone.
  if (source == target) return 0;
  // Adding to a map leaves its iterators valid, so `moved` can still be read. The whole file
  // moves, with its identity, settings and counters.
  dos.files[target] = std::move(moved->second);
  dos.files.erase(source);
  // What is open follows its file.
  for (OpenFile& handle : World().handles)
    if (handle.open && handle.key == source) handle.key = target;
  for (NewFile& newFile : World().newFiles)
    if (newFile.open && newFile.key == source) newFile.key = target;
  return 0;
}

uint16_t DosDeleteFile(const DosDirectory& directory, const std::string& name) {
  const auto lock = LockWorld();
  FakeDos& dos = Fake();
  const std::string key = KeyIn(directory, name);
  if (const uint16_t failure = BeforeService(FakeService::kDeleteFile, key)) return failure;
  // Removes the link alone; the directory it leads to keeps its files.
  if (dos.directoryLinks.erase(key)) return 0;
  if (IsDirectory(key)) return kDosAccessDenied;
  // Handles on the file stay open: reading from them then fails with kDosReadFault, and closing
  // them succeeds.
  return dos.files.erase(key) ? 0 : kDosFileNotFound;
}

// A block's size is kept in front of it, for outstandingBytes.
constexpr size_t kBlockHeader = alignof(std::max_align_t);

void* DosAllocate(size_t bytes) {
  const auto held = LockWorld();
  FakeDos& dos = Fake();
  if (dos.allocationsLeft == 0) return nullptr;
  if (dos.refuseAllocation && dos.refuseAllocation(bytes)) return nullptr;
  auto* block = static_cast<char*>(std::malloc(kBlockHeader + bytes));
  if (!block) return nullptr;
  // Only a successful allocation uses up the allowance, and the -1 for no limit is never counted
  // down.
  if (dos.allocationsLeft > 0) --dos.allocationsLeft;
  dos.peakBlocks = std::max(dos.peakBlocks, ++dos.outstandingBlocks);
  dos.outstandingBytes += bytes;
  std::memcpy(block, &bytes, sizeof bytes);
  // The header is as long as the strictest alignment, so the address handed out is aligned as
  // malloc's own is.
  return block + kBlockHeader;
}

void DosRelease(void* block) {
  const auto held = LockWorld();
  if (!block) return;
  // The block must come from DosAllocate, since its size is read from just in front of it.
  char* start = static_cast<char*>(block) - kBlockHeader;
  size_t bytes = 0;
  std::memcpy(&bytes, start, sizeof bytes);
  --Fake().outstandingBlocks;
  Fake().outstandingBytes -= bytes;
  std::free(start);
}

DosDateTime DosGetDateTime() { return Fake().dateTime; }

uint32_t DosWallMillisecondsOfDay() { return Fake().wallMilliseconds; }

uint64_t DosMonotonicMilliseconds() {
  const auto held = LockWorld();
  const uint64_t now = Fake().monotonicMilliseconds;
  // The step is added after the reading is taken, so time passes for the code under test without
  // any waiting: from 0 with a step of 5, the calls give 0, 5 and 10.
  Fake().monotonicMilliseconds += Fake().monotonicStep;
  return now;
}

bool DosStdoutIsTerminal() { return Fake().stdoutTerminal; }

uint16_t DosWriteStdout(std::string_view bytes) {
  FakeDos& dos = Fake();
  ++dos.stdoutWrites;
  // With a limit of 10 and 8 bytes already out, a write of 5 keeps 2 and returns stdoutError; one
  // that just fits succeeds.
  const size_t room = dos.stdoutLimit > dos.stdoutBytes.size() ? dos.stdoutLimit - dos.stdoutBytes.size() : 0;
  dos.stdoutBytes.append(bytes.substr(0, room));
  return bytes.size() > room ? dos.stdoutError : 0;
}

bool DosStderrIsTerminal() { return Fake().stderrTerminal; }

void DosWriteStderr(std::string_view bytes) {
  const auto held = LockWorld();
  Fake().stderrBytes.append(bytes);
}

// Adds the bytes as they come, with no line end of its own, and only records the columns for the
// test to look at.
void DosWriteStderrLine(std::string_view bytes, size_t columns) {
  const auto held = LockWorld();
  Fake().stderrBytes.append(bytes);
  Fake().stderrLineColumns = columns;
}

uint16_t DosOwnExecutable(std::string& path) {
  if (Fake().ownExecutableError) return Fake().ownExecutableError;
  path = Fake().ownExecutable;
  return 0;
}

unsigned DosProcessorCount() { return Fake().processorCount; }

unsigned DosFreeDescriptors(unsigned atMost) {
  const auto held = LockWorld();
  const FakeDos& dos = Fake();
  if (dos.descriptorLimit < 0) return atMost;
  // A limit set below what is already open would give a negative number, which as unsigned would
  // be huge; it is raised to 0 first.
  return std::min(atMost, static_cast<unsigned>(std::max(0, dos.descriptorLimit - dos.openFiles)));
}

void ConsoleResetScreen() { Fake().console.push_back("reset"); }

void ConsolePlaceCursor(uint8_t row, uint8_t column) {
  Fake().console.push_back("cursor " + std::to_string(row) + " " + std::to_string(column));
}

void ConsoleShowText(std::string_view text) { Fake().console.push_back("text " + std::string(text)); }

void ConsoleSoundTone(uint16_t hertz, uint16_t milliseconds) {
  Fake().console.push_back("tone " + std::to_string(hertz) + " " + std::to_string(milliseconds));
}

// Only noted, like the other console calls: nothing sleeps, and a test compares the entries in the
// order of the calls.
void ConsoleWait(uint16_t milliseconds) { Fake().console.push_back("wait " + std::to_string(milliseconds)); }
