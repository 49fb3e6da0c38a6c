// SPDX-License-Identifier: MIT
// Each CRC form of ours, and the CRC-32 of zlib, libdeflate and ISA-L, on
// 64 KiB blocks in cache, one thread. The peers compute the common
// (inverted) CRC-32; the inversion costs nothing measurable.
#include <benchmark/benchmark.h>
#include <isa-l/crc.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "checksum/cpu_features.h"
#include "checksum/crc32.h"
#include "checksum/crc32_forms.h"

namespace {

// Times CRC routines with Google Benchmark. RegisterAll adds the forms this CPU can run, a combine
// benchmark and three library peers, and main then runs whatever was registered. The checksum
// cases share RunBlocks, which reads one pseudo-random buffer built on first use.
constexpr size_t kBlock = 64 * 1024;

const std::vector<uint8_t>& Block() {
  static const std::vector<uint8_t> block = [] {
    std::mt19937 random(7);
    // The 64 spare bytes leave room for a start offset: at offset 1 a run ends at byte 65537 of
    // 65600. An offset above 64 would read past the end.
    std::vector<uint8_t> bytes(kBlock + 64);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
  }();
  return block;
}

template <typename Step>
void RunBlocks(benchmark::State& state, Step step) {
  // Fetched before the timed loop, so filling the buffer is not measured. range(0) needs an Arg on
  // every registration that comes here.
  const uint8_t* data = Block().data() + state.range(0);
  uint32_t crc = kCrcStart;
  for (auto _ : state) {
    // Each result starts the next call, so no call can be dropped or moved out of the loop.
    crc = step(crc, data, kBlock);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlock));
}

void RegisterAll() {
  for (const CrcForm& form : CrcForms()) {
    // One missing feature bit skips the form, which could otherwise hit an illegal instruction;
    // needs of 0 always passes.
    if ((form.needs & CpuFeatures()) != form.needs) continue;
    const CrcFunction fn = form.fn;
    benchmark::RegisterBenchmark((std::string("wexil/") + form.name).c_str(),
                                 [fn](benchmark::State& state) { RunBlocks(state, fn); })
        ->Arg(0)
        ->Arg(1);
  }
  benchmark::RegisterBenchmark("wexil/Crc32Combine", [](benchmark::State& state) {
    uint32_t crc = kCrcStart;
    uint64_t length = 1;
    for (auto _ : state) {
      crc = Crc32Combine(crc, 0x12345678, length);
      // Lengths run 1, 4, 13, 40 and on, wrapping at 64 bits, so the shift is computed for varied
      // bit patterns.
      length = length * 3 + 1;
      benchmark::DoNotOptimize(crc);
    }
  });
  benchmark::RegisterBenchmark("zlib/crc32", [](benchmark::State& state) {
    RunBlocks(state, [](uint32_t crc, const uint8_t* data, size_t count) {
      return static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(count)));
    });
  })->Arg(0);
  benchmark::RegisterBenchmark("libdeflate/libdeflate_crc32", [](benchmark::State& state) {
    RunBlocks(state, [](uint32_t crc, const uint8_t* data, size_t count) {
      return libdeflate_crc32(crc, data, count);
    });
  })->Arg(0);
  benchmark::RegisterBenchmark("isa-l/crc32_gzip_refl", [](benchmark::State& state) {
    RunBlocks(state, [](uint32_t crc, const uint8_t* data, size_t count) {
      return crc32_gzip_refl(crc, data, count);
    });
  })->Arg(0);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RegisterAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
