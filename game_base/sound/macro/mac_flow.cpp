// Commands that steer the macro itself: end, return, calls and jumps, tests,
// loops, waits, child voices and key-off.
#include <algorithm>

#include "hw_voice.h"
#include "mac_internal.h"
#include "snd_api.h"
#include "snd_data.h"
#include "snd_input.h"
#include "synth.h"

namespace mac {

namespace {

Next end(const Voice& v) {
  endOfMacro(v.slot);
  return Next::Stop;
}

// Neither a sample start pending nor the hardware voice sounding.
bool sample_ended(const Voice& v) { return !v.has(SVF_SAMPLE_PENDING) && !hwIsActive(v.slot); }

// One counter field in the voice drives the loop. Zero means no loop is running, so the command
// loads a count; -1 repeats without counting down. A count of 3 jumps back on the load and again
// at 2 and 1, then falls through on the fourth visit.
void loop(const Voice& v, const Cmd& c) {
  int16_t counter = v.f<int16_t>(SV_LOOP_COUNT);
  if (counter != 0) {
    if (counter != -1) {
      v.set<int16_t>(SV_LOOP_COUNT, --counter);
      if (counter == 0) return;
    }
  } else {
    uint32_t count = c.h3();
    if (count == 0) return;
    // The draw runs from 0 to count - 1, hence the second zero test: a drawn 0 means no jump back.
    if (c.b2() & 1) count = sndRand() % count;
    if (count == 0) return;
    v.set<int16_t>(SV_LOOP_COUNT, int16_t(count));  // 0xFFFF is -1: for ever
  }
  // Release or the sample's end can break off even an endless loop. The counter returns to zero so
  // that the next loop command loads a fresh count.
  if (((c.b1() & 1) && v.released()) || ((c.b3() & 1) && sample_ended(v))) {
    v.set<int16_t>(SV_LOOP_COUNT, 0);
    return;
  }
  v.set<uint32_t>(SV_MACRO_PC, v.f<uint32_t>(SV_MACRO_START) + c.h2() * MAC_COMMAND_BYTES);
}

// There is one pair of return fields, so a nested call overwrites the outer return point.
// run_commands has already moved SV_MACRO_PC on, so the saved address is that of the command after
// the call. Unlike jump, which does nothing then, an unregistered macro ends the voice.
Next call(const Voice& v, const Cmd& c) {
  const uint32_t addr = dataGetMacro(c.h1());
  if (!addr) return end(v);
  v.set<uint32_t>(SV_RETURN_START, v.f<uint32_t>(SV_MACRO_START));
  v.set<uint32_t>(SV_RETURN_PC, v.f<uint32_t>(SV_MACRO_PC));
  v.set<uint32_t>(SV_MACRO_START, addr);
  v.set<uint32_t>(SV_MACRO_PC, addr + c.h2() * MAC_COMMAND_BYTES);
  return Next::Continue;
}

Next ret(const Voice& v, const Cmd& c) {
  const uint32_t start = v.f<uint32_t>(SV_RETURN_START);
  // macStart zeroes the return fields, so a return with no call before it ends the voice, as does
  // one whose b1 is 0.
  if (c.b1() == 0 || start == 0) return end(v);
  v.set<uint32_t>(SV_MACRO_START, start);
  v.set<uint32_t>(SV_MACRO_PC, v.f<uint32_t>(SV_RETURN_PC));
  return Next::Continue;
}

// Starts a child voice on another macro and links it after the running one
// in the sound's chain.
void play_macro(const Voice& v, const Cmd& c) {
  const bool effect = v.f<uint8_t>(SV_EFFECT) != 0;
  const uint32_t key = uint32_t(std::clamp<int32_t>(int32_t(v.f<uint16_t>(SV_START_KEY)) + c.sb1(), 0, 127));
  // Blocked, the running voice cannot be taken over for its own child.
  v.set<uint8_t>(SV_BLOCKED, 1);
  // Bit 7 of the key tells macStart to start an effect. The new id argument of 0 makes it return
  // the internal id, whose low byte is the child's slot.
  const int32_t child = macStart((c.h1() << 16) | (c.b6() << 8) | c.b7(), v.f<uint16_t>(SV_SOUND_ID),
                                 key | (effect ? 0x80 : 0), uint32_t(v.volume()) >> 16,
                                 uint32_t(v.f<int32_t>(SV_PAN)) >> 16, v.channel(), v.set_id(), c.h2(),
                                 v.f<uint8_t>(SV_TRACK), 0, v.f<uint8_t>(SV_VOLUME_GROUP), v.f<uint8_t>(SV_STUDIO));
  v.set<uint8_t>(SV_BLOCKED, 0);
  if (child == -1) return;
  const Voice n{uint32_t(child) & 0xFF};
  n.set<uint32_t>(SV_PREV, v.f<uint32_t>(SV_ID));
  const uint32_t next = v.f<uint32_t>(SV_NEXT);
  if (next != 0xFFFFFFFFu) {
    n.set<uint32_t>(SV_NEXT, next);
    const uint32_t next_slot = next & 0xFF;
    // The slot may have gone to another voice since the link was made, so the back link is written
    // only if the id still matches.
    if (next_slot < HW_MAX_VOICES && Voice(next_slot).f<uint32_t>(SV_ID) == next)
      Voice(next_slot).set<uint32_t>(SV_PREV, uint32_t(child));
  }
  v.set<uint32_t>(SV_NEXT, uint32_t(child));
  if (effect) synthFXCloneMidiSetup(n.slot, v.slot);
}

// Rebuilds, slot by slot, the internal id that macStart composes and flags the voices that match.
// With macro 0x0012, start key 60 and b1 of 7, the voice in slot 5 matches if its id is
// 0x00124305.
void send_key_off(const Voice& v, const Cmd& c) {
  const uint32_t key = (v.f<uint16_t>(SV_START_KEY) + uint32_t(c.sb1())) & 0xFF;
  const uint32_t voices = std::min<uint32_t>(get<uint8_t>(SYNTH_VOICE_NUM), HW_MAX_VOICES);
  for (uint32_t s = 0; s < voices; ++s) {
    const Voice o(s);
    if (o.f<uint32_t>(SV_ID) == ((c.h1() << 16) | (key << 8) | s)) o.add_flags(SVF_KEYOFF);
  }
}

void set_key_off_handler(const Voice& v, const Cmd& c) {
  const uint32_t addr = dataGetMacro(c.h1());
  if (!addr) return;
  v.set<uint32_t>(SV_KEYOFF_START, addr);
  v.set<uint32_t>(SV_KEYOFF_PC, addr + c.h2() * MAC_COMMAND_BYTES);
}

}  // namespace

Next wait(const Voice& v, const Cmd& c) {
  uint32_t time = c.h3();
  if (time == 0) return Next::Continue;
  if (c.b1() & 1) {
    if (v.has(SVF_KEYOFF)) return Next::Continue;
    v.add_flags(SVF_WAIT_KEYOFF);
  } else {
    v.clear_flags(SVF_WAIT_KEYOFF);
  }
  if (c.b3() & 1) {
    if (sample_ended(v)) return Next::Continue;
    v.add_flags(SVF_WAIT_SAMPLE_END);
  } else {
    v.clear_flags(SVF_WAIT_SAMPLE_END);
  }
  // A random wait is at most time - 1, so it can never turn into the endless wait tested next.
  if (c.b2() & 1) time = sndRand() % time;
  if (time == 0xFFFF) {
    v.set<uint32_t>(SV_WAIT_END, 0xFFFFFFFFu);
    return Next::Stop;
  }
  if (c.b5() & 1) {
    // Millisecond waits count from the present time in units of 1/256 ms: 10 ms ends 2560 units
    // from now.
    v.set<uint32_t>(SV_WAIT_END, now(v) + time * 256);
    return Next::Stop;
  }
  // Tick waits keep to a grid measured from the tick base, so late frames do
  // not add up to drift.
  sndConvertTicks(&time, v.slot);
  const uint32_t end = v.f<uint32_t>(SV_TICK_BASE) + time;
  v.set<uint32_t>(SV_WAIT_END, end);
  if (now(v) < end) return Next::Stop;
  // The grid point has already passed, so the macro runs on at once and the next tick wait is
  // measured from that point.
  v.set<uint32_t>(SV_TICK_BASE, end);
  v.set<uint32_t>(SV_WAIT_END, 0);
  return Next::Continue;
}

Next run_flow(const Voice& v, Cmd& c, bool& handled) {
  handled = true;
  switch (c.op()) {
    case MAC_END: return end(v);
    case MAC_RETURN: return ret(v, c);
    case MAC_IF_KEY:
      if (v.key() >= c.b1()) jump(v, c.h1(), c.h2());
      return Next::Continue;
    case MAC_IF_VELOCITY:
      if (uint32_t(v.volume()) >> 16 >= c.b1()) jump(v, c.h1(), c.h2());
      return Next::Continue;
    case MAC_WAIT: return wait(v, c);
    case MAC_LOOP: loop(v, c); return Next::Continue;
    case MAC_CALL: return call(v, c);
    case MAC_WAIT_MS:
      c.w1 |= 0x100;  // the millisecond unit, on the staged copy only
      stage(c);
      return wait(v, c);
    case MAC_PLAY_MACRO: play_macro(v, c); return Next::Continue;
    case MAC_SEND_KEY_OFF: send_key_off(v, c); return Next::Continue;
    case MAC_IF_MODULATION:
      if (v.has_channel() && inpGetModulation(v.slot) / 128 >= c.b1()) jump(v, c.h1(), c.h2());
      return Next::Continue;
    case MAC_IF_RANDOM:
      // The draw is 0 to 255 and jumps at b1 or above: a b1 of 64 jumps for 192 of the 256 values,
      // a b1 of 0 for every one.
      if ((sndRand() & 0xFF) >= c.b1()) jump(v, c.h1(), c.h2());
      return Next::Continue;
    case MAC_KEY_OFF_HANDLER: set_key_off_handler(v, c); return Next::Continue;
    case MAC_CLEAR_KEY_OFF_HANDLER:
      v.set<uint32_t>(SV_KEYOFF_START, 0);
      v.set<uint32_t>(SV_KEYOFF_PC, 0);
      return Next::Continue;
    default: handled = false; return Next::Continue;
  }
}

}  // namespace mac
