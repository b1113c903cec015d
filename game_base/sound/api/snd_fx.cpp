// Sound effects: starting them, keying them off and setting the controllers
// of every voice a sound runs on.
#include "hw_crit.h"
#include "snd_api.h"
#include "snd_data.h"
#include "snd_guest.h"
#include "snd_input.h"
#include "synth.h"

using namespace hwmem;

namespace {

enum : uint32_t { kNone = 0xFFFFFFFFu };

bool active() { return u8(SND_ACTIVE) != 0; }

// Sets controller `hi` (and, for a 14-bit value, `lo` with its low seven
// bits) on every voice of the sound, walking its chain from the first voice
// until a link whose slot no longer carries the expected internal id. 0 when
// a voice was reached, -1 otherwise.
int32_t set_sound_ctrl(uint32_t voice_id, uint32_t hi, uint32_t lo, uint32_t value, bool fourteen) {
  uint32_t id = vidGetInternalId(voice_id);
  int32_t result = -1;
  // A chain visits each slot at most once; the bound keeps a damaged chain
  // from walking for ever.
  for (uint32_t n = 0; n < HW_MAX_VOICES && id != kNone; ++n) {
    const uint32_t slot = id & 0xFFu;
    if (slot >= u8(SYNTH_VOICE_NUM)) break;
    const uint32_t v = synth_voice_addr(slot);
    if (u32(v + SV_ID) != id) break;
    const uint32_t set = (u32(v + SV_FLAGS) & SVF_START_PENDING) ? u8(v + SV_STAGED_SET) : u8(v + SV_SET);
    // The channel is the voice's slot: a sequencer set has only 16 channels,
    // so a song voice in a higher slot has no channel to set.
    if (set == INP_FX_SET || slot < INP_SEQ_CHANNELS) {
      if (fourteen) {
        inpSetMidiCtrl(hi, slot, set, value >> 7);
        inpSetMidiCtrl(lo, slot, set, value & 0x7Fu);
      } else {
        inpSetMidiCtrl(hi, slot, set, value);
      }
    }
    result = 0;
    id = u32(v + SV_NEXT);
  }
  return result;
}

int32_t bracketed(int32_t (*call)(uint32_t, uint32_t), uint32_t voice_id, uint32_t value) {
  if (!active()) return -1;
  hwDisableIrq();
  const int32_t r = call(voice_id, value);
  hwEnableIrq();
  return r;
}

int32_t reverb(uint32_t id, uint32_t value) { return set_sound_ctrl(id, INP_CTRL_AUX_SEND, 0, value, false); }
int32_t pedal(uint32_t id, uint32_t value) { return set_sound_ctrl(id, INP_CTRL_PEDAL, 0, value, false); }
int32_t modulation(uint32_t id, uint32_t value) {
  return set_sound_ctrl(id, INP_CTRL_MODULATION, INP_CTRL_MODULATION + 32, value, true);
}

}  // namespace

extern "C" {

uint32_t sndFXStartEx(uint32_t fx_id, uint32_t volume, uint32_t pan, uint32_t studio) {
  if (!active()) return kNone;
  hwDisableIrq();
  const uint32_t id = synthFXStart(fx_id, volume, pan, studio);
  hwEnableIrq();
  return id;
}

uint32_t sndFXCheck(uint32_t voice_id) { return vidGetInternalId(voice_id) != kNone ? voice_id : kNone; }

int32_t sndFXKeyOff(uint32_t voice_id) {
  if (!active()) return -1;
  hwDisableIrq();
  const int32_t r = synthSendKeyOff(voice_id);
  hwEnableIrq();
  return r;
}

int32_t sndFXVolume(uint32_t voice_id, uint32_t value) { return bracketed(synthFXVolume, voice_id, value); }
int32_t sndFXPanning(uint32_t voice_id, uint32_t value) { return bracketed(synthFXPanning, voice_id, value); }
int32_t sndFXSurroundPanning(uint32_t voice_id, uint32_t value) {
  return bracketed(synthFXSurroundPanning, voice_id, value);
}
int32_t sndFXReverb(uint32_t voice_id, uint32_t value) { return bracketed(reverb, voice_id, value); }
int32_t sndFXPedal(uint32_t voice_id, uint32_t value) { return bracketed(pedal, voice_id, value); }
int32_t sndFXPitchbend(uint32_t voice_id, uint32_t value) { return bracketed(synthFXPitchbend, voice_id, value); }
int32_t sndFXDoppler(uint32_t voice_id, uint32_t value) { return bracketed(synthFXDoppler, voice_id, value); }
int32_t sndFXModulation(uint32_t voice_id, uint32_t value) { return bracketed(modulation, voice_id, value); }

void sndFXAssignVolGroup2FXId(uint32_t fx_id, uint32_t volume_group) {
  if (!active()) return;
  hwDisableIrq();
  const uint32_t entry = dataGetFX(fx_id);
  if (entry) put<uint8_t>(entry + FXE_VOLUME_GROUP, uint8_t(volume_group == 0xFE ? FX_DEFAULT_VOLUME_GROUP : volume_group));
  hwEnableIrq();
}
}
