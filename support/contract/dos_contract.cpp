// SPDX-License-Identifier: MIT
#include "support/contract/dos_contract.h"

#include <initializer_list>
#include <string_view>
#include <vector>

#include "support/dos.h"

namespace {

// Collects what a case found broken. A message is put together only where
// a promise is broken, which keeps the code small enough for DOS.
struct Checks {
  // Empty as long as every promise so far was kept. The cases also test it to stop early, for
  // instance when a file did not open and each further check would only repeat that failure.
  std::string broken;
  // Failures are joined with "; ", so a single run can report several broken promises of one case.
  void Note(std::string_view what) {
    if (!broken.empty()) broken += "; ";
    broken += what;
  }
  // Cases often pass a message built in the call itself. The view is good until the call ends, and
  // Note copies the text, so it does not have to live longer.
  void Expect(bool kept, std::string_view what) {
    if (!kept) Note(what);
  }
  // `call`, with what it was given (`name`) where that tells more.
  void ExpectCode(uint16_t got, uint16_t expected, std::string_view call, std::string_view name = {}) {
    // The kept case leaves before any string is made. Otherwise the text reads, for example,
    // "DosDeleteFile (FILE.TXT again) gave 0, not 2", or without the brackets where no name was
    // given.
    if (got == expected) return;
    std::string what(call);
    if (!name.empty()) what += " (" + std::string(name) + ")";
    Note(what + " gave " + std::to_string(got) + ", not " + std::to_string(expected));
  }
  // A default DosContractResult is the verdict of a case that kept everything; otherwise the
  // collected text goes out with kBroken.
  DosContractResult Result() const {
    return broken.empty() ? DosContractResult{} : DosContractResult{DosContractResult::kBroken, broken};
  }
};

// The name is turned into a std::string first, since a string_view cannot simply be added to a
// string with +.
std::string In(const DosContractPlace& place, std::string_view name) {
  return place.directory + place.separator + std::string(name);
}

// A failed preparation counts as broken, not as kNotHere, so that a case which could not be tried
// is never taken for one that passed or does not apply.
DosContractResult NotMade(const std::string& path) {
  return {DosContractResult::kBroken, "the test could not make " + path};
}

// Reads up to `count` bytes at the position, as text.
std::string ReadText(Checks& checks, DosFile file, size_t count) {
  // A count above 64 is cut to the buffer's size, so longer contents need several calls. The cases
  // here ask for 16 bytes at most.
  char buffer[64] = {};
  // Starts at 0, so a read that fails without setting it gives an empty string. The failure itself
  // is noted by ExpectCode, and the caller's comparison may add a second note.
  size_t got = 0;
  checks.ExpectCode(DosRead(file, buffer, count < sizeof buffer ? count : sizeof buffer, got), 0, "DosRead");
  return std::string(buffer, got);
}

// The counterpart of ReadText for DosReadAt, with the same limit of 64 bytes. A read that starts
// past the end must also give code 0, with no bytes.
std::string ReadTextAt(Checks& checks, DosFile file, uint64_t offset, size_t count) {
  char buffer[64] = {};
  size_t got = 0;
  checks.ExpectCode(DosReadAt(file, offset, buffer, count < sizeof buffer ? count : sizeof buffer, got), 0,
                    "DosReadAt");
  return std::string(buffer, got);
}

// False is also the answer when the call fails without setting the flag; the code is then noted,
// so the failure is not lost.
bool AtEnd(Checks& checks, DosFile file) {
  bool atEnd = false;
  checks.ExpectCode(DosEndOfFile(file, atEnd), 0, "DosEndOfFile");
  return atEnd;
}

// The ten bytes are read as 4, then 16 asked with 6 left, then 16 asked with none left. ReadText
// expects code 0 each time, so both a short read and a read at the end are successes, told apart
// only by the number of bytes.
DosContractResult ReadsToTheEnd(const DosContractPlace& place) {
  const std::string path = In(place, "DATA.BIN");
  if (!place.writeFile(path, "0123456789", false)) return NotMade(path);
  Checks checks;
  // The file is written once and opened anew for each mode, so the second round starts at position
  // 0 again and must see the same bytes.
  for (const DosOpenMode mode : {DosOpenMode::kRead, DosOpenMode::kReadDenyWrite}) {
    DosFile file;
    checks.ExpectCode(DosOpen(kDosCurrentDirectory, path, DosLink::kFollow, mode, file), 0, "DosOpen");
    if (!checks.broken.empty()) break;
    // Starts at a value other than the expected 10, so a call that reports success without storing
    // a size is noticed.
    uint64_t size = 0;
    checks.ExpectCode(DosFileSize(file, size), 0, "DosFileSize");
    checks.Expect(size == 10, "the size is " + std::to_string(size));
    checks.Expect(!AtEnd(checks, file), "at the end before a read");
    checks.Expect(ReadText(checks, file, 4) == "0123", "the first read");
    checks.Expect(!AtEnd(checks, file), "at the end half way");
    checks.Expect(ReadText(checks, file, 16) == "456789", "a read of more than is left");
    checks.Expect(AtEnd(checks, file), "not at the end after the last byte");
    checks.Expect(ReadText(checks, file, 16).empty(), "a read at the end delivered bytes");
    checks.ExpectCode(DosClose(file), 0, "DosClose");
  }
  return checks.Result();
}

// The order of the reads carries the proof. The first read leaves the position at 3, then come
// reads at 7, 0 and 20. If DosReadAt moved the position and did not put it back, the next plain
// read would begin at one of those places instead of giving "3456789".
DosContractResult ReadAtLeavesThePosition(const DosContractPlace& place) {
  const std::string path = In(place, "DATA.BIN");
  if (!place.writeFile(path, "0123456789", false)) return NotMade(path);
  Checks checks;
  DosFile file;
  checks.ExpectCode(DosOpen(kDosCurrentDirectory, path, DosLink::kFollow, DosOpenMode::kReadDenyWrite, file),
                    0, "DosOpen");
  if (!checks.broken.empty()) return checks.Result();
  checks.Expect(ReadText(checks, file, 3) == "012", "the first read");
  checks.Expect(ReadTextAt(checks, file, 7, 16) == "789", "the read at 7");
  checks.Expect(ReadTextAt(checks, file, 0, 2) == "01", "the read at 0");
  // Offset 20 lies beyond the ten bytes. That is no error: the code must be 0 and the text empty,
  // just as for a plain read at the end.
  checks.Expect(ReadTextAt(checks, file, 20, 16).empty(), "a read past the end delivered bytes");
  checks.Expect(ReadText(checks, file, 16) == "3456789", "the read after them did not go on from 3");
  checks.Expect(AtEnd(checks, file), "not at the end after the last byte");
  checks.ExpectCode(DosClose(file), 0, "DosClose");
  return checks.Result();
}

DosContractResult AnEmptyFileIsAtItsEnd(const DosContractPlace& place) {
  const std::string path = In(place, "EMPTY.TXT");
  if (!place.writeFile(path, "", false)) return NotMade(path);
  Checks checks;
  DosFile file;
  checks.ExpectCode(DosOpen(kDosCurrentDirectory, path, DosLink::kFollow, DosOpenMode::kReadDenyWrite, file),
                    0, "DosOpen");
  if (!checks.broken.empty()) return checks.Result();
  // Starts at 1 because 0 is the right answer here; a call that left the variable alone would
  // otherwise pass.
  uint64_t size = 1;
  checks.ExpectCode(DosFileSize(file, size), 0, "DosFileSize");
  checks.Expect(size == 0, "the size is " + std::to_string(size));
  // The end has to be told before any read was tried. An implementation that learns of the end
  // only from a read that came back short would fail here.
  checks.Expect(AtEnd(checks, file), "not at the end");
  checks.Expect(ReadText(checks, file, 16).empty(), "a read delivered bytes");
  checks.ExpectCode(DosClose(file), 0, "DosClose");
  return checks.Result();
}

// Lists the directory into `entries`, filled with a stale entry first.
uint16_t List(const std::string& directory, DosDirListing& entries,
              DosListing listing = DosListing::kDescribed) {
  // The stale entry shows whether the call empties the list it is given. It matters most when the
  // listing fails, since a caller could otherwise take old entries for the contents of a missing
  // directory.
  entries.assign(1, FoundFile{.realName = "stale", .info = {.size = 1}});
  return DosListDirectory(directory, listing, entries);
}

DosContractResult AListingHoldsRegularFilesOnly(const DosContractPlace& place) {
  const std::string sub = In(place, "SUB");
  if (!place.writeFile(In(place, "A.TXT"), "abc", false)) return NotMade(In(place, "A.TXT"));
  if (!place.writeFile(In(place, "EMPTY.TXT"), "", false)) return NotMade(In(place, "EMPTY.TXT"));
  if (!place.makeDirectory(sub)) return NotMade(sub);
  // A file one level down: it would turn up among the names if the listing went into
  // subdirectories, while SUB itself would turn up if directories were not left out.
  if (!place.writeFile(sub + place.separator + "INNER.TXT", "inner", false)) return NotMade(sub);
  Checks checks;
  for (const DosListing listing : {DosListing::kDescribed, DosListing::kOpenTells}) {
    DosDirListing entries;
    checks.ExpectCode(List(place.directory, entries, listing), 0, "DosListDirectory");
    // Each name is added with a space before it, so the whole listing can be compared as one
    // string. Both orders are accepted below, because the order of a directory's entries is not
    // promised. The stale entry, if kept, would show up here too.
    std::string names;
    for (const FoundFile& entry : entries) {
      names += " " + entry.realName;
      checks.Expect(!entry.info.undescribed || listing == DosListing::kOpenTells,
                    "an entry left undescribed");
      // An undescribed entry is allowed with kOpenTells only. Its size is not filled in for use,
      // so just its name is checked; the rest is learned when the file is opened.
      if (entry.info.undescribed) continue;
      if (entry.realName == "A.TXT") checks.Expect(entry.info.size == 3, "A.TXT's size");
      if (entry.realName == "EMPTY.TXT") checks.Expect(entry.info.size == 0, "EMPTY.TXT's size");
    }
    checks.Expect(entries.size() == 2 && (names == " A.TXT EMPTY.TXT" || names == " EMPTY.TXT A.TXT"),
                  "the listing holds" + names);
  }
  return checks.Result();
}

DosContractResult AMissingDirectoryListsNothing(const DosContractPlace& place) {
  Checks checks;
  DosDirListing entries;
  // Two promises at once: the code is kDosPathNotFound, and the stale entry that List put in is
  // gone although the call failed.
  checks.ExpectCode(List(In(place, "MISSING"), entries), kDosPathNotFound, "DosListDirectory");
  checks.Expect(entries.empty(), "entries came back");
  // Where a directory is held by its path, the listing finds it missing.
  DosDirectory held;
  // The reader must stay without state whichever call reports the failure. If the hold already
  // fails, the reader is never passed on; if the hold succeeds, DosOpenDirectory fails and must
  // leave nothing behind to close.
  DosDirReader reader;
  uint16_t status = DosHoldDirectory(In(place, "MISSING"), held);
  // Only tried when the hold gave 0. Either of the two calls may find the directory missing, but
  // the code that comes out must be the same.
  if (!status) status = DosOpenDirectory(held, DosListing::kDescribed, reader);
  checks.ExpectCode(status, kDosPathNotFound, "DosHoldDirectory or DosOpenDirectory");
  checks.Expect(!reader.state, "a reader of a missing directory was left to close");
  return checks.Result();
}

// More files than one batch holds where batches are large; fewer where a
// whole listing would not fit in memory.
constexpr unsigned kBatchedFiles = kPlatformHasRoomForLists ? 1200 : 40;

// F0000.TXT, F0001.TXT and so on.
std::string NumberedName(unsigned number) {
  // The digits are filled in from the right, at index 4 down to 1, and zeros remain in front: 37
  // gives F0037.TXT and 1199 gives F1199.TXT. The loop stops before index 0, which keeps the F and
  // keeps the unsigned index from wrapping. Four digits are enough for kBatchedFiles in both
  // sizes.
  std::string name = "F0000.TXT";
  for (size_t digit = 4; digit >= 1; --digit, number /= 10)
    name[digit] = static_cast<char>('0' + number % 10);
  return name;
}

// The number of a name NumberedName gives, or kBatchedFiles for any other.
unsigned NumberOfName(const std::string& name) {
  // The characters are not checked for being digits. Instead the number found is turned back into
  // a name and compared: "SUB" gives 37 * 10 + 18 = 388, which is either out of range or makes
  // F0388.TXT, so it is refused. The range is tested first, and odd characters can at worst wrap
  // the unsigned number.
  unsigned number = 0;
  for (size_t digit = 1; digit <= 4 && digit < name.size(); ++digit)
    number = number * 10 + static_cast<unsigned>(name[digit] - '0');
  return number < kBatchedFiles && name == NumberedName(number) ? number : kBatchedFiles;
}

DosContractResult ADirectoryIsReadInBatches(const DosContractPlace& place) {
  // The files are empty because only their names matter here. They are made once and serve both
  // rounds below.
  for (unsigned i = 0; i < kBatchedFiles; ++i)
    if (!place.writeFile(In(place, NumberedName(i)), "", false)) return NotMade(In(place, NumberedName(i)));
  // A directory among the files: it must not come in any batch, where NumberOfName would refuse
  // its name.
  if (!place.makeDirectory(In(place, "SUB"))) return NotMade(In(place, "SUB"));
  Checks checks;
  for (const DosListing listing : {DosListing::kDescribed, DosListing::kOpenTells}) {
    DosDirectory held;
    checks.ExpectCode(DosHoldDirectory(place.directory, held), 0, "DosHoldDirectory");
    DosDirReader reader;
    if (checks.broken.empty())
      checks.ExpectCode(DosOpenDirectory(held, listing, reader), 0, "DosOpenDirectory");
    if (!checks.broken.empty()) return checks.Result();
    // One flag for each file, fresh for each kind of listing. Together with the count in `files`
    // it proves completeness: no number comes twice, so a count of kBatchedFiles means that every
    // file came exactly once.
    std::vector<bool> seen(kBatchedFiles);
    unsigned files = 0;
    DosDirListing entries;
    uint16_t status;
    // Code 0 promises a batch with at least one file, so the loop cannot go round forever on empty
    // batches. Any other code ends it, and only kDosNoMoreFiles is the proper end.
    while ((status = DosReadDirectory(reader, entries)) == 0) {
      checks.Expect(!entries.empty(), "a batch without a file");
      for (const FoundFile& entry : entries) {
        const unsigned number = NumberOfName(entry.realName);
        checks.Expect(number < kBatchedFiles, "a batch holds " + entry.realName);
        // An unknown name has no slot in `seen`; going on would write past its last flag.
        if (number == kBatchedFiles) continue;
        checks.Expect(!seen[number], entry.realName + " came twice");
        seen[number] = true;
        ++files;
      }
      // Emptied so that the next batch is judged by its own entries, and so that the check after
      // the loop sees whether the end brought any.
      entries.clear();
      if (!checks.broken.empty()) return checks.Result();
    }
    checks.ExpectCode(status, kDosNoMoreFiles, "DosReadDirectory at the end");
    checks.Expect(entries.empty(), "the end came with entries");
    checks.Expect(files == kBatchedFiles, std::to_string(files) + " files read");
    // The reader is closed twice: a reader that is already closed must bear another close. No
    // check follows, so a breach would show only by its effects, such as a crash.
    DosCloseDirectory(reader);
    DosCloseDirectory(reader);
  }
  return checks.Result();
}

DosContractResult TheDescriptionIsTheListings(const DosContractPlace& place) {
  const std::string path = In(place, "FILE.TXT");
  if (!place.writeFile(path, "described", false)) return NotMade(path);
  Checks checks;
  // A listing that leaves a file to its open still tells its identity.
  for (const DosListing listing : {DosListing::kDescribed, DosListing::kOpenTells}) {
    DosDirListing entries;
    checks.ExpectCode(List(place.directory, entries, listing), 0, "DosListDirectory");
    // Must come before front(), which is undefined on an empty vector. The entry referred to below
    // belongs to `entries`, which therefore stays unchanged until the end of the round.
    if (entries.size() != 1) return {DosContractResult::kBroken, "the listing holds no single file"};
    const FoundFile& listed = entries.front();
    DosFile file;
    checks.ExpectCode(
        DosOpen(kDosCurrentDirectory, path, DosLink::kFollow, DosOpenMode::kReadDenyWrite, file), 0,
        "DosOpen");
    if (!checks.broken.empty()) return checks.Result();
    DosFileInfo info;
    checks.ExpectCode(DosDescribeFile(file, info), 0, "DosDescribeFile");
    checks.Expect(info.size == 9, "the size");
    // In the DOS format month and day count from 1, so a value left at 0 lies below 1 January 1980
    // and is caught.
    checks.Expect(info.packedDateTime >= PackDosDateTime(1980, 1, 1, 0, 0, 0),
                  "the packed date is no DOS date");
    checks.Expect((info.attributes & ~kDosAttributeBits) == 0, "attribute bits beyond DOS's");
    // A listing may leave the identity at 0 when it cannot tell one. If it does give one, it must
    // be the identity of the opened file, because the two are compared to recognise the same file.
    checks.Expect(listed.info.identity == 0 || listed.info.identity == info.identity,
                  "the identities differ");
    // An entry left to its open promises nothing about size, dates or attributes, so these are
    // compared only when the listing described the file.
    if (!listed.info.undescribed) {
      checks.Expect(listed.info.size == 9, "the listed size");
      checks.Expect(info.packedDateTime == listed.info.packedDateTime, "the packed dates differ");
      checks.Expect(info.modified == listed.info.modified, "the modification times differ");
      checks.Expect(info.attributes == listed.info.attributes, "the attributes differ");
    } else {
      checks.Expect(listing == DosListing::kOpenTells, "an entry left undescribed");
    }
    checks.ExpectCode(DosClose(file), 0, "DosClose");
  }
  return checks.Result();
}

// Both ways to open a file by its path: from the current directory, as the
// list is opened, and by its name in its directory held open, as a scan's
// files are.
using OpenCall = uint16_t (*)(const std::string&, DosOpenMode, DosFile&);
// The lambdas capture nothing, so they convert to plain function pointers, and a case can run both
// ways in one loop.
constexpr OpenCall kOpens[] = {[](const std::string& path, DosOpenMode mode, DosFile& file) {
                                 return DosOpen(kDosCurrentDirectory, path, DosLink::kFollow, mode, file);
                               },
                               [](const std::string& path, DosOpenMode mode, DosFile& file) {
                                 // The directory part keeps its final separator: with the last one
                                 // at index 4, split is 5 and the name starts there. Without any,
                                 // find_last_of gives npos, and npos + 1 wraps to 0, so the
                                 // directory is empty and the whole path is the name.
                                 const size_t split =
                                     path.find_last_of(DosPrefixEnds()) + 1;  // 0 without a directory
                                 DosDirectory held;
                                 // When the directory itself cannot be held, its code becomes the
                                 // code of the open. That is how a missing directory can be
                                 // reported differently by the two ways.
                                 if (const uint16_t status = DosHoldDirectory(path.substr(0, split), held))
                                   return status;
                                 return DosOpen(held, path.substr(split), DosLink::kRefuse, mode, file);
                               }};

// SUB is tried in both ways and both modes, four opens in all, and each must say access denied. A
// platform call that is willing to open a directory for reading has to be checked further before
// its handle is passed on.
DosContractResult WhatIsNoFileIsRefused(const DosContractPlace& place) {
  const std::string sub = In(place, "SUB");
  if (!place.makeDirectory(sub)) return NotMade(sub);
  Checks checks;
  for (const OpenCall open : kOpens)
    for (const DosOpenMode mode : {DosOpenMode::kRead, DosOpenMode::kReadDenyWrite}) {
      DosFile file;
      checks.ExpectCode(open(sub, mode, file), kDosAccessDenied, "an open of a directory");
    }
  return checks.Result();
}

DosContractResult WhatIsNotThereIsNotFound(const DosContractPlace& place) {
  Checks checks;
  // Here the directory is missing too. A platform may complain about the file or about the path,
  // so both codes are accepted, while a missing file in an existing directory must give exactly
  // kDosFileNotFound.
  const std::string inMissing = In(place, "MISSING") + place.separator + "FILE.TXT";
  for (const OpenCall open : kOpens) {
    DosFile file;
    checks.ExpectCode(open(In(place, "MISSING.TXT"), DosOpenMode::kReadDenyWrite, file), kDosFileNotFound,
                      "an open of a missing file");
    const uint16_t status = open(inMissing, DosOpenMode::kReadDenyWrite, file);
    checks.Expect(status == kDosFileNotFound || status == kDosPathNotFound,
                  "an open in a missing directory gave " + std::to_string(status));
  }
  DosFileStamp stamp;
  // A stamp is taken by name, without an open file, and must report a missing file with the same
  // code as an open.
  checks.ExpectCode(DosStampFile(kDosCurrentDirectory, In(place, "MISSING.TXT"), DosLink::kFollow, stamp),
                    kDosFileNotFound, "DosStampFile");
  return checks.Result();
}

DosContractResult AHandleNotOpenIsInvalid(const DosContractPlace&) {
  Checks checks;
  // No open ever filled this one in, so it has the state of a fresh DosFile. Each call that takes
  // a file must recognise that state and return kDosInvalidHandle. The place is not needed, hence
  // the unnamed parameter.
  const DosFile none;
  uint64_t size = 0;
  bool atEnd = false;
  char byte = 0;
  size_t got = 0;
  DosFileInfo info;
  checks.ExpectCode(DosFileSize(none, size), kDosInvalidHandle, "DosFileSize");
  checks.ExpectCode(DosEndOfFile(none, atEnd), kDosInvalidHandle, "DosEndOfFile");
  checks.ExpectCode(DosRead(none, &byte, 1, got), kDosInvalidHandle, "DosRead");
  checks.ExpectCode(DosReadAt(none, 0, &byte, 1, got), kDosInvalidHandle, "DosReadAt");
  checks.ExpectCode(DosDescribeFile(none, info), kDosInvalidHandle, "DosDescribeFile");
  checks.ExpectCode(DosClose(none), kDosInvalidHandle, "DosClose");
  return checks.Result();
}

DosContractResult TheStampTellsAChange(const DosContractPlace& place) {
  const std::string path = In(place, "STAMPED.TXT");
  if (!place.writeFile(path, "abc", false)) return NotMade(path);
  Checks checks;
  // Two stamps of the untouched file come first. They must be equal, for if merely looking at a
  // file altered its stamp, a difference would say nothing about a change.
  DosFileStamp first, again, grown;
  checks.ExpectCode(DosStampFile(kDosCurrentDirectory, path, DosLink::kFollow, first), 0, "DosStampFile");
  checks.ExpectCode(DosStampFile(kDosCurrentDirectory, path, DosLink::kFollow, again), 0, "DosStampFile");
  checks.Expect(first == again, "two stamps of an unchanged file differ");
  checks.Expect(first.size == 3, "the size is " + std::to_string(first.size));
  // Appending one byte takes the size from 3 to 4, so there is a difference to find even if both
  // writes fall within one step of the file's clock.
  if (!place.writeFile(path, "d", true)) return NotMade(path);
  checks.ExpectCode(DosStampFile(kDosCurrentDirectory, path, DosLink::kFollow, grown), 0, "DosStampFile");
  checks.Expect(!(grown == first), "a grown file has the same stamp");
  checks.Expect(grown.size == 4, "the grown size is " + std::to_string(grown.size));
  return checks.Result();
}

// As much as the program's output hands over at once.
uint16_t WriteSome() { return DosWriteStdout(std::string(kPlatformTextBufferSize, 'x')); }

DosContractResult AFailedWriteIsAWriteFault(const DosContractPlace& place) {
  // The place offers this only where it can be done. Without it the case is reported as kNotHere,
  // which is neither kept nor broken.
  if (!place.withBrokenStdout) return {DosContractResult::kNotHere, "standard output cannot be broken here"};
  Checks checks;
  const struct {
    BrokenStdout how;
    uint16_t expected;
    const char* what;
  } cases[] = {{BrokenStdout::kClosed, kDosWriteFault, "a write to a closed output"},
               {BrokenStdout::kDiskFull, kDosDiskFull, "a write to a full disk"}};
  for (const auto& c : cases) {
    const uint16_t status = place.withBrokenStdout(c.how, WriteSome);
    // Running out of memory says nothing about how a broken output is reported, so this status is
    // passed over instead of being counted as a wrong code.
    if (status != kStatusNoMemory) checks.ExpectCode(status, c.expected, c.what);
  }
  return checks.Result();
}

// What ExpectContents expects where there is no file.
constexpr std::string_view kNoFile = "(no file)";

// Checks that the file `name` of `directory` holds `expected`.
void ExpectContents(Checks& checks, const DosDirectory& directory, const char* name,
                    std::string_view expected) {
  // All outcomes end up in one string: the contents, kNoFile, or a text with the code of a failed
  // open. A single comparison then serves both the cases that expect a file and those that expect
  // it gone.
  DosFile file;
  const uint16_t status = DosOpen(directory, name, DosLink::kRefuse, DosOpenMode::kRead, file);
  std::string contents;
  if (status == kDosFileNotFound) contents = kNoFile;
  if (status && status != kDosFileNotFound) contents = "(the open gave " + std::to_string(status) + ")";
  // Filled again and again, so a file may be longer than 64 bytes. The loop ends on a read of no
  // bytes or a failed one; what a failed read left out then shows as a mismatch. For "abcdef" it
  // takes one read of 6 bytes and one of 0.
  char buffer[64];
  size_t got = 0;
  while (!status && DosRead(file, buffer, sizeof buffer, got) == 0 && got > 0) contents.append(buffer, got);
  if (!status) DosClose(file);
  if (contents != expected)
    checks.Note(std::string(name) + " holds " + contents + ", not " + std::string(expected));
}

// Holds `path` from `base`, or notes why not.
bool Hold(Checks& checks, const std::string& path, DosDirectory& held,
          const DosDirectory& base = kDosCurrentDirectory) {
  // After a failure `held` is the current directory, so a caller that ignored the result would go
  // on working there instead of in the place. The result lets it stop first.
  const uint16_t status = DosHoldDirectory(path, held, base);
  checks.ExpectCode(status, 0, "DosHoldDirectory", path);
  return status == 0;
}

// Holds the subdirectory `name` of `parent`, or notes why not.
bool HoldSub(Checks& checks, const DosDirectory& parent, const char* name, DosDirectory& held) {
  const uint16_t status = DosHoldSubdirectory(parent, name, held);
  checks.ExpectCode(status, 0, "DosHoldSubdirectory", name);
  return status == 0;
}

// Whether `held` is the current directory, as a failed hold leaves it.
bool IsCurrent(const DosDirectory& held) { return held.handle == kDosCurrentDirectory.handle; }

// Makes SUB, which holds INNER.TXT, and FILE.TXT in the place.
bool MakeSubAndFile(const DosContractPlace& place) {
  // SUB must exist before INNER.TXT can be written into it, and && keeps that order. INNER.TXT
  // lies only in SUB and FILE.TXT only in the place itself, so reading either one tells which
  // directory is really held.
  const std::string sub = In(place, "SUB");
  return place.makeDirectory(sub) && place.writeFile(sub + place.separator + "INNER.TXT", "inner", false) &&
         place.writeFile(In(place, "FILE.TXT"), "file", false);
}

DosContractResult HoldsASubdirectory(const DosContractPlace& place) {
  if (!MakeSubAndFile(place)) return NotMade("SUB and FILE.TXT");
  Checks checks;
  DosDirectory parent, sub;
  // HoldSub needs the parent, and || stops at the first failure, so no later call works with a
  // directory that was not held.
  if (!Hold(checks, place.directory, parent) || !HoldSub(checks, parent, "SUB", sub)) return checks.Result();
  ExpectContents(checks, sub, "INNER.TXT", "inner");
  for (const char* name : {"MISSING", "FILE.TXT"}) {
    DosDirectory held;
    // SUB is held first so that `held` is not the current directory when the failing call starts.
    // Otherwise the check after it would pass even if a failed hold left the old value in place.
    HoldSub(checks, parent, "SUB", held);
    checks.ExpectCode(DosHoldSubdirectory(parent, name, held), kDosPathNotFound, "DosHoldSubdirectory", name);
    checks.Expect(IsCurrent(held), "a failed hold left a directory held");
  }
  return checks.Result();
}

DosContractResult HoldsFromABase(const DosContractPlace& place) {
  if (!MakeSubAndFile(place)) return NotMade("SUB and FILE.TXT");
  Checks checks;
  // The order below matters: `base` is released half way, and from then on `again` stands in for
  // it as the base.
  DosDirectory base, sub, again, absolute, missing, current;
  // "SUB" is looked for in `base`, not in the current directory. The contents of INNER.TXT then
  // prove that it is the right SUB.
  if (!Hold(checks, place.directory, base) || !Hold(checks, "SUB", sub, base)) return checks.Result();
  ExpectContents(checks, sub, "INNER.TXT", "inner");
  // The base held once more stays held without the base.
  if (Hold(checks, "", again, base)) {
    // Released before `again` is used. If the two shared one platform handle without a hold of
    // their own, the read of FILE.TXT after this would fail.
    DosReleaseDirectory(base);
    ExpectContents(checks, again, "FILE.TXT", "file");
  }
  // A full path is not taken from the base.
  if (Hold(checks, place.directory, absolute, sub)) ExpectContents(checks, absolute, "FILE.TXT", "file");
  checks.ExpectCode(DosHoldDirectory("MISSING", missing, again), kDosPathNotFound, "DosHoldDirectory",
                    "MISSING from the base");
  checks.Expect(IsCurrent(missing), "a failed hold left a directory held");
  // With the default base an empty path means the current directory, and it must come back as that
  // same value.
  Hold(checks, "", current);
  checks.Expect(IsCurrent(current), "the current directory was held anew");
  return checks.Result();
}

DosContractResult IdentifiesDirectories(const DosContractPlace& place) {
  if (!MakeSubAndFile(place)) return NotMade("SUB and FILE.TXT");
  Checks checks;
  DosDirectory held[4];  // the place twice, SUB by its name and by its path
  // Entries 0 and 1 are the place, 2 and 3 are SUB. The order matters, since SUB by name is held
  // from entry 0.
  if (!Hold(checks, place.directory, held[0]) || !Hold(checks, place.directory, held[1]) ||
      !HoldSub(checks, held[0], "SUB", held[2]) || !Hold(checks, In(place, "SUB"), held[3]))
    return checks.Result();
  DosDirectoryIdentity identity[4], current;
  for (size_t i = 0; i < 4; ++i)
    checks.ExpectCode(DosIdentifyDirectory(held[i], identity[i]), 0, "DosIdentifyDirectory");
  // Only the code is checked here, because how the current directory relates to the place is not
  // known.
  checks.ExpectCode(DosIdentifyDirectory(kDosCurrentDirectory, current), 0, "DosIdentifyDirectory",
                    "the current directory");
  checks.Expect(identity[0] == identity[1], "a directory held twice is identified differently");
  checks.Expect(identity[2] == identity[3], "a subdirectory held by its name and by its path differs");
  // Where the platform cannot tell, every directory is 0 on 0.
  checks.Expect(!(identity[2] == identity[0]) || identity[2] == DosDirectoryIdentity{},
                "a subdirectory is identified as its parent");
  // SUB was made as an ordinary directory inside the place, so its volume must be the same. This
  // also holds where both identities are all 0.
  checks.Expect(identity[2].volume == identity[0].volume, "a subdirectory lies on another volume");
  return checks.Result();
}

// Checks that `names` are `expected`, which hold no name twice, in any
// order.
void ExpectNames(Checks& checks, const std::vector<std::string>& names,
                 std::initializer_list<std::string_view> expected) {
  // Counts the matches between the two lists, where each comparison adds 0 or 1. The count must
  // equal both sizes: with SUB expected and SUB and LINK listed there is one match but two names,
  // so the list is noted.
  size_t found = 0;
  for (const std::string_view name : expected)
    for (const std::string& listed : names) found += listed == name;
  if (found == expected.size() && names.size() == found) return;
  std::string listed = "the names are";
  for (const std::string& name : names) listed += " " + name;
  checks.Note(listed);
}

DosContractResult ListsSubdirectories(const DosContractPlace& place) {
  // SUB1 comes before SUB1's DEEPER because each directory is made in this order. DEEPER must not
  // be listed, as only the direct subdirectories are asked for.
  for (const std::string& path : {In(place, "SUB1"), In(place, "SUB2"), In(place, "EMPTY"),
                                  In(place, "SUB1") + place.separator + "DEEPER"})
    if (!place.makeDirectory(path)) return NotMade(path);
  // A plain file, which must be missing from the names.
  if (!place.writeFile(In(place, "A.TXT"), "a", false)) return NotMade(In(place, "A.TXT"));
  Checks checks;
  DosDirectory parent, empty;
  if (!Hold(checks, place.directory, parent) || !HoldSub(checks, parent, "EMPTY", empty))
    return checks.Result();
  // Appended to what is there.
  std::vector<std::string> names{"KEPT"};
  checks.ExpectCode(DosListSubdirectories(parent, names), 0, "DosListSubdirectories");
  ExpectNames(checks, names, {"KEPT", "EMPTY", "SUB1", "SUB2"});
  // ExpectNames takes any order, so the place of the earlier name is checked separately. The test
  // for empty comes first because front() needs an element.
  checks.Expect(!names.empty() && names.front() == "KEPT", "the names given before are gone");
  names.clear();
  checks.ExpectCode(DosListSubdirectories(empty, names), 0, "DosListSubdirectories", "EMPTY");
  // An empty directory must add nothing at all; the entries "." and ".." that some systems list
  // would show up here.
  ExpectNames(checks, names, {});
  return checks.Result();
}

DosContractResult LinksAreNotWalked(const DosContractPlace& place) {
  // Not every platform can make such a link. Without a function for it the case is reported as
  // kNotHere.
  if (!place.makeDirectoryLink)
    return {DosContractResult::kNotHere, "no link to a directory can be made here"};
  if (!MakeSubAndFile(place)) return NotMade("SUB and FILE.TXT");
  if (!place.makeDirectoryLink(In(place, "LINK"), In(place, "SUB"))) return NotMade(In(place, "LINK"));
  Checks checks;
  DosDirectory parent, link, byPath;
  if (!Hold(checks, place.directory, parent)) return checks.Result();
  std::vector<std::string> names;
  checks.ExpectCode(DosListSubdirectories(parent, names), 0, "DosListSubdirectories");
  // LINK is left out although it leads to a directory. A walk that followed links could visit a
  // directory twice or go round in a circle.
  ExpectNames(checks, names, {"SUB"});
  // Held by name, the link is treated like a missing directory, with the same code, so someone who
  // knows the name cannot walk into it this way either.
  checks.ExpectCode(DosHoldSubdirectory(parent, "LINK", link), kDosPathNotFound, "DosHoldSubdirectory",
                    "LINK");
  checks.Expect(IsCurrent(link), "the link was held");
  // A path typed through the link follows it.
  if (Hold(checks, In(place, "LINK"), byPath)) ExpectContents(checks, byPath, "INNER.TXT", "inner");
  return checks.Result();
}

// What is in the way of a name to be made, whatever it is.
constexpr const char* kTaken[] = {"SUB", "FILE.TXT"};

// A name in a directory that is not there.
std::string InMissing(const DosContractPlace& place, const char* name) {
  return In(place, "MISSING") + place.separator + name;
}

void ExpectMissingDirectory(Checks& checks, uint16_t status, const char* call) {
  // Either code will do, as platforms differ in whether they blame the name or the path.
  checks.Expect(status == kDosFileNotFound || status == kDosPathNotFound,
                std::string(call) + " in a missing directory gave " + std::to_string(status));
}

DosContractResult MakesADirectory(const DosContractPlace& place) {
  if (!MakeSubAndFile(place)) return NotMade("SUB and FILE.TXT");
  Checks checks;
  DosDirectory parent, made, byPath;
  if (!Hold(checks, place.directory, parent)) return checks.Result();
  checks.ExpectCode(DosMakeDirectory(parent, "NEW"), 0, "DosMakeDirectory", "NEW");
  // Holding NEW proves that the call really made a directory; its success code alone would not.
  HoldSub(checks, parent, "NEW", made);
  checks.ExpectCode(DosMakeDirectory(parent, "NEW"), kDosFileExists, "DosMakeDirectory", "NEW again");
  for (const char* taken : kTaken)
    checks.ExpectCode(DosMakeDirectory(parent, taken), kDosFileExists, "DosMakeDirectory", taken);
  // The refused attempts on the taken names must have left the file as it was.
  ExpectContents(checks, parent, "FILE.TXT", "file");
  // With the current directory the name is a path.
  checks.ExpectCode(DosMakeDirectory(kDosCurrentDirectory, In(place, "BYPATH")), 0, "DosMakeDirectory",
                    "a path");
  Hold(checks, In(place, "BYPATH"), byPath);
  ExpectMissingDirectory(checks, DosMakeDirectory(kDosCurrentDirectory, InMissing(place, "NEW")),
                         "DosMakeDirectory");
  return checks.Result();
}

// Makes the file `name` of `directory` new with `parts` written one by one,
// and finishes it.
void WriteNewFile(Checks& checks, const DosDirectory& directory, const std::string& name,
                  std::initializer_list<std::string_view> parts) {
  DosNewFile file;
  checks.ExpectCode(DosCreateNewFile(directory, name, file), 0, "DosCreateNewFile", name);
  // A fresh DosNewFile has the handle that means nothing is open. Comparing with it avoids naming
  // a platform's value, and the return keeps the writes away from a file that was not made.
  if (file.handle == DosNewFile{}.handle) return;
  for (const std::string_view part : parts)
    checks.ExpectCode(DosWriteNewFile(file, part), 0, "DosWriteNewFile");
  checks.ExpectCode(DosFinishNewFile(file), 0, "DosFinishNewFile");
  // Finishing must reset the handle, so that it can be told from the handle alone that nothing is
  // left to finish.
  checks.Expect(file.handle == DosNewFile{}.handle, "a finished file is still open");
}

DosContractResult WritesANewFile(const DosContractPlace& place) {
  if (!MakeSubAndFile(place)) return NotMade("SUB and FILE.TXT");
  Checks checks;
  DosDirectory parent;
  if (!Hold(checks, place.directory, parent)) return checks.Result();
  // The empty part in the middle must succeed and add nothing, so the three parts give exactly
  // "abcdef".
  WriteNewFile(checks, parent, "NEW.TXT", {"abc", "", "def"});
  ExpectContents(checks, parent, "NEW.TXT", "abcdef");
  // As much as the program's output hands over at once, three times.
  const std::string block(kPlatformTextBufferSize, 'x');
  WriteNewFile(checks, parent, "LARGE.TXT", {block, block, block});
  DosFileStamp stamp;
  checks.ExpectCode(DosStampFile(parent, "LARGE.TXT", DosLink::kRefuse, stamp), 0, "DosStampFile");
  // The size is enough to show a block that was written only in part or written over another. With
  // a buffer of n bytes it must be 3 * n.
  checks.Expect(stamp.size == 3 * block.size(), "LARGE.TXT has " + std::to_string(stamp.size) + " bytes");
  // NEW.TXT was finished just above, SUB is a directory and FILE.TXT was there before; a name is
  // taken whatever holds it.
  for (const char* taken : {"NEW.TXT", kTaken[0], kTaken[1]}) {
    DosNewFile file;
    checks.ExpectCode(DosCreateNewFile(parent, taken, file), kDosFileExists, "DosCreateNewFile", taken);
    checks.Expect(file.handle == DosNewFile{}.handle, "a refused file is open");
  }
  // A create that emptied an existing file before refusing it would show here as missing contents.
  ExpectContents(checks, parent, "FILE.TXT", "file");
  // With the current directory the name is a path.
  WriteNewFile(checks, kDosCurrentDirectory, In(place, "BYPATH.TXT"), {"by path"});
  // The file was made by its path from the current directory and is read through the held parent,
  // which shows that both lead to the same directory.
  ExpectContents(checks, parent, "BYPATH.TXT", "by path");
  DosNewFile inMissing;
  ExpectMissingDirectory(checks,
                         DosCreateNewFile(kDosCurrentDirectory, InMissing(place, "NEW.TXT"), inMissing),
                         "DosCreateNewFile");
  return checks.Result();
}

DosContractResult RenamesWithoutReplacing(const DosContractPlace& place) {
  if (!MakeSubAndFile(place) || !place.writeFile(In(place, "OLD.TXT"), "old", false))
    return NotMade("SUB, FILE.TXT and OLD.TXT");
  Checks checks;
  DosDirectory parent, sub;
  if (!Hold(checks, place.directory, parent)) return checks.Result();
  // The last argument is false, so nothing may be replaced. After both refusals the source must
  // still have its name, and the target its contents.
  for (const char* taken : kTaken)
    checks.ExpectCode(DosRenameFile(parent, "OLD.TXT", taken, false), kDosFileExists, "DosRenameFile onto",
                      taken);
  ExpectContents(checks, parent, "OLD.TXT", "old");
  ExpectContents(checks, parent, "FILE.TXT", "file");
  HoldSub(checks, parent, "SUB", sub);
  checks.ExpectCode(DosRenameFile(parent, "OLD.TXT", "NEW.TXT", false), 0, "DosRenameFile", "OLD.TXT");
  ExpectContents(checks, parent, "OLD.TXT", kNoFile);
  ExpectContents(checks, parent, "NEW.TXT", "old");
  // With true as the last argument the same target is now replaced. FILE.TXT held "file" until
  // here and must hold "old" afterwards, while NEW.TXT is gone.
  checks.ExpectCode(DosRenameFile(parent, "NEW.TXT", "FILE.TXT", true), 0, "DosRenameFile replacing",
                    "FILE.TXT");
  ExpectContents(checks, parent, "NEW.TXT", kNoFile);
  ExpectContents(checks, parent, "FILE.TXT", "old");
  // The target is free, so the code can only concern the missing source.
  checks.ExpectCode(DosRenameFile(parent, "MISSING.TXT", "OTHER.TXT", false), kDosFileNotFound,
                    "DosRenameFile", "MISSING.TXT");
  // A new file is written, finished and then renamed, as a list is made.
  WriteNewFile(checks, parent, "MADE.TMP", {"made"});
  checks.ExpectCode(DosRenameFile(parent, "MADE.TMP", "MADE.TXT", false), 0, "DosRenameFile", "MADE.TMP");
  ExpectContents(checks, parent, "MADE.TXT", "made");
  // With the current directory the names are paths.
  checks.ExpectCode(DosRenameFile(kDosCurrentDirectory, In(place, "MADE.TXT"), In(place, "LAST.TXT"), false),
                    0, "DosRenameFile", "a path");
  ExpectContents(checks, parent, "LAST.TXT", "made");
  return checks.Result();
}

DosContractResult DeletesAFile(const DosContractPlace& place) {
  if (!MakeSubAndFile(place) || !place.writeFile(In(place, "OTHER.TXT"), "other", false))
    return NotMade("SUB, FILE.TXT and OTHER.TXT");
  Checks checks;
  DosDirectory parent, sub;
  if (!Hold(checks, place.directory, parent)) return checks.Result();
  checks.ExpectCode(DosDeleteFile(parent, "FILE.TXT"), 0, "DosDeleteFile", "FILE.TXT");
  ExpectContents(checks, parent, "FILE.TXT", kNoFile);
  checks.ExpectCode(DosDeleteFile(parent, "FILE.TXT"), kDosFileNotFound, "DosDeleteFile", "FILE.TXT again");
  // Only a failure is asked for, since the code for this differs between platforms. The hold after
  // it shows that SUB is really still there.
  checks.Expect(DosDeleteFile(parent, "SUB") != 0, "DosDeleteFile deleted a directory");
  HoldSub(checks, parent, "SUB", sub);
  // With the current directory the name is a path.
  checks.ExpectCode(DosDeleteFile(kDosCurrentDirectory, In(place, "OTHER.TXT")), 0, "DosDeleteFile",
                    "a path");
  // Looked up through the held parent, to show that the delete by path hit the file in the place.
  ExpectContents(checks, parent, "OTHER.TXT", kNoFile);
  return checks.Result();
}

// Each row has a short name, the promise in words and the function that checks it. The promises
// give the codes as numbers, the functions as constants: 2 is kDosFileNotFound, 3
// kDosPathNotFound, 5 kDosAccessDenied, 6 kDosInvalidHandle, 18 kDosNoMoreFiles, 29
// kDosWriteFault, 39 kDosDiskFull and 80 kDosFileExists. Text and function must be changed
// together.
constexpr DosContractCase kCases[] = {
    {"ReadsToTheEnd", "a file opens in both modes, tells its size and its end, and reads to the end",
     ReadsToTheEnd},
    {"ReadAtLeavesThePosition", "a read at an offset leaves the position alone", ReadAtLeavesThePosition},
    {"AnEmptyFileIsAtItsEnd", "an empty file is at its end at once", AnEmptyFileIsAtItsEnd},
    {"AListingHoldsRegularFilesOnly", "a listing holds the regular files only, and nothing stale",
     AListingHoldsRegularFilesOnly},
    {"AMissingDirectoryListsNothing", "a missing directory lists nothing, with 3",
     AMissingDirectoryListsNothing},
    {"ADirectoryIsReadInBatches",
     "a directory is read in batches of files that hold every file once, then 18", ADirectoryIsReadInBatches},
    {"TheDescriptionIsTheListings", "an open file is described as the listing described it",
     TheDescriptionIsTheListings},
    {"WhatIsNoFileIsRefused", "what is not a regular file is refused with 5", WhatIsNoFileIsRefused},
    {"WhatIsNotThereIsNotFound", "a missing file is 2, a file in a missing directory 2 or 3",
     WhatIsNotThereIsNotFound},
    {"AHandleNotOpenIsInvalid", "a handle that is not open is 6 in every call", AHandleNotOpenIsInvalid},
    {"TheStampTellsAChange", "the stamp of a file changes when the file does", TheStampTellsAChange},
    {"AFailedWriteIsAWriteFault", "a failed write to standard output is 29, to a full disk 39",
     AFailedWriteIsAWriteFault},
    {"HoldsASubdirectory",
     "a subdirectory is held by its name; a missing one or a file is 3, and nothing held",
     HoldsASubdirectory},
    {"HoldsFromABase",
     "a relative directory is held from a base, an empty one is the base once more, a full path is itself",
     HoldsFromABase},
    {"IdentifiesDirectories", "a directory is identified the same however it is held, its subdirectory not",
     IdentifiesDirectories},
    {"ListsSubdirectories",
     "the subdirectories are listed after the names given, without files or deeper ones",
     ListsSubdirectories},
    {"LinksAreNotWalked",
     "a link to a directory is neither listed nor held as a subdirectory, but a path follows it",
     LinksAreNotWalked},
    {"MakesADirectory", "a directory is made once; a name taken by anything is 80", MakesADirectory},
    {"WritesANewFile", "a new file is written whole and finished; a name taken by anything is 80 and kept",
     WritesANewFile},
    {"RenamesWithoutReplacing",
     "a rename onto a name taken by anything is 80 and changes nothing, unless it is to replace a file",
     RenamesWithoutReplacing},
    {"DeletesAFile", "a file is deleted, a missing one is 2, a directory never", DeletesAFile},
};

}  // namespace

// The span points into a constant table that lasts as long as the program, so callers may keep it.
// Its length comes from the array, so a new row needs no change here.
std::span<const DosContractCase> DosContractCases() { return kCases; }
