// Commands on variables, controllers and the voice's routing, oscillators,
// age and priority.
#include <algorithm>

#include "mac_internal.h"
#include "snd_api.h"
#include "snd_input.h"
#include "synth.h"

namespace mac {

namespace {

// A variable reference: a controller of the voice's routing (flag non-zero)
// or a global (index bit 4) or local variable (bits 0-3).
struct Var {
  uint32_t flag, index;
};

// The masks keep the index inside 16 two-byte slots, so it needs no range check: 0x12 is global 2
// at byte 4, 0x25 is local 5 at byte 10.
uint32_t var_addr(const Voice& v, Var r) {
  return (r.index & 0x10) ? SND_GLOBAL_VARS + 2 * (r.index & 0xF) : v.a + SV_LOCALS + 2 * (r.index & 0xF);
}

// Must pass before var_get or var_set uses the reference. On false the voice is already silenced
// and the caller has to return Next::Stop.
bool var_ok(const Voice& v, Var r) {
  if (!r.flag || inp_ex_ctrl_valid(r.index)) return true;
  silence(v, FAULT_CONTROLLER, "macro controller %u (voice %u) is past the controller table: voice silenced", r.index,
          v.slot);
  return false;
}

int32_t var_get(const Voice& v, Var r) {
  return r.flag ? int32_t(inpGetExCtrl(v.slot, r.index)) : get<int16_t>(var_addr(v, r));
}

// A variable keeps only the low 16 bits of the value, so a caller with a wider result clamps it
// first.
void var_set(const Voice& v, Var r, int32_t value) {
  if (r.flag) inpSetExCtrl(v.slot, r.index, value);
  else put<int16_t>(var_addr(v, r), int16_t(value));
}

int32_t clamp16(int64_t x) { return int32_t(std::clamp<int64_t>(x, -32768, 32767)); }

// References are checked before the first read and the destination is written last, so a bad
// reference changes no variable and dst may be the same as a or b.
Next calculate(const Voice& v, const Cmd& c) {
  const Var dst{c.b1(), c.b2()}, a{c.b3(), c.b4()}, b{c.b5(), c.b6()};
  if (!var_ok(v, dst) || !var_ok(v, a)) return Next::Stop;
  // In the constant form b5 and b6 hold the constant, not a reference.
  if (c.op() != MAC_VAR_ADD_CONST && !var_ok(v, b)) return Next::Stop;
  // Held in 64 bits so that no sum or product overflows before clamp16.
  const int64_t x = var_get(v, a);
  int64_t result = 0;
  switch (c.op()) {
    case MAC_VAR_ADD: result = x + var_get(v, b); break;
    case MAC_VAR_SUB: result = x - var_get(v, b); break;
    case MAC_VAR_MUL: result = x * var_get(v, b); break;
    case MAC_VAR_DIV: {
      const int64_t y = var_get(v, b);
      // Dividing by zero gives 0; -32768 / -1 is 32768 and is capped at 32767.
      result = y ? std::min<int64_t>(x / y, 32767) : 0;
      break;
    }
    // A constant of -10 arrives as 0xFFF6 in bits 8-23 of w1; the cast restores its sign.
    default: result = x + int16_t((c.w1 >> 8) & 0xFFFF); break;
  }
  var_set(v, dst, clamp16(result));
  return Next::Continue;
}

Next compare(const Voice& v, const Cmd& c) {
  const Var a{c.b1(), c.b2()}, b{c.b3(), c.b4()};
  if (!var_ok(v, a) || !var_ok(v, b)) return Next::Stop;
  const int32_t x = var_get(v, a), y = var_get(v, b);
  const bool holds = c.op() == MAC_IF_EQUAL ? x == y : x < y;
  // A non-zero b5 inverts the test. The target is a command index counted from the macro's start,
  // so h3 = 5 goes to byte 40; without a jump the PC stays as it is.
  if (holds != (c.b5() != 0)) v.set<uint32_t>(SV_MACRO_PC, v.f<uint32_t>(SV_MACRO_START) + c.h3() * MAC_COMMAND_BYTES);
  return Next::Continue;
}

// Route-input opcodes in order from 64: the input and its flag.
struct Route {
  uint32_t input, flag;
};
// Indexed without a check in route(): the opcode range test in run_vars keeps the index within
// these entries.
constexpr Route kRoutes[] = {
    {INP_IN_VOLUME, SVF_ROUTE_VOLUME},         {INP_IN_PAN, SVF_ROUTE_PAN},
    {INP_IN_PITCH_BEND, SVF_ROUTE_BEND},       {INP_IN_MODULATION, SVF_ROUTE_MODULATION},
    {INP_IN_PEDAL, SVF_ROUTE_PEDAL},           {INP_IN_PORTAMENTO, SVF_ROUTE_PORTAMENTO},
    {INP_IN_AUX_SEND, SVF_ROUTE_AUX},          {INP_IN_SURROUND_PAN, SVF_ROUTE_SPAN},
    {INP_IN_DOPPLER, SVF_ROUTE_DOPPLER},
};

Next route(const Voice& v, const Cmd& c) {
  const Route r = kRoutes[c.op() - MAC_ROUTE_VOLUME];
  const uint32_t ctrl = inpTranslateExCtrl(c.b1());
  if (ctrl >= INP_CONTROLLERS && ctrl != INP_ROUTE_LFO1 && ctrl != INP_ROUTE_LFO2)
    return silence(v, FAULT_CONTROLLER, "macro controller %u (voice %u) is past the controller table: voice silenced",
                   c.b1(), v.slot);
  const uint32_t in = v.a + SV_ROUTING + r.input * INP_INPUT_BYTES;
  uint32_t n = get<uint8_t>(in + INP_INPUT_ENTRY_COUNT);
  if (v.has(r.flag) && c.b4() != 0) {
    if (n >= INP_ENTRIES) return Next::Continue;  // a fifth entry is ignored
  } else {
    // Mode 0, or the first route to this input, starts a new list. Old entries stay in memory, but
    // the count of 1 written below hides them.
    n = 0;
    v.add_flags(r.flag);
  }
  const uint32_t e = in + n * INP_ENTRY_BYTES;
  put<uint8_t>(e + INP_ENTRY_CTRL, uint8_t(ctrl));
  put<uint8_t>(e + INP_ENTRY_MODE, uint8_t(c.b4()));
  // Percent to 8.8 fixed point, truncated: 50 gives 128, 33 gives 84.
  put<int16_t>(e + INP_ENTRY_SCALE, int16_t(c.sh1() * 256 / 100));
  put<uint8_t>(in + INP_INPUT_ENTRY_COUNT, uint8_t(n + 1));
  return Next::Continue;
}

Next lfo(const Voice& v, const Cmd& c) {
  if (c.b1() > 1)
    return silence(v, FAULT_OSCILLATOR, "macro oscillator %u (voice %u) does not exist: voice silenced", c.b1(),
                   v.slot);
  const uint32_t o = c.b1() ? SV_LFO2 : SV_LFO1;
  // The phase restarts only when the oscillator already has a period; otherwise the stored phase
  // is kept.
  if (v.f<uint32_t>(o + SVL_PERIOD)) v.set<uint32_t>(o + SVL_PHASE, 0);
  v.set<uint32_t>(o + SVL_PERIOD, c.h1() * 256);
  return Next::Continue;
}

}  // namespace

// Sets handled first, so that a command which silences the voice still counts as handled; only an
// opcode unknown here clears it.
Next run_vars(const Voice& v, Cmd& c, bool& handled) {
  handled = true;
  const uint32_t op = c.op();
  if (op >= MAC_ROUTE_VOLUME && op <= MAC_ROUTE_DOPPLER) return route(v, c);
  switch (op) {
    case MAC_ADD_AGE: {
      // The age is stored times 32768. The division drops any fraction, and the upper limit of
      // 65535 keeps the product within 32 bits (0x7FFF8000).
      const int64_t age = std::clamp<int64_t>(int64_t(v.f<uint32_t>(SV_AGE) / 32768) + c.sh1(), 0, 65535);
      v.set<uint32_t>(SV_AGE, uint32_t(age * 32768));
      break;
    }
    case MAC_SET_AGE: v.set<uint32_t>(SV_AGE, c.h1() * 32768); break;
    case MAC_SET_GLOBAL:
      // This index is not masked as in var_addr, so it has to be checked.
      if (c.b1() >= MAC_GLOBAL_VARIABLES)
        return silence(v, FAULT_GLOBAL_INDEX, "macro global variable %u (voice %u) does not exist: voice silenced",
                       c.b1(), v.slot);
      put<int16_t>(SND_GLOBAL_VARS + 2 * c.b1(), int16_t(c.b2()));
      break;
    case MAC_SET_PRIORITY: voiceSetPriority(v.slot, c.b1()); break;
    case MAC_ADD_PRIORITY:
      // Through the priority lists, so the voice stays in the level of its
      // priority.
      voiceSetPriority(v.slot, uint32_t(std::clamp<int32_t>(v.f<uint8_t>(SV_PRIORITY) + c.sh1(), 0, 255)));
      break;
    case MAC_AGE_RATE:
      v.set<uint16_t>(SV_AGE_RATE, uint16_t(c.w1 ? (v.f<uint32_t>(SV_AGE) / 256) / c.w1 : 0));
      break;
    case MAC_AGE_FROM_VELOCITY: {
      // Multiplies before dividing to keep precision: 1000 + 100 x 64 / 128 = 1050.
      const uint32_t a = c.h1() + (uint32_t(v.volume()) >> 16) * c.h2() / 128;
      v.set<uint32_t>(SV_AGE, a > 60000 ? SYNTH_AGE_START : a * 32768);
      break;
    }
    case MAC_LFO: return lfo(v, c);
    case MAC_VAR_ADD:
    case MAC_VAR_SUB:
    case MAC_VAR_MUL:
    case MAC_VAR_DIV:
    case MAC_VAR_ADD_CONST: return calculate(v, c);
    case MAC_VAR_SET: {
      const Var r{c.b1(), c.b2()};
      if (!var_ok(v, r)) return Next::Stop;
      var_set(v, r, int16_t(c.h2()));
      break;
    }
    case MAC_IF_EQUAL:
    case MAC_IF_LESS: return compare(v, c);
    default: handled = false; break;
  }
  return Next::Continue;
}

}  // namespace mac
