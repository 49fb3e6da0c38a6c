#include "checksum/crc32.h"

#include <atomic>
#include <memory>

#include "checksum/cpu_features.h"
#include "checksum/crc32_forms.h"
#include "support/dos.h"
#include "support/runtime_error.h"

namespace {

constexpr CrcForm kForms[] = {
    {"slice16", 0, Crc32Slice16},
    {"bytewise", 0, Crc32Bytewise},
};

const CrcForm* PickForm() {
  const uint32_t features = CpuFeatures();
  for (const CrcForm& form : kForms)
    if ((form.needs & features) == form.needs) return &form;
  return &kForms[std::size(kForms) - 1];
}

std::atomic<const CrcForm*> active_form{nullptr};

struct BlockRelease {
  void operator()(void* block) const { DosRelease(block); }
};

}  // namespace

std::span<const CrcForm> CrcForms() { return kForms; }

const CrcForm& ActiveCrcForm() {
  const CrcForm* form = active_form.load(std::memory_order_acquire);
  if (!form) {
    form = PickForm();
    active_form.store(form, std::memory_order_release);
  }
  return *form;
}

bool ForceCrcForm(std::string_view name) {
  for (const CrcForm& form : kForms)
    if (name == form.name && (form.needs & CpuFeatures()) == form.needs) {
      active_form.store(&form, std::memory_order_release);
      return true;
    }
  return false;
}

uint32_t Crc32Update(uint32_t crc, const void* data, size_t count) {
  if (count == 0) return crc;
  return ActiveCrcForm().fn(crc, static_cast<const uint8_t*>(data), count);
}

const char* Crc32FormName() { return ActiveCrcForm().name; }

uint32_t TextChecksum(std::string_view text) {
  return Crc32Bytewise(kCrcStart, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

FileChecksumResult FileChecksum(const std::string& path) {
  FileChecksumResult result;
  DosFile file;
  if (const uint16_t status = DosOpen(path, DosOpenMode::kReadDenyWrite, file)) {
    result.status = status;
    return result;
  }
  std::unique_ptr<void, BlockRelease> buffer(DosAllocate(kFileBlockSize));
  if (!buffer) {
    DosClose(file);
    result.status = kStatusNoMemory;
    return result;
  }
  uint32_t crc = kCrcStart;
  for (;;) {
    bool atEnd = false;
    if (const uint16_t status = DosEndOfFile(file, atEnd)) {
      DosClose(file);
      RaiseRunTimeError(status, "checksum.eof");
    }
    if (atEnd) break;
    size_t got = 0;
    if (const uint16_t status = DosRead(file, buffer.get(), kFileBlockSize, got)) {
      DosClose(file);
      RaiseRunTimeError(status, "checksum.read");
    }
    // A file cut short while it is read ends early; the close reports it.
    if (got == 0) break;
    crc = Crc32Update(crc, buffer.get(), got);
  }
  buffer.reset();
  result.checksum = crc;
  result.status = DosClose(file);
  return result;
}
