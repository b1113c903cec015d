/*
 * Lets tests run the synthesiser against simple replacements for the macro interpreter,
 * controllers, sequencer and sine. lay_out prepares the hardware cells and then calls
 * lay_out_synth, which sets up the synthesiser and empties the shared state. After that macStart
 * claims a slot and stages its values, and macHandleActive takes them over on its next call.
 * Controller reads come from `inputs`, while `calls` logs selected calls in order for tests to
 * compare.
 */
#include "upper_layers.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "hw_cells.h"
#include "hw_guest.h"
#include "hw_voice.h"
#include "pc_guestmem.h"
#include "snd_api.h"
#include "snd_data.h"
#include "snd_input.h"
#include "snd_macro.h"
#include "snd_seq.h"
#include "synth.h"

using namespace hwmem;

namespace synthtest {

// Nine values per voice, in the order of the SV_IN_* routing inputs.
Inputs inputs;
std::vector<std::string> calls;
// With sample_addr 0 a started voice plays no sample.
MacroPlay macro_play;

void reset_inputs() {
  for (auto& v : inputs.value) {
    // Volume starts at full, 127 * 128 = 16256; pan, pitch bend and doppler start at their middle,
    // 8192. The array is copied as raw bytes, so its element type and order must match a row of
    // `inputs.value`.
    const uint32_t start[9] = {16256, 8192, 0, 8192, 8192, 0, 0, 0, 0};
    std::memcpy(v, start, sizeof start);
  }
  std::memset(inputs.port_state, 0, sizeof inputs.port_state);
  std::memset(inputs.last_note, 255, sizeof inputs.last_note);
}

namespace {
constexpr uint32_t kHwVoices = 0x80210000u;
// Sets 0 to 2 have a row each; any other number, such as 255 for effects, shares row 3.
uint32_t set_index(uint32_t set) { return set < 3 ? set : 3; }
}  // namespace

void lay_out(uint32_t voices, uint32_t max_music, uint32_t max_sfx, uint32_t rate) {
  if (pc_guestmem_init() != 0) std::abort();
  // Has to come before the voice objects are filled in, because kHwVoices lies inside the cleared
  // range.
  std::memset(guest_ptr<void>(0x80200000u), 0, 0x40000);
  put<uint32_t>(HW_DAEMON_RATE, rate);
  put<uint32_t>(HW_SYNTH_RATE, rate);
  put<uint32_t>(HW_VOICE_OBJECTS, kHwVoices);
  put<uint16_t>(HW_VOICE_OBJECT_COUNT, 32);
  // Zero is a valid voice or studio number, so links left at zero would point at something;
  // HW_NONE marks them empty.
  for (uint32_t v = 0; v < 32; ++v)
    for (uint32_t b : {HWV_ORDINAL, HWV_STUDIO_LEFT, HWV_STUDIO, HWV_NEXT, HWV_PREV})
      put<uint8_t>(kHwVoices + v * HW_VOICE_BYTES + b, HW_NONE);
  for (uint32_t s = 0; s < HW_MAX_STUDIOS; ++s) put<uint8_t>(HW_STUDIO_HEAD + s, HW_NONE);
  // A linear curve: entry 64 is about 0.504, and entries 127 and 128 are both exactly 1.
  for (uint32_t i = 0; i <= 128; ++i) put(HW_VOLUME_CURVE + 4 * i, i >= 127 ? 1.0f : float(i) / 127.0f);
  const float pan[4] = {0.0f, 1.0f, 1.0f, 1.0f};
  for (uint32_t i = 0; i < 4; ++i) put(HW_PAN_CURVE + 4 * i, pan[i]);
  lay_out_synth(voices, max_music, max_sfx, rate);
}

// Also usable without lay_out. When lay_out calls it, pc_guestmem_init runs a second time and must
// succeed again.
void lay_out_synth(uint32_t voices, uint32_t max_music, uint32_t max_sfx, uint32_t rate) {
  if (pc_guestmem_init() != 0) std::abort();
  std::memset(guest_ptr<void>(DATA_SDIRS), 0, VOICE_CELLS_END - DATA_SDIRS);
  // Covers the voice count, the limits and the track volumes, so all of these are written further
  // down.
  std::memset(guest_ptr<void>(SYNTH_VOICES), 0, SYNTH_CELLS_END - SYNTH_VOICES);
  // Equal-tempered ratio tables: up[d] = 2^(d/12), down[d] = 2^(-d/12).
  for (uint32_t d = 0; d < HW_PITCH_TABLE_ENTRIES; ++d) {
    put<float>(HW_PITCH_UP + 4 * d, std::pow(2.0f, float(d) / 12.0f));
    put<float>(HW_PITCH_DOWN + 4 * d, std::pow(2.0f, -float(d) / 12.0f));
  }
  // A quarter sine with full scale 4096.
  for (uint32_t i = 0; i < 1024; ++i)
    put<int16_t>(SND_SINTAB + 2 * i, int16_t(std::lround(4096.0 * std::sin(i * M_PI / 2048.0))));
  put<uint8_t>(SYNTH_VOICE_NUM, uint8_t(voices));
  put<uint8_t>(SYNTH_MAX_MUSIC, uint8_t(max_music));
  put<uint8_t>(SYNTH_MAX_SFX, uint8_t(max_sfx));
  put<uint8_t>(SND_ACTIVE, 1);
  put<uint8_t>(SYNTH_IDLE_WAIT, 0);
  dataInit();
  synthInit(rate);
  for (uint32_t t = 0; t < SYNTH_TRACKS; ++t) put<uint8_t>(SYNTH_TRACK_VOLUMES + t, 127);
  reset_inputs();
  // Emptied after synthInit, so a test's log holds nothing from the set-up.
  calls.clear();
  macro_play = {};
}

}  // namespace synthtest

using synthtest::calls;
using synthtest::inputs;

extern "C" {

// ---- The macro interpreter: the start of a voice, without commands ----

int32_t macStart(uint32_t id, uint32_t soundId, uint32_t key, uint32_t velocity, uint32_t pan, uint32_t channel,
                 uint32_t set, uint32_t startStep, uint32_t track, uint32_t newId, uint32_t volumeGroup,
                 uint32_t studio) {
  // An unknown macro is turned down before a slot is claimed, so there is nothing to undo.
  const uint32_t macro = dataGetMacro(id >> 16);
  if (!macro) return -1;
  // Bit 7 of the key tells the allocator whether this is an effect, so it must still be set here.
  const int32_t slot = voiceAllocate((id >> 8) & 0xFF, id & 0xFF, soundId, key & 0x80);
  if (slot < 0) return -1;
  const uint32_t v = synth_voice_addr(uint32_t(slot));
  // The slot may have belonged to another sound; its references go before the links and internal
  // id are overwritten.
  vidRemoveVoiceReferences(uint32_t(slot));
  // Of the previous voice's flags only SVF_SAMPLE_ON survives. If the hardware voice still sounds,
  // SVF_STOP_FIRST makes macHandleActive break it off first.
  put<uint32_t>(v + SV_FLAGS, (u32(v + SV_FLAGS) & SVF_SAMPLE_ON) | SVF_START_PENDING |
                                  (hwIsActive(uint32_t(slot)) ? SVF_STOP_FIRST : 0));
  put<uint32_t>(v + SV_WAIT_END, 0);
  if (key & 0x80) {
    put<uint8_t>(v + SV_EFFECT, 1);
    // An effect has no MIDI channel, so its own slot number serves as the channel within the
    // effect set.
    channel = uint32_t(slot);
    set = SYNTH_SET_FX;
    key &= 0x7F;
  } else {
    put<uint8_t>(v + SV_EFFECT, 0);
  }
  // Commands are 8 bytes long: startStep 3 begins 24 bytes into the macro.
  put<uint32_t>(v + SV_MACRO_PC, macro + startStep * 8);
  put<uint32_t>(v + SV_MACRO_START, macro);
  put<uint16_t>(v + SV_MACRO_ID, uint16_t(id >> 16));
  put<uint16_t>(v + SV_SOUND_ID, uint16_t(soundId));
  put<uint32_t>(v + SV_AGE, SYNTH_AGE_START);
  put<uint16_t>(v + SV_AGE_RATE, 1024);
  put<uint16_t>(v + SV_KEY, uint16_t(key));
  put<uint16_t>(v + SV_START_KEY, uint16_t(key));
  put<int8_t>(v + SV_CENTS, 0);
  // These values only wait here; the live fields change when macHandleActive runs.
  put<uint8_t>(v + SV_STAGED_VELOCITY, uint8_t(velocity));
  put<uint8_t>(v + SV_STAGED_PAN, uint8_t(pan));
  put<uint8_t>(v + SV_STAGED_CHANNEL, uint8_t(channel));
  put<uint8_t>(v + SV_STAGED_SET, uint8_t(set));
  put<uint8_t>(v + SV_STAGED_TRACK, uint8_t(track));
  put<uint8_t>(v + SV_STAGED_VOLUME_GROUP, uint8_t(volumeGroup));
  put<uint8_t>(v + SV_STAGED_STUDIO, uint8_t(studio));
  put<uint32_t>(v + SV_RETURN_START, 0);
  // The voice starts unlinked, and StartLayer joins it to its neighbours after this call returns.
  put<uint32_t>(v + SV_NEXT, 0xFFFFFFFFu);
  put<uint32_t>(v + SV_PREV, 0xFFFFFFFFu);
  // Macro 5 with key 60 in slot 2 gives 0x00053C02. The effect bit was removed above, so the key
  // byte stays within 0-127.
  put<uint32_t>(v + SV_ID, (id & 0xFFFF0000u) | (key << 8) | uint32_t(slot));
  voiceSetPriority(uint32_t(slot), (id >> 8) & 0xFF);
  // A single sound asks for a voice id of its own; StartLayer passes 0 and gets the internal id it
  // needs for linking.
  return int32_t(newId ? vidMakeNew(uint32_t(slot)) : u32(v + SV_ID));
}

// The start of a voice: staged values taken over, the sample started when
// the test names one, then the macro waits for ever.
void macHandleActive(uint32_t voice) {
  // Logged before the early return, so calls for voices with nothing to start appear too.
  calls.push_back("macHandleActive " + std::to_string(voice));
  const uint32_t v = synth_voice_addr(voice);
  uint32_t f = u32(v + SV_FLAGS);
  if (!(f & (SVF_STOP_FIRST | SVF_START_PENDING))) return;
  if (f & SVF_STOP_FIRST) hwBreak(voice);
  f &= ~(SVF_STOP_FIRST | SVF_START_PENDING);
  // A staged pan of 64 becomes 0x400000, the centre, and 128 becomes 0x800000, fixed. The target
  // gets the same value, so there is no distance left to slide.
  put<int32_t>(v + SV_PAN, int32_t(u8(v + SV_STAGED_PAN)) << 16);
  put<int32_t>(v + SV_PAN_TARGET, int32_t(u8(v + SV_STAGED_PAN)) << 16);
  put<uint8_t>(v + SV_CHANNEL, u8(v + SV_STAGED_CHANNEL));
  put<uint8_t>(v + SV_SET, u8(v + SV_STAGED_SET));
  put<int32_t>(v + SV_VOLUME, int32_t(u8(v + SV_STAGED_VELOCITY)) << 16);
  put<int32_t>(v + SV_START_VOLUME, int32_t(u8(v + SV_STAGED_VELOCITY)) << 16);
  put<uint8_t>(v + SV_TRACK, u8(v + SV_STAGED_TRACK));
  put<uint8_t>(v + SV_VOLUME_GROUP, u8(v + SV_STAGED_VOLUME_GROUP));
  put<uint8_t>(v + SV_STUDIO, u8(v + SV_STAGED_STUDIO));
  put<uint8_t>(v + SV_BEND_DOWN, 2);
  put<uint8_t>(v + SV_BEND_UP, 2);
  put<uint16_t>(v + SV_LAST_BEND, 8192);
  voiceSetLastStarted(voice);
  if (synthtest::macro_play.sample_addr) {
    put<uint32_t>(v + SV_SAMPLE_INFO, synthtest::macro_play.sample_info);
    hwInitSamplePlayback(voice, u8(v + SV_STUDIO), synthtest::macro_play.sample_addr, 1);
    f |= SVF_SAMPLE_PENDING;
  }
  // Written from the local copy, so a change made to SV_FLAGS by the calls above would be lost
  // here.
  put<uint32_t>(v + SV_FLAGS, f);
  // All ones means wait for ever: no command runs, and the voice stays until something else ends
  // it.
  put<uint32_t>(v + SV_WAIT_END, 0xFFFFFFFFu);
}

// ---- Controllers ----

uint32_t inpGetVolume(uint32_t v) { return inputs.value[v][0]; }
uint32_t inpGetPanning(uint32_t v) { return inputs.value[v][1]; }
uint32_t inpGetSurPanning(uint32_t v) { return inputs.value[v][2]; }
uint32_t inpGetPitchBend(uint32_t v) { return inputs.value[v][3]; }
uint32_t inpGetDoppler(uint32_t v) { return inputs.value[v][4]; }
uint32_t inpGetModulation(uint32_t v) { return inputs.value[v][5]; }
uint32_t inpGetPedal(uint32_t v) { return inputs.value[v][6]; }
uint32_t inpGetPortamento(uint32_t v) { return inputs.value[v][7]; }
uint32_t inpGetPreAuxA(uint32_t v) { return inputs.value[v][8]; }
// The mask allows 32 columns, enough for effect voices, whose channel is a slot number.
uint32_t inpGetMidiPortState(uint32_t channel, uint32_t set) {
  return inputs.port_state[synthtest::set_index(set)][channel & 31];
}
void inpSetMidiPortState(uint32_t channel, uint32_t set, uint32_t state) {
  inputs.port_state[synthtest::set_index(set)][channel & 31] = uint8_t(state);
}
void inpSetMidiLastNote(uint32_t channel, uint32_t set, uint32_t note) {
  inputs.last_note[synthtest::set_index(set)][channel & 31] = uint8_t(note);
}
// Only logged: `inputs` stays as it was, so a test that wants another reading sets the value
// itself.
void inpSetMidiCtrl(uint32_t ctrl, uint32_t channel, uint32_t set, uint32_t value) {
  calls.push_back("ctrl " + std::to_string(ctrl) + " " + std::to_string(channel) + " " + std::to_string(set) + " " +
                  std::to_string(value));
}
void inpFXCopyCtrl(uint32_t ctrl, uint32_t newVoice, uint32_t parentVoice) {
  calls.push_back("copy " + std::to_string(ctrl) + " " + std::to_string(newVoice) + " " + std::to_string(parentVoice));
}

// ---- The sequencer's end actions ----

void seqStop(uint32_t id) { calls.push_back("seqStop " + std::to_string(id)); }
void seqPause(uint32_t id) { calls.push_back("seqPause " + std::to_string(id)); }
void seqMute(uint32_t id, uint32_t a, uint32_t b) {
  calls.push_back("seqMute " + std::to_string(id) + " " + std::to_string(a) + " " + std::to_string(b));
}

// ---- The public layer's sine ----

int16_t sndSin(uint32_t phase) {
  // A full turn is 4096 steps, built from the quarter table. The second and fourth quarters read
  // it backwards by inverting the phase: 0x400 reads entry 0x3FF and 0x7FF reads entry 0. The
  // second half turn is negated.
  const auto t = [](uint32_t i) { return get<int16_t>(SND_SINTAB + 2 * (i & 0x3FF)); };
  phase &= 0xFFF;
  if (phase < 0x400) return t(phase);
  if (phase < 0x800) return t(~phase);
  if (phase < 0xC00) return int16_t(-t(phase));
  return int16_t(-t(~phase));
}

}  // extern "C"
