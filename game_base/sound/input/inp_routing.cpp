// The per-voice routing of controllers into the voice's musical inputs, and
// the controllers as sound macros read and write them.
#include <algorithm>
#include <cstdio>

#include "hw_guest.h"
#include "snd_input.h"
#include "synth_voice.h"

using namespace hwmem;

namespace {

// The voice record of slot `voice`, or 0 (a line, once) past the slots.
uint32_t voice_addr(uint32_t voice) {
  // The slot is checked before any address is formed, so 0 can only mean a refused voice; every
  // caller tests for it before touching the record.
  if (voice < HW_MAX_VOICES) return synth_voice_addr(voice);
  static bool told = false;
  if (!told) std::fprintf(stderr, "[yelmo] controller access on voice %u refused: no such voice\n", voice);
  told = true;
  return 0;
}

// Inputs lie back to back, 18 bytes apart. The caller must keep input below INP_INPUT_COUNT, since
// nothing here checks it.
uint32_t input_addr(uint32_t v, uint32_t input) { return v + SV_ROUTING + input * INP_INPUT_BYTES; }

// Current value of the voice's first or second low-frequency oscillator.
int32_t lfo_value(uint32_t v, uint32_t routing) {
  return get<int16_t>(v + (routing == INP_ROUTE_LFO1 ? SV_LFO1 : SV_LFO2) + SVL_VALUE);
}

// Decides which arithmetic inpGetInputValue uses: these numbers are offsets around a centre of
// 8192, all others plain amounts from 0.
bool is_bipolar(uint32_t routing) {
  return routing == INP_CTRL_MODULATION || routing == INP_CTRL_PAN || routing == INP_CTRL_PITCH_BEND ||
         routing == INP_CTRL_SURROUND_PAN || routing == INP_CTRL_DOPPLER || routing == INP_ROUTE_LFO1 ||
         routing == INP_ROUTE_LFO2;
}

int32_t clamp14s(int32_t v) { return std::clamp(v, -8192, 8191); }

}  // namespace

extern "C" {

void inpInit(uint32_t voice) {
  const uint32_t v = voice_addr(voice);
  if (!v) return;
  // Indexed by input number, so the order must match the INP_IN_ constants.
  static const uint8_t defaults[INP_INPUT_COUNT] = {INP_CTRL_VOLUME,  INP_CTRL_PAN,        INP_CTRL_SURROUND_PAN,
                                                    INP_CTRL_PITCH_BEND, INP_CTRL_DOPPLER, INP_CTRL_MODULATION,
                                                    INP_CTRL_PEDAL,   INP_CTRL_PORTAMENTO, INP_CTRL_AUX_SEND};
  for (uint32_t i = 0; i < INP_INPUT_COUNT; ++i) {
    const uint32_t in = input_addr(v, i);
    put<uint8_t>(in + INP_ENTRY_CTRL, defaults[i]);
    put<uint8_t>(in + INP_ENTRY_MODE, 0);
    put<int16_t>(in + INP_ENTRY_SCALE, 256);
    // A count of 1 hides entries 1 to 3, which keep whatever bytes they held.
    put<uint8_t>(in + INP_INPUT_ENTRY_COUNT, 1);
  }
}

uint32_t inpGetInputValue(uint32_t voice, uint32_t input) {
  const uint32_t v = voice_addr(voice);
  if (!v || input >= INP_INPUT_COUNT) return 0;
  const uint32_t in = input_addr(v, input);
  const uint32_t channel = u8(v + SV_CHANNEL), set = u8(v + SV_SET);
  // Four entries fill bytes 0 to 15 and the count sits at byte 16, so a larger count would read
  // the count itself as an entry. A count of 0 leaves the result at 0.
  const uint32_t count = std::min<uint32_t>(u8(in + INP_INPUT_ENTRY_COUNT), INP_ENTRIES);
  // r is the running result in 0 to 16383 form; a is the same result as a signed offset, used by
  // bipolar entries.
  int32_t r = 0, a = 0;
  for (uint32_t e = 0; e < count; ++e) {
    const uint32_t entry = in + e * INP_ENTRY_BYTES;
    const uint32_t ctrl = u8(entry + INP_ENTRY_CTRL), mode = u8(entry + INP_ENTRY_MODE);
    const int32_t scale = get<int16_t>(entry + INP_ENTRY_SCALE);
    if (is_bipolar(ctrl)) {
      const int32_t raw = (ctrl == INP_ROUTE_LFO1 || ctrl == INP_ROUTE_LFO2)
                              ? lfo_value(v, ctrl) * 2
                              : int32_t(inpGetMidiCtrl(ctrl, channel, set)) - 8192;
      // Scale 256 is 1.0, so the shift undoes it. A raw 8191 at scale 1024 gives 32764 and is held
      // at 8191.
      const int32_t s = clamp14s((scale * raw) >> 8);
      if (mode == 0) a = s;
      else if (mode == 1) a = clamp14s(r - 8192 + s);
      else if (mode == 2) a = clamp14s((s * (r - 8192)) >> 13);
      // Back to the unsigned form, so the next entry can be of either kind.
      r = a + 8192;
    } else {
      // A negative scale would turn a unipolar value below zero, which no
      // input can take: it reads as 0.
      const int32_t s = std::clamp((scale * int32_t(inpGetMidiCtrl(ctrl, channel, set))) >> 8, 0, 16383);
      if (mode == 0) r = s;
      else if (mode == 1) r = uint32_t(r + s) > 16383u ? 16383 : r + s;
      else if (mode == 2) r = int32_t(std::min<uint32_t>((uint32_t(s) * uint32_t(r)) >> 14, 16383u));
    }
  }
  return uint32_t(r);
}

uint32_t inpGetVolume(uint32_t voice) { return inpGetInputValue(voice, INP_IN_VOLUME); }
uint32_t inpGetPanning(uint32_t voice) { return inpGetInputValue(voice, INP_IN_PAN); }
uint32_t inpGetSurPanning(uint32_t voice) { return inpGetInputValue(voice, INP_IN_SURROUND_PAN); }
uint32_t inpGetPitchBend(uint32_t voice) { return inpGetInputValue(voice, INP_IN_PITCH_BEND); }
uint32_t inpGetDoppler(uint32_t voice) { return inpGetInputValue(voice, INP_IN_DOPPLER); }
uint32_t inpGetModulation(uint32_t voice) { return inpGetInputValue(voice, INP_IN_MODULATION); }
uint32_t inpGetPedal(uint32_t voice) { return inpGetInputValue(voice, INP_IN_PEDAL); }
uint32_t inpGetPortamento(uint32_t voice) { return inpGetInputValue(voice, INP_IN_PORTAMENTO); }
uint32_t inpGetPreAuxA(uint32_t voice) { return inpGetInputValue(voice, INP_IN_AUX_SEND); }

// Apply this once only: a second pass would turn 129, already mapped to 130, into 160.
uint32_t inpTranslateExCtrl(uint32_t ctrl) {
  switch (ctrl) {
    case 129: return 130;
    case 130: return INP_ROUTE_LFO1;
    case 131: return INP_ROUTE_LFO2;
    case 132: return 131;
    case 133: return 132;
    default: return ctrl;
  }
}

bool inp_ex_ctrl_valid(uint32_t ctrl) {
  const uint32_t t = inpTranslateExCtrl(ctrl);
  // The range test takes the untranslated number and already covers 130 and 131; the other two
  // tests add 160 and 161.
  return ctrl < INP_CONTROLLERS || t == INP_ROUTE_LFO1 || t == INP_ROUTE_LFO2;
}

uint32_t inpGetExCtrl(uint32_t voice, uint32_t ctrl) {
  const uint32_t v = voice_addr(voice);
  if (!v) return 0;
  const uint32_t t = inpTranslateExCtrl(ctrl);
  // Comes before the channel test, so oscillators stay readable on a voice without a channel. A
  // value of 1000 reads as 10192.
  if (t == INP_ROUTE_LFO1 || t == INP_ROUTE_LFO2) return uint16_t(lfo_value(v, t) * 2 + 8192);
  const uint32_t channel = u8(v + SV_CHANNEL);
  if (channel == INP_NO_CHANNEL) return 0;
  // The table is read with the untranslated number: 129 must reach the pitch-bend pair, not
  // controller 130.
  return inpGetMidiCtrl(ctrl, channel, u8(v + SV_SET));
}

void inpSetExCtrl(uint32_t voice, uint32_t ctrl, int32_t value) {
  const uint32_t v = voice_addr(voice);
  if (!v) return;
  const uint32_t t = inpTranslateExCtrl(ctrl);
  if (t == INP_ROUTE_LFO1 || t == INP_ROUTE_LFO2) return;
  const uint32_t channel = u8(v + SV_CHANNEL);
  if (channel == INP_NO_CHANNEL) return;
  // Only the low 16 bits count, taken as signed: 0xFFFF is -1 and becomes 0, while 0x7FFF becomes
  // 0x3FFF.
  const int32_t clamped = std::clamp<int32_t>(int16_t(value), 0, 0x3FFF);
  inpSetMidiCtrl14(ctrl, channel, u8(v + SV_SET), uint32_t(clamped));
}

}  // extern "C"
