// SPDX-License-Identifier: MIT
#include "run/tree.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "list/list_format.h"
#include "list/mismatch.h"
#include "list/run_records.h"
#include "run/check_directory.h"
#include "run/command_line.h"
#include "run/diagnostics.h"
#include "run/tree_directory.h"
#include "support/clock.h"
#include "support/dos.h"
#include "support/format.h"
#include "support/output.h"
#include "support/runtime_error.h"

namespace {

// Names tried for a list being written, before it is moved into place.
constexpr unsigned kTemporaryNames = 99;
constexpr std::string_view kTemporaryTemplate = "WEXILCRC.~%02d";

// Descriptors the walk keeps for its own beside what it holds for each
// level it is in and the directories hold.
constexpr unsigned kWalkDescriptors = 8;

void AddFindings(Findings& into, const Findings& from) {
  into.fileFault = into.fileFault || from.fileFault;
  into.nothingChecked = into.nothingChecked || from.nothingChecked;
  into.filesOk += from.filesOk;
  into.filesFailed += from.filesFailed;
  into.filesMissing += from.filesMissing;
  into.filesEmptied += from.filesEmptied;
  into.filesUnreadable += from.filesUnreadable;
}

const DosDirectory& ListDirectoryOf(const TreeDirectory& directory) {
  return directory.listElsewhere ? directory.listHeld : directory.held;
}

// A run of one directory of the tree, as a run in it would be.
void PrepareRun(Run& run, const TreeDirectory& directory, bool verify, bool troubleOnly) {
  RunState& state = run.state;
  state.verify = verify;
  state.list = {.directory = &ListDirectoryOf(directory), .name = std::string(kListName)};
  state.listInDirectory = !directory.listElsewhere;
  state.base = &directory.held;
  state.mask = "*.*";
  state.shownDirectory = verify ? directory.shown : ShownPath(directory.absolute);
  state.troubleOnly = troubleOnly;
  state.progress = false;
  state.threads = directory.threads;
  state.startTime = ClockMilliseconds();
}

// Whether the directory has a list to verify; one that cannot be opened, or
// whose directory under ROOT cannot be entered, is told of, and makes the
// directory unreadable.
bool HasList(TreeDirectory& directory) {
  uint16_t status = directory.listDirectoryStatus;
  if (!status) {
    const ListPlace list{.directory = &ListDirectoryOf(directory), .name = std::string(kListName)};
    if (ListIsPresent(list, status)) return true;
  }
  if (status != 0 && status != kDosFileNotFound && status != kDosPathNotFound) {
    WarnListUnreadable(directory.findings, status);
    directory.outcome = TreeOutcome::kUnreadable;
  }
  return false;
}

// Verifies the directory against its list; `all` shows the whole output.
void VerifyDirectory(TreeDirectory& directory, bool all) {
  Run run;
  struct Release {
    MismatchList& list;
    ~Release() { ReleaseMismatches(list); }
  } release{run.mismatches};
  PrepareRun(run, directory, true, !all);
  if (all) WriteBanner();
  ScanMaskDirectory(run);
  if (all && run.mismatches.flag) ReportMismatches(run.mismatches);
  AddFindings(directory.findings, run.findings);
}

// The list the directory gets, as `wexil '*.*' > WEXILCRC.TXT` run there
// would write it, and what the listing found; false where its files could
// not be listed.
bool ListDirectory(TreeDirectory& directory, std::string& text, Findings& findings) {
  Run run;
  PrepareRun(run, directory, false, false);
  {
    const OutputCapture capture(text);
    WriteBanner();
    ScanMaskDirectory(run);
  }
  findings = run.findings;
  return !run.findings.nothingChecked;
}

// Writes `text` to a new file beside the list and moves it into place: never
// over a list that is there, but for an empty one, or the one verified for
// its renewal.
TreeOutcome PlaceList(TreeDirectory& directory, const std::string& text, bool renewing) {
  const DosDirectory& where = ListDirectoryOf(directory);
  const std::string listName(kListName);
  DosNewFile file;
  std::string temporary;
  uint16_t status = kDosFileExists;
  for (unsigned n = 1; n <= kTemporaryNames && status == kDosFileExists; ++n) {
    temporary = FormatTemplate(kTemporaryTemplate, {n});
    status = DosCreateNewFile(where, temporary, file);
  }
  if (status == kDosFileExists) {
    WarnTemporaryNamesTaken(directory.findings, FormatTemplate(kTemporaryTemplate, {1}), temporary);
    return TreeOutcome::kNotMade;
  }
  if (status) {
    WarnListNotWritten(directory.findings, status);
    return TreeOutcome::kNotMade;
  }
  status = DosWriteNewFile(file, text);
  const uint16_t finished = DosFinishNewFile(file);
  if (!status) status = finished;
  if (!status) {
    DosFileStamp stamp;
    const bool empty = DosStampFile(where, listName, DosLink::kRefuse, stamp) == 0 && stamp.size == 0;
    status = DosRenameFile(where, temporary, listName, renewing || empty);
  }
  if (!status) return renewing ? TreeOutcome::kRenewed : TreeOutcome::kMade;
  DosDeleteFile(where, temporary);
  if (status == kDosFileExists) {
    NoteListAppeared();
    return TreeOutcome::kAppeared;
  }
  WarnListNotWritten(directory.findings, status);
  return TreeOutcome::kNotMade;
}

void MakeList(TreeDirectory& directory, bool renew) {
  // Where the list's directory under ROOT cannot be had, none is written.
  if (const uint16_t status = directory.listDirectoryStatus) {
    WarnListNotWritten(directory.findings, status);
    directory.outcome = TreeOutcome::kNotMade;
    return;
  }
  const bool listed = HasList(directory);
  if (directory.outcome == TreeOutcome::kUnreadable) return;
  if (listed && !renew) {
    directory.outcome = TreeOutcome::kKept;
    return;
  }
  if (listed) {
    VerifyDirectory(directory, false);
    if (directory.findings.fileFault) NoteRenewedDespiteFaults();
  }
  std::string text;
  Findings listing;
  const bool listedWhole = ListDirectory(directory, text, listing);
  // A renewed list's files were counted by its verification.
  if (listed)
    directory.findings.fileFault = directory.findings.fileFault || listing.fileFault;
  else
    AddFindings(directory.findings, listing);
  if (!listedWhole) {
    directory.outcome = TreeOutcome::kUnreadable;
    return;
  }
  directory.outcome = PlaceList(directory, text, listed);
}

void VerifyIfListed(TreeDirectory& directory, bool all) {
  if (!HasList(directory)) return;
  VerifyDirectory(directory, all);
  directory.outcome = directory.findings.nothingChecked ? TreeOutcome::kUnreadable : TreeOutcome::kVerified;
}

}  // namespace

void CheckTreeDirectory(const CommandLine& command, TreeDirectory& directory) {
  if (!directory.entered) return;
  const OutputCapture output(directory.output);
  const DiagnosticCapture diagnostics(command.all ? nullptr : &directory.output, directory.messages,
                                      directory.shown);
  try {
    if (command.make)
      MakeList(directory, command.renew);
    else
      VerifyIfListed(directory, command.all);
  } catch (const RunTimeError& error) {
    directory.error = error;
  } catch (const std::bad_alloc&) {
    directory.error = RunTimeError{kErrorOutOfMemory, "heap"};
  }
}

namespace {

std::string CountLine(std::string_view label, uint64_t count) {
  std::string number = std::to_string(count);
  std::string line(label);
  line.append(number.size() < 10 ? 10 - number.size() : 0, ' ');
  return line + number;
}

}  // namespace

void ShowTreeDirectory(const CommandLine& command, TreeDirectory& directory, TreeCounts& counts) {
  if (directory.error) {
    // The program's own shortage is no directory's fault: it ends the run.
    if (directory.error->code == kErrorOutOfMemory) RaiseRunTimeError(kErrorOutOfMemory, "heap");
    directory.outcome = TreeOutcome::kUnreadable;
    directory.findings.fileFault = true;
    directory.messages += "wexil: " + directory.shown + ": " + RunTimeErrorMessage(*directory.error);
  }
  if (directory.entered) ++counts.outcomes[static_cast<size_t>(directory.outcome)];
  AddFindings(counts.files, directory.findings);
  // Each directory's output under its path: the whole of it with --all,
  // else what is not well, if anything.
  if (command.all ? directory.outcome == TreeOutcome::kVerified : !directory.output.empty()) {
    WriteLine(FormatTemplate(kDirectoryLineTemplate, {std::string_view(directory.shown)}));
    WriteText(directory.output);
    WriteLine("");
  }
  if (command.unlisted && directory.outcome == TreeOutcome::kUnlisted)
    WriteLine("Ohne WEXILCRC.TXT: \"" + directory.shown + "\"");
  if (!directory.messages.empty()) {
    // What went wrong follows what it went wrong with, on a console too.
    FlushOutput();
    DosWriteStderr(directory.messages);
  }
  // A directory whose files could not be listed either was told of as such;
  // one unreadable for another reason is told of, but counted once.
  if (directory.walkStatus && !directory.findings.nothingChecked) {
    FlushOutput();
    if (!directory.entered || directory.outcome != TreeOutcome::kUnreadable) ++counts.unreadableWalked;
    WarnDirectoryNotWalked(counts.files, directory.shown, directory.walkStatus);
  }
}

namespace {

// A directory the walk is in: held, with what it has left to enter.
struct WalkLevel {
  DosDirectory held;
  DosDirectory listHeld;    // --lists: the same place under ROOT
  uint16_t listStatus = 0;  // --lists: why that could not be held, or 0
  DosDirectoryIdentity identity;
  std::string relative;                     // from the top, in the platform's form, ending in a separator
  std::vector<std::string> subdirectories;  // not yet entered, the last first
};

struct Walk {
  const CommandLine& command;
  TreeQueue& queue;
  std::string top{};          // the tree's directory as typed, ending in a separator
  std::string topAbsolute{};  // as a run there shows it
  char separator = '/';
  bool listsApart = false;
  DosDirectoryIdentity listsIdentity{};  // ROOT, which is not walked
  std::vector<WalkLevel> levels{};
};

// `path` ending in a separator: as it is where it ends in one already (a
// root).
std::string EndingInSeparator(std::string path) {
  if (path.empty() || DosPrefixEnds().find(path.back()) == std::string_view::npos)
    path += DosPrefixEnds().front();
  return path;
}

std::string ShownOf(const Walk& walk, const std::string& relative) { return ShownPath(walk.top + relative); }

// A directory the walk could not enter (`status`), told of in its turn.
void AddUnentered(Walk& walk, const std::string& relative, uint16_t status) {
  auto directory = std::make_unique<TreeDirectory>();
  directory->shown = ShownOf(walk, relative);
  directory->entered = false;
  directory->outcome = TreeOutcome::kUnreadable;
  directory->walkStatus = status;
  AddToTreeQueue(walk.queue, std::move(directory));
}

// Hands the directory of the walk's deepest level on for its check, and reads
// the names of its subdirectories.
void VisitLevel(Walk& walk) {
  WalkLevel& level = walk.levels.back();
  auto directory = std::make_unique<TreeDirectory>();
  directory->shown = ShownOf(walk, level.relative);
  directory->threads = TreeThreads(walk.queue);
  if (walk.command.make) {
    directory->absolute = level.relative.empty() ? walk.topAbsolute
                                                 : EndingInSeparator(walk.topAbsolute) +
                                                       level.relative.substr(0, level.relative.size() - 1);
  }
  // A directory that cannot be entered has nothing to check and nothing
  // below it to walk.
  if (const uint16_t held = DosHoldDirectory("", directory->held, level.held)) {
    AddUnentered(walk, level.relative, held);
    return;
  }
  std::vector<std::string>& names = level.subdirectories;
  directory->walkStatus = DosListSubdirectories(level.held, names);
  if (directory->walkStatus) names.clear();
  std::sort(names.begin(), names.end(), std::greater<>());
  directory->listElsewhere = walk.listsApart;
  directory->listDirectoryStatus = level.listStatus;
  if (walk.listsApart && !level.listStatus)
    directory->listDirectoryStatus = DosHoldDirectory("", directory->listHeld, level.listHeld);
  AddToTreeQueue(walk.queue, std::move(directory));
}

// Whether the walk enters a directory it holds at `identity`: not ROOT of
// the lists, not another file system where it is to stay on one, and not
// one it is in already (a bind mount of a directory above).
bool Enters(const Walk& walk, const DosDirectoryIdentity& identity) {
  if (identity.identity == 0) return true;
  if (walk.listsApart && identity == walk.listsIdentity) return false;
  // Where the top's file system cannot be told, no other can.
  const DosDirectoryIdentity& top = walk.levels.front().identity;
  if (walk.command.oneFileSystem && top.identity != 0 && identity.volume != top.volume) return false;
  return std::none_of(walk.levels.begin(), walk.levels.end(),
                      [&](const WalkLevel& level) { return level.identity == identity; });
}

// Holds the directory under ROOT for the subdirectory `name` of `parent`,
// made where --make writes the lists and it is not there. Returns 0, or why
// it cannot be had.
uint16_t HoldListDirectory(const Walk& walk, const WalkLevel& parent, const std::string& name,
                           DosDirectory& held) {
  const uint16_t status = DosHoldSubdirectory(parent.listHeld, name, held);
  if (status != kDosPathNotFound || !walk.command.make) return status;
  // One made meanwhile, by another run, serves as well.
  const uint16_t made = DosMakeDirectory(parent.listHeld, name);
  return made && made != kDosFileExists ? made : DosHoldSubdirectory(parent.listHeld, name, held);
}

// Enters the next subdirectory of the deepest level; false where there is
// none left or it is not to be entered.
bool EnterNext(Walk& walk) {
  WalkLevel& parent = walk.levels.back();
  const std::string name = std::move(parent.subdirectories.back());
  parent.subdirectories.pop_back();
  WalkLevel child;
  child.relative = parent.relative + name + walk.separator;
  // A directory that went, or was turned into a link, since it was listed
  // is no longer in the tree.
  const uint16_t status = DosHoldSubdirectory(parent.held, name, child.held);
  if (status == kDosPathNotFound || status == kDosFileNotFound) return false;
  if (status) {
    AddUnentered(walk, child.relative, status);
    return false;
  }
  if (DosIdentifyDirectory(child.held, child.identity) == 0 && !Enters(walk, child.identity)) return false;
  // Below a directory under ROOT that could not be had, none can.
  if (walk.listsApart)
    child.listStatus =
        parent.listStatus ? parent.listStatus : HoldListDirectory(walk, parent, name, child.listHeld);
  walk.levels.push_back(std::move(child));
  return true;
}

void WalkTree(Walk& walk) {
  VisitLevel(walk);
  while (!walk.levels.empty()) {
    if (walk.levels.back().subdirectories.empty()) {
      walk.levels.pop_back();
      continue;
    }
    if (EnterNext(walk)) VisitLevel(walk);
  }
}

void WriteSummary(const CommandLine& command, const TreeCounts& counts) {
  const auto count = [&](TreeOutcome outcome) { return counts.outcomes[static_cast<size_t>(outcome)]; };
  const Findings& files = counts.files;
  if (command.make) {
    WriteLine(CountLine("Listen geschrieben:                  ", count(TreeOutcome::kMade)));
    if (command.renew)
      WriteLine(CountLine("Listen erneuert:                     ", count(TreeOutcome::kRenewed)));
    WriteLine(CountLine("Listen schon vorhanden:              ", count(TreeOutcome::kKept)));
    WriteLine(CountLine("Listen inzwischen entstanden:        ", count(TreeOutcome::kAppeared)));
    WriteLine(CountLine("Listen nicht geschrieben:            ", count(TreeOutcome::kNotMade)));
  } else {
    WriteLine(
        CountLine("Verzeichnisse \x81"
                  "berpr\x81"
                  "ft:             ",
                  count(TreeOutcome::kVerified)));
    WriteLine(CountLine("Verzeichnisse ohne WEXILCRC.TXT:     ", count(TreeOutcome::kUnlisted)));
  }
  WriteLine(CountLine("Verzeichnisse nicht lesbar:          ",
                      count(TreeOutcome::kUnreadable) + counts.unreadableWalked));
  if (!command.make || command.renew) {
    WriteLine(CountLine("Dateien OK:                          ", files.filesOk));
    WriteLine(CountLine("Dateien mit Fehler:                  ", files.filesFailed));
    WriteLine(CountLine("Dateien fehlen:                      ", files.filesMissing));
    WriteLine(CountLine("Dateien leer geworden:               ", files.filesEmptied));
  }
  WriteLine(CountLine("Dateien nicht lesbar:                ", files.filesUnreadable));
}

// The tree's directory as typed, ending in a separator.
std::string TopAsTyped(const CommandLine& command) {
  return EndingInSeparator(command.arguments.empty() ? "." : command.arguments.front());
}

// Holds the tree's directory and, with --lists, ROOT (made where --make
// writes the lists and it is not there), as the walk's first level. False
// where either cannot be had: nothing is checked.
bool HoldTop(Walk& walk, Findings& findings) {
  const CommandLine& command = walk.command;
  WalkLevel top;
  if (const uint16_t status = DosHoldDirectory(DosNativePath(walk.top), top.held)) {
    WarnDirectoryUnreadable(findings, ShownPath(walk.top), status);
    return false;
  }
  DosIdentifyDirectory(top.held, top.identity);
  // Where the system cannot tell the path, the directory lines show it as typed.
  if (command.make && DosDirectoryPath(top.held, walk.topAbsolute))
    walk.topAbsolute = walk.top.substr(0, walk.top.size() - 1);
  if (command.listsGiven) {
    const std::string root = DosNativePath(command.lists);
    uint16_t status = DosHoldDirectory(root, top.listHeld);
    if (status == kDosPathNotFound && command.make && DosMakeDirectory(kDosCurrentDirectory, root) == 0)
      status = DosHoldDirectory(root, top.listHeld);
    if (status) {
      WarnDirectoryUnreadable(findings, ShownPath(command.lists), status);
      return false;
    }
    DosIdentifyDirectory(top.listHeld, walk.listsIdentity);
    // Lists kept in the tree's own directories are no lists apart.
    walk.listsApart = walk.listsIdentity.identity == 0 || !(walk.listsIdentity == top.identity);
    if (!walk.listsApart) DosReleaseDirectory(top.listHeld);
  }
  walk.levels.push_back(std::move(top));
  return true;
}

}  // namespace

void CheckTree(const CommandLine& command, Findings& findings) {
  // With --all every directory's output has its own.
  if (!command.all) WriteBanner();
  TreeCounts counts;
  RequireDescriptors(kWalkDescriptors);
  // Every directory being checked is waited for, however the walk ends.
  const struct Queue {
    TreeQueue* queue;
    ~Queue() { EndTreeQueue(queue); }
  } queue{StartTreeQueue(command, counts, DosFreeDescriptors(1024) - kWalkDescriptors)};
  Walk walk{.command = command, .queue = *queue.queue};
  walk.separator = DosPrefixEnds().front();
  walk.top = TopAsTyped(command);
  if (!HoldTop(walk, findings)) return;
  WalkTree(walk);
  ShowTreeQueue(*queue.queue);
  WriteSummary(command, counts);
  AddFindings(findings, counts.files);
  if (counts.unreadableWalked || counts.outcomes[static_cast<size_t>(TreeOutcome::kUnreadable)] ||
      counts.outcomes[static_cast<size_t>(TreeOutcome::kNotMade)])
    findings.fileFault = true;
  // A directory of the tree that could not be read is a fault in it, unlike
  // the one directory of a run, where nothing was checked at all.
  findings.nothingChecked =
      !command.make && counts.outcomes[static_cast<size_t>(TreeOutcome::kVerified)] == 0;
}
