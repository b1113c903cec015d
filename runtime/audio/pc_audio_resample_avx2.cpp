#include "pc_audio_resample_avx2.h"

#include <cstring>

#include "pc_audio_resample.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace {

inline int64_t load64(const void* p) {
  int64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The eight 32-bit lanes k[i] x inc (wrapping).
__attribute__((target("avx2"))) inline __m256i ramp8(uint32_t inc, const int (&k)[8]) {
  int32_t v[8];
  for (int i = 0; i < 8; ++i) v[i] = static_cast<int32_t>(inc * static_cast<uint32_t>(k[i]));
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v));
}

}  // namespace

bool pc_resample_avx2_available() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

// Four outputs at a time, four taps each, with the 128-bit form's arithmetic:
// products shifted by 15 from their high and low halves, summed in tap order
// with 16-bit saturation after every addition.
__attribute__((target("avx2"))) void pc_resample_interpolate_straight_avx2(const int16_t* buffer, int32_t first,
                                                                           uint32_t fraction, uint32_t step,
                                                                           int16_t* g) {
  const int16_t* base = buffer + first;
  for (uint32_t j = 0; j < HW_FRAME_SAMPLES; j += 4) {
    const uint32_t p0 = fraction + j * step, p1 = p0 + step, p2 = p1 + step, p3 = p2 + step;
    const __m256i s = _mm256_set_epi64x(load64(base + (p3 >> 16)), load64(base + (p2 >> 16)),
                                        load64(base + (p1 >> 16)), load64(base + (p0 >> 16)));
    const __m256i r = _mm256_set_epi64x(load64(kZytResampleLut[(p3 >> 10) & 63]), load64(kZytResampleLut[(p2 >> 10) & 63]),
                                        load64(kZytResampleLut[(p1 >> 10) & 63]), load64(kZytResampleLut[(p0 >> 10) & 63]));
    const __m256i t =
        _mm256_or_si256(_mm256_slli_epi16(_mm256_mulhi_epi16(s, r), 1), _mm256_srli_epi16(_mm256_mullo_epi16(s, r), 15));
    __m256i sum = _mm256_adds_epi16(t, _mm256_srli_epi64(t, 16));
    sum = _mm256_adds_epi16(sum, _mm256_srli_epi64(t, 32));
    sum = _mm256_adds_epi16(sum, _mm256_srli_epi64(t, 48));
    g[j] = static_cast<int16_t>(_mm256_extract_epi16(sum, 0));
    g[j + 1] = static_cast<int16_t>(_mm256_extract_epi16(sum, 4));
    g[j + 2] = static_cast<int16_t>(_mm256_extract_epi16(sum, 8));
    g[j + 3] = static_cast<int16_t>(_mm256_extract_epi16(sum, 12));
  }
}

// Sixteen samples at a time. The 32-bit volumes are held so that the pack,
// which works within each 128-bit half, leaves the sixteen in order: the
// first vector has samples 0-3 and 8-11, the second 4-7 and 12-15.
__attribute__((target("avx2"))) void pc_resample_channel_avx2(const int16_t* g, int32_t volume, int32_t increment,
                                                              int16_t* ch) {
  const uint32_t inc = static_cast<uint32_t>(increment);
  static constexpr int kLow[8] = {0, 1, 2, 3, 8, 9, 10, 11}, kHigh[8] = {4, 5, 6, 7, 12, 13, 14, 15};
  __m256i v0 = _mm256_add_epi32(_mm256_set1_epi32(volume), ramp8(inc, kLow));
  __m256i v1 = _mm256_add_epi32(_mm256_set1_epi32(volume), ramp8(inc, kHigh));
  const __m256i stride = _mm256_set1_epi32(static_cast<int32_t>(inc * 16u));
  for (uint32_t j = 0; j < HW_FRAME_SAMPLES; j += 16) {
    const __m256i a = _mm256_packs_epi32(_mm256_srai_epi32(v0, 16), _mm256_srai_epi32(v1, 16));
    const __m256i gv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g + j));
    const __m256i p = _mm256_or_si256(_mm256_slli_epi16(_mm256_mulhi_epi16(a, gv), 1),
                                      _mm256_srli_epi16(_mm256_mullo_epi16(a, gv), 15));
    __m256i* out = reinterpret_cast<__m256i*>(ch + j);
    _mm256_storeu_si256(out, _mm256_adds_epi16(_mm256_loadu_si256(out), p));
    v0 = _mm256_add_epi32(v0, stride);
    v1 = _mm256_add_epi32(v1, stride);
  }
}

#else

bool pc_resample_avx2_available() { return false; }
void pc_resample_interpolate_straight_avx2(const int16_t*, int32_t, uint32_t, uint32_t, int16_t*) {}
void pc_resample_channel_avx2(const int16_t*, int32_t, int32_t, int16_t*) {}

#endif
