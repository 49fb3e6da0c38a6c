// SPDX-License-Identifier: MIT
#include "run/progress.h"

#include <string>

#include "support/codepage.h"
#include "support/dos.h"
#include "support/dos_search.h"

namespace {

constexpr uint64_t kRedrawMilliseconds = 250;
// One column short of the narrowest console, so the line never wraps and the
// carriage return always reaches its start.
constexpr size_t kMaxColumns = 79;

// Code page 437, one column a byte.
std::string ProgressText(uint32_t filesDone, uint64_t bytesDone, const std::string& name) {
  std::string text = "Gepr\x81" "ft: ";
  text += std::to_string(filesDone);
  text += " Datei(en), ";
  text += std::to_string(bytesDone);
  text += " Byte  ";
  text += HideControlCharacters(name);
  if (text.size() > kMaxColumns) text.resize(kMaxColumns);
  return text;
}

void EraseProgress(ProgressLine& line) {
  if (line.drawnWidth == 0) return;
  std::string erase(line.drawnWidth + 2, ' ');
  erase.front() = erase.back() = '\r';
  DosWriteStderr(erase);
  line.drawnWidth = 0;
}

}  // namespace

ProgressLine::ProgressLine() : shown(!DosStdoutIsTerminal() && DosStderrIsTerminal()) {}

ProgressLine::~ProgressLine() { EraseProgress(*this); }

void ShowProgress(ProgressLine& line, const FoundFile& found) {
  if (!line.shown || found.size == 0) return;
  if (line.currentSize != 0) {
    ++line.filesDone;
    line.bytesDone += line.currentSize;
  }
  line.currentSize = found.size;

  const uint64_t now = DosMonotonicMilliseconds();
  if (now < line.nextDrawAt) return;
  line.nextDrawAt = now + kRedrawMilliseconds;
  const std::string text = ProgressText(line.filesDone, line.bytesDone, found.name);
  // Blanks over what is left of a longer line before.
  const size_t cover = line.drawnWidth > text.size() ? line.drawnWidth - text.size() : 0;
  std::string draw = "\r";
  draw += text;
  draw.append(cover, ' ');
  DosWriteStderr(draw);
  line.drawnWidth = text.size() + cover;
}
