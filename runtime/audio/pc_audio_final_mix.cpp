/*
 * Builds one stereo frame for the AI buffer. Left starts as the previous frame's surround and
 * right as its negation, then each selected studio is added, scaled by its volume. The surround
 * summed here goes into the carry buffer at the end, so it is heard one frame later. Counters, a
 * one-time stderr line and an optional raw dump are fed from the same samples; the state of the
 * last two lasts until pc_final_mix_reset.
 */
#include "pc_audio_final_mix.h"

#include <cstdio>
#include <cstring>

#include "pc_audio_counters.h"
#include "pc_audio_guest.h"
#include "pc_audio_sat.h"
#include "pc_switches.h"

namespace {

bool g_proof_shown = false;
// Set before the switch is read, so an unset switch or a failed open is not tried again every
// frame.
bool g_dump_tried = false;
FILE* g_dump = nullptr;

FILE* raw_dump() {
  if (!g_dump_tried) {
    g_dump_tried = true;
    const char* path = pc_switch_text(PcSwitch::QAVO_YELMO_DUMP_RAW);
    if (path && path[0]) {
      g_dump = std::fopen(path, "ab");
      if (!g_dump) std::fprintf(stderr, "[yelmo-hle] raw dump %s could not be opened; not dumping\n", path);
    }
  }
  return g_dump;
}

}  // namespace

void pc_final_mix_reset(void) {
  g_proof_shown = false;
  if (g_dump) std::fclose(g_dump);
  g_dump = nullptr;
  g_dump_tried = false;
}

void pc_final_mix(const HwMixerHeader& header) {
  int16_t left[HW_FRAME_SAMPLES], right[HW_FRAME_SAMPLES], surround[HW_FRAME_SAMPLES] = {};
  int16_t* carry = reinterpret_cast<int16_t*>(pc_audio_guest_span(header.surround_carry, HW_CARRY_BYTES));
  for (uint32_t i = 0; i < HW_FRAME_SAMPLES; ++i) {
    const int16_t c = carry ? carry[i] : 0;
    left[i] = c;
    // Negating -32768 gives 32768, which does not fit 16 bits, so it becomes 32767.
    right[i] = c == -32768 ? 32767 : static_cast<int16_t>(-c);
  }

  HwStudioOutputHalf table[HW_OUTPUT_STUDIOS];
  const bool have_table = pc_audio_guest_read(header.output_table, table, sizeof table);
  for (uint32_t j = 0; have_table && j < HW_OUTPUT_STUDIOS; ++j) {
    if (!(header.output_mask & (1u << j))) continue;
    const int16_t* out = reinterpret_cast<const int16_t*>(pc_audio_guest_span(table[j].buffer, HW_OUTPUT_HALF_BYTES));
    if (!out) continue;
    const int32_t v = table[j].volume;
    // The offsets are in bytes; halved they index samples, so right begins at 384 / 2 = 192.
    const int16_t* l = out + HW_OUTPUT_LEFT / 2;
    const int16_t* r = out + HW_OUTPUT_RIGHT / 2;
    const int16_t* s = out + HW_OUTPUT_SURROUND / 2;
    for (uint32_t i = 0; i < HW_FRAME_SAMPLES; ++i) {
      left[i] = pc_audio_sat_add(left[i], pc_audio_scale15(l[i], v));
      right[i] = pc_audio_sat_add(right[i], pc_audio_scale15(r[i], v));
      surround[i] = pc_audio_sat_add(surround[i], pc_audio_scale15(s[i], v));
    }
  }

  uint32_t words[HW_FRAME_SAMPLES];
  bool proof_now = false;
  for (uint32_t i = 0; i < HW_FRAME_SAMPLES; ++i) {
    // Going through uint16_t keeps a negative right from sign-extending over left: 1 and -1 pack
    // to 0x0001FFFF.
    words[i] = static_cast<uint32_t>(static_cast<uint16_t>(left[i])) << 16 | static_cast<uint16_t>(right[i]);
    if (left[i] != 0 || right[i] != 0) {
      ++s_zyt_nonzero_frames;
      const int32_t a = left[i] < 0 ? -left[i] : left[i];
      const int32_t b = right[i] < 0 ? -right[i] : right[i];
      if (a > s_zyt_maxabs) s_zyt_maxabs = a;
      if (b > s_zyt_maxabs) s_zyt_maxabs = b;
      if (!g_proof_shown) proof_now = true;
    }
  }
  pc_audio_guest_write(header.ai_buffer, words, sizeof words);
  s_zyt_out_frames += HW_FRAME_SAMPLES;

  if (proof_now) {
    g_proof_shown = true;
    std::fprintf(stderr, "[yelmo-hle] PCMPROOF task=%u out=0x%08x frames:", s_zyt_tasks, header.ai_buffer);
    for (uint32_t i = 0; i < 32; ++i) std::fprintf(stderr, " %d/%d", left[i], right[i]);
    std::fprintf(stderr, "\n");
  }
  if (FILE* dump = raw_dump()) {
    int16_t pairs[2 * HW_FRAME_SAMPLES];
    for (uint32_t i = 0; i < HW_FRAME_SAMPLES; ++i) {
      pairs[2 * i] = left[i];
      pairs[2 * i + 1] = right[i];
    }
    std::fwrite(pairs, sizeof pairs, 1, dump);
    std::fflush(dump);
  }
  // The carry may be replaced only after its old contents have seeded left and right above.
  if (carry) std::memcpy(carry, surround, sizeof surround);
}
