// Ending voices: one sound, every voice, and the slots streams reserve.
#include "hw_voice.h"
#include "synth.h"
#include "synth_guest.h"

using namespace synthmem;

namespace {
// Frees a slot that runs a macro, as its sound ends.
void end_voice(uint32_t slot) {
  // This has to come before voiceFree, which wipes SV_ID. Without the id the voice could not be
  // taken out of its chain and its entry would stay in use.
  vidRemoveVoiceReferences(slot);
  vset_flags(slot, vflags(slot) & ~(SVF_STOP_FIRST | SVF_START_PENDING));
  vput<uint32_t>(slot, SV_AGE, 0);
  voiceFree(slot);
}
}  // namespace

extern "C" {

void _voiceKill_n64(uint32_t voice) {
  if (voice >= voice_num()) return;
  // A slot reserved for a stream has no macro start, so it keeps its reservation and only its
  // hardware voice is switched off.
  if (vget<uint32_t>(voice, SV_MACRO_START)) end_voice(voice);
  hwOff(voice);
}

int32_t voiceKillSound(uint32_t voiceId) {
  if (!sound_active()) return -1;
  int32_t result = -1;
  uint32_t id = vidGetInternalId(voiceId);
  for (uint32_t steps = 0, slot = 0; steps < HW_MAX_VOICES && live_slot(id, &slot); ++steps) {
    // The link is read before the kill, which clears it.
    id = vget<uint32_t>(slot, SV_NEXT);
    _voiceKill_n64(slot);
    result = 0;
  }
  return result;
}

void synthKillAllVoices(uint32_t keepEffects) {
  for (uint32_t s = 0; s < voice_num(); ++s) {
    if (vget<uint32_t>(s, SV_MACRO_START)) {
      if (keepEffects && vget<uint8_t>(s, SV_EFFECT)) continue;
      end_voice(s);
    }
    hwOff(s);
  }
}

int32_t voiceBlock(uint32_t priority) {
  const int32_t slot = voiceAllocate(priority, 255, 0xFFFF, 1);
  if (slot < 0) return -1;
  const uint32_t s = uint32_t(slot);
  vput<uint8_t>(s, SV_BLOCKED, 1);
  vput<uint8_t>(s, SV_EFFECT, 1);
  // A voice that was taken over must leave its chain while its old id is still in place; the
  // stream's id overwrites it next.
  vidRemoveVoiceReferences(s);
  vput<uint32_t>(s, SV_ID, s | 0xFFFFFF00u);
  if (hwIsActive(s)) hwBreak(s);
  vput<uint32_t>(s, SV_MACRO_START, 0);
  voiceSetPriority(s, priority);
  return slot;
}

void voiceUnblock(int32_t slot) {
  if (slot < 0 || uint32_t(slot) >= voice_num()) return;
  const uint32_t s = uint32_t(slot);
  if (hwIsActive(s)) hwBreak(s);
  // SV_EFFECT is still 1 from voiceBlock, so this lowers the effect count that the reservation
  // raised.
  voiceFree(s);
  vput<uint8_t>(s, SV_BLOCKED, 0);
}

void sendSingleKeyOff(uint32_t internalId) {
  uint32_t slot = 0;
  if (live_slot(internalId, &slot)) vset_flags(slot, vflags(slot) | SVF_KEYOFF);
}

}  // extern "C"
