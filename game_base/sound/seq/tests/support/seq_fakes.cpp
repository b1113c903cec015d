/*
 * Stands in for the synthesizer, voice, MIDI controller, song start and interrupt calls, recording
 * their arguments in one shared trace instead of making sound. Note starts hand out voice numbers
 * and enter them in a live set, which key-offs and kills shrink and voice checks read. Tests steer
 * the outcomes through fields of the same trace.
 */
#include "seq_fakes.h"

#include <cstdint>

namespace seqtest {
Trace& trace() {
  static Trace t;
  return t;
}
}  // namespace seqtest

using seqtest::trace;

extern "C" {

uint32_t __wrap_synthStartSound(uint32_t id, uint32_t key, uint32_t velocity, uint32_t pan, uint32_t channel,
                                uint32_t set, uint32_t step, uint32_t track, uint32_t group, int32_t priority_offset,
                                uint32_t studio) {
  auto& t = trace();
  // A failed start returns before anything is recorded, so it uses up no voice number.
  if (t.start_fails) return 0xFFFFFFFFu;
  const uint32_t voice = t.next_voice++;
  t.on.push_back({t.frame, id, key, velocity, pan, channel, set, step, track, group, priority_offset, studio, voice});
  t.live.insert(voice);
  return voice;
}

int32_t __wrap_synthSendKeyOff(uint32_t voice) {
  auto& t = trace();
  t.off.push_back({t.frame, voice});
  // Without this flag a released voice stays live until it is killed, like a sound with a long
  // release.
  if (t.ends_at_key_off) t.live.erase(voice);
  return 0;
}

void __wrap_synthVolume(uint32_t volume, uint32_t time_ms, uint32_t group, uint32_t end_action, uint32_t id) {
  trace().fades.push_back({volume, time_ms, group, end_action, id});
}

void __wrap_synthSetBpm(uint32_t bpm, uint32_t set) { trace().bpms.push_back({trace().frame, bpm, set}); }

uint32_t __wrap_synthIsFadeOutActive(uint32_t) { return trace().fading ? 1 : 0; }

void __wrap_synthSetMusicVolumeType(uint32_t group, uint32_t type) { trace().group_types.push_back({group, type}); }

int32_t __wrap_voiceKillSound(uint32_t voice) {
  trace().killed.push_back(voice);
  // The erase count gives the result: 0 if the voice was live, -1 if not, though both kills are
  // recorded.
  return trace().live.erase(voice) ? 0 : -1;
}

uint32_t __wrap_sndFXCheck(uint32_t voice) { return trace().live.count(voice) ? voice : 0xFFFFFFFFu; }

void __wrap_inpSetMidiCtrl(uint32_t ctrl, uint32_t channel, uint32_t set, uint32_t value) {
  trace().ctrls.push_back({trace().frame, ctrl, channel, set, value});
}

void __wrap_inpResetMidiCtrl(uint32_t, uint32_t) {}

uint32_t __wrap_seqPlaySong(uint32_t group, uint32_t song, uint32_t data, uint32_t params, uint32_t unbracketed,
                            uint32_t studio) {
  // The argument is inverted here: unbracketed 0 is stored as bracketed true.
  seqtest::SongStart s{group, song, data, params, studio, unbracketed == 0};
  trace().song_starts.push_back(s);
  return trace().play ? trace().play(s) : 0xFFFFFFFFu;
}

uint32_t __wrap_sndSeqPlayEx(uint32_t group, uint32_t song, uint32_t data, uint32_t params, uint32_t studio) {
  seqtest::SongStart s{group, song, data, params, studio, true};
  trace().song_starts.push_back(s);
  return trace().play ? trace().play(s) : 0xFFFFFFFFu;
}

void __wrap_hwDisableIrq(void) {
  ++trace().irq_depth;
  // Counts disables only, while the depth returns to 0 once each has its enable.
  ++trace().irq_calls;
}
void __wrap_hwEnableIrq(void) { --trace().irq_depth; }

}  // extern "C"
