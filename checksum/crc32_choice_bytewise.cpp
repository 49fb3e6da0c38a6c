// SPDX-License-Identifier: MIT
// The one form of the DOS build, the byte loop: a 386 has no vector unit,
// and the sixteen tables of slice16 would take a quarter of the data segment.
#include "checksum/crc32_forms.h"

namespace {

constexpr CrcForm kForms[] = {{"bytewise", 0, Crc32Bytewise}};

}  // namespace

std::span<const CrcForm> CrcForms() { return kForms; }

const CrcForm& ActiveCrcForm() { return kForms[0]; }

bool ForceCrcForm(std::string_view name) { return name == kForms[0].name; }
