// The synthesiser frame: every voice runs its macro, then its modulators,
// and its pitch and volumes reach the hardware voice; then the volume
// groups' fades advance.
#include <algorithm>
#include <initializer_list>

#include "hw_convert.h"
#include "hw_voice.h"
#include "snd_api.h"
#include "snd_input.h"
#include "snd_macro.h"
#include "synth.h"
#include "synth_fades.h"
#include "synth_guest.h"

using namespace synthmem;

namespace {

// Each frame steps each voice slot in turn and then the group fades, with all times counted in
// 1/256 ms. For one voice the macro runs first because it may change the record; oscillators and
// sweeps then refresh the values that the pitch calculation reads, flag changes start or key off
// the hardware voice, and the moving pan, pitch and volume are computed and sent. State lives in
// the voice record, so helpers that read flags from it need them stored first. Pitches, volumes
// and pans are mostly 16.16 fixed point.
constexpr int32_t kFull = int32_t(SYNTH_FULL_SCALE);
constexpr uint32_t kSwitchOn = 8064;  // pedal and portamento inputs above this are "on"

int32_t clamp_full(int64_t v) { return int32_t(std::clamp<int64_t>(v, 0, kFull)); }

// The phase of an oscillator period as a sine. A period shorter than 256
// time units would divide by zero: it is taken as the shortest one.
int16_t oscillate(uint32_t slot, uint32_t phase_field, uint32_t period, uint32_t frame) {
  // The phase is stored unreduced and taken modulo the period, so one cycle spans about 4096 sine
  // steps: period 40000 gives unit 156, and phase 20000 gives 320000 / 156 = 2051, half a cycle.
  const uint32_t phase = vget<uint32_t>(slot, phase_field) + frame;
  vput<uint32_t>(slot, phase_field, phase);
  const uint32_t unit = std::max<uint32_t>(period / 256, 1);
  return sndSin(((phase % period) * 16) / unit);
}

// Both LFOs run whether or not vibrato is on. A period of 0 leaves the last value standing.
void run_oscillators(uint32_t s, uint32_t flags, uint32_t frame) {
  for (uint32_t lfo : {SV_LFO1, SV_LFO2}) {
    const uint32_t period = vget<uint32_t>(s, lfo + SVL_PERIOD);
    if (period) vput<int16_t>(s, lfo + SVL_VALUE, oscillate(s, lfo + SVL_PHASE, period, frame));
  }
  if (flags & SVF_VIBRATO) {
    const uint32_t period = vget<uint32_t>(s, SV_VIB_PERIOD);
    if (period) vput<int32_t>(s, SV_VIB_VALUE, oscillate(s, SV_VIB_PHASE, period, frame));
  }
}

// Each sweep is a sawtooth counted in frames, not time. With length 3 the accumulator goes step, 2
// x step, 0 and repeats; length 0 leaves the accumulator as it is.
void run_sweeps(uint32_t s) {
  static constexpr struct { uint32_t len, count, acc, step; } kSweeps[] = {
      {SV_SWEEP1_LEN, SV_SWEEP1_COUNT, SV_SWEEP1_ACC, SV_SWEEP1_STEP},
      {SV_SWEEP2_LEN, SV_SWEEP2_COUNT, SV_SWEEP2_ACC, SV_SWEEP2_STEP},
  };
  for (const auto& w : kSweeps) {
    const uint8_t len = vget<uint8_t>(s, w.len);
    if (!len) continue;
    const uint8_t count = uint8_t(vget<uint8_t>(s, w.count) - 1);
    if (count == 0) {
      vput<uint8_t>(s, w.count, len);
      vput<int32_t>(s, w.acc, 0);
    } else {
      vput<uint8_t>(s, w.count, count);
      vput<int32_t>(s, w.acc, vget<int32_t>(s, w.acc) + vget<int32_t>(s, w.step));
    }
  }
}

// A value moving to its target over `time` left; true when it arrived.
bool approach(uint32_t s, uint32_t value, uint32_t target, uint32_t step, uint32_t time, uint32_t frame) {
  const int32_t left = vget<int32_t>(s, time);
  const int32_t goal = vget<int32_t>(s, target);
  // The value is worked back from the goal, with the step per millisecond: 2560 units left and a
  // step of 1000 put it 10000 below the goal. Rounding therefore cannot build up, and arrival
  // writes the exact goal.
  vput<int32_t>(s, value, clamp_full(int64_t(goal) - int64_t(left / 256) * vget<int32_t>(s, step)));
  const int32_t now = left - int32_t(frame);
  vput<int32_t>(s, time, now);
  if (now > 0) return false;
  vput<int32_t>(s, value, goal);
  return true;
}

// The voice's pitch as a key in 16.16: key and fine tune, pitch bend,
// vibrato and the portamento glide.
int32_t voice_key(uint32_t s, uint32_t flags, bool has_channel, uint32_t frame) {
  int32_t p = int32_t(vget<uint16_t>(s, SV_KEY)) * 65536 + vget<int8_t>(s, SV_CENTS) * 65536 / 100;
  uint32_t bend = SYNTH_BEND_NONE;
  // After key-off clears SVF_SAMPLE_ON, the voice keeps its last bend, so later wheel moves don't
  // retune its release unless SVF_BEND_ALWAYS is set.
  if (flags & (SVF_SAMPLE_ON | SVF_BEND_ALWAYS)) {
    if (has_channel) {
      bend = inpGetPitchBend(s) & 0xFFFF;
      vput<uint16_t>(s, SV_LAST_BEND, uint16_t(bend));
    }
  } else {
    bend = vget<uint16_t>(s, SV_LAST_BEND);
  }
  if (bend != SYNTH_BEND_NONE) {
    const int32_t range = vget<uint8_t>(s, bend < SYNTH_BEND_NONE ? SV_BEND_DOWN : SV_BEND_UP);
    // A bend offset of 8192 times 8 is 65536, one key for each unit of range.
    p += (int32_t(bend) - int32_t(SYNTH_BEND_NONE)) * range * 8;
  }
  if (flags & SVF_VIBRATO) {
    // Depth is in 1/256 key. A sine value of 4096 at depth 256 gives 65536 after the shift, one
    // whole key.
    const int32_t depth = vget<uint8_t>(s, SV_VIB_SEMI) * 256 + vget<uint8_t>(s, SV_VIB_CENTS) * 256 / 100;
    int32_t v = vget<int32_t>(s, SV_VIB_VALUE);
    if ((flags & SVF_VIBRATO_MOD) && has_channel) v = v * int32_t(inpGetModulation(s) / 128) / 128;
    p += (v * depth) >> 4;
  }
  if (flags & SVF_PORTA_RUNNING) {
    const int32_t time = vget<int32_t>(s, SV_PORTA_TIME);
    const int32_t elapsed = vget<int32_t>(s, SV_PORTA_ELAPSED);
    const int32_t remaining = (time - elapsed) / 256;
    if (remaining != 0) {
      const int32_t current = vget<int32_t>(s, SV_PORTA_PITCH);
      // Moves by the frame's share of the time left: 12 keys to go is 786432, shifted to 3072;
      // with a frame of 4608 (18 ms) and 100 ms remaining the step is 141557, about 2.16 keys. The
      // target p already holds bend and vibrato, so the glide follows them.
      const int32_t next = int32_t(int64_t(current) + int64_t((p - current) >> 8) * int32_t(frame) / remaining);
      vput<int32_t>(s, SV_PORTA_PITCH, next);
      const bool short_of_p = current < p ? next < p : (p < current && p < next);
      if (short_of_p) {
        vput<int32_t>(s, SV_PORTA_ELAPSED, elapsed + int32_t(frame));
        p = next;
      } else {
        // Reaching or passing the target sets elapsed to the full time, so remaining is 0 on later
        // frames and p is used directly.
        vput<int32_t>(s, SV_PORTA_ELAPSED, time);
      }
    }
  }
  return p;
}

void set_pitch(uint32_t s, int32_t p, bool has_channel) {
  const uint32_t base = sndGetPitch(uint32_t(p >> 16) & 0xFF, vget<uint32_t>(s, SV_SAMPLE_INFO));
  int64_t value = int64_t(base) * 65536;
  // The key fraction interpolates linearly between the base pitch and hwScaleSemitone of it;
  // 0x8000 adds half the gap. The sweeps are added in 16.16 pitch units, not in keys.
  if (p & 0xFFFF) value += (int64_t(hwScaleSemitone(base)) - int64_t(base)) * (p & 0xFFFF);
  int64_t out = (int64_t(vget<int32_t>(s, SV_SWEEP2_ACC)) + vget<int32_t>(s, SV_SWEEP1_ACC) + value) / 65536;
  // A doppler value of 8192 leaves the pitch unchanged.
  if (has_channel) out = (out * int64_t(inpGetDoppler(s)) / 8192) & 0xFFFF;
  // A sweep below the lowest pitch holds there rather than wrapping to the
  // highest.
  hwSetPitch(s, out < 0 ? 0 : uint32_t(std::min<int64_t>(out, 0xFFFFFFFF)));
}

int32_t whole(uint32_t group, uint32_t field) { return get<int32_t>(synth_group_addr(group) + field) >> 16; }

void set_volume(uint32_t s, bool has_channel) {
  const uint32_t group = std::min<uint32_t>(vget<uint8_t>(s, SV_VOLUME_GROUP), VG_COUNT - 1);
  // The shift by 7 makes room for the master factor, which is multiplied in without a division.
  // With voice, pause, group and master volumes all at 127 << 16, v runs 65024, 64516, 64011, then
  // 8129397, back near 127 << 16.
  int64_t v = vget<int32_t>(s, SV_VOLUME) >> 7;
  v = v * whole(group, VG_PAUSE_VOLUME) / 128;
  v = whole(group, VG_VOLUME) * v / 128;
  v = v * whole(vget<uint8_t>(s, SV_EFFECT) ? VG_FX_MASTER : VG_MUSIC_MASTER, VG_VOLUME);
  const uint32_t track = vget<uint8_t>(s, SV_TRACK);
  if (track < SYNTH_TRACKS) v = (v / 128) * get<uint8_t>(SYNTH_TRACK_VOLUMES + track);
  int64_t pan = vget<int32_t>(s, SV_PAN), span = vget<int32_t>(s, SV_SPAN), send = 0;
  const bool mono = get<uint8_t>(SYNTH_MONO) != 0;
  if (mono) {
    pan = SYNTH_PAN_CENTRE;
    span = 0;
  }
  if (has_channel) {
    v = (v / 128) * (inpGetVolume(s) / 128);
    if (!mono) {
      // The channel pan acts as an offset from centre, so a centred voice takes the channel's
      // position exactly. SYNTH_PAN_FIXED passes through untouched.
      if (pan != SYNTH_PAN_FIXED) pan = clamp_full(pan + int64_t(inpGetPanning(s) / 128) * 65536 - SYNTH_PAN_CENTRE);
      span = std::min<int64_t>(span + int64_t(inpGetSurPanning(s)) * 512, kFull);
    }
    // The send is taken from the volume after all the scaling above, so it fades along with the
    // voice.
    send = std::min<int64_t>(int64_t(inpGetPreAuxA(s) / 128) * v / 128, kFull);
    send = std::min<int64_t>((send / 128) * vget<uint8_t>(s, SV_SEND_SCALE), kFull);
    send = std::min<int64_t>(send + int64_t(vget<uint8_t>(s, SV_SEND_OFFSET)) * 65536, kFull);
  }
  vput<uint16_t>(s, SV_LAST_OUT_VOLUME, uint16_t(v / 256));
  hwSetVolume(s, uint32_t(v), uint32_t(pan), uint32_t(span), uint32_t(send));
}

void handle_voice(uint32_t s, uint32_t frame) {
  // A voice without a macro is still handled while its hardware voice is active.
  if (vget<uint32_t>(s, SV_MACRO_START))
    macHandleActive(s);
  else if (!hwIsActive(s))
    return;
  if (vget<uint8_t>(s, SV_BLOCKED)) return;
  const bool has_channel = vget<uint8_t>(s, SV_CHANNEL) != SYNTH_NONE8;
  // Read after the macro has run, so that flags it changed count in this same frame.
  uint32_t flags = vflags(s);
  run_oscillators(s, flags, frame);
  run_sweeps(s);
  if (has_channel) flags = inpGetPedal(s) > kSwitchOn ? flags | SVF_PEDAL_HELD : flags & ~SVF_PEDAL_HELD;
  if (!(flags & SVF_PORTA_FIXED) && has_channel) {
    if (inpGetPortamento(s) <= kSwitchOn) {
      flags &= ~SVF_PORTA_RUNNING;
      inpSetMidiPortState(vget<uint8_t>(s, SV_CHANNEL), vget<uint8_t>(s, SV_SET), 0);
    } else if (!(flags & SVF_PORTA_RUNNING)) {
      // synthInitPortamento reads the flags from the record, so the local copy is stored before
      // the call and reloaded after it.
      vset_flags(s, flags);
      synthInitPortamento(s);
      flags = vflags(s) | SVF_PORTA_RUNNING;
    }
  }
  // Set only after the portamento check, which uses this flag to tell a voice's first frame from
  // later ones.
  flags |= SVF_FIRST_FRAME_DONE;
  vset_flags(s, flags);
  if (flags & SVF_SAMPLE_PENDING) {
    flags = (flags & ~SVF_SAMPLE_PENDING) | SVF_SAMPLE_ON;
    vset_flags(s, flags);
    hwStart(s);
  }
  // A held pedal leaves the key-off pending; it goes out on the first frame that finds the pedal
  // up.
  if ((flags & SVF_HW_KEYOFF_PENDING) && !(flags & SVF_PEDAL_HELD)) {
    flags &= ~(SVF_HW_KEYOFF_PENDING | SVF_SAMPLE_ON);
    vset_flags(s, flags);
    hwKeyOff(s);
  }
  if (const uint32_t age = vget<uint32_t>(s, SV_AGE)) {
    const uint64_t drop = uint64_t(vget<uint16_t>(s, SV_AGE_RATE)) * frame;
    vput<uint32_t>(s, SV_AGE, drop >= age ? 0 : uint32_t(age - drop));
  }
  if (vget<int32_t>(s, SV_PAN) != vget<int32_t>(s, SV_PAN_TARGET))
    approach(s, SV_PAN, SV_PAN_TARGET, SV_PAN_STEP, SV_PAN_TIME, frame);
  if (vget<int32_t>(s, SV_SPAN) != vget<int32_t>(s, SV_SPAN_TARGET))
    approach(s, SV_SPAN, SV_SPAN_TARGET, SV_SPAN_STEP, SV_SPAN_TIME, frame);
  set_pitch(s, voice_key(s, flags, has_channel, frame), has_channel);
  // Runs before set_volume so the new level is heard this frame. On arrival the flag is cleared
  // and the volume stays at the target.
  if ((flags & SVF_ENVELOPE) && approach(s, SV_VOLUME, SV_ENV_TARGET, SV_ENV_STEP, SV_ENV_TIME, frame))
    vset_flags(s, vflags(s) & ~SVF_ENVELOPE);
  set_volume(s, has_channel);
}

}  // namespace

extern "C" void synthHandle(void) {
  const uint32_t samples = get<uint32_t>(SYNTH_FRAME_SAMPLES);
  const uint32_t rate = get<uint32_t>(SYNTH_RATE);
  // Without an output rate there is no frame length to step by.
  if (samples == 0 || rate == 0) return;
  // Converts samples to 32000 Hz, where one sample is 8/256 ms: 576 samples at 32000 Hz give 4608
  // (18 ms), and 768 at 44100 Hz give 557 x 8 = 4456.
  const uint32_t frame = ((samples * 32000u) / rate) * 8;
  put<uint32_t>(SYNTH_FRAME_LENGTH, frame);
  for (uint32_t s = 0; s < voice_num(); ++s) handle_voice(s, frame);
  synth_step_groups(frame);
}
