/*
 * Runs one 192-sample frame of a delay effect over a ring of samples in guest memory. The taps are
 * read and summed first; the sum is then returned to left, right and surround and filtered into
 * the send channel, and the finished send is written into the ring at the write position. Keeping
 * the write last lets a tap shorter than a frame still read samples from the previous trip round
 * the ring.
 */
#include "pc_audio_effect.h"

#include <algorithm>

#include "pc_audio_guest.h"
#include "pc_audio_sat.h"

namespace {
enum { kLeft = 0, kRight = 1, kSurround = 2, kSend = 3 };
}

bool pc_effect_run(const HwStudioEffect& fx, uint16_t delay_position, int16_t channels[4][HW_FRAME_SAMPLES],
                   int16_t history[4]) {
  const uint64_t length = fx.length;
  if (length < HW_FRAME_SAMPLES) return false;
  int16_t* line = reinterpret_cast<int16_t*>(pc_audio_guest_span(fx.delay_line, length * 2));
  if (!line) return false;

  int32_t taps_sum[HW_FRAME_SAMPLES] = {};
  const uint32_t taps = std::min<uint32_t>(fx.tap_count, HW_MAX_TAPS);
  // The position counts frames: 7 with a length of 960 gives 1344 % 960 = 384.
  const uint64_t w = (static_cast<uint64_t>(delay_position) * HW_FRAME_SAMPLES) % length;
  const int64_t len = static_cast<int64_t>(length);
  for (uint32_t t = 0; t < taps; ++t) {
    int64_t r = static_cast<int64_t>(w) - fx.tap_delay[t];
    // With w 0, a delay of 192 and a length of 960, r goes from -192 to 768; an r of 0 becomes
    // 960, which the modulo turns back into 0.
    if (r < 1) r += ((1 - r + len - 1) / len) * len;  // raised by the length while below 1
    uint64_t pos = static_cast<uint64_t>(r % len);
    const int32_t gain = fx.tap_gain[t];
    for (uint32_t i = 0; i < HW_FRAME_SAMPLES; ++i) {
      taps_sum[i] = pc_audio_sat_add(taps_sum[i], pc_audio_scale15(line[pos], gain));
      if (++pos == length) pos = 0;
    }
  }

  const int64_t ret_lr = fx.return_lr;
  const int64_t ret_s = fx.return_surround;
  for (uint32_t i = 0; i < HW_FRAME_SAMPLES; ++i) {
    const int32_t a = static_cast<int32_t>((taps_sum[i] * ret_lr) >> 16);
    channels[kLeft][i] = pc_audio_sat_add(channels[kLeft][i], a);
    channels[kRight][i] = pc_audio_sat_add(channels[kRight][i], a);
    channels[kSurround][i] = pc_audio_sat_add(channels[kSurround][i], static_cast<int32_t>((ret_s * taps_sum[i]) >> 16));
  }

  int32_t k[4];
  for (int c = 0; c < 4; ++c) k[c] = (static_cast<int32_t>(fx.feedback) * fx.coeff[c]) >> 15;
  // The tap sum with the last frame's four samples before it.
  int32_t t[4 + HW_FRAME_SAMPLES];
  for (int c = 0; c < 4; ++c) t[c] = history[c];
  for (uint32_t i = 0; i < HW_FRAME_SAMPLES; ++i) t[4 + i] = taps_sum[i];
  for (uint32_t i = 0; i < HW_FRAME_SAMPLES; ++i) {
    // Output i weighs tap sums i - 3 to i, the newest by k[3], so sample 0 needs history[1..3]
    // from the frame before.
    const int64_t fb = static_cast<int64_t>(k[0]) * t[i + 1] + static_cast<int64_t>(k[1]) * t[i + 2] +
                       static_cast<int64_t>(k[2]) * t[i + 3] + static_cast<int64_t>(k[3]) * t[i + 4];
    channels[kSend][i] = pc_audio_sat_add(channels[kSend][i], static_cast<int32_t>(fb >> 15));
  }
  for (int c = 0; c < 4; ++c) history[c] = static_cast<int16_t>(taps_sum[HW_FRAME_SAMPLES - 4 + c]);

  uint64_t pos = w;
  for (uint32_t i = 0; i < HW_FRAME_SAMPLES; ++i) {
    line[pos] = channels[kSend][i];
    if (++pos == length) pos = 0;
  }
  return true;
}
