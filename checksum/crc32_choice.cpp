// SPDX-License-Identifier: MIT
// The forms of a build with room for them, best first, and the choice among
// them: the folding forms where the CPU has a carry-less multiply, then
// slice16 and the byte loop, which need nothing of it.
#include <atomic>

#include "checksum/cpu_features.h"
#include "checksum/crc32_forms.h"

namespace {

constexpr CrcForm kForms[] = {
#if defined(__x86_64__) || defined(__i386__)
    {"vpclmul256", kCpuVpclmul | kCpuAvx2 | kCpuPclmul, Crc32Vpclmul256},
    {"pclmul128", kCpuPclmul, Crc32Pclmul128},
#endif
    {"slice16", 0, Crc32Slice16},
    {"bytewise", 0, Crc32Bytewise},
};

// A form that needs nothing asks nothing of the CPU.
const CrcForm* PickForm() {
  for (const CrcForm& form : kForms)
    if (!form.needs || (form.needs & CpuFeatures()) == form.needs) return &form;
  return &kForms[std::size(kForms) - 1];
}

std::atomic<const CrcForm*> active_form{nullptr};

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
