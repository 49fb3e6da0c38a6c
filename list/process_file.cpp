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
  return DosStampFile(directory, std::string(RealNameOf(found)), LinkOf(found), stamp);
}

// The file the open reached is the version the listing described: not
// replaced, grown, cut or rewritten since. Of a file it left undescribed
// the listing knew only the identity; where that differs, the name is
// looked at again, since some file systems number a directory's entries
// otherwise than their files.
bool SameVersion(const DosDirectory& directory, const FoundFile& found, const DosFileInfo& opened) {
  const bool sameFile = found.identity == 0 || opened.identity == found.identity;
  if (!kDosOpenDescribes || found.described)
    return sameFile && opened.size == found.size && opened.modified == found.modified;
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
  RunState& state = run.state;
  listStatus = FindStoredLine(run.storedList, state.listPath, found.name, state.storedLine);
  if (listStatus || found.shortName.empty() || NameField(state.storedLine) == found.name) return found.name;
  std::string underShortName;
  listStatus = FindStoredLine(run.storedList, state.listPath, found.shortName, underShortName);
  if (NameField(underShortName) != found.shortName) return found.name;
  state.storedLine = std::move(underShortName);
  return found.shortName;
}

}  // namespace

// An empty file has no checksum and no line. Remembered, so that a file of
// the list emptied since is told of.
void PassOverEmptyFile(Run& run, const FoundFile& found) {
  const RunState& state = run.state;
  if (kDosRoomForLists && state.verify && !found.name.empty())
    for (const std::string& name : {found.name, found.shortName})
      if (!name.empty()) run.foundNames.empty.try_emplace(name, FoundNames::Empty{std::string(RealNameOf(found))});
}

FileTrouble ProcessFile(Run& run, const DosDirectory& directory, const FoundFile& found,
                        const ChecksumSource& checksum) {
  RunState& state = run.state;
  if (KnownEmpty(found)) {
    PassOverEmptyFile(run, found);
    return {};
  }
  // In list mode the current directory's list was empty at the start, or the
  // run would verify: it is the list this run writes. A search that sees it
  // grow (DOS's find-next in DOSBox) must not list a checksum of it.
  // So is an empty list of the mask's directory (`wexil 'sub/*.*' >
  // sub/WEXILCRC.TXT`): an empty file has no line anyway.
  if (!state.verify && (state.prefix.empty() || state.maskListWasEmpty) && found.name == kListName) return {};
  FileChecksumResult result = checksum(found);
  // An empty file the listing left to the open is passed over as if the
  // listing had seen it so, even where it could not be opened.
  uint64_t size = found.size;
  if (kDosOpenDescribes && !found.described) {
    bool sized = result.status == 0;
    if (sized) size = result.file.size;
    else sized = SizeByName(directory, found, size);
    if (sized && size == 0) {
      PassOverEmptyFile(run, found);
      return {};
    }
  }
  // Another version than the one listed: as if a writer had held it.
  if (result.status == 0 && !SameVersion(directory, found, result.file)) result.status = kDosSharingViolation;
  uint16_t listStatus = 0;
  const std::string_view name = state.verify ? LookUpStoredLine(run, found, listStatus) : std::string_view(found.name);
  if (!state.verify && result.status != 0) {
    // An unreadable checksum list of the current directory was told of at
    // start-up.
    if (state.prefix.empty() && found.name == kListName) return {};
    return {FileTrouble::kUnreadable, result.status, found.name, RealNameOf(found)};
  }

  // The line shows the file as the open found it, the one whose checksum it is.
  const DosFileInfo& shown = result.file;
  const std::string fileLine = FileLine(name, shown.packedDateTime, shown.size, result.checksum, shown.attributes);
  RunTally& tally = run.tally;
  FileTrouble trouble;
  if (!state.verify) {
    WriteLine(fileLine);
  } else {
    const std::string paddedName = FormatTemplate("%-20s", {name});
    if (result.status == 0 && SameTextIgnoringCase(state.storedLine, fileLine)) {
      WriteLine(paddedName + std::string(kOutcomeOk));
    } else if (found.name == kListName) {
      WriteLine(paddedName + std::string(kOutcomeList));
      --tally.fileCount;  // the list itself stays out of the count
    } else {
      AddMismatch(run.mismatches, paddedName);
      WriteLine(paddedName + std::string(kOutcomeFailed));
      if (result.status != 0) trouble = {FileTrouble::kUnreadable, result.status, name, RealNameOf(found)};
      else if (listStatus != 0) trouble = {FileTrouble::kListLost, listStatus, name, RealNameOf(found)};
      else trouble = {FileTrouble::kFailed, 0, name, RealNameOf(found)};
    }
  }
  ++tally.fileCount;
  // Wrapping, as a 64-bit two's complement sum.
  tally.totalBytes = static_cast<int64_t>(static_cast<uint64_t>(tally.totalBytes) + size);
  tally.checksumSum += result.checksum;
  return trouble;
}
