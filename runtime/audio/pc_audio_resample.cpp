#include "pc_audio_resample.h"

#include "pc_audio_sat.h"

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

inline int32_t sat16(int32_t v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }

// The taps where all four samples lie inside the buffer.
inline int32_t taps_inside(const int16_t* s, const int16_t* row) {
  int32_t g = (s[0] * row[0]) >> 15;
  g = sat16(g + ((s[1] * row[1]) >> 15));
  g = sat16(g + ((s[2] * row[2]) >> 15));
  return sat16(g + ((s[3] * row[3]) >> 15));
}

}  // namespace

int32_t pc_resample_taps(const int16_t* buffer, int32_t index, const int16_t* row) {
  constexpr int32_t kSize = static_cast<int32_t>(PC_AUDIO_DECODE_SAMPLES);
  if (index < 0 || index >= kSize) return 0;
  if (index <= kSize - 4) return taps_inside(buffer + index, row);
  int16_t s[4] = {0, 0, 0, 0};
  for (int32_t k = 0; index + k < kSize; ++k) s[k] = buffer[index + k];
  return taps_inside(s, row);
}

void pc_resample_mix(const int16_t* buffer, const PcResampleWindow& window, uint16_t fraction, uint16_t pitch,
                     const int32_t volume[4], const int32_t increment[4], int16_t channels[4][HW_FRAME_SAMPLES],
                     int16_t last[4]) {
  // First the interpolated source samples, then each channel's ramped share.
  int32_t g[HW_FRAME_SAMPLES];
  int64_t index = window.index;
  const int64_t end = window.end, target = window.target;
  uint32_t acc = fraction;
  const uint32_t step = static_cast<uint32_t>(pitch) << 4;
  for (uint32_t j = 0; j < HW_FRAME_SAMPLES; ++j) {
    index += acc >> 16;
    if (index >= end) index = index - end + target;
    const int16_t* row = kZytResampleLut[(acc >> 10) & 63];
    acc = (acc & 0xFFFFu) + step;
    g[j] = index > 511 ? 0 : pc_resample_taps(buffer, static_cast<int32_t>(index), row);
  }
  for (int c = 0; c < 4; ++c) {
    uint32_t v = static_cast<uint32_t>(volume[c]);
    const uint32_t inc = static_cast<uint32_t>(increment[c]);
    int16_t* ch = channels[c];
    int32_t p = 0;
    for (uint32_t j = 0; j < HW_FRAME_SAMPLES; ++j) {
      p = ((static_cast<int32_t>(v) >> 16) * g[j]) >> 15;
      ch[j] = static_cast<int16_t>(sat16(ch[j] + p));
      v += inc;
    }
    last[c] = static_cast<int16_t>(sat16(p));
  }
}
