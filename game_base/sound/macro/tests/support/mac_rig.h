// A rig for the macro interpreter: guest memory with the controller block,
// the hardware voices and 32 voice records, macros assembled into RDRAM,
// and small stand-ins for the allocation, data and service calls the
// interpreter makes of the layers around it.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "hw_guest.h"
#include "snd_macro.h"
#include "synth_voice.h"

namespace macrig {

// One command: W0 = op | b1 << 8 | b2 << 16 | b3 << 24, W1 as given.
struct C {
  uint32_t w0, w1;
};
inline C cmd(uint32_t op, uint32_t b1 = 0, uint32_t b2 = 0, uint32_t b3 = 0, uint32_t w1 = 0) {
  return {op | (b1 & 0xFF) << 8 | (b2 & 0xFF) << 16 | (b3 & 0xFF) << 24, w1};
}
// W0 with a 16-bit h1 (bits 16-31) after b1.
inline C cmd_h1(uint32_t op, uint32_t b1, uint32_t h1, uint32_t w1 = 0) {
  return {op | (b1 & 0xFF) << 8 | (h1 & 0xFFFF) << 16, w1};
}
// W1 of h2 (bits 0-15) and h3 (bits 16-31).
inline uint32_t w1_h(uint32_t h2, uint32_t h3) { return (h2 & 0xFFFF) | (h3 & 0xFFFF) << 16; }
// W1 of b4, b5, b6, b7.
inline uint32_t w1_b(uint32_t b4, uint32_t b5 = 0, uint32_t b6 = 0, uint32_t b7 = 0) {
  return (b4 & 0xFF) | (b5 & 0xFF) << 8 | (b6 & 0xFF) << 16 | (b7 & 0xFF) << 24;
}
// A wait of `time` (ms when `ms`), the options in b1 (key-off), b2 (random)
// and b3 (sample end).
inline C wait(uint32_t time, bool ms, bool keyoff = false, bool random = false, bool sample_end = false) {
  return cmd(MAC_WAIT, keyoff, random, sample_end, w1_b(0, ms ? 1 : 0) | time << 16);
}
inline C end() { return cmd(MAC_END); }
// Adds 1 to local variable `i`: a counter the tests read.
inline C count(uint32_t i) { return cmd(MAC_VAR_ADD_CONST, 0, i, 0, w1_b(i) | 1u << 8); }

// What the stand-ins saw.
struct Calls {
  std::vector<uint32_t> freed, portamento_inits;
  std::vector<std::pair<uint32_t, uint32_t>> clones;  // new voice, parent
  std::deque<uint32_t> rand;                          // scripted sndRand results, then a counter
  uint32_t rand_next = 0;
  int32_t allocate_result = -2;                       // -2: first free slot
  std::map<uint32_t, uint32_t> macros, curves;        // id -> address
  std::map<uint32_t, std::vector<uint32_t>> samples;  // id -> the seven record words
};
Calls& calls();

class Rig {
 public:
  Rig();
  // Assembles a macro and registers it under `id`; its guest address.
  uint32_t macro(uint32_t id, const std::vector<C>& commands);
  // A curve (128 bytes) or envelope table registered under `id`.
  uint32_t curve(uint32_t id, const std::vector<uint8_t>& bytes);
  // Starts macro `id` as a music voice on (channel, set): the internal id.
  int32_t start(uint32_t id, uint32_t key = 60, uint32_t velocity = 100, uint32_t channel = 0, uint32_t set = 0,
                uint32_t step = 0, uint32_t priority = 64);
  // Runs `n` frames of the voice's macro.
  static void frames(uint32_t slot, uint32_t n = 1);

 private:
  uint32_t next_ = 0x80400000u;
};

// A field of voice record `slot`.
template <class T>
T vf(uint32_t slot, uint32_t off) {
  return hwmem::get<T>(synth_voice_addr(slot) + off);
}
template <class T>
void vset(uint32_t slot, uint32_t off, T v) {
  hwmem::put<T>(synth_voice_addr(slot) + off, v);
}
inline uint32_t flags(uint32_t slot) { return vf<uint32_t>(slot, SV_FLAGS); }
inline int16_t local(uint32_t slot, uint32_t i) { return vf<int16_t>(slot, SV_LOCALS + 2 * i); }
inline bool running(uint32_t slot) { return vf<uint32_t>(slot, SV_MACRO_START) != 0; }

// Frame length of the rig (1/256 ms): 17.4 ms.
constexpr uint32_t kFrame = 4456;
// Tempo of every controller set: 120 beats per minute, 384 ticks a beat.
constexpr uint32_t kTempo = 6144;

}  // namespace macrig
