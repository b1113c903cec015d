// Matrix multiply and pack, against a plain C++ loop doing the same work
// (4x3 product, then a straightforward float-to-16.16 conversion).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "math_lib.h"

namespace {

// Rotation and translation are set separately because euler_to_rotation_matrix leaves elements 9
// to 11 alone.
void fill(float* a, float* b) {
  euler_to_rotation_matrix(a, (const float[3]){10, 20, 30});
  a[9] = 1, a[10] = 2, a[11] = 3;
  euler_to_rotation_matrix(b, (const float[3]){-5, 40, 12});
  b[9] = -4, b[10] = 0.5f, b[11] = 9;
}

// The 4x3 game matrix as the 4x4 float matrix the pack reads.
void to4x4(const float* m, float* f) {
  for (int r = 0; r < 3; ++r) {
    // The translation becomes the fourth column: row 1 takes m[3], m[4], m[5] and then m[10].
    f[4 * r] = m[3 * r], f[4 * r + 1] = m[3 * r + 1], f[4 * r + 2] = m[3 * r + 2], f[4 * r + 3] = m[9 + r];
  }
  f[12] = f[13] = f[14] = 0, f[15] = 1;
}

void BM_GameMultiplyPack(benchmark::State& state) {
  float a[12], b[12], ab[12], f[16];
  uint32_t out[16];
  fill(a, b);
  // The inputs are built once outside the timed loop. DoNotOptimize and ClobberMemory keep the
  // compiler from dropping a result nobody reads.
  for (auto _ : state) {
    math_scalar_util_3(a, b, ab);
    to4x4(ab, f);
    rsp_matrix_pack(out, f);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ReferenceMultiplyPack(benchmark::State& state) {
  float a[12], b[12], ab[12], f[16];
  uint32_t out[16];
  fill(a, b);
  for (auto _ : state) {
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) {
        float s = 0;
        for (int k = 0; k < 3; ++k) s += a[3 * r + k] * b[3 * k + c];
        ab[3 * r + c] = s;
      }
      // B applies first, so its translation is turned by A's rotation before A's own translation
      // is added.
      float t = a[9 + r];
      for (int k = 0; k < 3; ++k) t += a[3 * r + k] * b[9 + k];
      ab[9 + r] = t;
    }
    to4x4(ab, f);
    for (int i = 0; i < 4; ++i) {
      int32_t e[4];
      // The stride of 4 reads column i. The translation column gets a further factor of 256, so
      // its values must stay below 128 in magnitude to fit int32_t.
      for (int k = 0; k < 4; ++k) e[k] = int32_t(std::lrint(f[i + 4 * k] * (i == 3 ? 16777216.0f : 65536.0f)));
      // Two values share a word, the first in the high half. For 1.5 the fixed-point value is
      // 0x18000: integer half 1 goes here and fraction 0x8000 eight words later.
      out[2 * i] = (uint32_t(e[0]) & 0xFFFF0000u) | (uint32_t(e[1]) >> 16);
      out[2 * i + 1] = (uint32_t(e[2]) & 0xFFFF0000u) | (uint32_t(e[3]) >> 16);
      out[8 + 2 * i] = (uint32_t(e[0]) << 16) | (uint32_t(e[1]) & 0xFFFFu);
      out[9 + 2 * i] = (uint32_t(e[2]) << 16) | (uint32_t(e[3]) & 0xFFFFu);
    }
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_GameMultiplyPack);
BENCHMARK(BM_ReferenceMultiplyPack);

}  // namespace

BENCHMARK_MAIN();
