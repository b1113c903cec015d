/*
 * Moves a voice's volume envelope along, with all of its state kept in the guest voice object.
 * hwInitVoiceAdsr starts the attack and must come before the first hwStepVoiceAdsr, which writes
 * one level per call and changes phase when the current one has run out. A cleared key flag makes
 * the next step enter the release, while hwStopVoice enters it directly. Clearing `*continue_flag`
 * only reports the end; the voice stays active until the caller acts.
 */
#include "hw_envelope.h"

#include "hw_guest.h"

using namespace hwmem;

namespace {

struct Env {
  uint32_t at;
  float level() const { return get<float>(at + HWV_ENV_LEVEL); }
  uint32_t time() const { return u32(at + HWV_ENV_TIME); }
  uint16_t length() const { return u16(at + HWV_ENV_LENGTH); }
  uint8_t phase() const { return u8(at + HWV_ENV_PHASE); }
  void set_level(float v) const { put(at + HWV_ENV_LEVEL, v); }
  void set_time(uint32_t v) const { put(at + HWV_ENV_TIME, v); }
  // Enters a phase running from `start` to `target` over `length` ms.
  void enter(uint8_t phase, float start, float target, uint16_t length) const {
    // The length is copied here, so changing a voice's attack, decay or release time leaves a
    // phase already running untouched.
    put<uint8_t>(at + HWV_ENV_PHASE, phase);
    put(at + HWV_ENV_START, start);
    put(at + HWV_ENV_TARGET, target);
    put<uint16_t>(at + HWV_ENV_LENGTH, length);
    set_time(0);
  }
  // The level `t` (16.16 ms) into the phase; a phase of no length is done at once.
  float at_time(uint32_t t) const {
    const float start = get<float>(at + HWV_ENV_START), target = get<float>(at + HWV_ENV_TARGET);
    const float progress = length() ? float(t) / float(uint32_t(length()) * 65536u) : 1.0f;
    return start + (target - start) * progress;
  }
  // One step inside the phase.
  void run(uint32_t dt) const {
    // The level is taken before time advances: a 12 ms attack in 6 ms steps gives 0, then 0.5.
    set_level(at_time(time()));
    set_time(time() + dt);
  }
};

}  // namespace

extern "C" {

void hwInitVoiceAdsr(uint32_t voice_obj) {
  const Env env{voice_obj};
  env.enter(HW_PHASE_ATTACK, 0.0f, 1.0f, u16(voice_obj + HWV_ATTACK));
  env.set_level(0.0f);
}

void hwStopVoice(uint32_t voice_obj) {
  const Env env{voice_obj};
  env.enter(HW_PHASE_RELEASE, env.level(), 0.0f, u16(voice_obj + HWV_RELEASE));
}

void hwStepVoiceAdsr(uint32_t voice_obj, uint32_t samples, uint8_t* continue_flag) {
  const Env env{voice_obj};
  // Without an output rate no time passes (the layer is not started yet).
  const uint32_t rate = u32(HW_DAEMON_RATE);
  // The quotient counts 1/32 ms and the shift makes it 16.16 ms: 192 samples at 32000 Hz give 192
  // << 11 = 6 * 65536, or 6 ms.
  const uint32_t dt = rate ? ((samples * 32000u) / rate) << 11 : 0;
  const bool in_phase = (env.time() >> 16) < env.length();
  if (u8(voice_obj + HWV_KEY_HELD)) {
    if (in_phase) {
      env.run(dt);
      return;
    }
    const float sustain = get<float>(voice_obj + HWV_SUSTAIN);
    switch (env.phase()) {
      case HW_PHASE_ATTACK:
        env.enter(HW_PHASE_DECAY, 1.0f, sustain, u16(voice_obj + HWV_DECAY));
        // This step already outputs the decay's first level, so its time is counted at once. With
        // no decay time at_time gives the sustain level directly.
        env.set_level(env.at_time(0));
        env.set_time(dt);
        return;
      case HW_PHASE_DECAY:
        // Length and time stay as they are; with start equal to target, later steps give the
        // sustain level however far time runs.
        put<uint8_t>(voice_obj + HWV_ENV_PHASE, HW_PHASE_SUSTAIN);
        env.set_level(sustain);
        put(voice_obj + HWV_ENV_START, sustain);
        put(voice_obj + HWV_ENV_TARGET, sustain);
        return;
      // Reached with the key still held when hwStopVoice began the release.
      case HW_PHASE_RELEASE:
        *continue_flag = 0;
        env.set_level(0.0f);
        return;
      default:
        env.run(dt);
        return;
    }
  }
  if (env.phase() == HW_PHASE_RELEASE) {
    if (in_phase) {
      env.run(dt);
    } else {
      *continue_flag = 0;
      env.set_level(0.0f);
    }
    return;
  }
  // The step that sees the key let go keeps its level, and a later step reports the end: 12 ms
  // from 0.5 gives 0.5, 0.25, then 0 with the flag cleared.
  const uint16_t release = u16(voice_obj + HWV_RELEASE);
  env.enter(HW_PHASE_RELEASE, env.level(), 0.0f, release);
  if (release == 0) env.set_level(0.0f);
  env.set_time(dt);
}
}
