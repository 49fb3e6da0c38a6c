// SPDX-License-Identifier: MIT
// The platform contract (support/contract/dos_contract.h), or the DOS
// layer's own cases, run against the DOS layer itself, as a DOS program of
// their own: each case in a fresh directory made under the current one,
// each promise printed as kept, broken or not here. The exit code is 1 when
// any promise is broken.
#include <span>
#include <string>
#include <string_view>

#include "support/contract/dos_contract.h"
#include "support/dos.h"
#include "support/msdos/interrupts.h"

// The table of cases this program runs, which the build names: the
// contract's, or the DOS layer's own (support/msdos/dos_msdos_test.cpp).
std::span<const DosContractCase> WEXIL_DOS_CASES();

namespace {

// int 21h, 39h.
bool MakeDirectory(const std::string& path) {
  Registers r;
  r.eax = Function(0x39);
  r.edx = Near(path.c_str());
  return !CallDos(r);
}

// Makes the file anew (3Ch) or opens it for writing at its end (3Dh, 42h),
// writes the bytes (40h) and closes it (3Eh).
bool WriteFile(const std::string& path, std::string_view bytes, bool append) {
  if (bytes.size() > 0xFFFF) return false;
  Registers r;
  r.eax = append ? Function(0x3D, 0x01) : Function(0x3C);
  r.ecx = 0;  // no attribute bits
  r.edx = Near(path.c_str());
  if (CallDos(r)) return false;
  const uint16_t handle = static_cast<uint16_t>(r.eax);
  bool written = true;
  if (append) {
    r = Registers{};
    r.eax = Function(0x42, 0x02);
    r.ebx = handle;
    written = !CallDos(r);
  }
  if (written) {
    r = Registers{};
    r.eax = Function(0x40);
    r.ebx = handle;
    r.ecx = static_cast<uint32_t>(bytes.size());
    r.edx = Near(bytes.data());
    written = !CallDos(r) && static_cast<uint16_t>(r.eax) == bytes.size();
  }
  r = Registers{};
  r.eax = Function(0x3E);
  r.ebx = handle;
  return !CallDos(r) && written;
}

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
  for (const DosContractCase& c : WEXIL_DOS_CASES()) {
    DosContractPlace place;
    place.directory = here + "\\CASE" + std::to_string(++number);
    place.separator = '\\';
    place.makeDirectory = MakeDirectory;
    place.writeFile = WriteFile;
    place.withBrokenStdout = WithBrokenStdout;
    const DosContractResult result =
        MakeDirectory(place.directory)
            ? c.check(place)
            : DosContractResult{DosContractResult::kBroken, "the test could not make " + place.directory};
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
