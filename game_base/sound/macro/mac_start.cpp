// Starting a voice on a macro, and ending it.
#include "hw_voice.h"
#include "mac_internal.h"
#include "snd_data.h"
#include "snd_input.h"
#include "synth.h"

using namespace mac;

extern "C" {

// The id packs the macro number in the upper 16 bits and the priority in the next byte; the low
// byte goes to voiceAllocate. Nothing plays yet: the record is filled in and macHandleActive
// starts the macro when it sees SVF_START_PENDING. Returns -1 if the macro is not registered or no
// slot is given.
int32_t macStart(uint32_t id, uint32_t soundId, uint32_t key, uint32_t velocity, uint32_t pan,
                 uint32_t channel, uint32_t set, uint32_t startStep, uint32_t track, uint32_t newId,
                 uint32_t volumeGroup, uint32_t studio) {
  const uint32_t macro = dataGetMacro(id >> 16);
  if (!macro) return -1;
  const uint32_t priority = (id >> 8) & 0xFF;
  const bool effect = (key & 0x80) != 0;
  const int32_t slot = voiceAllocate(priority, id & 0xFF, soundId, effect ? 1 : 0);
  if (slot < 0) return -1;
  const Voice v{uint32_t(slot)};

  // Done while the record still holds the id and chain links of the slot's previous voice, which
  // are overwritten below.
  vidRemoveVoiceReferences(v.slot);
  // A slot taken over may still sound: the macro stops it when it starts.
  v.set_flags((v.flags() & SVF_SAMPLE_ON) | SVF_START_PENDING | (hwIsActive(v.slot) ? uint32_t(SVF_STOP_FIRST) : 0u));
  v.set<uint32_t>(SV_WAIT_END, 0);

  if (effect) {
    v.set<uint8_t>(SV_EFFECT, 1);
    // An effect uses its own slot as its channel, in the effects' set, whatever the caller passed.
    // The flag bit is taken off the key so that it does not get into the id.
    channel = v.slot;
    inpResetMidiCtrl(v.slot, SYNTH_SET_FX);
    set = SYNTH_SET_FX;
    key &= 0x7F;
  } else {
    v.set<uint8_t>(SV_EFFECT, 0);
  }

  v.set<uint32_t>(SV_MACRO_PC, macro + startStep * MAC_COMMAND_BYTES);
  v.set<uint32_t>(SV_MACRO_START, macro);
  v.set<uint16_t>(SV_MACRO_ID, uint16_t(id >> 16));
  v.set<uint16_t>(SV_SOUND_ID, uint16_t(soundId));
  v.set<uint32_t>(SV_AGE, SYNTH_AGE_START);
  v.set<uint16_t>(SV_AGE_RATE, 1024);
  v.set<uint16_t>(SV_KEY, uint16_t(key));
  v.set<uint16_t>(SV_START_KEY, uint16_t(key));
  v.set<int8_t>(SV_CENTS, 0);
  // start_macro copies the staged values into the live fields when the macro starts.
  v.set<uint8_t>(SV_STAGED_VELOCITY, uint8_t(velocity));
  v.set<uint8_t>(SV_STAGED_PAN, uint8_t(pan));
  v.set<uint8_t>(SV_STAGED_CHANNEL, uint8_t(channel));
  v.set<uint8_t>(SV_STAGED_SET, uint8_t(set));
  v.set<uint8_t>(SV_STAGED_TRACK, uint8_t(track));
  v.set<uint8_t>(SV_STAGED_VOLUME_GROUP, uint8_t(volumeGroup));
  v.set<uint8_t>(SV_STAGED_STUDIO, uint8_t(studio));
  v.set<uint32_t>(SV_RETURN_START, 0);
  v.set<uint32_t>(SV_RETURN_PC, 0);
  v.set<uint32_t>(SV_NEXT, 0xFFFFFFFFu);
  v.set<uint32_t>(SV_PREV, 0xFFFFFFFFu);
  // Macro 0x0012 with key 60 in slot 5 gives 0x00123C05. send_key_off finds voices by this layout.
  const uint32_t internal = (id & 0xFFFF0000u) | ((key & 0xFF) << 8) | v.slot;
  v.set<uint32_t>(SV_ID, internal);

  voiceSetPriority(v.slot, priority);
  return newId ? int32_t(vidMakeNew(v.slot)) : int32_t(internal);
}

void endOfMacro(uint32_t voice) {
  vidRemoveVoiceReferences(voice);
  voiceFree(voice);
}

}  // extern "C"
