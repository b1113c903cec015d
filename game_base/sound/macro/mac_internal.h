// What the macro interpreter's units share: the command's fields, the voice
// record access and the refusal of commands that would reach past their
// tables.
#pragma once
#include <cstdint>

#include "hw_guest.h"
#include "snd_macro.h"
#include "synth_voice.h"

namespace mac {

using hwmem::get;
using hwmem::put;

// One 8-byte command as the interpreter reads it (two host-order words).
struct Cmd {
  uint32_t w0, w1;
  uint32_t op() const { return w0 & 0x7F; }
  uint32_t b1() const { return (w0 >> 8) & 0xFF; }
  uint32_t b2() const { return (w0 >> 16) & 0xFF; }
  uint32_t b3() const { return w0 >> 24; }
  uint32_t h1() const { return w0 >> 16; }
  uint32_t b4() const { return w1 & 0xFF; }
  uint32_t b5() const { return (w1 >> 8) & 0xFF; }
  uint32_t h2() const { return w1 & 0xFFFF; }
  uint32_t b6() const { return (w1 >> 16) & 0xFF; }
  uint32_t b7() const { return w1 >> 24; }
  uint32_t h3() const { return w1 >> 16; }
  int32_t sb1() const { return int8_t(b1()); }
  int32_t sb2() const { return int8_t(b2()); }
  int32_t sb4() const { return int8_t(b4()); }
  int32_t sh1() const { return int16_t(h1()); }
};

// What a command leaves for the rest of the frame.
enum class Next { Continue, Stop };

// A voice record: slot number and guest address.
struct Voice {
  uint32_t slot, a;
  explicit Voice(uint32_t s) : slot(s), a(synth_voice_addr(s)) {}
  template <class T>
  T f(uint32_t off) const { return get<T>(a + off); }
  template <class T>
  void set(uint32_t off, T v) const { put<T>(a + off, v); }
  uint32_t flags() const { return f<uint32_t>(SV_FLAGS); }
  void set_flags(uint32_t x) const { set<uint32_t>(SV_FLAGS, x); }
  void add_flags(uint32_t x) const { set_flags(flags() | x); }
  void clear_flags(uint32_t x) const { set_flags(flags() & ~x); }
  bool has(uint32_t x) const { return (flags() & x) != 0; }
  uint32_t channel() const { return f<uint8_t>(SV_CHANNEL); }
  uint32_t set_id() const { return f<uint8_t>(SV_SET); }
  bool has_channel() const { return channel() != SYNTH_NONE8; }
  uint32_t key() const { return f<uint16_t>(SV_KEY); }
  int32_t volume() const { return f<int32_t>(SV_VOLUME); }
  // Key-off received and the pedal not holding the voice.
  bool released() const { return has(SVF_KEYOFF) && !has(SVF_PEDAL_HELD); }
};

// Kinds of refused commands; each is told once.
enum Fault : uint32_t {
  FAULT_COMMAND_ADDRESS,
  FAULT_CONTROLLER,
  FAULT_OSCILLATOR,
  FAULT_GLOBAL_INDEX,
  FAULT_UNKNOWN_OPCODE,
  FAULT_PITCH,
  FAULT_TABLE_ADDRESS,
  FAULT_KINDS,
};

// Tells `what` once per kind of fault.
void tell_once(Fault kind, const char* fmt, uint32_t a, uint32_t b);
// A command that would reach past its table: told once, and the voice is
// silenced (its macro ends and its hardware voice stops) while the other
// voices play on.
Next silence(const Voice& v, Fault kind, const char* fmt, uint32_t a, uint32_t b);
// Whether [addr, addr + len) lies in guest memory.
bool readable(uint32_t addr, uint32_t len);

// Continue in macro `id` at `step` (nothing when the macro is not
// registered).
void jump(const Voice& v, uint32_t id, uint32_t step);
// The current time of a voice's macro.
inline uint32_t now(const Voice& v) { return v.f<uint32_t>(SV_TIME); }
// A length in ticks or in milliseconds as the synthesiser's time unit.
uint32_t to_time(const Voice& v, uint32_t time, bool ms);

// Command handlers.
Next wait(const Voice& v, const Cmd& c);
Next run_flow(const Voice& v, Cmd& c, bool& handled);
Next run_sound(const Voice& v, Cmd& c, bool& handled);
Next run_vars(const Voice& v, Cmd& c, bool& handled);

// The staged copy of the running command, which the commands that turn
// themselves into another command change.
inline void stage(const Cmd& c) {
  put<uint32_t>(MAC_STAGED_COMMAND, c.w0);
  put<uint32_t>(MAC_STAGED_COMMAND + 4, c.w1);
}

}  // namespace mac
