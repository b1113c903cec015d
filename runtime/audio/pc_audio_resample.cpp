#include "pc_audio_resample.h"

#include "pc_audio_resample_avx2.h"
#include "pc_audio_sat.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int16_t kHalfTable[32][4] = {
    {3129, 26285, 3398, -33},  {2873, 26262, 3679, -40},  {2628, 26217, 3971, -48},  {2394, 26150, 4276, -56},
    {2173, 26061, 4592, -65},  {1963, 25950, 4920, -74},  {1764, 25817, 5260, -84},  {1576, 25663, 5611, -95},
    {1399, 25487, 5974, -106}, {1233, 25291, 6347, -118}, {1077, 25075, 6732, -130}, {932, 24838, 7127, -143},
    {796, 24583, 7532, -156},  {671, 24309, 7947, -170},  {554, 24016, 8371, -184},  {446, 23706, 8804, -198},
    {347, 23379, 9246, -212},  {257, 23036, 9696, -226},  {174, 22678, 10153, -240}, {99, 22304, 10618, -254},
    {31, 21917, 11088, -268},  {-30, 21517, 11564, -280}, {-84, 21104, 12045, -293}, {-132, 20679, 12531, -304},
    {-173, 20244, 13020, -314}, {-210, 19799, 13512, -323}, {-241, 19345, 14006, -330}, {-267, 18882, 14501, -336},
    {-289, 18413, 14997, -340}, {-306, 17937, 15493, -341}, {-320, 17456, 15988, -340}, {-330, 16970, 16480, -337},
};

struct FullTable {
  int16_t rows[64][4];
  constexpr FullTable() : rows() {
    for (int r = 0; r < 32; ++r)
      for (int t = 0; t < 4; ++t) {
        rows[r][t] = kHalfTable[r][t];
        rows[63 - r][3 - t] = kHalfTable[r][t];
      }
  }
};
constexpr FullTable kFull{};

}  // namespace

const int16_t kZytResampleLut[64][4] = {
#define ROW(r) {kFull.rows[r][0], kFull.rows[r][1], kFull.rows[r][2], kFull.rows[r][3]}
#define ROWS8(b) ROW(b), ROW(b + 1), ROW(b + 2), ROW(b + 3), ROW(b + 4), ROW(b + 5), ROW(b + 6), ROW(b + 7)
    ROWS8(0), ROWS8(8), ROWS8(16), ROWS8(24), ROWS8(32), ROWS8(40), ROWS8(48), ROWS8(56),
#undef ROWS8
#undef ROW
};

namespace {

#if defined(__SSE2__)
// The four 32-bit lanes {first, first + 1, first + 2, first + 3} x inc (wrapping).
inline __m128i ramp_lanes(uint32_t inc, uint32_t first) {
  return _mm_setr_epi32(static_cast<int32_t>(inc * first), static_cast<int32_t>(inc * (first + 1)),
                        static_cast<int32_t>(inc * (first + 2)), static_cast<int32_t>(inc * (first + 3)));
}
#endif

inline int32_t sat16(int32_t v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }

// The taps where all four samples lie inside the buffer.
inline int32_t taps_inside(const int16_t* s, const int16_t* row) {
  int32_t g = (s[0] * row[0]) >> 15;
  g = sat16(g + ((s[1] * row[1]) >> 15));
  g = sat16(g + ((s[2] * row[2]) >> 15));
  return sat16(g + ((s[3] * row[3]) >> 15));
}

// The interpolated sample of every output position: at[j] is where output j
// reads (512 and above: nothing), rows[j] its table row.
void interpolate(const int16_t* buffer, const int32_t* at, const uint8_t* rows, int16_t* g) {
  uint32_t j = 0;
#if defined(__SSE2__)
  // Two outputs at a time, four taps each: the 16-bit products shifted by 15
  // (from their high and low halves; no tap is -32768, so each fits), then
  // summed in tap order with 16-bit saturation after every addition.
  for (; j + 2 <= HW_FRAME_SAMPLES; j += 2) {
    if (at[j] > 508 || at[j + 1] > 508) {
      g[j] = static_cast<int16_t>(pc_resample_taps(buffer, at[j], kZytResampleLut[rows[j]]));
      g[j + 1] = static_cast<int16_t>(pc_resample_taps(buffer, at[j + 1], kZytResampleLut[rows[j + 1]]));
      continue;
    }
    const __m128i s = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(buffer + at[j])),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(buffer + at[j + 1])));
    const __m128i r = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(kZytResampleLut[rows[j]])),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kZytResampleLut[rows[j + 1]])));
    const __m128i t = _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epi16(s, r), 1), _mm_srli_epi16(_mm_mullo_epi16(s, r), 15));
    __m128i sum = _mm_adds_epi16(t, _mm_srli_epi64(t, 16));
    sum = _mm_adds_epi16(sum, _mm_srli_epi64(t, 32));
    sum = _mm_adds_epi16(sum, _mm_srli_epi64(t, 48));
    g[j] = static_cast<int16_t>(_mm_extract_epi16(sum, 0));
    g[j + 1] = static_cast<int16_t>(_mm_extract_epi16(sum, 4));
  }
#endif
  for (; j < HW_FRAME_SAMPLES; ++j) g[j] = static_cast<int16_t>(pc_resample_taps(buffer, at[j], kZytResampleLut[rows[j]]));
}

#if defined(__SSE2__)
// The same for a frame that neither wraps nor comes within four samples of
// the buffer's end: output j reads at first + ((fraction + j x step) >> 16)
// with row ((fraction + j x step) >> 10) & 63.
void interpolate_straight(const int16_t* buffer, int32_t first, uint32_t fraction, uint32_t step, int16_t* g) {
  for (uint32_t j = 0; j < HW_FRAME_SAMPLES; j += 2) {
    const uint32_t p0 = fraction + j * step, p1 = p0 + step;
    const __m128i s = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(buffer + first + (p0 >> 16))),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(buffer + first + (p1 >> 16))));
    const __m128i r = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(kZytResampleLut[(p0 >> 10) & 63])),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kZytResampleLut[(p1 >> 10) & 63])));
    const __m128i t = _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epi16(s, r), 1), _mm_srli_epi16(_mm_mullo_epi16(s, r), 15));
    __m128i sum = _mm_adds_epi16(t, _mm_srli_epi64(t, 16));
    sum = _mm_adds_epi16(sum, _mm_srli_epi64(t, 32));
    sum = _mm_adds_epi16(sum, _mm_srli_epi64(t, 48));
    g[j] = static_cast<int16_t>(_mm_extract_epi16(sum, 0));
    g[j + 1] = static_cast<int16_t>(_mm_extract_epi16(sum, 4));
  }
}
#endif

}  // namespace

int32_t pc_resample_taps(const int16_t* buffer, int32_t index, const int16_t* row) {
  constexpr int32_t kSize = static_cast<int32_t>(PC_AUDIO_DECODE_SAMPLES);
  if (index < 0 || index >= kSize) return 0;
  if (index <= kSize - 4) return taps_inside(buffer + index, row);
  int16_t s[4] = {0, 0, 0, 0};
  for (int32_t k = 0; index + k < kSize; ++k) s[k] = buffer[index + k];
  return taps_inside(s, row);
}

void pc_resample_channel_scalar(const int16_t* g, int32_t volume, int32_t increment, int16_t* ch) {
  uint32_t v = static_cast<uint32_t>(volume);
  for (uint32_t j = 0; j < HW_FRAME_SAMPLES; ++j) {
    const int32_t p = ((static_cast<int32_t>(v) >> 16) * g[j]) >> 15;
    ch[j] = static_cast<int16_t>(sat16(ch[j] + p));
    v += static_cast<uint32_t>(increment);
  }
}

void pc_resample_channel(const int16_t* g, int32_t volume, int32_t increment, int16_t* ch, bool g_has_minimum) {
#if defined(__SSE2__)
  // Eight samples at a time: the volume's high half times g, shifted by 15,
  // from the high and low halves of the 16-bit products. Only -32768 times
  // -32768 leaves 16 bits (+32768); a frame whose g reaches -32768 takes the
  // plain loop.
  if (!g_has_minimum && pc_resample_avx2_available()) {
    pc_resample_channel_avx2(g, volume, increment, ch);
    return;
  }
  if (!g_has_minimum) {
    const uint32_t inc = static_cast<uint32_t>(increment);
    __m128i v0 = _mm_add_epi32(_mm_set1_epi32(volume), ramp_lanes(inc, 0));
    __m128i v1 = _mm_add_epi32(_mm_set1_epi32(volume), ramp_lanes(inc, 4));
    const __m128i step = _mm_set1_epi32(static_cast<int32_t>(inc * 8u));
    for (uint32_t j = 0; j < HW_FRAME_SAMPLES; j += 8) {
      const __m128i a = _mm_packs_epi32(_mm_srai_epi32(v0, 16), _mm_srai_epi32(v1, 16));
      const __m128i gv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + j));
      const __m128i hi = _mm_mulhi_epi16(a, gv);
      const __m128i lo = _mm_mullo_epi16(a, gv);
      const __m128i p = _mm_or_si128(_mm_slli_epi16(hi, 1), _mm_srli_epi16(lo, 15));
      __m128i* out = reinterpret_cast<__m128i*>(ch + j);
      _mm_storeu_si128(out, _mm_adds_epi16(_mm_loadu_si128(out), p));
      v0 = _mm_add_epi32(v0, step);
      v1 = _mm_add_epi32(v1, step);
    }
    return;
  }
#endif
  pc_resample_channel_scalar(g, volume, increment, ch);
}

void pc_resample_mix(const int16_t* buffer, const PcResampleWindow& window, uint16_t fraction, uint16_t pitch,
                     const int32_t volume[4], const int32_t increment[4], int16_t channels[4][HW_FRAME_SAMPLES],
                     int16_t last[4]) {
  // First where each output sample reads, then the interpolated samples, then
  // each channel's ramped share. The position only moves forward, so a frame
  // whose last position is before the end index never wraps.
  int16_t g[HW_FRAME_SAMPLES];
  const uint32_t step = static_cast<uint32_t>(pitch) << 4;
  const int64_t last_index = static_cast<int64_t>(window.index) + ((fraction + (HW_FRAME_SAMPLES - 1) * step) >> 16);
#if defined(__SSE2__)
  if (last_index < window.end && last_index <= 508 && window.index >= 0) {
    if (pc_resample_avx2_available())
      pc_resample_interpolate_straight_avx2(buffer, window.index, fraction, step, g);
    else
      interpolate_straight(buffer, window.index, fraction, step, g);
  } else
#endif
  {
    int32_t at[HW_FRAME_SAMPLES];
    uint8_t rows[HW_FRAME_SAMPLES];
    int64_t index = window.index;
    const int64_t end = window.end, target = window.target;
    uint32_t acc = fraction;
    for (uint32_t j = 0; j < HW_FRAME_SAMPLES; ++j) {
      index += acc >> 16;
      if (index >= end) index = index - end + target;
      rows[j] = static_cast<uint8_t>((acc >> 10) & 63);
      acc = (acc & 0xFFFFu) + step;
      at[j] = index > 511 ? 512 : static_cast<int32_t>(index);  // 512: reads nothing
    }
    interpolate(buffer, at, rows, g);
  }
  bool g_has_minimum = false;
  for (uint32_t j = 0; j < HW_FRAME_SAMPLES; ++j) g_has_minimum |= g[j] == -32768;
  for (int c = 0; c < 4; ++c) {
    // A silent channel adds nothing.
    if (volume[c] != 0 || increment[c] != 0)
      pc_resample_channel(g, volume[c], increment[c], channels[c], g_has_minimum);
    const uint32_t v_last = static_cast<uint32_t>(volume[c]) + static_cast<uint32_t>(increment[c]) * (HW_FRAME_SAMPLES - 1);
    last[c] = static_cast<int16_t>(sat16(((static_cast<int32_t>(v_last) >> 16) * g[HW_FRAME_SAMPLES - 1]) >> 15));
  }
}
