// One synthesiser frame of a voice's macro: a pending start, the key-off
// handler, a pending wait, then the commands until one stops.
#include <initializer_list>

#include "hw_voice.h"
#include "mac_internal.h"
#include "snd_input.h"
#include "synth.h"

using namespace mac;

namespace {

// Takes over the staged values and sets every modulator to its start state.
void start_macro(const Voice& v) {
  // The slot was still sounding when macStart took it over, so the old sound is cut before the new
  // state goes in.
  if (v.has(SVF_STOP_FIRST)) {
    v.clear_flags(SVF_STOP_FIRST);
    hwBreak(v.slot);
  }
  inpInit(v.slot);
  // Staged bytes become 16.16 fixed point, a pan of 64 being stored as 64 << 16. The target is set
  // equal, which leaves no distance to sweep.
  const int32_t pan = int32_t(v.f<uint8_t>(SV_STAGED_PAN)) << 16;
  v.set<int32_t>(SV_PAN, pan);
  v.set<int32_t>(SV_PAN_TARGET, pan);
  v.set<int32_t>(SV_SPAN, 0);
  v.set<int32_t>(SV_SPAN_TARGET, 0);
  const uint32_t channel = v.f<uint8_t>(SV_STAGED_CHANNEL), set = v.f<uint8_t>(SV_STAGED_SET);
  v.set<uint8_t>(SV_CHANNEL, uint8_t(channel));
  v.set<uint8_t>(SV_SET, uint8_t(set));
  const int32_t volume = int32_t(v.f<uint8_t>(SV_STAGED_VELOCITY)) << 16;
  v.set<int32_t>(SV_VOLUME, volume);
  v.set<int32_t>(SV_START_VOLUME, volume);
  v.set<uint8_t>(SV_TRACK, v.f<uint8_t>(SV_STAGED_TRACK));

  // Portamento glides from the channel's previous note.
  const uint32_t start_key = v.f<uint16_t>(SV_START_KEY);
  // The previous note has to be read before inpSetMidiLastNote replaces it. Without one, the glide
  // starts at the voice's own key and has no distance to cover.
  const uint32_t last = v.has_channel() ? inpGetMidiLastNote(channel, set) : INP_NO_NOTE;
  v.set<uint8_t>(SV_PORTA_START_KEY, uint8_t(last == INP_NO_NOTE ? start_key : last));
  if (v.has_channel()) inpSetMidiLastNote(channel, set, start_key);
  voiceSetLastStarted(v.slot);

  // Drops the start flags but keeps a key-off that arrived after macStart, so a note released
  // before its first frame still counts as released.
  v.set_flags(v.flags() & SVF_KEYOFF);
  v.set<uint8_t>(SV_BEND_DOWN, 2);
  v.set<uint8_t>(SV_BEND_UP, 2);
  v.set<uint8_t>(SV_PORTA_TYPE, 0);
  v.set<uint32_t>(SV_PORTA_ELAPSED, 0);
  v.set<uint32_t>(SV_PORTA_TIME, 100);
  for (uint32_t off : {SV_SWEEP1_ACC, SV_SWEEP2_ACC, SV_SWEEP1_STEP, SV_SWEEP2_STEP}) v.set<int32_t>(off, 0);
  for (uint32_t off : {SV_SWEEP1_LEN, SV_SWEEP2_LEN, SV_SWEEP1_COUNT, SV_SWEEP2_COUNT}) v.set<uint8_t>(off, 0);
  for (uint32_t lfo : {SV_LFO1, SV_LFO2}) {
    v.set<uint32_t>(lfo + SVL_PHASE, 0);
    v.set<uint32_t>(lfo + SVL_PERIOD, 0);
    v.set<int16_t>(lfo + SVL_VALUE, 0);
  }
  v.set<uint32_t>(SV_KEYOFF_START, 0);
  v.set<uint32_t>(SV_KEYOFF_PC, 0);
  v.set<uint32_t>(SV_SAMPLE_INFO, 0x4000AC44u);  // base key 64 at 44100 Hz
  v.set<uint16_t>(SV_LAST_BEND, SYNTH_BEND_NONE);
  v.set<uint8_t>(SV_SEND_SCALE, 128);
  v.set<uint8_t>(SV_SEND_OFFSET, 0);
  v.set<int16_t>(SV_LOOP_COUNT, 0);
  v.set<uint16_t>(SV_LAST_OUT_VOLUME, 0);
  v.set<uint8_t>(SV_VOLUME_GROUP, v.f<uint8_t>(SV_STAGED_VOLUME_GROUP));
  v.set<uint8_t>(SV_STUDIO, v.f<uint8_t>(SV_STAGED_STUDIO));
  // The macro's clock and the base of its tick waits start from the same zero.
  v.set<uint32_t>(SV_TICK_BASE, 0);
  v.set<uint32_t>(SV_TIME, 0);
  for (uint32_t i = 0; i < SV_LOCAL_COUNT; ++i) v.set<int16_t>(SV_LOCALS + 2 * i, 0);
}

// Whether the key-off handler takes over the voice now.
bool key_off_handler(const Voice& v) {
  const uint32_t start = v.f<uint32_t>(SV_KEYOFF_START);
  if (!start || !v.released()) return false;
  // The handler breaks off a pending wait. It fires once, because its fields are cleared after the
  // move; otherwise a voice that stays released would restart it in every frame.
  v.set<uint32_t>(SV_WAIT_END, 0);
  v.set<uint32_t>(SV_MACRO_START, start);
  v.set<uint32_t>(SV_MACRO_PC, v.f<uint32_t>(SV_KEYOFF_PC));
  v.set<uint32_t>(SV_KEYOFF_START, 0);
  v.set<uint32_t>(SV_KEYOFF_PC, 0);
  return true;
}

void end_wait(const Voice& v, uint32_t tick_base) {
  v.set<uint32_t>(SV_WAIT_END, 0);
  v.set<uint32_t>(SV_TICK_BASE, tick_base);
}

// The pending wait of a frame in which no command runs.
void test_wait(const Voice& v) {
  const uint32_t end = v.f<uint32_t>(SV_WAIT_END);
  // Both events are tested ahead of the time because they are what can end an endless wait, whose
  // end of 0xFFFFFFFF is never taken as reached.
  if (v.has(SVF_WAIT_KEYOFF) && v.released()) {
    v.clear_flags(SVF_WAIT_KEYOFF);
    if (v.has(SVF_WAIT_SAMPLE_END) && !hwIsActive(v.slot)) v.clear_flags(SVF_WAIT_SAMPLE_END);
    end_wait(v, 0);
  } else if (v.has(SVF_WAIT_SAMPLE_END) && !hwIsActive(v.slot)) {
    v.clear_flags(SVF_WAIT_SAMPLE_END);
    end_wait(v, 0);
  } else if (end != 0xFFFFFFFFu && now(v) >= end) {
    // The base becomes the planned end, not the present time: a wait due at 1000 but noticed at
    // 1280 leaves the next tick wait measured from 1000.
    end_wait(v, end);
  }
}

// The groups are asked in turn, and each one reports through handled whether the opcode is its
// own.
Next run_command(const Voice& v, Cmd& c) {
  bool handled = false;
  Next n = run_flow(v, c, handled);
  if (!handled) n = run_sound(v, c, handled);
  if (!handled) n = run_vars(v, c, handled);
  if (!handled && c.op() != MAC_NOP)
    tell_once(FAULT_UNKNOWN_OPCODE, "macro command %u (voice %u) is not one this system knows: skipped", c.op(),
              v.slot);
  return n;
}

void run_commands(const Voice& v) {
  put<uint32_t>(MAC_DEBUG_STEPS, 0);
  // The cap keeps a macro that loops without a wait from holding the frame for ever. When it is
  // reached, the macro goes on from SV_MACRO_PC in the next frame.
  for (uint32_t i = 0; i < MAC_COMMANDS_PER_FRAME; ++i) {
    const uint32_t pc = v.f<uint32_t>(SV_MACRO_PC);
    if (!readable(pc, MAC_COMMAND_BYTES)) {
      silence(v, FAULT_COMMAND_ADDRESS, "macro command at 0x%08x (voice %u) lies outside guest memory: voice silenced",
              pc, v.slot);
      return;
    }
    Cmd c{get<uint32_t>(pc), get<uint32_t>(pc + 4)};
    stage(c);
    // The address moves on before the command runs, so that a jump can overwrite it and a call can
    // save it as its return point.
    v.set<uint32_t>(SV_MACRO_PC, pc + MAC_COMMAND_BYTES);
    put<uint32_t>(MAC_DEBUG_STEPS, get<uint32_t>(MAC_DEBUG_STEPS) + 1);
    if (run_command(v, c) == Next::Stop) return;
  }
}

}  // namespace

// The order of the tests matters. A pending start comes first, since start_macro resets the state
// the other branches look at; the key-off handler comes before the wait so that it can interrupt
// one.
extern "C" void macHandleActive(uint32_t voice) {
  if (voice >= HW_MAX_VOICES) return;
  const Voice v(voice);
  if (!v.f<uint32_t>(SV_MACRO_START)) return;
  if (v.has(SVF_STOP_FIRST | SVF_START_PENDING)) {
    start_macro(v);
    run_commands(v);
  } else if (key_off_handler(v)) {
    run_commands(v);
  } else if (v.f<uint32_t>(SV_WAIT_END)) {
    // A waiting frame only advances time and tests the wait; a wait that ends
    // here resumes the macro in the next frame.
    v.set<uint32_t>(SV_TIME, now(v) + get<uint32_t>(SYNTH_FRAME_LENGTH));
    test_wait(v);
    return;
  } else {
    run_commands(v);
  }
  // Time advances after the commands, so those of a macro's first frame see a time of 0.
  v.set<uint32_t>(SV_TIME, now(v) + get<uint32_t>(SYNTH_FRAME_LENGTH));
}
