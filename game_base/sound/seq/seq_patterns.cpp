// Pattern players carry out their due events (notes, program changes,
// controllers, the crossfade marker) and their pitch-bend and modulation
// streams.
#include "seq_guest.h"
#include "snd_input.h"
#include "synth.h"

using namespace seqmem;

namespace {

uint32_t clamp7(int32_t v) { return v < 0 ? 0 : v > 127 ? 127 : uint32_t(v); }

void start_note(uint32_t inst, uint32_t p, uint32_t event_time, uint32_t key, uint32_t velocity,
                uint32_t duration) {
  const uint32_t track = u8(p + PP_TRACK), channel = u8(p + PP_CHANNEL);
  // Track 37, for example, is bit 5 of the second word.
  const bool enabled = (f32(inst, SI_ENABLE + 4 * (track / 32)) >> (track & 31)) & 1;
  const uint32_t program = f32(inst, SI_CHANNEL_PROGRAM + 4 * channel);
  if (!enabled || program == SEQ_NO_ID) return;
  // The record is taken before the sound starts, so an empty pool drops the note instead of
  // leaving a voice that nothing would key off.
  const uint32_t record = AllocateNote_n64();
  if (!record) return;
  const uint32_t voice = synthStartSound(
      program, clamp7(int32_t(key) + int8_t(u8(p + PP_KEY_OFFSET))),
      clamp7(int32_t(velocity) + int8_t(u8(p + PP_VELOCITY_OFFSET))), 64, channel, cur_index(), 0, track,
      u8(inst + SI_TRACK_GROUPS + track), u8(SEQ_CUR_FADING) ? -1 : 0, 0);
  if (voice == SEQ_NO_ID) {
    FreeNote_n64(record);
    return;
  }
  put<uint32_t>(record + NOTE_VOICE, voice);
  // Key-off counts from the event's own time, while the note's clock starts at the player's. With
  // a look-ahead of 4, an event at 100 lasting 24 starts at clock 96 and is keyed off at 120,
  // which keeps its length.
  put<uint32_t>(record + NOTE_KEY_OFF, event_time + duration);
  put<uint32_t>(record + NOTE_TIME, f32(p, PP_TIME));
  put<uint32_t>(record + NOTE_FRACTION, f32(p, PP_FRACTION));
}

void controller(uint32_t inst, uint32_t p, uint32_t ctrl, uint32_t value) {
  inpSetMidiCtrl(ctrl, u8(p + PP_CHANNEL), cur_index(), value);
  if (ctrl == EV_CROSSFADE_MARKER && u8(inst + SI_CROSSFADE_PENDING)) {
    // Cleared first, so a further marker does not fire the same crossfade again.
    put<uint8_t>(inst + SI_CROSSFADE_PENDING, 0);
    seqCrossFade(inst + SI_CROSSFADE, f32(inst, SI_CROSSFADE_RESULT), 1);
  }
}

// Carries out the player's due note-stream events.
void run_events(uint32_t inst, uint32_t p) {
  // The look-ahead is half a frame's whole ticks, so an event is played at the nearer frame rather
  // than always late.
  const uint32_t due = f32(p, PP_TIME) + f32(inst, SI_LOOKAHEAD);
  uint32_t ev = f32(p, PP_NEXT_EVENT);
  while (ev && !broken()) {
    const uint32_t time = f32(p, PP_EVENT_TIME) + rd16(ev + EV_DELTA);
    const uint32_t a = rd8(ev + EV_A), b = rd8(ev + EV_B);
    // PP_EVENT_TIME moves only once the event is due; until then the same delta is added afresh
    // each frame.
    if (broken() || time > due) break;
    set32(p, PP_EVENT_TIME, time);
    // The end mark has to be tested first, since its bytes would also pass as a controller event.
    if (a == 0xFF && b == 0xFF) {
      ev = 0;
    } else if ((a & 0x80) && (b == EV_KIND_PROGRAM || b == EV_KIND_PATTERN_CTRL || (b & 0x80))) {
      ev += EV_CONTROL_BYTES;
      set32(p, PP_NEXT_EVENT, ev);  // the marker may start songs: the player is up to date first
      if (b == EV_KIND_PROGRAM) DoPrgChange_n64(inst, a & 0x7F, u8(p + PP_CHANNEL));
      else if (b == EV_KIND_PATTERN_CTRL) inpSetMidiCtrl(INP_CTRL_PATTERN, u8(p + PP_CHANNEL), cur_index(), a & 0x7F);
      else controller(inst, p, b & 0x7F, a & 0x7F);
    } else if (a == 0 && b == 0) {
      // Such an entry adds only its delta, which allows gaps longer than the 65535 ticks one delta
      // can hold.
      ev += EV_CONTROL_BYTES;
    } else {
      const uint32_t duration = rd16(ev + EV_DURATION);
      if (broken()) break;
      start_note(inst, p, time, a > 127 ? 127 : a, b, duration);
      ev += EV_NOTE_BYTES;
    }
  }
  set32(p, PP_NEXT_EVENT, ev);
}

// Carries out the due events of a pitch-bend (`bend`) or modulation stream.
void run_stream(uint32_t inst, uint32_t p, bool bend) {
  const uint32_t ptr_at = p + (bend ? PP_BEND_STREAM : PP_MOD_STREAM);
  const uint32_t time_at = p + (bend ? PP_BEND_TIME : PP_MOD_TIME);
  const uint32_t value_at = p + (bend ? PP_BEND_VALUE : PP_MOD_VALUE);
  const uint32_t due = f32(p, PP_TIME) + f32(inst, SI_LOOKAHEAD);
  uint32_t s = u32(ptr_at);
  while (s && !broken()) {
    const uint32_t d0 = rd8(s);
    // A set top bit means a second byte follows: 0x81 0x10 gives a delta of 0x110, or 272 ticks.
    // The pair 0x80 0x00 is kept for the end of the stream.
    const uint32_t d1 = d0 & 0x80 ? rd8(s + 1) : 0;
    if (broken()) break;
    if (d0 == 0x80 && d1 == 0x00) {
      s = 0;
      break;
    }
    const uint32_t delta = d0 & 0x80 ? ((d0 & 0x7F) << 8) | d1 : d0;
    const uint32_t change_at = s + (d0 & 0x80 ? 2 : 1);
    // The pointer stays on this delta, so the entry is decoded again next frame.
    if (u32(time_at) + delta > due) break;
    const uint32_t c0 = rd8(change_at);
    const uint32_t c1 = c0 & 0x80 ? rd8(change_at + 1) : 0;
    if (broken()) break;
    int32_t change;
    // The long form is a signed 15-bit change: 0xFF 0xFF gives 0x3FFF - 0x4000, or -1. In the
    // short form only bend is signed, where 0x7F is -1, so modulation needs the long form to fall.
    if (c0 & 0x80) change = int32_t(((((c0 & 0x7F) << 8) | c1) ^ 0x4000u)) - 0x4000;
    else change = bend ? int32_t(c0 ^ 0x40u) - 0x40 : int32_t(c0);
    put<uint32_t>(time_at, u32(time_at) + delta);
    const uint16_t value = uint16_t(u16(value_at) + change);
    put<uint16_t>(value_at, value);
    const uint32_t channel = u8(p + PP_CHANNEL);
    // The value goes out as a coarse and a fine 7-bit half: 8197 is sent as 64 and 5.
    inpSetMidiCtrl(bend ? INP_CTRL_PITCH_BEND : INP_CTRL_MODULATION, channel, cur_index(), value / 128);
    inpSetMidiCtrl(bend ? INP_CTRL_PITCH_BEND + 1 : INP_CTRL_MODULATION + 32, channel, cur_index(), value & 0x7F);
    s = change_at + (c0 & 0x80 ? 2 : 1);
  }
  put<uint32_t>(ptr_at, s);
}

}  // namespace

extern "C" {

// Events and streams are both measured against PP_TIME, so the clocks advance in a last pass,
// after both have run. A player with no events and no streams left stands still.
void seqHandlePatterns(void) {
  const uint32_t inst = cur();
  for (uint32_t t = 0; t < SEQ_TRACKS && !broken(); ++t) {
    const uint32_t p = inst + SI_PLAYERS + t * PP_BYTES;
    if (f32(p, PP_NEXT_EVENT)) run_events(inst, p);
  }
  for (uint32_t t = 0; t < SEQ_TRACKS && !broken(); ++t) {
    const uint32_t p = inst + SI_PLAYERS + t * PP_BYTES;
    if (f32(p, PP_BEND_STREAM)) run_stream(inst, p, true);
    if (f32(p, PP_MOD_STREAM)) run_stream(inst, p, false);
  }
  for (uint32_t t = 0; t < SEQ_TRACKS; ++t) {
    const uint32_t p = inst + SI_PLAYERS + t * PP_BYTES;
    if (f32(p, PP_NEXT_EVENT) || f32(p, PP_BEND_STREAM) || f32(p, PP_MOD_STREAM)) advance(p + PP_TIME, p + PP_FRACTION);
  }
}

}  // extern "C"
