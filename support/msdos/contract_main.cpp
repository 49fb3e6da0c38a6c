// SPDX-License-Identifier: MIT
// The platform contract (support/dos_contract.h) run against the DOS layer
// itself, as a DOS program of its own: each case in a fresh directory made
// under the current one, each promise printed as kept, broken or not here.
// The exit code is 1 when any promise is broken.
//
// The cases write their files through the C library's fopen, fwrite and
// fclose, which the DOS runtime does not have; this program brings them, on
// int 21h, for that alone.
#include <cstdio>
#include <string>

#include "support/dos.h"
#include "support/contract/dos_contract.h"
#include "support/msdos/interrupts.h"

namespace {

// int 21h, 39h.
bool MakeDirectory(const std::string& path) {
  Registers r;
  r.eax = Function(0x39);
  r.edx = Near(path.c_str());
  return !CallDos(r);
}

// A stream of fopen: only its DOS handle. Handed out as a FILE pointer,
// which nothing but these three functions looks into.
struct alignas(FILE) Stream {
  uint16_t handle = 0;
  bool open = false;
};
Stream streams[4];

// Standard output closed for the moment of `write`: handle 1 kept by a
// duplicate (45h), closed (3Eh), and given back by a forced duplicate
// (46h). No device takes no more bytes here, so a full disk is not made.
uint16_t WithBrokenStdout(BrokenStdout how, uint16_t (*write)()) {
  if (how != BrokenStdout::kClosed) return kStatusNoMemory;
  Registers r;
  r.eax = Function(0x45);
  r.ebx = 1;
  if (CallDos(r)) return kStatusNoMemory;
  const uint16_t kept = static_cast<uint16_t>(r.eax);
  r = Registers{};
  r.eax = Function(0x3E);
  r.ebx = 1;
  const uint16_t status = CallDos(r) ? kStatusNoMemory : write();
  r = Registers{};
  r.eax = Function(0x46);
  r.ebx = kept;
  r.ecx = 1;
  CallDos(r);
  r = Registers{};
  r.eax = Function(0x3E);
  r.ebx = kept;
  CallDos(r);
  return status;
}

void Report(const char* verdict, const DosContractCase& c, const std::string& what) {
  std::string line = std::string(verdict) + ": " + c.promise;
  if (!what.empty()) line += " (" + what + ")";
  DosWriteStdout(line + "\r\n");
}

}  // namespace

extern "C" {

// "wb" makes the file anew (3Ch); "ab" opens it for writing at its end
// (3Dh, 42h). Nothing else is asked for.
FILE* fopen(const char* path, const char* mode) {
  Stream* stream = nullptr;
  for (Stream& s : streams)
    if (!s.open) stream = &s;
  if (!stream) return nullptr;
  Registers r;
  const bool append = mode[0] == 'a';
  r.eax = append ? Function(0x3D, 0x01) : Function(0x3C);
  r.ecx = 0;  // no attribute bits
  r.edx = Near(path);
  if (CallDos(r)) return nullptr;
  stream->handle = static_cast<uint16_t>(r.eax);
  if (append) {
    r = Registers{};
    r.eax = Function(0x42, 0x02);
    r.ebx = stream->handle;
    if (CallDos(r)) {
      r.eax = Function(0x3E);
      r.ebx = stream->handle;
      CallDos(r);
      return nullptr;
    }
  }
  stream->open = true;
  return reinterpret_cast<FILE*>(stream);
}

size_t fwrite(const void* bytes, size_t size, size_t count, FILE* file) {
  const Stream* stream = reinterpret_cast<Stream*>(file);
  const size_t total = size * count;
  if (total > 0xFFFF) return 0;
  Registers r;
  r.eax = Function(0x40);
  r.ebx = stream->handle;
  r.ecx = static_cast<uint32_t>(total);
  r.edx = Near(bytes);
  if (CallDos(r) || static_cast<uint16_t>(r.eax) != total) return 0;
  return count;
}

int fclose(FILE* file) {
  Stream* stream = reinterpret_cast<Stream*>(file);
  stream->open = false;
  Registers r;
  r.eax = Function(0x3E);
  r.ebx = stream->handle;
  return CallDos(r) ? EOF : 0;
}

}  // extern "C"

int main() {
  DosStartup();
  std::string here;
  if (DosCurrentDirectory(here)) {
    DosWriteStdout("broken: the current directory cannot be told\r\n");
    return 1;
  }
  if (here.back() == '\\') here.pop_back();  // the root, C:\.
  bool anyBroken = false;
  unsigned number = 0;
  for (const DosContractCase& c : DosContractCases()) {
    DosContractPlace place;
    place.directory = here + "\\CASE" + std::to_string(++number);
    place.separator = '\\';
    place.makeDirectory = MakeDirectory;
    place.withBrokenStdout = WithBrokenStdout;
    const DosContractResult result = MakeDirectory(place.directory)
                                         ? c.check(place)
                                         : DosContractResult{DosContractResult::kBroken,
                                                             "the test could not make " + place.directory};
    switch (result.kind) {
      case DosContractResult::kKept:
        Report("kept", c, result.what);
        break;
      case DosContractResult::kBroken:
        Report("broken", c, result.what);
        anyBroken = true;
        break;
      case DosContractResult::kNotHere:
        Report("not here", c, result.what);
        break;
    }
  }
  return anyBroken ? 1 : 0;
}
