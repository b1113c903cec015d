// Allocate/free pairs on a fragmented heap of about 2,000 cells, against
// glibc malloc/free of the same sizes fragmented the same way.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "heap.h"
#include "pc_guestmem.h"

namespace {

// Guest address range of the benchmarked region: 0x400000 bytes, which end up as one free cell of
// 0x3FFFE0 bytes once the first header and the end marker are taken off.
constexpr uint32_t kBase = 0x80100000u;
constexpr uint32_t kEnd = 0x80500000u;
constexpr int kBlocks = 2000;  // every other one is freed again: 2,000 cells, half of them holes

// A fixed seed gives both benchmarks the same 4,096 request sizes, each from 16 to 515 bytes. The
// count is a power of two so that the timed loops can wrap their index with a mask of 4095.
std::vector<uint32_t> sizes() {
  std::vector<uint32_t> out;
  uint32_t s = 12345;
  for (int i = 0; i < 4096; ++i) {
    s = s * 1103515245u + 12345u;
    out.push_back(16 + (s >> 16) % 500);
  }
  return out;
}

void BM_GameHeapPairs(benchmark::State& state) {
  if (pc_guestmem_init() != 0) {
    state.SkipWithError("no guest memory");
    return;
  }
  // The library may call this function several times; a fresh build discards whatever chain an
  // earlier call left.
  heap_region_init_reserve_desc_blocks(0, 0, kBase, kEnd);
  const std::vector<uint32_t> sz = sizes();
  std::vector<uint32_t> all, kept;
  for (int i = 0; i < kBlocks; ++i) all.push_back(heap_alloc(sz[i], 0));
  for (int i = 0; i < kBlocks; ++i) {
    // Freeing only odd blocks leaves each hole between two kept blocks, so the holes can't merge.
    // The last one joins the free tail instead.
    if (i % 2) heap_free(all[i]);
    else kept.push_back(all[i]);
  }
  uint32_t cells = 0;
  // Steps over header plus payload until the end marker, which isn't counted.
  for (uint32_t c = kBase; !(guest_ptr<uint8_t>(c)[HEAP_CELL_STATE] & HEAP_STATE_END); c += 16 + *guest_ptr<uint32_t>(c))
    ++cells;
  state.counters["cells"] = cells;
  size_t i = 0;
  for (auto _ : state) {
    // Freeing at once merges a split hole back together, so later iterations meet the same
    // fragmentation.
    const uint32_t p = heap_alloc(sz[i++ & 4095], 0);
    benchmark::DoNotOptimize(p);
    heap_free(p);
  }
  state.SetItemsProcessed(state.iterations());
  for (uint32_t p : kept) heap_free(p);
}

void BM_GlibcMallocPairs(benchmark::State& state) {
  const std::vector<uint32_t> sz = sizes();
  std::vector<void*> all, kept;
  for (int i = 0; i < kBlocks; ++i) all.push_back(std::malloc(sz[i]));
  for (int i = 0; i < kBlocks; ++i) {
    if (i % 2) std::free(all[i]);
    else kept.push_back(all[i]);
  }
  size_t i = 0;
  for (auto _ : state) {
    void* p = std::malloc(sz[i++ & 4095]);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
  state.SetItemsProcessed(state.iterations());
  for (void* p : kept) std::free(p);
}

BENCHMARK(BM_GameHeapPairs);
BENCHMARK(BM_GlibcMallocPairs);

}  // namespace

BENCHMARK_MAIN();
