// SPDX-License-Identifier: MIT
// A whole tree in one run: --tree, --make, --renew, --all, --unlisted,
// --lists, --list and --one-file-system on real trees. Random trees (seeded)
// are given lists with --make, each of which must be what `wexil '*.*'` run
// in its directory writes; random changes must be reported exactly,
// directory by directory. Swaps, and lists that appear meanwhile, are made
// while strace holds the program at a system call. Lists made by one build
// verify with the other (WEXIL_PEER_PROGRAM), and GNU parallel spreads a
// tree over one host as README spreads it over many.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "e2e/e2e_util.h"
#include "support/codepage.h"

namespace {

const std::string kBanner =
    "\r\nWEXIL \xFE Dateien-Check/\x9A"
    "berpr\x81"
    "fungs-Utility \xFE Antivirenprogramm \xFE Schnell!\r\n"
    "CRC-Wexil Version 1.2 - Neufassung f\x81r POSIX und Windows\r\n\r\n";

size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

bool Exists(const std::string& path) {
  struct stat seen {};
  return lstat(path.c_str(), &seen) == 0;
}

// --- What a run writes --------------------------------------------------------

// A line of the tree's summary: the label, then the count to the right.
std::string CountLine(std::string label, uint64_t count) {
  label.resize(37, ' ');
  const std::string number = std::to_string(count);
  return label + std::string(10 - number.size(), ' ') + number + "\r\n";
}

struct VerifyCounts {
  uint64_t verified = 0;
  uint64_t unlisted = 0;
  uint64_t unreadable = 0;
  uint64_t ok = 0;
  uint64_t failed = 0;
  uint64_t missing = 0;
  uint64_t emptied = 0;
  uint64_t unreadableFiles = 0;
};

std::string VerifySummary(const VerifyCounts& counts) {
  return CountLine(
             "Verzeichnisse \x81"
             "berpr\x81"
             "ft:",
             counts.verified) +
         CountLine("Verzeichnisse ohne WEXILCRC.TXT:", counts.unlisted) +
         CountLine("Verzeichnisse nicht lesbar:", counts.unreadable) + CountLine("Dateien OK:", counts.ok) +
         CountLine("Dateien mit Fehler:", counts.failed) + CountLine("Dateien fehlen:", counts.missing) +
         CountLine("Dateien leer geworden:", counts.emptied) +
         CountLine("Dateien nicht lesbar:", counts.unreadableFiles);
}

struct MakeCounts {
  uint64_t made = 0;
  uint64_t kept = 0;
  uint64_t appeared = 0;
  uint64_t notMade = 0;
  uint64_t unreadable = 0;
  uint64_t unreadableFiles = 0;
  // --renew, and what the verification of the old lists found.
  bool renew = false;
  uint64_t renewed = 0;
  uint64_t ok = 0;
  uint64_t failed = 0;
  uint64_t missing = 0;
  uint64_t emptied = 0;
};

std::string MakeSummary(const MakeCounts& counts) {
  std::string summary = CountLine("Listen geschrieben:", counts.made);
  if (counts.renew) summary += CountLine("Listen erneuert:", counts.renewed);
  summary += CountLine("Listen schon vorhanden:", counts.kept) +
             CountLine("Listen inzwischen entstanden:", counts.appeared) +
             CountLine("Listen nicht geschrieben:", counts.notMade) +
             CountLine("Verzeichnisse nicht lesbar:", counts.unreadable);
  if (counts.renew)
    summary += CountLine("Dateien OK:", counts.ok) + CountLine("Dateien mit Fehler:", counts.failed) +
               CountLine("Dateien fehlen:", counts.missing) +
               CountLine("Dateien leer geworden:", counts.emptied);
  return summary + CountLine("Dateien nicht lesbar:", counts.unreadableFiles);
}

// The separator of the build under test, or of its peer.
char SeparatorOf(bool peer) {
  return Env(peer ? "WEXIL_PEER_RUNNER" : "WEXIL_RUNNER").find("wine") != std::string::npos ? '\\' : '/';
}

// A directory as a tree's run names it: the top as typed, then the path
// from there, each name followed by the separator, in code page 437.
std::string Shown(const std::string& top, const std::string& relative, char separator = SeparatorOf(false)) {
  std::string shown = Cp437FromUtf8(top + "/" + relative);
  std::replace(shown.begin(), shown.end(), '/', separator);
  return shown;
}

// A directory's part of the report: its path, its lines, an empty line.
std::string Section(const std::string& shown, const std::string& lines) {
  return "Verzeichnis von: \"" + shown + "\"\r\n" + lines + "\r\n";
}

std::string FailedLine(std::string name) {
  name.resize(std::max<size_t>(name.size(), 20), ' ');
  return name + " Fehler\r\n";
}

std::string MissingLine(const std::string& name) {
  return "Steht in WEXILCRC.TXT, fehlt aber im Verzeichnis: " + name + "\r\n";
}

std::string EmptiedLine(const std::string& name) {
  return "Jetzt 0 Byte lang und daher nicht \x81"
         "berpr\x81"
         "ft, steht aber in WEXILCRC.TXT: " +
         name + "\r\n";
}

const std::string kAppearedLine = "WEXILCRC.TXT ist inzwischen entstanden und bleibt, wie sie ist.\r\n";
const std::string kRenewedLine = "Die alte WEXILCRC.TXT stimmte nicht; sie wird erneuert.\r\n";
const std::string kNotWrittenLine = "WEXILCRC.TXT kann nicht geschrieben werden (Zugriff verweigert).\r\n";

std::string NotWalked(const std::string& shown) {
  return Diagnostic("Verzeichnis \"" + shown +
                    "\" nicht lesbar (Zugriff verweigert), daher nicht durchsucht.");
}

// The lines "Verzeichnis von" of the output, in order.
std::vector<std::string> DirectoryLines(const std::string& out) {
  std::vector<std::string> lines;
  const std::string start = "Verzeichnis von: \"";
  for (size_t at = out.find(start); at != std::string::npos; at = out.find(start, at + 1))
    lines.push_back(out.substr(at + start.size(), out.find("\"\r\n", at) - at - start.size()));
  return lines;
}

// --- Who runs -----------------------------------------------------------------

constexpr uid_t kNobody = 65534;

bool SetprivWorks() {
  static const bool works =
      std::system("setpriv --reuid=65534 --regid=65534 --clear-groups true >/dev/null 2>&1") == 0;
  return works;
}

// Runs go as nobody where the test is root, so that modes keep them out as
// they keep out a user.
bool RunsAsNobody() { return !UnderWine() && geteuid() == 0 && SetprivWorks(); }

// Whether a mode can keep a run out of a directory: for a POSIX build, run by
// a user who is not root. wine would not start as another user than the
// owner of its prefix.
bool ModesCount() { return !UnderWine() && (geteuid() != 0 || RunsAsNobody()); }

RunOptions AsRunUser() {
  RunOptions options;
  if (RunsAsNobody())
    options.tracer = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=-all"};
  return options;
}

// Gives everything at and below `path` to the user the runs go as.
void HandOver(const std::string& path) {
  if (!RunsAsNobody()) return;
  ASSERT_EQ(lchown(path.c_str(), kNobody, kNobody), 0) << path;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(path))) return;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
    ASSERT_EQ(lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
}

// Everything at and below `top` that a write would change: per path its
// mode, size, time and bytes, or where a link leads.
std::map<std::string, std::string> Snapshot(const std::string& top) {
  std::map<std::string, std::string> seen;
  const auto look = [&](const std::string& path) {
    struct stat status {};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    std::string what = std::to_string(status.st_mode) + " " + std::to_string(status.st_size) + " " +
                       std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec);
    if (S_ISREG(status.st_mode)) what += " " + ReadFile(path);
    if (S_ISLNK(status.st_mode)) what += " -> " + std::filesystem::read_symlink(path).string();
    seen[path.substr(top.size())] = what;
  };
  look(top);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(top)) look(entry.path().string());
  return seen;
}

// Takes write permission from everyone (as chmod -R a-w), or gives it back
// to the owner, for everything at and below `top` but links.
void SetWritable(const std::string& top, bool writable) {
  const auto set = [&](const std::filesystem::path& path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0 || S_ISLNK(status.st_mode)) return;
    EXPECT_EQ(chmod(path.c_str(), writable ? status.st_mode | S_IWUSR : status.st_mode & ~0222), 0) << path;
  };
  set(top);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(top)) set(entry.path());
}

// A copy of the program under test with four bytes more, which its check of
// itself finds changed.
std::string ChangedProgram(const TempDir& bin) {
  const std::string program = ProgramUnderTest();
  const std::string copy = bin / program.substr(program.find_last_of('/') + 1);
  WriteFile(copy, ReadFile(program) + std::string(4, '\0'));
  EXPECT_EQ(chmod(copy.c_str(), 0755), 0);
  EXPECT_EQ(chmod(bin.path.c_str(), 0755), 0);
  return copy;
}

// --- Random trees -------------------------------------------------------------

struct GeneratedDirectory {
  enum class List { kNone, kEmpty, kKept };
  enum class Access { kFull, kNoRead, kNoWrite };
  std::string relative;                   // from the top, each name followed by '/'; empty for the top
  std::vector<std::string> files{};       // those a list shows: with bytes, or links to such
  std::vector<std::string> shortFiles{};  // files with DOS names, shown as they are, not links
  List list = List::kNone;
  std::string keptList{};
  Access access = Access::kFull;
  bool walked = true;  // else it lies below a directory the run may not read
};

struct TreeShape {
  unsigned seed = 1;
  bool windowsPaths = false;  // names short enough for the paths wine takes (MAX_PATH)
  bool links = true;          // links to directories, in the tree and out of it, and to a file
  bool lists = false;         // a list that stays, and an empty one, here and there
  bool barred = false;        // a directory the run may not read, and one it may not write
};

struct GeneratedTree {
  std::string top;                                     // T in the test's directory
  std::string outside;                                 // where links lead out of the tree; never in a list
  std::string aliasFile{};                             // the one file of the top with a long name
  std::vector<GeneratedDirectory> directories{};       // in the walk's order
  std::vector<std::pair<std::string, mode_t>> bars{};  // modes that keep a run out, set last
};

using Access = GeneratedDirectory::Access;
using List = GeneratedDirectory::List;

constexpr unsigned kDepth = 6;

struct Generator {
  std::mt19937 random;
  const TreeShape& shape;
  GeneratedTree& tree;
  unsigned names = 0;  // a number in every name keeps names apart, whatever their case
};

unsigned Pick(Generator& generator, unsigned choices) {
  return std::uniform_int_distribution<unsigned>(0, choices - 1)(generator.random);
}

bool Chance(Generator& generator, unsigned percent) { return Pick(generator, 100) < percent; }

std::string RandomBytes(Generator& generator, size_t size) {
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(Pick(generator, 256));
  return bytes;
}

// A name a DOS program takes as it is.
std::string ShortName(Generator& generator) {
  const std::string number = std::to_string(++generator.names);
  switch (Pick(generator, 4)) {
    case 0:
      return "F" + number + ".TXT";
    case 1:
      return "f" + number + ".dat";
    case 2:
      return "N" + number;
    default:
      return "_" + number + ".x";
  }
}

// A name of words and spaces, UTF-8 among them, of `limit` bytes at most,
// ending in `ending`.
std::string LongName(Generator& generator, const std::string& start, size_t limit,
                     const std::string& ending) {
  static const char* const kWords[] = {"Protokoll",
                                       "vom",
                                       "Montag",
                                       "aus",
                                       "dem",
                                       "Archiv",
                                       "x",
                                       "Gr\xC3\xBC\xC3\x9F"
                                       "e"};
  std::string name = start + " " + std::to_string(++generator.names);
  const size_t fixed = name.size() + ending.size();
  const size_t length = fixed + Pick(generator, static_cast<unsigned>(limit > fixed ? limit - fixed : 0) + 1);
  for (;;) {
    const std::string word = kWords[Pick(generator, 8)];
    if (name.size() + 1 + word.size() + ending.size() > length) break;
    name += " " + word;
  }
  return name + ending;
}

void AddDirectory(Generator& generator, const std::string& relative, unsigned depth, bool spine,
                  Access access, bool walked) {
  GeneratedTree& tree = generator.tree;
  const TreeShape& shape = generator.shape;
  const std::string path = tree.top + "/" + relative;
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
  const size_t at = tree.directories.size();
  tree.directories.push_back({.relative = relative, .access = access, .walked = walked});
  const auto self = [&]() -> GeneratedDirectory& { return tree.directories[at]; };
  const size_t fileLimit = shape.windowsPaths ? 48 : 255;
  const size_t directoryLimit = shape.windowsPaths ? 16 : 255;
  for (unsigned files = Pick(generator, 5); files > 0; --files) {
    const bool isLong = depth > 0 && Chance(generator, 25);
    const std::string name =
        isLong ? LongName(generator, "Langer Name", fileLimit, ".dokument") : ShortName(generator);
    const std::string bytes = Chance(generator, 10) ? "" : RandomBytes(generator, 1 + Pick(generator, 3000));
    WriteFile(path + name, bytes, kFileTime + Pick(generator, 100'000'000));
    if (bytes.empty()) continue;  // no list shows an empty file
    self().files.push_back(name);
    if (!isLong) self().shortFiles.push_back(name);
  }
  if (depth == 0) {
    tree.aliasFile = "Protokoll vom Montag.txt";
    WriteFile(path + tree.aliasFile, "the minutes\n");
    self().files.push_back(tree.aliasFile);
  }
  if (shape.links && Chance(generator, 30)) {
    const std::string targets[] = {tree.outside, "..", "."};
    const std::string name = "LINK" + std::to_string(++generator.names);
    ASSERT_EQ(symlink(targets[Pick(generator, 3)].c_str(), (path + name).c_str()), 0);
  }
  if (shape.links && Chance(generator, 15)) {
    const std::string name = "FL" + std::to_string(++generator.names) + ".TXT";
    ASSERT_EQ(symlink((tree.outside + "/OUTSIDE.TXT").c_str(), (path + name).c_str()), 0);
    self().files.push_back(name);
  }
  if (shape.lists && access == Access::kFull && walked) {
    const unsigned kind = Pick(generator, 100);
    if (kind < 15) {
      self().list = List::kKept;
      self().keptList = "\r\nA list that was there before: " + relative + "\r\n";
      WriteFile(path + "WEXILCRC.TXT", self().keptList);
    } else if (kind < 25) {
      self().list = List::kEmpty;
      WriteFile(path + "WEXILCRC.TXT", "");
    }
  }
  struct Subdirectory {
    std::string name;
    bool spine = false;
    Access access = Access::kFull;
  };
  std::vector<Subdirectory> subdirectories;
  const auto subdirectoryName = [&] {
    return Chance(generator, 30) ? LongName(generator, "Verzeichnis", directoryLimit, "")
                                 : "SUB" + std::to_string(++generator.names);
  };
  if (depth < kDepth) {
    if (spine) subdirectories.push_back({.name = subdirectoryName(), .spine = true});
    for (unsigned more = Pick(generator, depth < 2 ? 4 : 2); more > 0; --more)
      subdirectories.push_back({.name = subdirectoryName()});
  }
  if (access == Access::kNoRead) subdirectories.push_back({.name = "BELOW"});
  if (shape.barred && spine && depth == 1) {
    subdirectories.push_back({.name = "NOREAD", .access = Access::kNoRead});
    subdirectories.push_back({.name = "NOWRITE", .access = Access::kNoWrite});
    tree.bars.emplace_back(path + "NOREAD", 0);
    tree.bars.emplace_back(path + "NOWRITE", 0555);
  }
  std::sort(subdirectories.begin(), subdirectories.end(),
            [](const Subdirectory& a, const Subdirectory& b) { return a.name < b.name; });
  for (const Subdirectory& subdirectory : subdirectories)
    AddDirectory(generator, relative + subdirectory.name + "/", depth + 1, subdirectory.spine,
                 subdirectory.access, walked && access != Access::kNoRead);
}

// A random tree T in `parent`, to depth 6, with a directory OUTSIDE beside
// it that only links lead to. Its bars are not set yet.
GeneratedTree GenerateTree(const std::string& parent, const TreeShape& shape) {
  GeneratedTree tree{.top = parent + "/T", .outside = parent + "/OUTSIDE"};
  EXPECT_EQ(mkdir(tree.outside.c_str(), 0755), 0);
  EXPECT_EQ(mkdir((tree.outside + "/INNER").c_str(), 0755), 0);
  WriteFile(tree.outside + "/OUTSIDE.TXT", "outside the tree\n");
  WriteFile(tree.outside + "/INNER/OTHER.TXT", "outside the tree too\n");
  WriteFile(tree.outside + "/INNER/WEXILCRC.TXT", "\r\nA list outside the tree\r\n");
  Generator generator{.random = std::mt19937(shape.seed), .shape = shape, .tree = tree};
  AddDirectory(generator, "", 0, true, Access::kFull, true);
  return tree;
}

// The directory's path, without a separator at the end.
std::string PathOf(const GeneratedTree& tree, const GeneratedDirectory& directory) {
  const std::string& relative = directory.relative;
  return tree.top + (relative.empty() ? "" : "/" + relative.substr(0, relative.size() - 1));
}

// The tree's bars while it lives, or until lifted.
struct Bars {
  explicit Bars(const GeneratedTree& tree) : tree(tree) {
    for (const auto& [path, mode] : tree.bars) EXPECT_EQ(chmod(path.c_str(), mode), 0) << path;
  }
  ~Bars() { Lift(); }
  Bars(const Bars&) = delete;
  Bars& operator=(const Bars&) = delete;
  void Lift() {
    for (const auto& [path, mode] : tree.bars) chmod(path.c_str(), 0755);
  }
  const GeneratedTree& tree;
};

// All files the lists of the tree show.
uint64_t ListedFiles(const GeneratedTree& tree) {
  uint64_t listed = 0;
  for (const GeneratedDirectory& directory : tree.directories) listed += directory.files.size();
  return listed;
}

// The deepest directory with files of DOS names, where there is one.
const GeneratedDirectory* DeepestWithShortFiles(const GeneratedTree& tree) {
  const GeneratedDirectory* deepest = nullptr;
  for (const GeneratedDirectory& directory : tree.directories)
    if (!directory.shortFiles.empty() &&
        (!deepest || Count(directory.relative, "/") > Count(deepest->relative, "/")))
      deepest = &directory;
  return deepest;
}

// What `wexil '*.*' > WEXILCRC.TXT` writes in the directory: the list is
// emptied first, as the shell's redirection empties it.
Outcome ListedByARunThere(const std::string& directory, RunOptions options = {}) {
  options.listFile = directory + "/WEXILCRC.TXT";
  return RunWexilWith(directory, {"*.*"}, options);
}

// How a list names `directory` in its directory line.
std::string ListedDirectory(const std::string& directory) {
  return Cp437FromUtf8(ShownCurrentDirectory(directory));
}

// Expects the list to be what a run in its directory writes, but for the
// creation and timing lines; the directory line names the directory.
void ExpectListOfARunThere(const std::string& list, const std::string& directory, const RunOptions& options) {
  const std::string current = ListedDirectory(directory);
  const Outcome there = ListedByARunThere(directory, options);
  ASSERT_EQ(there.exitCode, 0);
  EXPECT_NE(Normalise(list, current).find("\r\nVerzeichnis von: \"<CWD>\"\r\n"), std::string::npos) << list;
  EXPECT_EQ(Normalise(list, current), Normalise(there.out, current));
}

// --- Made lists ---------------------------------------------------------------

TEST(Tree, MadeListsAreThoseOfARunInEachDirectory) {
  const bool barred = ModesCount();
  if (!barred)
    std::cout << "[   NOTE   ] without directories the run may not read or write: modes do not count\n";
  const RunOptions as = AsRunUser();
  for (const unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const TempDir dir;
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    const GeneratedTree tree =
        GenerateTree(dir.path, {.seed = seed, .windowsPaths = UnderWine(), .lists = true, .barred = barred});
    HandOver(tree.top);
    const auto outside = Snapshot(tree.outside);
    Bars bars(tree);
    MakeCounts counts;
    std::string sections;
    std::string err;
    for (const GeneratedDirectory& directory : tree.directories) {
      if (!directory.walked) continue;
      const std::string shown = Shown("T", directory.relative);
      if (directory.access == Access::kNoRead) {
        ++counts.unreadable;
        err += NotWalked(shown);
      } else if (directory.access == Access::kNoWrite) {
        ++counts.notMade;
        sections += Section(shown, kNotWrittenLine);
      } else {
        ++(directory.list == List::kKept ? counts.kept : counts.made);
      }
    }
    const Outcome made = RunWexilWith(dir.path, {"--status", "--tree", "--make", "T"}, as);
    EXPECT_EQ(made.exitCode, barred ? 1 : 0);
    EXPECT_EQ(made.out, kBanner + sections + MakeSummary(counts));
    EXPECT_EQ(made.err, err);
    // Made again, every list stays.
    const Outcome again = RunWexilWith(dir.path, {"--tree", "--make", "T"}, as);
    counts.kept += counts.made;
    counts.made = 0;
    EXPECT_EQ(again.out, kBanner + sections + MakeSummary(counts));
    bars.Lift();
    EXPECT_EQ(Snapshot(tree.outside), outside);
    for (const GeneratedDirectory& directory : tree.directories) {
      SCOPED_TRACE("T/" + directory.relative);
      const std::string path = PathOf(tree, directory);
      EXPECT_FALSE(Exists(path + "/WEXILCRC.~01"));
      if (!directory.walked || directory.access != Access::kFull) {
        EXPECT_FALSE(Exists(path + "/WEXILCRC.TXT"));
      } else if (directory.list == List::kKept) {
        EXPECT_EQ(ReadFile(path + "/WEXILCRC.TXT"), directory.keptList);
      } else {
        ExpectListOfARunThere(ReadFile(path + "/WEXILCRC.TXT"), path, as);
      }
    }
  }
}

// --- Changes ------------------------------------------------------------------

enum class Change { kContent, kSize, kDate, kDeleted, kEmptied, kReadOnly, kAdded, kAddedEmpty };
constexpr unsigned kChanges = 8;

// Makes the change to file `name` of `directory` (for kAdded and
// kAddedEmpty, a new file of that name).
void MakeChange(const std::string& directory, const std::string& name, Change change) {
  const std::string path = directory + "/" + name;
  struct stat status {};
  if (change != Change::kAdded && change != Change::kAddedEmpty) {
    ASSERT_EQ(stat(path.c_str(), &status), 0) << path;
  }
  std::string bytes = ReadFile(path);
  switch (change) {
    case Change::kContent:  // one byte, same size and time
      bytes[0] = static_cast<char>(bytes[0] ^ 1);
      WriteFile(path, bytes, status.st_mtime);
      break;
    case Change::kSize:
      WriteFile(path, bytes + "x", status.st_mtime);
      break;
    case Change::kDate:
      WriteFile(path, bytes, status.st_mtime + 86'400);
      break;
    case Change::kDeleted:
      ASSERT_EQ(unlink(path.c_str()), 0);
      break;
    case Change::kEmptied:
      WriteFile(path, "", status.st_mtime);
      break;
    case Change::kReadOnly:
      ASSERT_EQ(chmod(path.c_str(), 0444), 0);
      break;
    case Change::kAdded:
      WriteFile(path, "added: " + name + "\n");
      break;
    case Change::kAddedEmpty:
      WriteFile(path, "");
      break;
  }
}

// The name a list shows for the one file with a long name in `list`.
std::string AliasIn(const std::string& list) {
  const size_t tilde = list.find('~');
  if (tilde == std::string::npos) return "";
  const size_t start = list.rfind("\r\n", tilde) + 2;
  return list.substr(start, list.find(' ', start) - start);
}

TEST(Tree, ReportsExactlyTheChangesDirectoryByDirectory) {
  for (const unsigned seed : {4u, 5u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const TempDir dir;
    GeneratedTree tree = GenerateTree(dir.path, {.seed = seed, .windowsPaths = UnderWine()});
    const uint64_t directories = tree.directories.size();
    // Before the lists: each directory named in the walk's order, and
    // nothing checked.
    std::string unlisted;
    for (const GeneratedDirectory& directory : tree.directories)
      unlisted += "Ohne WEXILCRC.TXT: \"" + Shown("T", directory.relative) + "\"\r\n";
    const Outcome bare = RunWexil(dir.path, {"--status", "--tree", "--unlisted", "T"});
    EXPECT_EQ(bare.exitCode, 2);
    EXPECT_EQ(bare.out, kBanner + unlisted + VerifySummary({.unlisted = directories}));
    EXPECT_EQ(bare.err, "");
    const Outcome made = RunWexil(dir.path, {"--status", "--tree", "--make", "T"});
    ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
    const uint64_t listed = ListedFiles(tree);
    const Outcome clean = RunWexil(dir.path, {"--status", "--tree", "T"});
    EXPECT_EQ(clean.exitCode, 0);
    EXPECT_EQ(clean.out, kBanner + VerifySummary({.verified = directories, .ok = listed}));
    EXPECT_EQ(clean.err, "");
    const std::string alias = AliasIn(ReadFile(tree.top + "/WEXILCRC.TXT"));
    ASSERT_FALSE(alias.empty());

    // The changes: a file of the list changes in at most one way.
    std::mt19937 random(seed);
    std::vector<std::map<std::string, Change>> changes(directories);
    for (unsigned count = 0; count < kChanges;) {
      const size_t at = random() % directories;
      GeneratedDirectory& directory = tree.directories[at];
      const auto change = static_cast<Change>(random() % 8);
      std::string name = "ADD" + std::to_string(count) + ".TXT";
      if (change != Change::kAdded && change != Change::kAddedEmpty) {
        if (directory.shortFiles.empty()) continue;
        const size_t which = random() % directory.shortFiles.size();
        name = directory.shortFiles[which];
        directory.shortFiles.erase(directory.shortFiles.begin() + static_cast<std::ptrdiff_t>(which));
      }
      MakeChange(PathOf(tree, directory), name, change);
      changes[at][name] = change;
      ++count;
    }
    MakeChange(tree.top, tree.aliasFile, Change::kContent);

    VerifyCounts counts{.verified = directories, .ok = listed};
    std::string sections;
    for (size_t at = 0; at < directories; ++at) {
      // Failed files in the order of the scan, then the list's that were
      // not checked in the list's order: both by the names shown.
      std::map<std::string, std::string> failed;
      std::map<std::string, std::string> unchecked;
      if (at == 0) {
        failed[alias] = FailedLine(alias) + "Fehler: " + alias + " = " + tree.aliasFile + "\r\n";
        ++counts.failed;
        --counts.ok;
      }
      for (const auto& [name, change] : changes[at]) {
        switch (change) {
          case Change::kContent:
          case Change::kSize:
          case Change::kDate:
          case Change::kReadOnly:
            --counts.ok;
            [[fallthrough]];
          case Change::kAdded:
            failed[name] = FailedLine(name);
            ++counts.failed;
            break;
          case Change::kDeleted:
            unchecked[name] = MissingLine(name);
            ++counts.missing;
            --counts.ok;
            break;
          case Change::kEmptied:
            unchecked[name] = EmptiedLine(name);
            ++counts.emptied;
            --counts.ok;
            break;
          case Change::kAddedEmpty:  // no run looks at an empty file
            break;
        }
      }
      std::string lines;
      for (const auto& [name, line] : failed) lines += line;
      for (const auto& [name, line] : unchecked) lines += line;
      if (!lines.empty()) sections += Section(Shown("T", tree.directories[at].relative), lines);
    }
    const Outcome changed = RunWexil(dir.path, {"--status", "--tree", "T"});
    EXPECT_EQ(changed.exitCode, 1);
    EXPECT_EQ(changed.out, kBanner + sections + VerifySummary(counts));
    EXPECT_EQ(changed.err, "");

    // --all: each directory's output as a run there writes it, its messages
    // named by its path.
    std::string out;
    std::string err;
    for (const GeneratedDirectory& directory : tree.directories) {
      const std::string shown = Shown("T", directory.relative);
      const Outcome there = RunWexil(PathOf(tree, directory), {});
      out += Section(shown, there.out);
      for (size_t start = 0, end; (end = there.err.find("\r\n", start)) != std::string::npos; start = end + 2)
        err += "wexil: " + shown + ": " + there.err.substr(start + 7, end + 2 - start - 7);
    }
    const Outcome all = RunWexil(dir.path, {"--status", "--tree", "--all", "T"});
    EXPECT_EQ(all.exitCode, 1);
    EXPECT_EQ(all.out, out + VerifySummary(counts));
    EXPECT_EQ(all.err, err);
  }
}

// --status over a tree, by the one table: a changed program first, then
// nothing checked, then a fault.
TEST(Tree, StatusCodesOfATree) {
  struct Case {
    const char* what;
    void (*prepare)(const std::string& top);  // with the lists made
    int status;
    bool needsModes = false;
  };
  const Case cases[] = {
      {"all well", [](const std::string&) {}, 0},
      {"a file failed", [](const std::string& top) { WriteFile(top + "/S/B.TXT", "changed\n"); }, 1},
      {"a file missing", [](const std::string& top) { ASSERT_EQ(unlink((top + "/S/B.TXT").c_str()), 0); }, 1},
      {"a directory the run may not read",
       [](const std::string& top) { ASSERT_EQ(chmod((top + "/S").c_str(), 0), 0); }, 1, true},
      {"no directory had a list",
       [](const std::string& top) {
         ASSERT_EQ(unlink((top + "/WEXILCRC.TXT").c_str()), 0);
         WriteFile(top + "/S/WEXILCRC.TXT", "");  // an empty list is none
       },
       2},
  };
  const TempDir bin;
  const std::string changedProgram = ChangedProgram(bin);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsModes && !ModesCount()) {
      std::cout << "[   NOTE   ] not run here, where modes do not count: " << c.what << "\n";
      continue;
    }
    const TempDir dir;
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    const std::string top = dir / "T";
    ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((top + "/S").c_str(), 0755), 0);
    WriteFile(top + "/A.TXT", "a\n");
    WriteFile(top + "/S/B.TXT", "b\n");
    ASSERT_EQ(RunWexil(dir.path, {"--tree", "--make", "T"}).exitCode, 0);
    c.prepare(top);
    for (const bool intact : {true, false})
      for (const bool status : {true, false}) {
        SCOPED_TRACE(std::string(intact ? "intact" : "changed program") + (status ? ", --status" : ""));
        RunOptions options = AsRunUser();
        if (!intact) options.program = changedProgram;
        std::vector<std::string> words = {"--tree", "T"};
        if (status) words.insert(words.begin(), "--status");
        const Outcome run = RunWexilWith(dir.path, words, options);
        EXPECT_EQ(run.exitCode, !status ? 0 : intact ? c.status : 3);
        EXPECT_NE(run.out.find("Verzeichnisse nicht lesbar:"), std::string::npos) << run.out;
      }
    chmod((top + "/S").c_str(), 0755);
  }
}

// --- Lists apart --------------------------------------------------------------

// A read-only tree: its lists are written under ROOT, and verified there,
// and nothing in the tree changes.
TEST(Tree, ListsApartFromAReadOnlyTree) {
  const TempDir dir;
  ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
  const RunOptions as = AsRunUser();
  const GeneratedTree tree = GenerateTree(dir.path, {.seed = 7, .windowsPaths = UnderWine()});
  // A WEXILCRC.TXT among the files is an ordinary file of them.
  const std::string ordinary = "\r\nnot a list of this run\r\n";
  WriteFile(tree.top + "/WEXILCRC.TXT", ordinary);
  const std::string lists = dir / "L";
  ASSERT_EQ(mkdir(lists.c_str(), 0755), 0);
  HandOver(lists);
  SetWritable(tree.top, false);
  const struct Writable {
    const std::string& top;
    ~Writable() { SetWritable(top, true); }
  } writable{tree.top};
  const auto before = Snapshot(tree.top);
  const uint64_t directories = tree.directories.size();

  const Outcome made =
      RunWexilWith(dir.path, {"--status", "--tree", "--make", "--lists", "L/lists", "T"}, as);
  EXPECT_EQ(made.exitCode, 0);
  EXPECT_EQ(made.out, kBanner + MakeSummary({.made = directories}));
  EXPECT_EQ(made.err, "");
  EXPECT_EQ(Snapshot(tree.top), before);
  for (const GeneratedDirectory& directory : tree.directories) {
    SCOPED_TRACE("T/" + directory.relative);
    const std::string list = ReadFile(lists + "/lists/" + directory.relative + "WEXILCRC.TXT");
    if (!directory.relative.empty()) {
      // The run there writes its list elsewhere: the tree is read-only.
      const Outcome run = RunWexilWith(PathOf(tree, directory), {"*.*"}, as);
      const std::string current = ListedDirectory(PathOf(tree, directory));
      EXPECT_EQ(Normalise(list, current), Normalise(run.out, current));
      EXPECT_NE(Normalise(list, current).find("\r\nVerzeichnis von: \"<CWD>\"\r\n"), std::string::npos)
          << list;
      continue;
    }
    const auto line = ListedSizeAndChecksum(list, "WEXILCRC.TXT");
    ASSERT_TRUE(line) << list;
    EXPECT_EQ(*line, std::make_pair(static_cast<uint64_t>(ordinary.size()), ShownChecksum(ordinary)));
  }

  const uint64_t listed = ListedFiles(tree) + 1;
  const Outcome verified = RunWexilWith(dir.path, {"--status", "--tree", "--lists", "L/lists", "T"}, as);
  EXPECT_EQ(verified.exitCode, 0);
  EXPECT_EQ(verified.out, kBanner + VerifySummary({.verified = directories, .ok = listed}));
  EXPECT_EQ(verified.err, "");

  // One directory against its list there, as a run in it would be; the
  // screen texts name WEXILCRC.TXT all the same.
  const GeneratedDirectory* checked = DeepestWithShortFiles(tree);
  ASSERT_TRUE(checked && !checked->relative.empty());
  const std::string one = "L/lists/" + checked->relative + "WEXILCRC.TXT";
  const std::string mask = "T/" + checked->relative + "*.*";
  const Outcome single = RunWexilWith(dir.path, {"--status", "--list", one, mask}, as);
  EXPECT_EQ(single.exitCode, 0);
  EXPECT_EQ(single.err, "");
  const std::string count = std::to_string(checked->files.size());
  EXPECT_NE(Results(single).find("\r\n    " + count + " Datei(en) sind in der WEXILCRC.TXT.  " + count +
                                 " wurden \x81"
                                 "berpr\x81"
                                 "ft.\r\n"),
            std::string::npos)
      << single.out;
  EXPECT_EQ(Count(Results(single), " OK\r\n"), checked->files.size()) << single.out;

  // A file changed, as another program would: both runs tell of it.
  const std::string name = checked->shortFiles.front();
  const std::string file = PathOf(tree, *checked) + "/" + name;
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  MakeChange(PathOf(tree, *checked), name, Change::kContent);
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  const auto changed = Snapshot(tree.top);
  const Outcome told = RunWexilWith(dir.path, {"--status", "--tree", "--lists", "L/lists", "T"}, as);
  EXPECT_EQ(told.exitCode, 1);
  EXPECT_EQ(told.out, kBanner + Section(Shown("T", checked->relative), FailedLine(name)) +
                          VerifySummary({.verified = directories, .ok = listed - 1, .failed = 1}));
  EXPECT_EQ(told.err, "");
  const Outcome toldAlone = RunWexilWith(dir.path, {"--status", "--list", one, mask}, as);
  EXPECT_EQ(toldAlone.exitCode, 1);
  EXPECT_NE(Results(toldAlone).find("\r\n" + FailedLine(name)), std::string::npos) << toldAlone.out;
  EXPECT_EQ(Snapshot(tree.top), changed);
}

// Where ROOT lies in the tree, the walk passes it over, however it is named.
TEST(Tree, ListsInsideTheTreeAreNotWalked) {
  for (const std::string root : {"T/lists", "T/./lists/", "<absolute>/T/lists"}) {
    SCOPED_TRACE(root);
    const TempDir dir;
    const GeneratedTree tree = GenerateTree(dir.path, {.seed = 8, .windowsPaths = UnderWine()});
    const std::string lists = root.starts_with("<absolute>") ? dir.path + root.substr(10) : root;
    const uint64_t directories = tree.directories.size();
    const Outcome made = RunWexil(dir.path, {"--status", "--tree", "--make", "--lists", lists, "T"});
    EXPECT_EQ(made.exitCode, 0);
    EXPECT_EQ(made.out, kBanner + MakeSummary({.made = directories}));
    EXPECT_EQ(made.err, "");
    EXPECT_FALSE(Exists(tree.top + "/lists/lists"));
    EXPECT_FALSE(Exists(tree.top + "/WEXILCRC.TXT"));
    const Outcome again = RunWexil(dir.path, {"--status", "--tree", "--make", "--lists", lists, "T"});
    EXPECT_EQ(again.out, kBanner + MakeSummary({.kept = directories}));
    const Outcome verified = RunWexil(dir.path, {"--status", "--tree", "--unlisted", "--lists", lists, "T"});
    EXPECT_EQ(verified.exitCode, 0);
    EXPECT_EQ(verified.out, kBanner + VerifySummary({.verified = directories, .ok = ListedFiles(tree)}));
    EXPECT_EQ(verified.err, "");
  }
}

// --- Edges --------------------------------------------------------------------

TEST(Tree, WordsThatCannotBeRunEndWithTwo) {
  struct Case {
    std::vector<std::string> words;
    std::string mistake;
  };
  const Case cases[] = {
      {{"--make", "T"}, "--make gilt nur mit --tree."},
      {{"--renew", "*.*"}, "--renew gilt nur mit --tree."},
      {{"--all", "*.*"}, "--all gilt nur mit --tree."},
      {{"--unlisted"}, "--unlisted gilt nur mit --tree."},
      {{"--one-file-system", "*.*"}, "--one-file-system gilt nur mit --tree."},
      {{"--lists", "L", "*.*"}, "--lists gilt nur mit --tree."},
      {{"--tree", "--list", "L/WEXILCRC.TXT", "T"},
       "--list gilt nicht mit --tree; dort nennt --lists den Ort der Listen."},
      {{"--tree", "--renew", "T"}, "--renew gilt nur mit --make."},
      {{"--tree", "--make", "--all", "T"}, "--all gilt nicht mit --make."},
      {{"--tree", "--make", "--unlisted", "T"}, "--unlisted gilt nicht mit --make."},
      {{"--tree", "--make", "T", "U"}, "--tree nimmt ein Verzeichnis, nicht mehrere."},
      {{"--list"}, "--list braucht eine Datei."},
      {{"--tree", "--make", "--lists"}, "--lists braucht ein Verzeichnis."},
  };
  const TempDir dir;
  ASSERT_EQ(mkdir((dir / "T").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "U").c_str(), 0755), 0);
  WriteFile(dir / "T/A.TXT", "a\n");
  for (const Case& c : cases)
    for (const bool status : {false, true}) {
      std::vector<std::string> words = c.words;
      if (status) words.insert(words.begin(), "--status");
      SCOPED_TRACE(testing::PrintToString(words));
      const Outcome run = RunWexil(dir.path, words);
      EXPECT_EQ(run.exitCode, 2);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, Diagnostic(c.mistake + " Hilfe: wexil --help"));
      EXPECT_FALSE(Exists(dir / "T/WEXILCRC.TXT")) << "nothing is run";
    }
}

// Runs with nothing to check: 2 with --status, else 0.
TEST(Tree, NothingToCheckEndsWithTwo) {
  const char separator = SeparatorOf(false);
  struct Case {
    std::vector<std::string> words;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {{"--tree", "nowhere"},
       kBanner,
       Diagnostic("Verzeichnis \"nowhere" + std::string(1, separator) + "\" nicht gefunden.")},
      {{"--tree", "--lists", "nowhere", "T"}, kBanner, Diagnostic("Verzeichnis \"nowhere\" nicht gefunden.")},
      {{"--tree", "E"}, kBanner + VerifySummary({.unlisted = 1}), ""},
      {{"--list", "nowhere.txt", "T/*.*"},
       kBanner,
       Diagnostic("Die Liste \"nowhere.txt\" ist nicht lesbar (nicht gefunden), daher wird nicht \x81"
                  "berpr\x81"
                  "ft.")},
      {{"--list", "EMPTY.TXT", "T/*.*"},
       kBanner,
       Diagnostic("Die Liste \"EMPTY.TXT\" ist leer, daher wird nicht \x81"
                  "berpr\x81"
                  "ft.")},
  };
  const TempDir dir;
  ASSERT_EQ(mkdir((dir / "T").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "E").c_str(), 0755), 0);
  WriteFile(dir / "T/A.TXT", "a\n");
  WriteFile(dir / "EMPTY.TXT", "");
  for (const Case& c : cases)
    for (const bool status : {false, true}) {
      std::vector<std::string> words = c.words;
      if (status) words.insert(words.begin(), "--status");
      SCOPED_TRACE(testing::PrintToString(words));
      const Outcome run = RunWexil(dir.path, words);
      EXPECT_EQ(run.exitCode, status ? 2 : 0);
      EXPECT_EQ(run.out, c.out);
      EXPECT_EQ(run.err, c.err);
    }
}

#define SKIP_WITHOUT_STRACE()                                      \
  if (UnderWine()) GTEST_SKIP() << "strace traces POSIX programs"; \
  if (!StraceWorks()) GTEST_SKIP() << "strace is missing or may not trace here"

// T holds A (with SUBDIR) and B; OTHER, outside, has a list that fails. A is
// swapped for a link to OTHER while strace holds the walk (each call is made
// before it stops): once it has listed T (at the close of the listing), once
// it holds A, or once it holds A's subdirectory. A directory it did not hold
// yet is no longer in the tree; one it holds it goes on with; OTHER never
// shows.
TEST(Tree, ADirectorySwappedForALinkDuringTheWalkBringsInNoOtherFiles) {
  SKIP_WITHOUT_STRACE();
  struct Case {
    const char* what;
    const char* name;  // held at the first of `calls` on it
    const char* calls;
    bool entered;  // A, as the walk held it before the swap
  };
  const Case cases[] = {
      {"after T was listed", "T", "close", false},
      {"as A is held", "A", "openat", true},
      {"in A's subdirectory", "SUBDIR", "openat", true},
  };
  for (const Case& c : cases)
    for (const bool make : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (make ? ", --make" : ", verified"));
      const TempDir dir;
      for (const char* directory : {"T", "T/A", "T/A/SUBDIR", "T/B", "OTHER", "OTHER/INNER"})
        ASSERT_EQ(mkdir((dir / directory).c_str(), 0755), 0);
      for (const char* file : {"T/T.TXT", "T/A/A1.TXT", "T/A/A2.TXT", "T/A/SUBDIR/S.TXT", "T/B/B.TXT",
                               "OTHER/OTHER.TXT", "OTHER/INNER/INNER.TXT"})
        WriteFile(dir / file, std::string(file) + "\n");
      if (!make) {
        ASSERT_EQ(RunWexil(dir.path, {"--tree", "--make", "T"}).exitCode, 0);
      }
      WriteFile(dir / "OTHER/WEXILCRC.TXT", "\r\nA list of other files\r\n");
      const auto other = Snapshot(dir / "OTHER");
      const auto swap = [&] {
        ASSERT_EQ(rename((dir / "T/A").c_str(), (dir / "GONE").c_str()), 0);
        ASSERT_EQ(symlink((dir / "OTHER").c_str(), (dir / "T/A").c_str()), 0);
      };
      const std::vector<std::string> words = {"--status", "--tree", make ? "--make" : "--all", "T"};
      const HeldRun run = RunHeldAt(dir.path, words, {}, c.name, c.calls, 1, swap);
      EXPECT_TRUE(run.held);
      const Outcome& outcome = run.outcome;
      EXPECT_EQ(outcome.exitCode, 0);
      EXPECT_EQ(outcome.err, "");
      EXPECT_EQ(outcome.out.find("OTHER"), std::string::npos) << outcome.out;
      EXPECT_EQ(outcome.out.find("INNER"), std::string::npos) << outcome.out;
      EXPECT_EQ(Snapshot(dir / "OTHER"), other);
      const uint64_t directories = c.entered ? 4 : 2;
      if (make) {
        EXPECT_EQ(outcome.out, kBanner + MakeSummary({.made = directories}));
        EXPECT_EQ(Exists(dir / "GONE/WEXILCRC.TXT"), c.entered);
        EXPECT_EQ(Exists(dir / "GONE/SUBDIR/WEXILCRC.TXT"), c.entered);
      } else {
        const std::vector<std::string> shown =
            c.entered ? std::vector<std::string>{"T/", "T/A/", "T/A/SUBDIR/", "T/B/"}
                      : std::vector<std::string>{"T/", "T/B/"};
        EXPECT_EQ(DirectoryLines(outcome.out), shown);
        EXPECT_NE(outcome.out.find(VerifySummary({.verified = directories, .ok = c.entered ? 5u : 2u})),
                  std::string::npos)
            << outcome.out;
      }
    }
}

// Writes the file into the directory `at` holds, at the time of the others.
void WriteAt(int at, const std::string& name, const std::string& bytes) {
  const int fd = openat(at, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << name;
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  const timespec times[2] = {{kFileTime, 0}, {kFileTime, 0}};
  EXPECT_EQ(futimens(fd, times), 0);
  close(fd);
}

std::string ReadAt(int at, const std::string& name) {
  std::string bytes;
  const int fd = openat(at, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char block[4096];
  for (ssize_t got; (got = read(fd, block, sizeof block)) > 0;) bytes.append(block, static_cast<size_t>(got));
  close(fd);
  return bytes;
}

// Removes everything in the directory `at` holds, however deep.
void RemoveBelow(int at) {
  DIR* listing = fdopendir(dup(at));
  if (!listing) return;
  std::vector<std::pair<std::string, bool>> entries;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") entries.emplace_back(name, entry->d_type == DT_DIR);
  }
  closedir(listing);
  for (const auto& [name, isDirectory] : entries) {
    if (isDirectory) {
      const int below = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (below >= 0) {
        RemoveBelow(below);
        close(below);
      }
    }
    unlinkat(at, name.c_str(), isDirectory ? AT_REMOVEDIR : 0);
  }
}

TEST(Tree, ATreeDeeperThanPathMax) {
  if (UnderWine()) GTEST_SKIP() << "a Windows program's paths end far sooner, at MAX_PATH under wine";
  const TempDir dir;
  const struct Cleanup {
    const TempDir& dir;
    ~Cleanup() {
      const int top = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      RemoveBelow(top);
      close(top);
    }
  } cleanup{dir};
  constexpr unsigned kLevels = 30;
  const std::string name(200, 'd');
  ASSERT_EQ(mkdir((dir / "T").c_str(), 0755), 0);
  std::vector<int> levels = {open((dir / "T").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  const struct Close {
    std::vector<int>& levels;
    ~Close() {
      for (const int fd : levels) close(fd);
    }
  } closing{levels};
  WriteAt(levels.back(), "TOP.TXT", "top\n");
  std::string path = dir / "T";
  std::string shown = "T/";
  std::string last;
  for (unsigned level = 0; level < kLevels; ++level) {
    ASSERT_EQ(mkdirat(levels.back(), name.c_str(), 0755), 0);
    levels.push_back(openat(levels.back(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(levels.back(), 0);
    last = "F" + std::to_string(level) + ".TXT";
    WriteAt(levels.back(), last, "level " + std::to_string(level) + "\n");
    path += "/" + name;
    shown += name + "/";
  }
  ASSERT_GT(path.size(), static_cast<size_t>(PATH_MAX));
  const int deepest = levels.back();

  const Outcome made = RunWexil(dir.path, {"--status", "--tree", "--make", "T"});
  EXPECT_EQ(made.exitCode, 0);
  EXPECT_EQ(made.out, kBanner + MakeSummary({.made = kLevels + 1}));
  EXPECT_EQ(made.err, "");
  // The deepest list is what a run there writes, with its whole path.
  const std::string list = ReadAt(deepest, "WEXILCRC.TXT");
  ASSERT_EQ(unlinkat(deepest, "WEXILCRC.TXT", 0), 0);
  const Outcome there = RunWexil(path, {"*.*"});  // into a file elsewhere
  EXPECT_NE(Normalise(list, path).find("\r\nVerzeichnis von: \"<CWD>\"\r\n"), std::string::npos) << list;
  EXPECT_EQ(Normalise(list, path), Normalise(there.out, path));
  WriteAt(deepest, "WEXILCRC.TXT", list);

  const Outcome apart = RunWexil(dir.path, {"--status", "--tree", "--make", "--lists", "L", "T"});
  EXPECT_EQ(apart.exitCode, 0);
  EXPECT_EQ(apart.out, kBanner + MakeSummary({.made = kLevels + 1}));
  const Outcome verifiedApart = RunWexil(dir.path, {"--status", "--tree", "--lists", "L", "T"});
  EXPECT_EQ(verifiedApart.exitCode, 0);
  // The lists in the tree are files like any other there.
  EXPECT_EQ(verifiedApart.out, kBanner + VerifySummary({.verified = kLevels + 1, .ok = 2 * (kLevels + 1)}));

  WriteAt(deepest, last, "changed at the bottom\n");
  const Outcome changed = RunWexil(dir.path, {"--status", "--tree", "T"});
  EXPECT_EQ(changed.exitCode, 1);
  EXPECT_EQ(changed.out, kBanner + Section(shown, FailedLine(last)) +
                             VerifySummary({.verified = kLevels + 1, .ok = kLevels, .failed = 1}));
  EXPECT_EQ(changed.err, "");
}

// A list that appears while --make writes one stays as it is: held at the
// flush of the new file, just before it is moved into place (strace stops a
// call only once it is made). The move never replaces, by rename or, where
// RENAME_NOREPLACE is refused, by a link; an empty list counts as none only
// while it is empty.
TEST(Tree, AListThatAppearsWhileOneIsWrittenStays) {
  SKIP_WITHOUT_STRACE();
  struct Case {
    const char* what;
    bool emptyBefore;
    bool noReplaceRefused;
  };
  const Case cases[] = {
      {"no list", false, false},
      {"an empty list", true, false},
      {"no list, RENAME_NOREPLACE refused", false, true},
      {"an empty list, RENAME_NOREPLACE refused", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    WriteFile(dir / "A.TXT", "a\n");
    WriteFile(dir / "B.TXT", "b\n");
    if (c.emptyBefore) WriteFile(dir / "WEXILCRC.TXT", "");
    RunOptions options;
    if (c.noReplaceRefused) options.tracer = {"-P", "WEXILCRC.~01", "-e", "inject=renameat2:error=EINVAL"};
    const std::string appeared = "\r\nAnother program's list\r\n";
    const HeldRun run = RunHeldAt(dir.path, {"--status", "--tree", "--make"}, options, dir / "WEXILCRC.~01",
                                  "fsync", 1, [&] { WriteFile(dir / "WEXILCRC.TXT", appeared); });
    EXPECT_TRUE(run.held);
    EXPECT_EQ(run.outcome.exitCode, 0);
    EXPECT_EQ(run.outcome.out, kBanner + Section("./", kAppearedLine) + MakeSummary({.appeared = 1}));
    EXPECT_EQ(run.outcome.err, "");
    EXPECT_EQ(ReadFile(dir / "WEXILCRC.TXT"), appeared);
    EXPECT_FALSE(Exists(dir / "WEXILCRC.~01"));
  }
}

// --renew verifies each old list first, tells of its failures, and renews it
// all the same; a directory without a list gets one.
TEST(Tree, RenewTellsOfFailuresAndRenewsAllTheSame) {
  const TempDir dir;
  for (const char* directory : {"T", "T/B", "T/C"}) ASSERT_EQ(mkdir((dir / directory).c_str(), 0755), 0);
  for (const char* file : {"T/A.TXT", "T/B/B1.TXT", "T/B/B2.TXT", "T/C/C.TXT"})
    WriteFile(dir / file, std::string(file) + "\n");
  ASSERT_EQ(RunWexil(dir.path, {"--tree", "--make", "T"}).exitCode, 0);
  MakeChange(dir / "T/B", "B1.TXT", Change::kContent);
  MakeChange(dir / "T/C", "C.TXT", Change::kDeleted);
  MakeChange(dir / "T", "NEW.TXT", Change::kAdded);
  ASSERT_EQ(mkdir((dir / "T/D").c_str(), 0755), 0);
  WriteFile(dir / "T/D/D.TXT", "d\n");

  const Outcome renewed = RunWexil(dir.path, {"--status", "--tree", "--make", "--renew", "T"});
  EXPECT_EQ(renewed.exitCode, 1);
  EXPECT_EQ(renewed.out,
            kBanner + Section(Shown("T", ""), FailedLine("NEW.TXT") + kRenewedLine) +
                Section(Shown("T", "B/"), FailedLine("B1.TXT") + kRenewedLine) +
                Section(Shown("T", "C/"), MissingLine("C.TXT") + kRenewedLine) +
                MakeSummary({.made = 1, .renew = true, .renewed = 3, .ok = 2, .failed = 2, .missing = 1}));
  EXPECT_EQ(renewed.err, "");

  const Outcome verified = RunWexil(dir.path, {"--status", "--tree", "T"});
  EXPECT_EQ(verified.exitCode, 0);
  EXPECT_EQ(verified.out, kBanner + VerifySummary({.verified = 4, .ok = 5}));
  for (const char* directory : {"T", "T/B", "T/C", "T/D"}) {
    SCOPED_TRACE(directory);
    ExpectListOfARunThere(ReadFile(dir / directory + "/WEXILCRC.TXT"), dir / directory, {});
  }
}

// Another file system inside the tree (a tmpfs, with a copy of X) is
// entered unless --one-file-system; a bind mount of the tree inside it is a
// directory met again, not entered. The mounts are made in a mount namespace
// of the run's own.
TEST(Tree, OtherFileSystemsAndADirectoryMetAgain) {
  if (UnderWine()) GTEST_SKIP() << "mounts are a POSIX build's";
  const TempDir dir;
  for (const char* directory : {"T", "T/A", "T/M", "T/B", "X", "X/SUB"})
    ASSERT_EQ(mkdir((dir / directory).c_str(), 0755), 0);
  for (const char* file : {"T/T.TXT", "T/A/A.TXT", "X/X.TXT", "X/SUB/S.TXT"})
    WriteFile(dir / file, std::string(file) + "\n");
  const std::string probe = "unshare -rm sh -c 'mount -t tmpfs none \"" + dir / "T/M" + "\"' 2>/dev/null";
  if (std::system(probe.c_str()) != 0) GTEST_SKIP() << "no mount namespace of one's own here";
  // T/M and T/B get lists on the disk too, which the mounts hide.
  for (const char* top : {"T", "X"}) ASSERT_EQ(RunWexil(dir.path, {"--tree", "--make", top}).exitCode, 0);
  ASSERT_EQ(mkdir((dir / "T/A/NEW").c_str(), 0755), 0);
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> shown;  // with --all
    std::string summary;
  };
  const Case cases[] = {
      {{"--status", "--tree", "--all", "T"},
       {"T/", "T/A/", "T/M/", "T/M/SUB/"},
       VerifySummary({.verified = 4, .unlisted = 1, .ok = 4})},
      {{"--status", "--tree", "--all", "--one-file-system", "T"},
       {"T/", "T/A/"},
       VerifySummary({.verified = 2, .unlisted = 1, .ok = 2})},
      {{"--status", "--tree", "--make", "--one-file-system", "T"}, {}, MakeSummary({.made = 1, .kept = 2})},
  };
  const std::string mounts = "mount -t tmpfs none T/M && cp -a X/. T/M/ && mount --bind T T/B && exec \"$@\"";
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    RunOptions options;
    options.tracer = {"unshare", "-rm", "sh", "-c", mounts, "sh"};
    const Outcome run = RunWexilWith(dir.path, c.words, options);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(DirectoryLines(run.out), c.shown);
    EXPECT_TRUE(run.out.ends_with(c.summary)) << run.out;
  }
}

// --- Crossing -----------------------------------------------------------------

// A tree given its lists by one build verifies with the other, and the
// other tells of a change in it.
TEST(Tree, CrossPlatformTreesVerify) {
  if (Env("WEXIL_PEER_PROGRAM").empty()) GTEST_SKIP() << "no second build given";
  for (const bool madeByPeer : {true, false}) {
    SCOPED_TRACE(madeByPeer ? "made by the peer" : "verified by the peer");
    const TempDir dir;
    GeneratedTree tree = GenerateTree(dir.path, {.seed = 9, .windowsPaths = true});
    const uint64_t directories = tree.directories.size();
    RunOptions maker;
    maker.peer = madeByPeer;
    const Outcome made = RunWexilWith(dir.path, {"--status", "--tree", "--make", "T"}, maker);
    ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
    EXPECT_EQ(made.out, kBanner + MakeSummary({.made = directories}));
    RunOptions verifier;
    verifier.peer = !madeByPeer;
    const Outcome verified = RunWexilWith(dir.path, {"--status", "--tree", "T"}, verifier);
    EXPECT_EQ(verified.exitCode, 0);
    EXPECT_EQ(verified.out, kBanner + VerifySummary({.verified = directories, .ok = ListedFiles(tree)}));
    EXPECT_EQ(verified.err, "");

    const GeneratedDirectory* changed = DeepestWithShortFiles(tree);
    ASSERT_TRUE(changed);
    MakeChange(PathOf(tree, *changed), changed->shortFiles.front(), Change::kSize);
    const Outcome told = RunWexilWith(dir.path, {"--status", "--tree", "T"}, verifier);
    EXPECT_EQ(told.exitCode, 1);
    EXPECT_EQ(told.out,
              kBanner +
                  Section(Shown("T", changed->relative, SeparatorOf(verifier.peer)),
                          FailedLine(changed->shortFiles.front())) +
                  VerifySummary({.verified = directories, .ok = ListedFiles(tree) - 1, .failed = 1}));
    EXPECT_EQ(told.err, "");
  }
}

// --- Beyond one machine -------------------------------------------------------

// README's recipe with GNU parallel, on the local host alone (":"), over
// several top-level directories: the worst code wins.
TEST(Tree, GnuParallelOverTheDirectoriesOfOneHost) {
  if (std::system("parallel --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "GNU parallel is not installed";
  enum class State { kWell, kFailed, kUnlisted };
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, State>> directories;
    int worst;
  };
  const Case cases[] = {
      {"all well", {{"one", State::kWell}, {"two", State::kWell}}, 0},
      {"a file failed", {{"one", State::kWell}, {"bad", State::kFailed}, {"two", State::kWell}}, 1},
      {"a directory without lists", {{"one", State::kWell}, {"bare", State::kUnlisted}}, 2},
      {"the worst wins", {{"bad", State::kFailed}, {"bare", State::kUnlisted}, {"one", State::kWell}}, 2},
  };
  // wexil on the path: the program under test, behind its runner.
  const TempDir bin;
  const std::string wrapper = bin / "wexil";
  WriteFile(wrapper, "#!/bin/sh\nexec " + Env("WEXIL_RUNNER") + " '" + ProgramUnderTest() + "' \"$@\"\n");
  ASSERT_EQ(chmod(wrapper.c_str(), 0755), 0);
  const TempDir home;  // for parallel's own files
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir archive;
    for (const auto& [name, state] : c.directories) {
      const std::string top = archive / name;
      ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
      ASSERT_EQ(mkdir((top + "/SUB").c_str(), 0755), 0);
      WriteFile(top + "/A.TXT", name + "\n");
      WriteFile(top + "/SUB/B.TXT", name + " below\n");
      if (state == State::kUnlisted) continue;
      ASSERT_EQ(RunWexil(archive.path, {"--tree", "--make", name}).exitCode, 0);
      if (state == State::kFailed) WriteFile(top + "/A.TXT", name + " changed\n");
    }
    // As README has it, the hosts but the local one left out.
    WriteFile(archive / "recipe.sh",
              "ls -d */ |\n"
              "  parallel --sshlogin : --tag --halt never \\\n"
              "    'wexil --status --tree {}; echo \"status $?\"' > report.txt\n"
              "awk '/status [0-9]+$/ { if ($NF > worst) worst = $NF } END { exit worst }' report.txt\n");
    const std::string command = "cd '" + archive.path + "' && PATH='" + bin.path + "':\"$PATH\" HOME='" +
                                home.path + "' sh recipe.sh 2>/dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.worst);
    const std::string report = ReadFile(archive / "report.txt");
    for (const auto& [name, state] : c.directories) {
      const int code = state == State::kWell ? 0 : state == State::kFailed ? 1 : 2;
      EXPECT_NE(report.find(name + "/\tstatus " + std::to_string(code) + "\n"), std::string::npos) << report;
      EXPECT_EQ(report.find(name + "/\t" + FailedLine("A.TXT").substr(0, 27)) != std::string::npos,
                state == State::kFailed)
          << report;
    }
  }
}

}  // namespace
