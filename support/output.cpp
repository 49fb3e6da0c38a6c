// SPDX-License-Identifier: MIT
#include "support/output.h"

#include <string>
#include <utility>

#include "support/dos.h"
#include "support/runtime_error.h"

namespace {

// Text up to this size gathers in one buffer and goes out in a single DOS write.
constexpr size_t kBufferSize = kPlatformTextBufferSize;

struct OutputState {
  std::string pending;
  bool failed = false;
};

// One state for the whole process, reached without a lock; only `captured` is per thread.
OutputState& State() {
  static OutputState state;
  return state;
}

uint16_t WritePending(OutputState& state) {
  const uint16_t status = state.pending.empty() ? 0 : DosWriteStdout(state.pending);
  // Cleared even after a failure, so neither a later flush nor the error report sends these bytes
  // again.
  state.pending.clear();
  if (status) state.failed = true;
  return status;
}

void Flush(OutputState& state) {
  if (const uint16_t status = WritePending(state)) RaiseRunTimeError(status, "output");
}

// The pending bytes and then `text`, never raising; false where that write
// failed or standard output had failed before, when only `text` is tried.
bool WriteOutputDirect(std::string_view text) {
  OutputState& state = State();
  if (state.failed) {
    state.pending.clear();
    DosWriteStdout(text);
    return false;
  }
  state.pending.append(text);
  return WritePending(state) == 0;
}

WEXIL_PER_THREAD std::string* captured = nullptr;

}  // namespace

// Keeps the outer capture, so captures nest; they must end in reverse order on the same thread.
OutputCapture::OutputCapture(std::string& text) : previous(std::exchange(captured, &text)) {}

OutputCapture::~OutputCapture() { captured = previous; }

void WriteText(std::string_view text) {
  if (captured) {
    captured->append(text);
    return;
  }
  OutputState& state = State();
  if (state.pending.capacity() < kBufferSize) state.pending.reserve(kBufferSize);
  // Were the size 512, 500 pending and 20 new bytes would send the 500 first; a sum of exactly 512
  // stays pending.
  if (state.pending.size() + text.size() > kBufferSize) Flush(state);
  if (text.size() >= kBufferSize) {
    // Nothing is lost here: anything pending would have pushed the sum past the limit and been
    // flushed above.
    state.pending.assign(text);
    Flush(state);
    return;
  }
  state.pending.append(text);
}

void WriteLine(std::string_view text) {
  WriteText(text);
  WriteText("\r\n");
  // A console shows each line as it is made.
  if (!captured && DosStdoutIsTerminal()) Flush(State());
}

void FlushOutput() { Flush(State()); }

// Bypasses any capture on this thread.
int ReportRunTimeError(const RunTimeError& error) {
  const std::string message = RunTimeErrorMessage(error);
  if (!WriteOutputDirect(message)) DosWriteStderr(message);
  return error.code;
}

// Leaves `captured` as it is.
void ResetOutput() { State() = OutputState{}; }
