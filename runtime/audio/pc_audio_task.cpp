// The audio task: each mixer record of one task in order, studio by studio.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "pc_audio_counters.h"
#include "pc_audio_effect.h"
#include "pc_audio_final_mix.h"
#include "pc_audio_guest.h"
#include "pc_audio_record.h"
#include "pc_audio_sat.h"
#include "pc_audio_voice.h"
#include "pc_spdma.h"
#include "pc_switches.h"

// Counts since the last pc_audio_counters_reset. s_zyt_subs splits exactly into the PCM and ADPCM
// counts; s_zyt_studio_subs counts voice lists that reached their end address, so a record without
// voices adds to none of these four.
uint32_t s_zyt_tasks, s_zyt_recs, s_zyt_subs, s_zyt_pcm_subs, s_zyt_adpcm_subs, s_zyt_studio_subs;
uint32_t s_zyt_sfx_recs, s_zyt_cmd_recs, s_zyt_volnz, s_zyt_out_frames, s_zyt_nonzero_frames, s_zyt_refused;
int32_t s_zyt_maxabs;

namespace {

// Channel order in RecordWork, and so in the offsets and last samples kept per channel. The send
// channel feeds the effect but is not copied to the output buffer.
enum { kLeft = 0, kRight = 1, kSurround = 2, kSend = 3 };
constexpr int64_t kDeclickDecay = 63568;  // per frame, of 65536
// The first offset whose decayed value leaves 16 bits: 33783 x 63568 / 65536 is 32768, while 33782
// gives 32767. On the negative side -33783 still fits as -32768, which is why declick tests with <
// below and >= above.
constexpr int64_t kDeclickLimit = 33783;

std::atomic<bool> g_refusal_shown{false};

struct RecordWork {
  int16_t channels[4][HW_FRAME_SAMPLES];
};

bool trace_on() { return pc_switch_on(PcSwitch::QAVO_YELMO_TRACE); }

// De-click: the offsets a studio's voices left behind when they stopped,
// decaying a little every frame so the channel eases back to 0.
void declick(const HwMixerHeader& h, HwStudioState* state, const HwStudioInputState* inputs, int64_t offset_out[4],
             RecordWork& work) {
  int64_t x[4] = {0, 0, 0, 0};
  if (state) {
    for (int c = 0; c < 4; ++c)
      x[c] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(state->offset_high[c])) << 16 |
                                  static_cast<uint16_t>(state->offset_low[c]));
    for (uint32_t n = 0; n < HW_MAX_SUBRECORDS; ++n)
      if (h.ended_mask & (1u << n))
        for (int c = 0; c < 4; ++c) x[c] += state->last[n][c];
  }
  if (h.removed_inputs != 0 && inputs)
    for (uint32_t k = 0; k < HW_MAX_INPUTS; ++k)
      if (h.removed_inputs & (1u << k))
        for (int c = 0; c < 4; ++c) x[c] += inputs->after_input[k][c];
  for (int c = 0; c < 4; ++c) {
    // Division truncates toward 0, so an offset shrinks every frame and ends at exactly 0: 10000
    // becomes 9699, and -1 becomes 0, where a right shift would hold it at -1 for good.
    const int64_t next = x[c] * kDeclickDecay / 65536;
    offset_out[c] = next;
    const int16_t fill = x[c] < -kDeclickLimit  ? -32768
                         : x[c] >= kDeclickLimit ? 32767
                                                 : static_cast<int16_t>(static_cast<uint16_t>(next));
    // A plain store, not a sum: this is what initializes the work channels, so declick has to run
    // before anything is mixed in.
    for (uint32_t i = 0; i < HW_FRAME_SAMPLES; ++i) work.channels[c][i] = fill;
  }
}

// Studio inputs: the previous frame's output of other studios mixed in.
void studio_inputs(const HwMixerHeader& h, HwStudioInputState* inputs, RecordWork& work) {
  HwStudioInputCmd cmds[HW_MAX_INPUTS];
  if (h.input_mask == 0 || !pc_audio_guest_read(h.input_table, cmds, sizeof cmds)) return;
  ++s_zyt_cmd_recs;
  for (uint32_t k = 0; k < HW_MAX_INPUTS; ++k) {
    if (!(h.input_mask & (1u << k))) continue;
    const HwStudioInputCmd& cmd = cmds[k];
    // Halved to suit the 15-bit gain of pc_audio_scale15: volume 32767 becomes 16383 and takes a
    // sample of 1000 to 500. Surround and send share the gain c.
    const int32_t a = cmd.volume[0] >> 1, b = cmd.volume[2] >> 1, c = cmd.send_volume >> 1;
    const int16_t* src = reinterpret_cast<const int16_t*>(pc_audio_guest_span(cmd.source, HW_OUTPUT_HALF_BYTES));
    if (src) {
      const int16_t* l = src + HW_OUTPUT_LEFT / 2;
      const int16_t* r = src + HW_OUTPUT_RIGHT / 2;
      const int16_t* s = src + HW_OUTPUT_SURROUND / 2;
      for (uint32_t i = 0; i < HW_FRAME_SAMPLES; ++i) {
        work.channels[kLeft][i] = pc_audio_sat_add(work.channels[kLeft][i], pc_audio_scale15(l[i], a));
        work.channels[kRight][i] = pc_audio_sat_add(work.channels[kRight][i], pc_audio_scale15(r[i], b));
        work.channels[kSurround][i] = pc_audio_sat_add(work.channels[kSurround][i], pc_audio_scale15(s[i], c));
        work.channels[kSend][i] = pc_audio_sat_add(work.channels[kSend][i], pc_audio_scale15((l[i] + r[i]) >> 1, c));
      }
    }
    // Keeps the channel's running value after this input, with the fill and lower-numbered inputs
    // included; declick adds it once the input's bit appears in removed_inputs. An input whose
    // source is absent is recorded too.
    if (inputs)
      for (int ch = 0; ch < 4; ++ch) inputs->after_input[k][ch] = work.channels[ch][HW_FRAME_SAMPLES - 1];
  }
}

// The voices of the record; returns the studio output buffer the list names.
uint32_t voices(const HwMixerRecord& rec, HwStudioState* state, RecordWork& work) {
  // An empty first segment means no voices, but the end address is still returned, so the fill and
  // the studio inputs reach the output buffer.
  if (rec.sub[0].seg_a.length0 == 0) return rec.sub[0].end_of_list;
  for (uint32_t n = 0; n < HW_MAX_SUBRECORDS; ++n) {
    const HwVoiceSubRecord& sub = rec.sub[n];
    ++s_zyt_subs;
    bool nonzero = false;
    for (int c = 0; c < 4; ++c) nonzero |= sub.volume[c] != 0 || sub.increment[c] != 0;
    if (nonzero) ++s_zyt_volnz;
    if (sub.frames_a != 0)
      ++s_zyt_adpcm_subs;
    else
      ++s_zyt_pcm_subs;
    int16_t last[4];
    pc_voice_mix(sub, work.channels, last);
    // Kept by slot number, the same number ended_mask uses, so declick can pick up where a stopped
    // voice left off.
    if (state) std::memcpy(state->last[n], last, sizeof last);
    if (sub.end_of_list != 0) {
      ++s_zyt_studio_subs;
      return sub.end_of_list;
    }
  }
  return 0;
}

// The order matters: declick reads last samples and input values that the next two steps may
// overwrite, and the effect works on the finished mix. Either state pointer may be null; the
// record then runs without what that state carries from frame to frame.
void run_record(const HwMixerRecord& rec) {
  const HwMixerHeader& h = rec.header;
  ++s_zyt_recs;
  HwStudioState* state = reinterpret_cast<HwStudioState*>(pc_audio_guest_span(h.studio_state, sizeof(HwStudioState)));
  HwStudioInputState* inputs =
      reinterpret_cast<HwStudioInputState*>(pc_audio_guest_span(h.input_state, sizeof(HwStudioInputState)));
  RecordWork work;
  int64_t offsets[4];
  declick(h, state, inputs, offsets, work);
  studio_inputs(h, inputs, work);
  const uint32_t output = voices(rec, state, work);

  int16_t history[4] = {0, 0, 0, 0};
  if (state) std::memcpy(history, state->history, sizeof history);
  HwStudioEffect fx;
  if (h.effect != 0 && pc_audio_guest_read(h.effect, &fx, sizeof fx) && pc_effect_run(fx, h.delay_position, work.channels, history))
    ++s_zyt_sfx_recs;

  uint8_t* out = pc_audio_guest_span(output, HW_OUTPUT_HALF_BYTES);
  if (out) {
    std::memcpy(out + HW_OUTPUT_LEFT, work.channels[kLeft], sizeof work.channels[kLeft]);
    std::memcpy(out + HW_OUTPUT_RIGHT, work.channels[kRight], sizeof work.channels[kRight]);
    std::memcpy(out + HW_OUTPUT_SURROUND, work.channels[kSurround], sizeof work.channels[kSurround]);
  }
  if (state) {
    for (int c = 0; c < 4; ++c) {
      // A two's complement split that declick undoes: -2 is stored as high -1 and low -2 (0xFFFE),
      // and joins back to 0xFFFFFFFE.
      const uint32_t x = static_cast<uint32_t>(offsets[c]);
      state->offset_high[c] = static_cast<int16_t>(x >> 16);
      state->offset_low[c] = static_cast<int16_t>(x & 0xFFFF);
    }
    std::memcpy(state->history, history, sizeof history);
  }
  if (h.output_mask != 0 && pc_audio_guest_span(h.ai_buffer, HW_AI_FRAME_BYTES)) pc_final_mix(h);
}

// With tracing on, every refusal is printed and the once-only flag is left alone, since || skips
// the exchange.
void refuse(uint32_t data_ptr, uint32_t data_size) {
  ++s_zyt_refused;
  // Shown once even without tracing: a refused task is silence the user hears.
  if (trace_on() || !g_refusal_shown.exchange(true))
    std::fprintf(stderr, "[yelmo-hle] REFUSED data_ptr=0x%08x data_size=%u\n", data_ptr, data_size);
}

}  // namespace

void pc_audio_counters_reset(void) {
  s_zyt_tasks = s_zyt_recs = s_zyt_subs = s_zyt_pcm_subs = s_zyt_adpcm_subs = s_zyt_studio_subs = 0;
  s_zyt_sfx_recs = s_zyt_cmd_recs = s_zyt_volnz = s_zyt_out_frames = s_zyt_nonzero_frames = s_zyt_refused = 0;
  s_zyt_maxabs = 0;
  g_refusal_shown = false;
  pc_final_mix_reset();
}

int pc_spdma_exec_audio_task(uint32_t data_ptr, uint32_t data_size) {
  if (!pc_switch_on(PcSwitch::QAVO_YELMO_HLE)) return 0;
  if (data_size < 1 || data_size > HW_MAX_RECORDS) {
    refuse(data_ptr, data_size);
    return 0;
  }
  // The whole span is looked up before the first record runs, so a task is not left half done for
  // want of a later record.
  const uint8_t* records = pc_audio_guest_span(data_ptr, static_cast<uint64_t>(data_size) * HW_RECORD_BYTES);
  if (!records) {
    refuse(data_ptr, data_size);
    return 0;
  }
  ++s_zyt_tasks;
  for (uint32_t r = 0; r < data_size; ++r) {
    HwMixerRecord rec;
    // A private copy, so nothing the record writes to guest memory can change its own parameters
    // while it is being mixed.
    std::memcpy(&rec, records + static_cast<size_t>(r) * HW_RECORD_BYTES, sizeof rec);
    run_record(rec);
  }
  if (trace_on() && (s_zyt_tasks <= 20 || s_zyt_tasks % 500 == 0))
    std::fprintf(stderr,
                 "[yelmo-hle] tasks=%u recs=%u subs=%u pcm=%u adpcm=%u studio=%u sfx=%u cmd=%u volnz=%u "
                 "nonzero_frames=%u/%u maxabs=%d refused=%u\n",
                 s_zyt_tasks, s_zyt_recs, s_zyt_subs, s_zyt_pcm_subs, s_zyt_adpcm_subs, s_zyt_studio_subs,
                 s_zyt_sfx_recs, s_zyt_cmd_recs, s_zyt_volnz, s_zyt_nonzero_frames, s_zyt_out_frames, s_zyt_maxabs,
                 s_zyt_refused);
  return 1;
}

uint32_t pc_spdma_yelmo_nonzero_frames(void) { return s_zyt_nonzero_frames; }

uint32_t pc_spdma_yelmo_stats(int kind) {
  switch (kind) {
    case 0: return s_zyt_tasks;
    case 1: return s_zyt_subs;
    case 2: return s_zyt_pcm_subs;
    case 3: return s_zyt_adpcm_subs;
    case 4: return s_zyt_studio_subs;
    default: return s_zyt_refused;
  }
}
