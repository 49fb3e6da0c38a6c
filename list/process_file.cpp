// SPDX-License-Identifier: MIT
#include "list/process_file.h"

#include <algorithm>

#include "list/list_format.h"
#include "list/mismatch.h"
#include "list/run_records.h"
#include "list/screen_texts.h"
#include "list/stored_line.h"
#include "support/format.h"
#include "support/output.h"

namespace {

// The file's stamp, looked at by its name in the search's directory as its
// open would look at it.
uint16_t StampByName(const DosDirectory& directory, const FoundFile& found, DosFileStamp& stamp) {
  return DosStampFile(directory, found.realName, LinkOf(found), stamp);
}

// The file the open reached is the version the listing described: not
// replaced, grown, cut or rewritten since. Of a file it left undescribed
// the listing knew only the identity; where that differs, the name is
// looked at again, since some file systems number a directory's entries
// otherwise than their files.
bool SameVersion(const DosDirectory& directory, const FoundFile& found, const DosFileInfo& opened) {
  const DosFileInfo& listed = found.info;
  const bool sameFile = listed.identity == 0 || opened.identity == listed.identity;
  if (!LeftToOpen(found)) return sameFile && opened.size == listed.size && opened.modified == listed.modified;
  DosFileStamp now;
  return sameFile || (StampByName(directory, found, now) == 0 && now.identity == opened.identity);
}

// The size of a file the listing left undescribed and the open could not
// describe, from the name; false where it cannot be told.
bool SizeByName(const DosDirectory& directory, const FoundFile& found, uint64_t& size) {
  DosFileStamp stamp;
  if (StampByName(directory, found, stamp) != 0) return false;
  size = stamp.size;
  return true;
}

// The name a verify run judges the file under: the presented one, or the
// file system's short name where only that has a line. Lists made where the
// short name was shown (DOS on FAT, Windows builds before the alias) then
// still verify.
std::string_view LookUpStoredLine(Run& run, const FoundFile& found, uint16_t& listStatus) {
  const ListPlace& list = run.state.list;
  listStatus = FindStoredLine(run.storedList, list, found.name, run.storedLine);
  if (listStatus || found.shortName.empty() || NameField(run.storedLine) == found.name) return found.name;
  std::string underShortName;
  listStatus = FindStoredLine(run.storedList, list, found.shortName, underShortName);
  if (NameField(underShortName) != found.shortName) return found.name;
  run.storedLine = std::move(underShortName);
  return found.shortName;
}

// An empty file has no checksum and no line. A verify run remembers it, so
// that a file of the list emptied since is told of, where the lookups mark
// the lines they find; without the marks the list's files are looked for
// again at the end.
void RememberEmptyFile(Run& run, const FoundFile& found) {
  if (kStoredListIndexed && !found.name.empty())
    for (const std::string& name : {found.name, found.shortName})
      if (!name.empty()) run.foundNames.empty.try_emplace(name, FoundNames::Empty{found.realName});
}

// The read both modes make of a file that was not known to be empty: its
// checksum as the open found the file, and its size.
struct FileRead {
  FileChecksumResult result;
  uint64_t size = 0;
};

// Reads the file; false for an empty file the listing left to the open,
// which is passed over as if the listing had seen it so, even where it could
// not be opened. Another version than the one listed reads as if a writer
// had held it.
bool ReadFoundFile(const DosDirectory& directory, const FoundFile& found, const ChecksumSource& checksum,
                   FileRead& read) {
  read.result = checksum(found);
  read.size = found.info.size;
  if (LeftToOpen(found)) {
    bool sized = read.result.status == 0;
    if (sized)
      read.size = read.result.file.size;
    else
      sized = SizeByName(directory, found, read.size);
    if (sized && read.size == 0) return false;
  }
  if (read.result.status == 0 && !SameVersion(directory, found, read.result.file))
    read.result.status = kDosSharingViolation;
  return true;
}

// The line of the file read, under `name`, showing the file as the open
// found it, the one whose checksum it is.
std::string FileLineOf(std::string_view name, const FileRead& read) {
  const DosFileInfo& shown = read.result.file;
  return FileLine(name, shown.packedDateTime, shown.size, read.result.checksum, shown.attributes);
}

// Adds the file read to the total of bytes and the sum of checksums.
void AddToTotals(RunTally& tally, const FileRead& read) {
  // Wrapping, as a 64-bit two's complement sum.
  tally.totalBytes = static_cast<int64_t>(static_cast<uint64_t>(tally.totalBytes) + read.size);
  tally.checksumSum += read.result.checksum;
}

// List mode: the file line, or the trouble of a file that could not be read.
FileTrouble ListFile(Run& run, const FoundFile& found, const FileRead& read) {
  const uint16_t status = read.result.status;
  if (status != 0)
    return {
        .kind = FileTrouble::kUnreadable, .status = status, .name = found.name, .realName = found.realName};
  WriteLine(FileLineOf(found.name, read));
  ++run.tally.fileCount;
  AddToTotals(run.tally, read);
  return {};
}

// Verify mode: the result line of the file, judged by its stored line.
FileTrouble VerifyFile(Run& run, const FoundFile& found, const FileRead& read) {
  uint16_t listStatus = 0;
  const std::string_view name = LookUpStoredLine(run, found, listStatus);
  const std::string paddedName = FormatTemplate("%-20s", {name});
  const uint16_t readStatus = read.result.status;
  FileTrouble trouble;
  const bool showAll = !run.state.troubleOnly;
  if (readStatus == 0 && SameTextIgnoringCase(run.storedLine, FileLineOf(name, read))) {
    ++run.findings.filesOk;
    if (showAll) WriteLine(paddedName + std::string(kOutcomeOk));
  } else if (run.state.listInDirectory && found.name == kListName) {
    if (showAll) WriteLine(paddedName + std::string(kOutcomeList));
    --run.tally.fileCount;  // the list itself stays out of the count
  } else {
    AddMismatch(run.mismatches, paddedName);
    WriteLine(paddedName + std::string(kOutcomeFailed));
    const FileTrouble::Kind kind = readStatus != 0   ? FileTrouble::kUnreadable
                                   : listStatus != 0 ? FileTrouble::kListLost
                                                     : FileTrouble::kFailed;
    trouble = {.kind = kind,
               .status = readStatus != 0 ? readStatus : listStatus,
               .name = name,
               .realName = found.realName};
  }
  ++run.tally.fileCount;
  AddToTotals(run.tally, read);
  return trouble;
}

}  // namespace

FileTrouble ProcessFile(Run& run, const DosDirectory& directory, const FoundFile& found,
                        const ChecksumSource& checksum) {
  const RunState& state = run.state;
  // In list mode the current directory's list was empty at the start, or the
  // run would verify: it is the list this run writes. A search that sees it
  // grow (DOS's find-next in DOSBox) must not list a checksum of it, nor tell
  // of it as unreadable (an unreadable one was told of at start-up). So is an
  // empty list of the mask's directory (`wexil 'sub/*.*' > sub/WEXILCRC.TXT`):
  // an empty file has no line anyway. A list kept elsewhere is not this one.
  if (!state.verify && state.listInDirectory && (state.prefix.empty() || state.maskListWasEmpty) &&
      found.name == kListName)
    return {};
  FileRead read;
  if (KnownEmpty(found) || !ReadFoundFile(directory, found, checksum, read)) {
    if (state.verify) RememberEmptyFile(run, found);
    return {};
  }
  return state.verify ? VerifyFile(run, found, read) : ListFile(run, found, read);
}
