// SPDX-License-Identifier: MIT
// Fuzzes the CRC forms: for every form this CPU supports, the checksum of
// the input equals the byte loop's, in one pass and chained over chunks
// that the input chooses, from any start value and at any alignment.
// Crc32Update, which dispatches to the chosen form, is held to the same.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "checksum/cpu_features.h"
#include "checksum/crc32.h"
#include "checksum/crc32_forms.h"
#include "test/fuzz_check.h"

namespace {

// Chunk lengths from a seed, covering zero, short and long runs.
std::vector<size_t> Chunks(uint32_t seed, size_t total) {
  std::vector<size_t> chunks;
  uint32_t state = seed | 1;
  while (total) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const size_t scale = size_t{1} << (state % 12);
    const size_t length = std::min<size_t>(total, (state >> 8) % (scale + 1));
    chunks.push_back(length);
    total -= length;
  }
  return chunks;
}

template <typename Update>
uint32_t Chained(Update update, uint32_t crc, const uint8_t* data, const std::vector<size_t>& chunks) {
  for (size_t length : chunks) {
    crc = update(crc, data, length);
    data += length;
  }
  return crc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  uint32_t seed = 0;
  std::memcpy(&seed, data, 4);
  const size_t offset = data[4] % 64;
  data += 5;
  size -= 5;

  // The bytes at the chosen alignment, in a block that ends where they do.
  const auto block = std::make_unique<uint8_t[]>(offset + size);
  uint8_t* bytes = block.get() + offset;
  if (size) std::memcpy(bytes, data, size);

  const std::vector<size_t> chunks = Chunks(seed, size);
  for (uint32_t start : {kCrcStart, seed}) {
    const uint32_t expected = Crc32Bytewise(start, bytes, size);
    for (const CrcForm& form : CrcForms()) {
      if ((form.needs & CpuFeatures()) != form.needs) continue;
      FuzzCheck(form.fn(start, bytes, size) == expected, form.name);
      FuzzCheck(Chained(form.fn, start, bytes, chunks) == expected, form.name);
    }
    const auto update = [](uint32_t crc, const uint8_t* p, size_t n) { return Crc32Update(crc, p, n); };
    FuzzCheck(Chained(update, start, bytes, chunks) == expected, "Crc32Update chained");
  }
  return 0;
}
