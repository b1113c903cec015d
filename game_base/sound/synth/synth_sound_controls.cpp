// Calls on a started sound by its voice id: key-off, its volume, and the
// effect-set controllers of each of its voices.
#include <initializer_list>

#include "snd_input.h"
#include "synth.h"
#include "synth_guest.h"

using namespace synthmem;

namespace {

// Calls `f` on each voice of the sound, first to last, stopping at a link
// whose slot no longer carries the expected internal id. True when one was
// reached.
template <class F>
bool each_voice(uint32_t voiceId, F&& f) {
  bool reached = false;
  uint32_t id = vidGetInternalId(voiceId), slot = 0;
  for (uint32_t steps = 0; steps < HW_MAX_VOICES && live_slot(id, &slot); ++steps) {
    id = vget<uint32_t>(slot, SV_NEXT);
    f(slot);
    reached = true;
  }
  return reached;
}

// The set a voice's controllers are on: the staged set while its start is
// pending.
uint32_t voice_set(uint32_t slot) {
  return vget<uint8_t>(slot, (vflags(slot) & SVF_START_PENDING) ? SV_STAGED_SET : SV_SET);
}

int32_t set_controller(uint32_t voiceId, uint32_t ctrl, uint32_t value) {
  if (!sound_active()) return -1;
  return each_voice(voiceId, [&](uint32_t s) { inpSetMidiCtrl(ctrl, s, voice_set(s), value); }) ? 0 : -1;
}

int32_t set_controller14(uint32_t voiceId, uint32_t ctrl, uint32_t value) {
  if (!sound_active()) return -1;
  return each_voice(voiceId, [&](uint32_t s) {
           inpSetMidiCtrl(ctrl, s, voice_set(s), value >> 7);
           inpSetMidiCtrl(ctrl + 1, s, voice_set(s), value & 0x7F);
         })
             ? 0
             : -1;
}

}  // namespace

extern "C" {

int32_t synthSendKeyOff(uint32_t voiceId) {
  if (!sound_active()) return -1;
  return each_voice(voiceId, [](uint32_t s) { vset_flags(s, vflags(s) | SVF_KEYOFF); }) ? 0 : -1;
}

uint32_t synthGetVolume(uint32_t voiceId) {
  uint32_t slot = 0;
  if (!live_slot(vidGetInternalId(voiceId), &slot) || (vflags(slot) & SVF_START_PENDING)) return 0;
  return vget<uint16_t>(slot, SV_LAST_OUT_VOLUME);
}

int32_t synthFXVolume(uint32_t voiceId, uint32_t value) { return set_controller(voiceId, INP_CTRL_VOLUME, value); }
int32_t synthFXPanning(uint32_t voiceId, uint32_t value) { return set_controller(voiceId, INP_CTRL_PAN, value); }
int32_t synthFXSurroundPanning(uint32_t voiceId, uint32_t value) {
  return set_controller(voiceId, INP_CTRL_SURROUND_PAN, value);
}
int32_t synthFXPitchbend(uint32_t voiceId, uint32_t value) {
  return set_controller14(voiceId, INP_CTRL_PITCH_BEND, value);
}
int32_t synthFXDoppler(uint32_t voiceId, uint32_t value) { return set_controller14(voiceId, INP_CTRL_DOPPLER, value); }

void synthFXCloneMidiSetup(uint32_t newVoice, uint32_t parentVoice) {
  for (uint32_t ctrl : {uint32_t(INP_CTRL_VOLUME), uint32_t(INP_CTRL_PAN), uint32_t(INP_CTRL_AUX_SEND),
                        uint32_t(INP_CTRL_PITCH_BEND), uint32_t(INP_CTRL_DOPPLER)})
    inpFXCopyCtrl(ctrl, newVoice, parentVoice);
}

}  // extern "C"
