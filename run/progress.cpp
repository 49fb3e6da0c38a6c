// SPDX-License-Identifier: MIT
#include "run/progress.h"

#include "list/screen_texts.h"
#include "support/codepage.h"

namespace {

// One column short of the narrowest console, so the line never wraps and the
// carriage return always reaches its start.
constexpr size_t kMaxColumns = 79;

std::string ProgressText(const ProgressCounts& counts, const std::string& name) {
  std::string text(kProgressChecked);
  text += std::to_string(counts.filesDone);
  text += kProgressFiles;
  text += std::to_string(counts.bytesDone);
  text += kProgressBytes;
  text += HideControlCharacters(name);
  if (text.size() > kMaxColumns) text.resize(kMaxColumns);
  return text;
}

}  // namespace

std::string RedrawProgress(ProgressScreen& screen, uint64_t now, const ProgressCounts& counts) {
  if (now < screen.nextDrawAt) return {};
  if (!counts.name.empty()) screen.name = counts.name;
  if (screen.name.empty()) return {};  // no file yet, nothing to tell
  screen.nextDrawAt = now + kProgressMilliseconds;
  std::string text = ProgressText(counts, screen.name);
  if (text == screen.text) return {};
  std::string bytes = "\r" + text;
  if (screen.text.size() > text.size()) bytes.append(screen.text.size() - text.size(), ' ');
  screen.text = std::move(text);
  return bytes;
}

std::string EraseProgressText(ProgressScreen& screen) {
  if (screen.text.empty()) return {};
  std::string bytes(screen.text.size() + 2, ' ');
  bytes.front() = bytes.back() = '\r';
  screen.text.clear();
  return bytes;
}
