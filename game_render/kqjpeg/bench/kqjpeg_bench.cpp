// Decoding a 640 x 480 colour picture (4:2:0, quality 75) in 64 x 32 RGBA5551
// tiles, in megapixels per second, against a reference in the same run: the
// same picture's texels copied tile by tile from a decoded copy.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "heap.h"
#include "jpeg_encode.h"
#include "kqjpeg.h"
#include "pc_guestmem.h"

namespace {

constexpr int kW = 640, kH = 480;
constexpr uint32_t kParams = 0x80080000u, kName = 0x80080080u, kTile = 0x80090000u, kFile = 0x80800000u;
uint32_t g_file_len = 0;

// Ignores the name and hands out the same encoded file on each open, so no resource volume is
// needed.
uint32_t loader(uint32_t, uint32_t* length) {
  *length = g_file_len;
  return kFile;
}

bool setup() {
  // Both benchmarks call this; the flag is set only at the end, so the picture is encoded once.
  static bool done = false;
  if (done) return true;
  if (pc_guestmem_init() != 0) return false;
  heap_region_init_reserve_desc_blocks(0, 0, 0x80100000u, 0x80700000u);
  std::vector<uint8_t> px(size_t(kW) * kH * 3);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < 3; ++c)
        px[(size_t(y) * kW + x) * 3 + c] = uint8_t(128 + 100 * std::sin(0.02 * x * (c + 1) + 0.03 * y));
  // The sine keeps samples between 28 and 228, so the conversion to a byte cannot wrap. Each
  // channel has its own horizontal frequency, which gives the chroma planes detail too.
  dovtools::JpegEncodeOptions o;
  o.width = kW, o.height = kH, o.luma_h = 2, o.luma_v = 2, o.quality = 75;
  const auto e = dovtools::jpeg_encode(o, px);
  std::memcpy(guest_ptr<void>(kFile), e.file.data(), e.file.size());
  g_file_len = uint32_t(e.file.size());
  kqjpeg_set_resource_loader(loader);
  uint8_t* p = guest_ptr<uint8_t>(kParams);
  std::memset(p, 0, JPEG_PARAM_BYTES);
  p[JPEG_PARAM_TILE_W] = 64, p[JPEG_PARAM_TILE_H] = 32, p[JPEG_PARAM_KIND] = JPEG_KIND_RGBA5551;
  done = true;
  return true;
}

void BM_KqjpegPicture(benchmark::State& state) {
  if (!setup()) return state.SkipWithError("no guest memory");
  for (auto _ : state) {
    // Each round opens afresh, so the time includes header reading and table building besides the
    // 10 x 15 = 150 tiles.
    const uint32_t c = jpeg_open(kName, kParams, 0);
    while (jpeg_decode_tile(c, kTile, 1)) benchmark::ClobberMemory();
    // The file lies outside the heap: destroying leaves it for the next round.
    jpeg_destroy_context(c);
  }
  // Picture pixels times rounds, in millions; kIsRate divides by the elapsed time.
  state.counters["MP/s"] = benchmark::Counter(double(kW) * kH * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_KqjpegPicture)->Unit(benchmark::kMillisecond);

void BM_ReferenceTileCopy(benchmark::State& state) {
  if (!setup()) return state.SkipWithError("no guest memory");
  // Only the size matches a decoded picture, 2 bytes a texel; the constant fill serves because a
  // plain copy does not depend on the values.
  std::vector<uint8_t> decoded(size_t(kW) * kH * 2, 0x5A);
  for (auto _ : state) {
    // A tile is 4096 bytes and the picture 614400, exactly 150 tiles, so the last copy ends at the
    // buffer's end.
    for (size_t off = 0; off < decoded.size(); off += 64 * 32 * 2) {
      std::memcpy(guest_ptr<void>(kTile), decoded.data() + off, 64 * 32 * 2);
      // Keeps the compiler from dropping copies that the next tile overwrites.
      benchmark::ClobberMemory();
    }
  }
  state.counters["MP/s"] = benchmark::Counter(double(kW) * kH * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReferenceTileCopy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
