/*
 * Lays a voice's source out in a 512-sample buffer and has it resampled from there. A nonzero
 * frames_a selects ADPCM, which is staged and then decoded; otherwise PCM is copied as it is.
 * Segment A ends at the buffer's end, so its start, the base that pc_voice_decode returns, moves
 * with its length, and pc_voice_mix adds that base to positions counted from A.
 */
#include "pc_audio_voice.h"

#include <algorithm>
#include <cstring>

#include "pc_audio_adpcm.h"
#include "pc_audio_guest.h"
#include "pc_audio_resample.h"

namespace {

// The segment's bytes, piece 0 then piece 1, into dst (capacity bytes);
// absent pieces and what they lack read as zeros.
void stage_segment(const HwSegment& seg, uint8_t* dst, uint32_t capacity) {
  std::memset(dst, 0, capacity);
  const uint32_t first = std::min<uint32_t>(seg.length0, capacity);
  pc_audio_guest_read(seg.piece0, dst, first);
  if (seg.length1 != 0 && first < capacity) {
    const uint32_t second = std::min<uint32_t>(seg.length1, capacity - first);
    pc_audio_guest_read(seg.piece1, dst + first, second);
  }
}

// `count` 16-bit samples of a segment into dst. PCM samples are values in
// host order like every value in guest memory; those of a bank from the
// cartridge were swapped when their sample directory was registered.
void copy_pcm(const HwSegment& seg, int16_t* dst, uint32_t count) {
  const uint32_t from0 = std::min<uint32_t>(seg.length0 / 2u, count);
  pc_audio_guest_read(seg.piece0, dst, from0 * 2u);
  const uint32_t rest = count - from0;
  const uint32_t from1 = std::min<uint32_t>(seg.length1 / 2u, rest);
  if (from1 != 0) pc_audio_guest_read(seg.piece1, dst + from0, from1 * 2u);
  std::memset(dst + from0 + from1, 0, (rest - from1) * 2u);
}

}  // namespace

int32_t pc_voice_decode(const HwVoiceSubRecord& sub, int16_t* buffer) {
  std::memset(buffer, 0, sizeof(int16_t) * PC_AUDIO_DECODE_SAMPLES);
  if (sub.frames_a != 0) {
    PcAdpcmBook book;
    pc_adpcm_load_book(sub.src.book, &book);
    uint8_t staged[PC_ADPCM_STAGE_BYTES];
    stage_segment(sub.seg_a, staged, sizeof staged);
    // At most 16 frames of 32 samples fit in 512, which keeps base from going below 0. Five frames
    // give base 352 and leave room for 11 frames of B.
    const uint32_t n = std::min<uint32_t>(sub.frames_a, 16);
    const uint32_t base = PC_AUDIO_DECODE_SAMPLES - HW_ADPCM_FRAME_SAMPLES * n;
    // A start of 32 or more lies in the second frame of a two-frame block, so decoding begins
    // there; pc_voice_mix then keeps only start_a & 31, so 40 becomes 8.
    pc_adpcm_decode(staged, sub.start_a >= 32, static_cast<int>(n), book, buffer + base);
    if (sub.frames_b != 0) {
      const uint32_t m = std::min<uint32_t>(base / HW_ADPCM_FRAME_SAMPLES, sub.frames_b);
      if (m > 0) {
        stage_segment(sub.seg_b, staged, sizeof staged);
        pc_adpcm_decode(staged, sub.start_b >= 32, static_cast<int>(m), book, buffer);
      }
    }
    return static_cast<int32_t>(base);
  }
  // Samples before start_a are copied too, and the total is rounded up to a multiple of 4: start_a
  // 2 and count_a 101 give 104, so base is 408.
  const uint32_t k = (static_cast<uint32_t>(sub.start_a) + sub.src.pcm.count_a + 3u) & ~3u;
  const uint32_t n = std::min<uint32_t>(k, PC_AUDIO_DECODE_SAMPLES);
  const uint32_t base = PC_AUDIO_DECODE_SAMPLES - n;
  copy_pcm(sub.seg_a, buffer + base, n);
  if (sub.src.pcm.count_b != 0 && k < PC_AUDIO_DECODE_SAMPLES) copy_pcm(sub.seg_b, buffer, base);
  return static_cast<int32_t>(base);
}

void pc_voice_mix(const HwVoiceSubRecord& sub, int16_t channels[4][HW_FRAME_SAMPLES], int16_t last[4]) {
  int16_t buffer[PC_AUDIO_DECODE_SAMPLES];
  const int32_t base = pc_voice_decode(sub, buffer);
  const bool adpcm = sub.frames_a != 0;
  PcResampleWindow window;
  window.index = base + (sub.start_a & (adpcm ? 31 : 3)) + sub.initial_skip;
  window.end = base + sub.end_index;
  // Without the flag the target is counted from segment A and moves with base; with it, from index
  // 0, where B starts.
  window.target = (sub.wrap_target & 0x7FFF) + ((sub.wrap_target & HW_WRAP_TO_B) ? 0 : base);
  pc_resample_mix(buffer, window, sub.fraction, sub.pitch, sub.volume, sub.increment, channels, last);
}
