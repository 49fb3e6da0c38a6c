// SPDX-License-Identifier: MIT
// The timer behind the progress line, and the one lock that keeps the
// line's redraws and every other write on standard error apart.
#include <chrono>

#include "run/progress.h"
#include "support/dos.h"

namespace {

// Standard error is one screen, so its line is one for the process.
struct Display {
  std::mutex mutex;
  ProgressScreen screen;
};

Display& TheDisplay() {
  static Display display;
  return display;
}

void Redraw(ProgressLine& line, Display& display) {
  const std::string bytes = RedrawProgress(display.screen, DosMonotonicMilliseconds(), line.sample());
  if (!bytes.empty()) DosWriteStderrLine(bytes, display.screen.text.size());
}

void RunTimer(ProgressLine& line) {
  Display& display = TheDisplay();
  ProgressHold lock(display.mutex);
  try {
    while (!line.stopping) {
      const uint64_t now = DosMonotonicMilliseconds();
      const uint64_t due = display.screen.nextDrawAt;
      const auto wait = std::chrono::milliseconds(due > now ? due - now : kProgressMilliseconds);
      if (line.wake.wait_for(lock, wait, [&] { return line.stopping; })) return;
      Redraw(line, display);
    }
  } catch (...) {
    // Out of memory for a text: the line stands still until it is erased.
  }
}

}  // namespace

ProgressHold EraseProgress() {
  Display& display = TheDisplay();
  ProgressHold hold(display.mutex);
  const std::string bytes = EraseProgressText(display.screen);
  if (!bytes.empty()) DosWriteStderrLine(bytes, 0);
  return hold;
}

ProgressLine::ProgressLine(ProgressSample sampleOfScan)
    : shown(!DosStdoutIsTerminal() && DosStderrIsTerminal()), sample(std::move(sampleOfScan)) {
  if (!shown) return;
  Display& display = TheDisplay();
  {
    const ProgressHold hold(display.mutex);
    display.screen = ProgressScreen{};
    Redraw(*this, display);
  }
  timer.run = [](void* line, unsigned) { RunTimer(*static_cast<ProgressLine*>(line)); };
  timer.context = this;
  // Without a thread to be had the line stays as first drawn.
  StartPoolJob(timer, 1);
}

ProgressLine::~ProgressLine() {
  if (!shown) return;
  {
    const ProgressHold hold(TheDisplay().mutex);
    stopping = true;
  }
  wake.notify_all();
  JoinPoolJob(timer);
  try {
    const ProgressHold hold = EraseProgress();
  } catch (...) {
    // Without memory for the blanks the line stays; the run ends anyway.
  }
}
