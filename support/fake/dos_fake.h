// SPDX-License-Identifier: MIT
// Test-only: an in-memory platform linked in place of the real one. Tests set
// up files, a directory, a clock and standard output, and inject the
// failures the program must survive. It takes the arguments and typed paths
// as POSIX does, from support/posix/arguments.cpp, linked beside it.
#ifndef WEXIL_SUPPORT_FAKE_DOS_FAKE_H_
#define WEXIL_SUPPORT_FAKE_DOS_FAKE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/dos.h"

struct FakeFile {
  std::string contents;
  std::string shortName;  // the system's 8.3 name in listings
  uint8_t attributes = kDosArchive;
  uint32_t packedDateTime = 0;  // also the fine modification time listings and opens tell
  uint64_t identity = 0;        // as an inode: AddFakeFile gives every file its own
  uint16_t openError = 0;       // DosOpen fails with it
  uint16_t sizeError = 0;       // DosFileSize and DosDescribeFile fail with it
  uint16_t closeError = 0;      // DosClose returns it
  int stoppedCloses = 0;        // the next this many closes say a stop gave the lease back (kStatusReadAgain)
  // Reads and end-of-file tests are counted over every open of the file.
  int failReadAt = -1;                 // the read with this index (from 0) fails ...
  uint16_t readError = kDosReadFault;  // ... with this code
  int failEofAt = -1;                  // the end-of-file test with this index fails ...
  uint16_t eofError = kDosReadFault;   // ... with this code
  bool listed = true;                  // shows in its directory's listing
  // False for a FIFO or a device: left out of listings, and refused by
  // DosOpen with 32, unopened.
  bool regular = true;
  // The name is a symbolic link to the file: listed so, and opened only
  // where the open follows links.
  bool link = false;
  // Called after every successful read, under the fake's lock, with the
  // read's index: a test changes the file here while it is being read.
  std::function<void(FakeFile&, int read)> afterRead;
  int reads = 0;
  int eofTests = 0;
  int opens = 0;  // every open of the file, refused or not
};

// The services a walk through a tree and the writing of a list use, as a
// test makes one of them fail or acts just before one (FakeDos::failures,
// FakeDos::beforeCall).
enum class FakeService : uint8_t {
  kHoldSubdirectory,
  kIdentifyDirectory,
  kListSubdirectories,
  kMakeDirectory,
  kCreateNewFile,
  kWriteNewFile,
  kFinishNewFile,
  kRenameFile,
  kDeleteFile,
};

struct FakeDos {
  // Files by key: the path, relative where it lies in the current directory
  // (FakeKey).
  std::map<std::string, FakeFile> files;
  // A directory is where a file's path runs through it, or one of these
  // (AddFakeDirectory), which may hold nothing.
  std::set<std::string> directories;
  std::string currentDirectory = "/work";
  uint16_t currentDirectoryError = 0;
  std::map<std::string, uint16_t> listErrors;  // directory -> DosOpenDirectory code
  // A directory is read in batches of this many files; after this many
  // batches its reading fails with listFailError, given as the platforms
  // give it (DosDirectoryReadCode).
  size_t listBatchSize = 512;
  size_t listFailsAfter = SIZE_MAX;
  uint16_t listFailError = kDosReadFault;
  // Called on the reading thread before a batch is handed out, with the
  // batch's index from 0, outside the fake's lock: a test holds the reading
  // here until the threads the scan started have got somewhere.
  std::function<void(size_t batch)> beforeListBatch;

  // Symbolic links to directories, by key, to their target's key
  // (AddFakeDirectoryLink). A directory held by its path is held through
  // them; a walk meets one as no directory: DosHoldSubdirectory refuses it
  // with 3, and no listing holds it.
  std::map<std::string, std::string> directoryLinks;
  // What DosIdentifyDirectory tells of a directory, by key; any other is on
  // volume 1, with a number of its own.
  std::map<std::string, DosDirectoryIdentity> directoryIdentities;
  // A service's call fails with the code set for it and the key it is
  // about (FailFakeService), "*" for any: the subdirectory held; the
  // directory identified or listed; the directory or file made, written,
  // finished or deleted; the name a rename gives. An unreadable directory
  // (listErrors) fails DosListSubdirectories as it fails DosOpenDirectory.
  std::map<std::pair<FakeService, std::string>, uint16_t> failures;
  // Called before each of those calls, under the fake's lock, with the key
  // it is about: a test changes the files here, as another program would in
  // between (a name taken just before a rename gives it, a directory
  // swapped for a link just before it is held).
  std::function<void(FakeService, const std::string& key)> beforeCall;
  // The bytes new files may take in all: a write beyond them fails with 39,
  // having written what fit.
  size_t newFileRoom = SIZE_MAX;

  // The heap: after this many more successful allocations, they fail.
  long allocationsLeft = -1;  // -1: no limit
  // Asked under the fake's lock, with the bytes wanted, for every
  // allocation allocationsLeft lets through: true refuses it, as a heap
  // short of memory.
  std::function<bool(size_t bytes)> refuseAllocation;
  // Whether DosOpen of an existing file takes memory for its own bookkeeping
  // (asking refuseAllocation), and how it fails without: with
  // kDosNotEnoughMemory, as POSIX does, or with std::bad_alloc, as an open
  // that builds a path does.
  enum class OpenMemory : uint8_t { kNone, kCode, kThrow } openMemory = OpenMemory::kNone;
  long outstandingBlocks = 0;
  size_t outstandingBytes = 0;
  long peakBlocks = 0;  // the most outstanding at one time

  // Standard output: bytes beyond stdoutLimit fail with stdoutError.
  std::string stdoutBytes;
  size_t stdoutLimit = SIZE_MAX;
  uint16_t stdoutError = kDosWriteFault;
  size_t stdoutWrites = 0;
  bool stdoutTerminal = false;
  std::string stderrBytes;
  bool stderrTerminal = false;
  size_t stderrLineColumns = 0;  // as the last DosWriteStderrLine noted them

  // The program's own file: ResetFakeDos adds it, intact and stamped.
  std::string ownExecutable = "/fake/wexil";
  uint16_t ownExecutableError = 0;  // DosOwnExecutable fails with it

  DosDateTime dateTime{1995, 3, 5, 0, 9, 7, 8};
  uint32_t wallMilliseconds = 0;
  uint64_t monotonicMilliseconds = 0;
  uint64_t monotonicStep = 0;  // added after every monotonic reading

  // The console helpers (console.h), one entry a call: "reset",
  // "cursor ROW COLUMN", "text TEXT", "tone HERTZ MS", "wait MS".
  std::vector<std::string> console;

  unsigned processorCount = 1;  // DosProcessorCount
  // At most this many files open at once, as a descriptor limit allows: an
  // open beyond it is refused as the real platform refuses it. -1: no limit.
  int descriptorLimit = -1;
  size_t maxReadSize = SIZE_MAX;  // reads deliver at most this many bytes
  // False: DosClose finds no writer by what it changed, as DOS's close
  // checks nothing.
  bool closeTellsChanges = true;
  // Where a listing may leave files to their open (DosListing::kOpenTells),
  // it lists regular files by name and identity alone, as POSIX does.
  bool listsUndescribed = false;

  // What happened.
  int openFiles = 0;
  int peakOpenFiles = 0;  // the most open at one time
  int opens = 0;
  std::vector<size_t> readSizes;  // bytes delivered by each read
  size_t newFileBytes = 0;        // written to new files, all told
};

// The fake's state, fresh after ResetFakeDos, which also adds the intact
// program file. Set it up before the code under test runs: the file, heap,
// clock and standard error calls may then come from several threads at once,
// and serialise on a lock of their own.
FakeDos& Fake();
void ResetFakeDos();

// Adds a file, by path, and returns it for further setting.
FakeFile& AddFakeFile(const std::string& path, std::string contents);

// Adds a directory, by path, that holds nothing yet.
void AddFakeDirectory(const std::string& path);

// Adds a symbolic link at `path` to the directory `target`.
void AddFakeDirectoryLink(const std::string& path, const std::string& target);

// Makes `service` fail with `code` for `path`, or for any path ("*").
void FailFakeService(FakeService service, const std::string& path, uint16_t code);

// The key the fake keeps `path` under: relative where it lies in the current
// directory, as FakeDos's maps and beforeCall name it.
std::string FakeKey(const std::string& path);

#endif  // WEXIL_SUPPORT_FAKE_DOS_FAKE_H_
