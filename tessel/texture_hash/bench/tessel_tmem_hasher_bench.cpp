// Tile hashing throughput over a set of typical tiles, against XXH3 over the
// same bytes in one contiguous buffer. Compare the two bytes/s figures.
#include <benchmark/benchmark.h>
#include <xxhash.h>

#include <random>
#include <vector>

#include "tessel_tmem_hasher.h"

using namespace Tessel;

namespace {

struct TypicalTile {
  LoadTile tile;
  uint16_t width, height;
  uint32_t tlut;
  uint32_t bytes;  // texel and palette bytes the hash feeds
};

std::vector<TypicalTile> typicalTiles() {
  auto make = [](uint8_t fmt, uint8_t siz, uint16_t line, uint16_t w, uint16_t h, uint32_t tlut, uint32_t bytes) {
    TypicalTile t{};
    t.tile.fmt = fmt;
    t.tile.siz = siz;
    t.tile.line = line;
    t.width = w;
    t.height = h;
    t.tlut = tlut;
    t.bytes = bytes;
    return t;
  };
  return {
      make(0, 2, 8, 32, 32, 0, 2048),             // RGBA16 32x32, rows contiguous
      make(0, 2, 8, 32, 64, 0, 4096),             // RGBA16 32x64
      make(0, 3, 8, 32, 16, 0, 2048),             // RGBA32 32x16, both halves
      make(2, 1, 4, 32, 32, 0x8000, 1024 + 2048), // CI8 32x32 with its palette in use
      make(2, 0, 2, 32, 32, 0x8000, 512 + 128),   // CI4 32x32
      make(4, 1, 8, 48, 32, 0, 48 * 32),          // I8 48x32, padded rows: one range per row
      make(3, 2, 4, 16, 64, 0, 2048),             // IA16 16x64
  };
}

std::vector<uint8_t> randomTmem() {
  std::vector<uint8_t> tmem(4096);
  std::mt19937 rng(3);
  for (uint8_t& b : tmem) b = uint8_t(rng());
  return tmem;
}

void BM_TMEMHash(benchmark::State& state) {
  const auto tiles = typicalTiles();
  const auto tmem = randomTmem();
  uint64_t bytes = 0;
  for (auto _ : state) {
    for (const TypicalTile& t : tiles) {
      benchmark::DoNotOptimize(TMEMHasher::hash(tmem.data(), t.tile, t.width, t.height, t.tlut, 5));
      bytes += t.bytes;
    }
  }
  state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_TMEMHash);

void BM_XXH3Contiguous(benchmark::State& state) {
  const auto tiles = typicalTiles();
  const std::vector<uint8_t> buffer(8192, 0x5A);
  uint64_t bytes = 0;
  for (auto _ : state) {
    for (const TypicalTile& t : tiles) {
      benchmark::DoNotOptimize(XXH3_64bits(buffer.data(), t.bytes));
      bytes += t.bytes;
    }
  }
  state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_XXH3Contiguous);

// One typical tile at a time, to see which kind costs what.
void BM_TMEMHashOneTile(benchmark::State& state) {
  const TypicalTile t = typicalTiles()[size_t(state.range(0))];
  const auto tmem = randomTmem();
  for (auto _ : state) benchmark::DoNotOptimize(TMEMHasher::hash(tmem.data(), t.tile, t.width, t.height, t.tlut, 5));
  state.SetBytesProcessed(int64_t(state.iterations()) * t.bytes);
}
BENCHMARK(BM_TMEMHashOneTile)->DenseRange(0, 6);

}  // namespace

BENCHMARK_MAIN();
