// The sequencer's frame: every playing instance in turn advances its tempo
// table, its tracks, its pattern players and its notes by one synthesiser
// frame, and stops by itself once nothing of its song is left.
#include "seq_guest.h"
#include "synth.h"

using namespace seqmem;

namespace {

// Whole ticks, fraction and look-ahead of one frame at the current tempo and
// speed, in the 32-bit arithmetic and order the song timing is built on.
void compute_frame_ticks(uint32_t inst) {
  const uint32_t samples = u32(HW_TICK_SAMPLES), rate = u32(HW_SYNTH_RATE);
  const uint32_t c = ((samples * 65536u) / rate) * ((f32(inst, SI_BPM) * 3072u) / 60u) / 8u * u16(inst + SI_SPEED);
  set32(inst, SI_TICKS, c >> 24);
  set32(inst, SI_TICK_FRACTION, (c >> 8) & 0xFFFF);
  set32(inst, SI_LOOKAHEAD, (c >> 24) / 2);
}

// Applies every tempo entry that is due at `clock`.
void apply_tempo_entries(uint32_t inst, uint32_t clock) {
  uint32_t entry = f32(inst, SI_TEMPO_ENTRY);
  while (!broken()) {
    const uint32_t time = rd32(entry + TEMPO_TIME);
    if (broken() || time == TEMPO_END || uint32_t(clock + f32(inst, SI_LOOKAHEAD)) < time) break;
    const uint32_t bpm = rd32(entry + TEMPO_BPM);
    if (bpm == 0) {
      mark_broken(SEQ_BAD_TEMPO);
      break;
    }
    set32(inst, SI_BPM, bpm);
    synthSetBpm(bpm, cur_index());
    entry += TEMPO_BYTES;
  }
  set32(inst, SI_TEMPO_ENTRY, entry);
}

bool any_track(uint32_t inst) {
  for (uint32_t t = 0; t < SEQ_TRACKS; ++t)
    if (f32(inst + SI_TRACKS + t * TRK_BYTES, TRK_CURRENT)) return true;
  return false;
}

bool any_pattern(uint32_t inst) {
  for (uint32_t t = 0; t < SEQ_TRACKS; ++t)
    if (f32(inst + SI_PLAYERS + t * PP_BYTES, PP_NEXT_EVENT)) return true;
  return false;
}

// The instance stops and gives its note records back; with `kill` their
// sounds are cut first.
void stop_instance(uint32_t inst, bool kill) {
  put<uint8_t>(inst + SI_PLAYING, 0);
  if (kill) _seqKillNotes_n64(inst);
  _seqResetNotes_n64(inst);
  put<uint8_t>(inst + SI_FREE, 1);
}

}  // namespace

extern "C" {

void seqRewindMTrack(uint32_t time) {
  const uint32_t inst = cur();
  if (f32(inst, SI_TEMPO_TABLE)) {
    set32(inst, SI_TEMPO_ENTRY, f32(inst, SI_TEMPO_TABLE));
    set32(inst, SI_TEMPO_CLOCK, time);
    set32(inst, SI_TEMPO_FRACTION, 0);
    apply_tempo_entries(inst, time);
  }
  compute_frame_ticks(inst);
}

void seqHandle(void) {
  if (!u32(SEQ_BLOCK) || !u32(HW_TICK_SAMPLES) || !u32(HW_SYNTH_RATE)) return;
  for (uint32_t n = 0; n < SEQ_INSTANCES; ++n) {
    const uint32_t inst = seq_instance(n);
    if (!u8(inst + SI_PLAYING)) continue;
    set_current(n);
    put<uint8_t>(SEQ_CUR_FADING, synthIsFadeOutActive(u8(inst + SI_SONG_GROUP)) ? 1 : 0);
    const bool idle = !any_track(inst) && !any_pattern(inst) && !f32(inst, SI_SOUNDING);

    if (f32(inst, SI_TEMPO_ENTRY)) apply_tempo_entries(inst, f32(inst, SI_TEMPO_CLOCK));
    compute_frame_ticks(inst);
    if (f32(inst, SI_TEMPO_TABLE)) advance(inst + SI_TEMPO_CLOCK, inst + SI_TEMPO_FRACTION);
    if (!broken()) seqHandleTracks();
    if (!broken()) seqHandlePatterns();
    if (!broken()) HandleNotes();

    if (broken()) {
      report_broken(f32(inst, SI_SONG), u8(SEQ_BROKEN + n));
      stop_instance(inst, true);
    } else if (idle) {
      stop_instance(inst, false);
    }
  }
}

}  // extern "C"
