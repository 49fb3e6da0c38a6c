// SPDX-License-Identifier: MIT
#include "run/command_line.h"

#include <string_view>

#include "support/dos.h"

namespace {

// The options that take no value, and where each is kept.
struct Flag {
  // The word is compared whole and with its case, dashes included, so neither "--TREE" nor
  // "--tree=d" matches.
  std::string_view word;
  bool CommandLine::*field;
};
// A new flag that needs --tree wants a row here and one in Mistake, or it passes without --tree.
// --list and --lists take a value and are matched by name in ParseCommandLine.
constexpr Flag kFlags[] = {
    {"--status", &CommandLine::status},
    {"--tree", &CommandLine::tree},
    {"--make", &CommandLine::make},
    {"--renew", &CommandLine::renew},
    {"--all", &CommandLine::all},
    {"--unlisted", &CommandLine::unlisted},
    {"--one-file-system", &CommandLine::oneFileSystem},
};

// What is wrong with a line of options that each parsed, or nothing.
std::string Mistake(const CommandLine& line) {
  if (line.tree && !kPlatformHasRoomForTree) return "--tree gibt es in dieser Fassung nicht.";
  if (!line.tree) {
    // The order of the rows picks the message: "--renew --make d" complains of --make.
    for (const auto& [word, given] : {std::pair<std::string_view, bool>{"--make", line.make},
                                      {"--renew", line.renew},
                                      {"--all", line.all},
                                      {"--unlisted", line.unlisted},
                                      {"--one-file-system", line.oneFileSystem},
                                      {"--lists", line.listsGiven}})
      if (given) return std::string(word) + " gilt nur mit --tree.";
    // Without --tree the arguments are not checked, neither their number nor an empty one.
    return {};
  }
  if (line.listGiven) return "--list gilt nicht mit --tree; dort nennt --lists den Ort der Listen.";
  if (line.renew && !line.make) return "--renew gilt nur mit --make.";
  if (line.make && line.all) return "--all gilt nicht mit --make.";
  if (line.make && line.unlisted) return "--unlisted gilt nicht mit --make.";
  if (line.arguments.size() > 1) return "--tree nimmt ein Verzeichnis, nicht mehrere.";
  // No argument at all passes, so "--tree" alone is a valid line.
  if (!line.arguments.empty() && line.arguments.front().empty())
    return "--tree nimmt ein Verzeichnis, kein leeres Wort.";
  return {};
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& words) {
  CommandLine line;
  // front() must not be called on an empty vector; the empty view matches neither word.
  const std::string_view first = words.empty() ? std::string_view() : std::string_view(words.front());
  if (first == "--help")
    line.request = CommandLine::Request::kHelp;
  else if (first == "--version")
    line.request = CommandLine::Request::kVersion;
  // The words behind --help or --version are not read, so they cause no mistake and arguments
  // stays empty.
  if (line.request != CommandLine::Request::kRun) return line;
  size_t at = 0;
  for (; at < words.size(); ++at) {
    const std::string_view word = words[at];
    const Flag* flag = nullptr;
    for (const Flag& candidate : kFlags)
      if (word == candidate.word) flag = &candidate;
    if (flag) {
      line.*flag->field = true;
      continue;
    }
    const bool list = word == "--list";
    // `at` stays on this word, which thus becomes the first argument.
    if (!list && word != "--lists") break;
    // An empty word names nothing, not the current directory nor the root.
    if (at + 1 == words.size() || words[at + 1].empty()) {
      // This mistake wins over those of Mistake, which is not reached: a lone "--lists" asks for
      // its directory, not for --tree.
      line.mistake = std::string(word) + (list ? " braucht eine Datei." : " braucht ein Verzeichnis.");
      return line;
    }
    (list ? line.listGiven : line.listsGiven) = true;
    (list ? line.list : line.lists) = words[++at];
  }
  line.arguments.assign(words.begin() + static_cast<std::ptrdiff_t>(at), words.end());
  line.mistake = Mistake(line);
  return line;
}
