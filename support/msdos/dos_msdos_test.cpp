// SPDX-License-Identifier: MIT
// The DOS layer's own promises, beyond those every layer keeps: what DOS's
// paths and names allow. A DOS program of their own (layer.exe, from
// support/msdos/contract_main.cpp) runs them as the contract is run, each
// in a fresh directory.
#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "support/contract/dos_contract.h"
#include "support/dos.h"
#include "support/msdos/interrupts.h"

namespace {

// Checks what the DOS calls behind DosDirectory and DosNewFile do with paths and names that DOS
// treats specially, and with a full disk. DosMsdosCases hands out a table of cases, and each case
// gets a place with a directory to work in. A case first makes its files and directories through
// the place, then holds the place's directory and makes the calls under test through that handle.
// Return codes and the names read back go into a Checks, which gathers the failures and turns them
// into the case's result. A case can also end as kNotHere, where the DOS or the disk cannot show
// the behaviour.
struct Checks {
  // Empty as long as each check has held; Result reads success from that alone.
  std::string broken;
  // Notes a failure and goes on, so one run can report several, parted by "; ". Callers build
  // `what` before the call even when the check holds, so a message that reads a directory reads it
  // again each time.
  void Expect(bool kept, const std::string& what) {
    if (kept) return;
    if (!broken.empty()) broken += "; ";
    broken += what;
  }
  // Puts both codes in the message, as in "DosHoldDirectory gave 3, not 0".
  void ExpectCode(uint16_t got, uint16_t expected, const std::string& call) {
    Expect(got == expected, call + " gave " + std::to_string(got) + ", not " + std::to_string(expected));
  }
  DosContractResult Result() const {
    return broken.empty() ? DosContractResult{} : DosContractResult{DosContractResult::kBroken, broken};
  }
};

// Adds the backslash itself, so the place's directory is expected without one at its end.
std::string In(const DosContractPlace& place, const std::string& name) {
  return place.directory + '\\' + name;
}

// A failed preparation counts as broken, not as kNotHere: the case has proved nothing.
DosContractResult NotMade(const std::string& path) {
  return {DosContractResult::kBroken, "the test could not make " + path};
}

// The names sorted, one blank between two.
std::string Joined(std::vector<std::string> names) {
  // Sorting makes the text independent of the order in which DOS lists entries, so that cases can
  // compare it with a fixed string. No names at all give an empty string.
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : " ") + name;
  return joined;
}

// The names of the held directory's files; "?" where it cannot be read.
std::string FileNames(const DosDirectory& directory) {
  DosDirReader reader;
  // A nonzero status is a failure. "?" cannot be a DOS file name, so an unreadable directory is
  // never mistaken for an empty one or for an expected list.
  if (DosOpenDirectory(directory, DosListing::kDescribed, reader)) return "?";
  DosDirListing entries;
  uint16_t status;
  // The body is empty because the work is in the condition: the names are taken from `entries`
  // only after the last call, so the loop counts on the listing growing from call to call.
  while ((status = DosReadDirectory(reader, entries)) == 0) {
  }
  // The loop also stops on a real error; only kDosNoMoreFiles means that the listing is whole.
  if (status != kDosNoMoreFiles) return "?";
  std::vector<std::string> names;
  for (const FoundFile& entry : entries) names.push_back(entry.realName);
  return Joined(std::move(names));
}

// The held directory's subdirectories; "?" where they cannot be listed.
std::string SubdirectoryNames(const DosDirectory& directory) {
  std::vector<std::string> names;
  return DosListSubdirectories(directory, names) ? "?" : Joined(std::move(names));
}

// Names of at most 8 characters that lead from a directory path of `from`
// characters to one of `length`.
std::vector<std::string> NamesToLength(size_t from, size_t length) {
  std::vector<std::string> names;
  // `left` counts the characters still to add, and each name uses its own size plus one for the
  // backslash before it. From 40 to 64, 24 are left: names of 8, 8 and 5 take 9, 9 and 6. `from`
  // must not be above `length`, as the subtraction is unsigned.
  for (size_t left = length - from; left > 0;) {
    size_t size = std::min<size_t>(8, left - 1);
    // With 10 left, a name of 8 would leave 1, room for a backslash only. A name of 7 leaves 2,
    // which a backslash and one character fill.
    if (left - size - 1 == 1) --size;  // else the last name would have no character
    // The letter follows the count of names so far: AAAAAAAA, then BBBBBBBB.
    names.push_back(std::string(size, static_cast<char>('A' + names.size())));
    left -= size + 1;
  }
  return names;
}

// Walks down one held directory at a time to a path of 64 characters, then tries both sides of the
// limit there: a backslash and one character make 66, a backslash and two make 67.
DosContractResult HeldPathsStayWithinDos(const DosContractPlace& place) {
  Checks checks;
  DosDirectory held;
  checks.ExpectCode(DosHoldDirectory(place.directory, held), 0, "DosHoldDirectory");
  // Down to a directory of 64 characters, through held subdirectories.
  std::string path = place.directory;
  for (const std::string& name : NamesToLength(path.size(), 64)) {
    path += '\\' + name;
    if (!place.makeDirectory(path)) return NotMade(path);
    // The child is held in an object of its own because the call still needs `held` as its parent;
    // only then does the move put the child in the parent's place.
    DosDirectory next;
    checks.ExpectCode(DosHoldSubdirectory(held, name, next), 0, "DosHoldSubdirectory of " + path);
    held = std::move(next);
  }
  // In it X of 66 characters, the most DOS keeps for a directory, and XY of
  // 67, which DOSBox makes.
  if (!place.makeDirectory(path + "\\X")) return NotMade(path + "\\X");
  // Without a directory of 67 characters really there, the refusal to hold XY further down would
  // show nothing but a missing directory.
  if (!place.makeDirectory(path + "\\XY"))
    return {DosContractResult::kNotHere, "DOS makes no directory of 67 characters"};
  DosDirectory deepest;
  checks.ExpectCode(DosHoldSubdirectory(held, "X", deepest), 0, "DosHoldSubdirectory of 66 characters");
  // Starts from values other than the default, so the comparison below holds only if the call
  // itself cleared them.
  DosDirectoryIdentity identity{.volume = 1, .identity = 1};
  checks.ExpectCode(DosIdentifyDirectory(deepest, identity), 0, "DosIdentifyDirectory");
  checks.Expect(identity == DosDirectoryIdentity{}, "a directory has an identity");
  DosNewFile file;
  checks.ExpectCode(DosCreateNewFile(deepest, "NEWFILE.TXT", file), 0, "DosCreateNewFile at 66 characters");
  checks.ExpectCode(DosWriteNewFile(file, "data"), 0, "DosWriteNewFile");
  checks.ExpectCode(DosFinishNewFile(file), 0, "DosFinishNewFile");
  checks.Expect(FileNames(deepest) == "NEWFILE.TXT", "the deepest directory holds " + FileNames(deepest));
  DosDirectory tooDeep;
  checks.ExpectCode(DosHoldSubdirectory(held, "XY", tooDeep), kDosPathNotFound,
                    "DosHoldSubdirectory of 67 characters");
  // A refused hold must leave the handle at -1, not only return the code.
  checks.Expect(tooDeep.handle == -1, "a directory too deep is held");
  checks.ExpectCode(DosMakeDirectory(held, "Z"), 0, "DosMakeDirectory of 66 characters");
  checks.ExpectCode(DosMakeDirectory(held, "ZZ"), kDosPathNotFound, "DosMakeDirectory of 67 characters");
  // XY is listed though it cannot be held, since the place made it. ZZ must be absent, which shows
  // that its refusal came with nothing made.
  checks.Expect(SubdirectoryNames(held) == "X XY Z", "the subdirectories are " + SubdirectoryNames(held));
  return checks.Result();
}

// Sets out a file and directories that the masks and paths below would reach if DOS saw them, then
// expects code 3 for each and reads the directories back to see that nothing was made, renamed or
// deleted.
DosContractResult ANameIsNoMaskOrPath(const DosContractPlace& place) {
  if (!place.writeFile(In(place, "KEEP.TXT"), "keep", false)) return NotMade(In(place, "KEEP.TXT"));
  if (!place.makeDirectory(In(place, "SUB"))) return NotMade(In(place, "SUB"));
  if (!place.makeDirectory(In(place, "SUB\\INNER"))) return NotMade(In(place, "SUB\\INNER"));
  Checks checks;
  DosDirectory held;
  checks.ExpectCode(DosHoldDirectory(place.directory, held), 0, "DosHoldDirectory");
  // "\xE2\x82\xAC" is the euro sign, which code page 437 lacks: it would
  // reach DOS as '?'.
  for (const std::string name : {"*.*", "?EEP.TXT", "K*", "\xE2\x82\xAC.TXT"}) {
    DosNewFile file;
    checks.ExpectCode(DosCreateNewFile(held, name, file), kDosPathNotFound, "DosCreateNewFile of " + name);
    checks.ExpectCode(DosDeleteFile(held, name), kDosPathNotFound, "DosDeleteFile of " + name);
    // The replace flag is set here, the harsher case: a mask let through as the target could
    // delete files before the rename.
    checks.ExpectCode(DosRenameFile(held, "KEEP.TXT", name, true), kDosPathNotFound,
                      "DosRenameFile to " + name);
    checks.ExpectCode(DosRenameFile(held, name, "NEW.TXT", false), kDosPathNotFound,
                      "DosRenameFile of " + name);
  }
  // Each a directory there to hold, or one DOS would make, if the name were taken as it is.
  const struct {
    // `held` names something to open and `made` something to create, so that each call would have
    // a chance to succeed. "S*" would find SUB, while "SUB\\NEW" would be a new directory inside
    // it.
    std::string held, made;
  } directories[] = {{"", ""},
                     {".", "."},
                     {"..", ".."},
                     {"SUB\\INNER", "SUB\\NEW"},
                     {"SUB/INNER", "SUB/NEW"},
                     {"C:SUB", "C:NEW"},
                     {"S*", "N*"},
                     {"\xE2\x82\xAC", "\xE2\x82\xAC"}};
  for (const auto& d : directories) {
    DosDirectory sub;
    checks.ExpectCode(DosHoldSubdirectory(held, d.held, sub), kDosPathNotFound,
                      "DosHoldSubdirectory of '" + d.held + "'");
    checks.ExpectCode(DosMakeDirectory(held, d.made), kDosPathNotFound,
                      "DosMakeDirectory of '" + d.made + "'");
  }
  checks.Expect(FileNames(held) == "KEEP.TXT", "the directory's files are " + FileNames(held));
  checks.Expect(SubdirectoryNames(held) == "SUB",
                "the directory's subdirectories are " + SubdirectoryNames(held));
  DosDirectory sub;
  checks.ExpectCode(DosHoldSubdirectory(held, "SUB", sub), 0, "DosHoldSubdirectory of SUB");
  // INNER alone shows that neither "SUB\\NEW" nor "SUB/NEW" was made through the parent's handle.
  checks.Expect(SubdirectoryNames(sub) == "INNER", "SUB's subdirectories are " + SubdirectoryNames(sub));
  return checks.Result();
}

// Tries names that are already taken by something other than a plain file. DOS knows a device by
// its name whatever the extension, so NUL.TXT is as much the device as NUL.
DosContractResult NamesOfDevicesAndDirectories(const DosContractPlace& place) {
  if (!place.makeDirectory(In(place, "SUB"))) return NotMade(In(place, "SUB"));
  if (!place.writeFile(In(place, "FILE.TXT"), "file", false)) return NotMade(In(place, "FILE.TXT"));
  Checks checks;
  DosDirectory held;
  checks.ExpectCode(DosHoldDirectory(place.directory, held), 0, "DosHoldDirectory");
  for (const std::string name : {"NUL", "NUL.TXT", "SUB"}) {
    DosNewFile file;
    checks.ExpectCode(DosCreateNewFile(held, name, file), kDosFileExists, "DosCreateNewFile of " + name);
    // The code alone is not enough: opening NUL would succeed in DOS, so the handle must show that
    // nothing was left open.
    checks.Expect(file.handle == -1, "a new file " + name + " is open");
  }
  checks.ExpectCode(DosMakeDirectory(held, "SUB"), kDosFileExists, "DosMakeDirectory of SUB");
  checks.Expect(FileNames(held) == "FILE.TXT", "the directory's files are " + FileNames(held));
  // Find-first finds a device by its name too.
  for (const std::string name : {"NUL", "FILE.TXT"}) {
    DosDirectory sub;
    checks.ExpectCode(DosHoldSubdirectory(held, name, sub), kDosPathNotFound,
                      "DosHoldSubdirectory of " + name);
  }
  return checks.Result();
}

// DOS replaces a file by deleting it first, which must never take the file
// that was to be renamed.
DosContractResult AReplaceKeepsTheFileItCannotRename(const DosContractPlace& place) {
  if (!place.writeFile(In(place, "A.TXT"), "a", false)) return NotMade(In(place, "A.TXT"));
  Checks checks;
  DosDirectory held;
  checks.ExpectCode(DosHoldDirectory(place.directory, held), 0, "DosHoldDirectory");
  // Names that differ only in case mean one file to DOS. Renaming A.TXT to a.txt therefore
  // succeeds with replace and gives kDosFileExists without it, while a missing source is reported
  // as such even though the target exists.
  const struct {
    const char* from;
    const char* to;
    bool replace;
    uint16_t expected;
  } cases[] = {{"A.TXT", "A.TXT", true, 0},
               {"A.TXT", "a.txt", true, 0},
               {"A.TXT", "a.txt", false, kDosFileExists},
               {"GONE.TXT", "A.TXT", true, kDosFileNotFound},
               {"GONE.TXT", "A.TXT", false, kDosFileNotFound}};
  for (const auto& c : cases) {
    checks.ExpectCode(DosRenameFile(held, c.from, c.to, c.replace), c.expected,
                      std::string("DosRenameFile of ") + c.from + " to " + c.to);
    DosFileStamp stamp;
    // Checked after each case, not once at the end, so a loss is reported beside the rename that
    // caused it. The size of 1 is the single "a" written at the start.
    checks.ExpectCode(DosStampFile(held, "A.TXT", DosLink::kRefuse, stamp), 0, "DosStampFile of A.TXT");
    checks.Expect(stamp.size == 1, "A.TXT's size is " + std::to_string(stamp.size));
  }
  return checks.Result();
}

// Resolves the same few directories from different bases. TOP.TXT and IN.TXT serve as markers: the
// file found tells which directory was really held, and DosDirectoryPath must agree.
DosContractResult HeldDirectoriesTakeRelativePaths(const DosContractPlace& place) {
  if (!place.writeFile(In(place, "TOP.TXT"), "top", false)) return NotMade(In(place, "TOP.TXT"));
  if (!place.makeDirectory(In(place, "SUB"))) return NotMade(In(place, "SUB"));
  if (!place.writeFile(In(place, "SUB\\IN.TXT"), "in", false)) return NotMade(In(place, "SUB\\IN.TXT"));
  Checks checks;
  std::string current;
  checks.ExpectCode(DosCurrentDirectory(current), 0, "DosCurrentDirectory");
  DosDirectory top, sub;
  checks.ExpectCode(DosHoldDirectory(place.directory, top), 0, "DosHoldDirectory");
  checks.ExpectCode(DosHoldDirectory("SUB", sub, top), 0, "DosHoldDirectory of SUB");
  // The place's path from the root of its drive; its drive alone, which is
  // the current directory's.
  const std::string fromRoot = place.directory.substr(place.directory.find('\\'));
  const std::string drive = place.directory.substr(0, 2);
  const std::string subPath = In(place, "SUB");
  const struct {
    std::string directory;
    // `base` and `path` are references, so the directories and strings they name must stay alive
    // and unmoved until the loop is done.
    const DosDirectory& base;
    const char* files;  // null where they are not the case's
    const std::string& path;
  } cases[] = {{"SUB", top, "IN.TXT", subPath},
               {"sub", top, "IN.TXT", subPath},
               {"SUB\\", top, "IN.TXT", subPath},
               {"SUB/.", top, "IN.TXT", subPath},
               {"SUB\\..", top, "TOP.TXT", place.directory},
               {"", top, "TOP.TXT", place.directory},
               {"", sub, "IN.TXT", subPath},
               {"..", sub, "TOP.TXT", place.directory},
               {fromRoot, sub, "TOP.TXT", place.directory},
               {place.directory, sub, "TOP.TXT", place.directory},
               {drive, sub, nullptr, current},
               {"", kDosCurrentDirectory, nullptr, current}};
  for (const auto& c : cases) {
    DosDirectory held;
    checks.ExpectCode(DosHoldDirectory(c.directory, held, c.base), 0, "DosHoldDirectory of " + c.directory);
    if (c.files) checks.Expect(FileNames(held) == c.files, "'" + c.directory + "' holds " + FileNames(held));
    std::string path;
    checks.ExpectCode(DosDirectoryPath(held, path), 0, "DosDirectoryPath of " + c.directory);
    // Compares the full text, so "sub", "SUB/." and "SUB\\" must all come back in the one form the
    // place's path and SUB give, with no trailing backslash.
    checks.Expect(path == c.path, "'" + c.directory + "' is at " + path);
  }
  // A missing directory, a file or a mask is no directory to hold; a root,
  // which has no entry of its own to find, is one.
  const struct {
    std::string directory;
    uint16_t code;
  } holds[] = {{"MISSING", kDosPathNotFound},
               {"TOP.TXT", kDosPathNotFound},
               {"S*", kDosPathNotFound},
               {drive + "\\", 0},
               {"\\", 0}};
  for (const auto& h : holds) {
    DosDirectory held;
    checks.ExpectCode(DosHoldDirectory(h.directory, held, top), h.code, "DosHoldDirectory of " + h.directory);
    // The handle must agree with the code in both directions: open after 0, and not open after a
    // refusal.
    checks.Expect((held.handle >= 0) == (h.code == 0), "'" + h.directory + "' is held as it should not be");
  }
  const DosDirectory* const identified[] = {&kDosCurrentDirectory, &sub};
  for (const DosDirectory* directory : identified) {
    // Set to nonzero values first, so that a call that leaves the identity untouched fails the
    // check.
    DosDirectoryIdentity identity{.volume = 1, .identity = 1};
    checks.ExpectCode(DosIdentifyDirectory(*directory, identity), 0, "DosIdentifyDirectory");
    checks.Expect(identity == DosDirectoryIdentity{}, "a directory has an identity");
  }
  return checks.Result();
}

// Free bytes on the drive of `path` (int 21h, 36h), 0 where DOS cannot tell.
uint32_t FreeBytes(const std::string& path) {
  Registers r;
  r.eax = Function(0x36);
  // DOS counts drives from 1 for A. Setting bit 20h makes the letter lower case, so both 'C' and
  // 'c' give 3. The path must begin with its drive letter.
  r.edx = static_cast<uint32_t>((path[0] | 0x20) - 'a' + 1);
  CallDos(r);
  // DOS answers FFFFh in AX for a drive it does not know. The high halves are masked off here and
  // below, as the call may leave anything in them.
  if ((r.eax & 0xFFFF) == 0xFFFF) return 0;
  // Sectors per cluster, times free clusters, times bytes per sector: 2, 1000 and 512 give
  // 1,024,000 bytes.
  return (r.eax & 0xFFFF) * (r.ebx & 0xFFFF) * (r.ecx & 0xFFFF);
}

// DOS writes short only when the disk is full.
DosContractResult AFullDiskIs39(const DosContractPlace& place) {
  // Bounds what the case may write, since it has to fill the disk to see the error. With more room
  // than this, or a free count of 0, the case is not run.
  constexpr uint32_t kMostWritten = 4 << 20;
  const uint32_t free = FreeBytes(place.directory);
  if (free == 0 || free > kMostWritten) return {DosContractResult::kNotHere, "the disk has room for 4 MiB"};
  Checks checks;
  DosDirectory held;
  checks.ExpectCode(DosHoldDirectory(place.directory, held), 0, "DosHoldDirectory");
  DosNewFile file;
  checks.ExpectCode(DosCreateNewFile(held, "FULL.TXT", file), 0, "DosCreateNewFile");
  // Without a held directory and an open file the writes would mean nothing, so the case ends with
  // the failure it already has.
  if (!checks.broken.empty()) return checks.Result();
  const std::string block(16384, 'x');
  // Counts only whole blocks that were taken. With 40,000 bytes free, two blocks make 32,768 and
  // the third no longer fits. Going on while `written` equals `free` matters when the room is an
  // exact number of blocks: one more write is needed to meet the error. If no write fails, the
  // loop still ends once `written` passes `free`, and the check below reports status 0.
  uint32_t written = 0;
  uint16_t status = 0;
  while (written <= free && !(status = DosWriteNewFile(file, block))) written += block.size();
  checks.ExpectCode(status, kDosDiskFull, "DosWriteNewFile on a full disk");
  // Its status is not checked; the delete that follows is, and gives the disk its room back.
  DosFinishNewFile(file);
  checks.ExpectCode(DosDeleteFile(held, "FULL.TXT"), 0, "DosDeleteFile");
  return checks.Result();
}

// Each entry is a name, the promise in words and the function that checks it. A new case must be
// added here to be run.
constexpr DosContractCase kCases[] = {
    {"HeldPathsStayWithinDos",
     "a subdirectory is held and made up to DOS's 66 characters of a path, and past them refused with 3",
     HeldPathsStayWithinDos},
    {"ANameIsNoMaskOrPath",
     "a name DOS would take as a mask or a path is refused with 3, and nothing changes", ANameIsNoMaskOrPath},
    {"NamesOfDevicesAndDirectories",
     "a name a device or a directory has is taken (80), and a device or a file is no directory (3)",
     NamesOfDevicesAndDirectories},
    {"AReplaceKeepsTheFileItCannotRename",
     "a rename with replace onto the same file, or of a missing one, keeps the file",
     AReplaceKeepsTheFileItCannotRename},
    {"HeldDirectoriesTakeRelativePaths",
     "a relative path is taken from a held directory, one from the root or a drive is not; only a directory "
     "is held, whose path is the one a run there finds, and which has no identity",
     HeldDirectoriesTakeRelativePaths},
    {"AFullDiskIs39", "a write to a new file on a full disk is 39", AFullDiskIs39},
};

}  // namespace

// The span points into the constant table, which lasts as long as the program, so callers may keep
// it.
std::span<const DosContractCase> DosMsdosCases() { return kCases; }
