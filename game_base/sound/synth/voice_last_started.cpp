// The voice started last on each MIDI channel (an effect voice's channel
// is its own slot).
#include "synth.h"
#include "synth_guest.h"

using namespace synthmem;

namespace {
// The cell that would name the voice as last started, or 0 for a voice
// without a channel.
uint32_t last_cell(uint32_t voice) {
  if (voice >= voice_num()) return 0;
  const uint32_t set = vget<uint8_t>(voice, SV_SET), channel = vget<uint8_t>(voice, SV_CHANNEL);
  if (channel == SYNTH_NONE8) return 0;
  if (set == SYNTH_SET_FX) return SYNTH_LAST_FXSTARTED + voice;
  if (set >= SYNTH_SEQ_SETS || channel >= SYNTH_CHANNELS) return 0;
  return SYNTH_LAST_STARTED + set * SYNTH_CHANNELS + channel;
}
}  // namespace

extern "C" {

void voiceInitLastStarted(void) {
  for (uint32_t i = 0; i < SYNTH_SEQ_SETS * SYNTH_CHANNELS; ++i) put<uint8_t>(SYNTH_LAST_STARTED + i, SYNTH_NONE8);
  for (uint32_t i = 0; i < HW_MAX_VOICES; ++i) put<uint8_t>(SYNTH_LAST_FXSTARTED + i, SYNTH_NONE8);
}

void voiceSetLastStarted(uint32_t voice) {
  const uint32_t cell = last_cell(voice);
  if (cell && vget<uint32_t>(voice, SV_ID) != 0xFFFFFFFFu) put<uint8_t>(cell, uint8_t(voice));
}

void voiceResetLastStarted(uint32_t voice) {
  const uint32_t cell = last_cell(voice);
  if (cell && get<uint8_t>(cell) == voice) put<uint8_t>(cell, SYNTH_NONE8);
}

uint32_t voiceIsLastStarted(uint32_t voice) {
  const uint32_t cell = last_cell(voice);
  return cell && get<uint8_t>(cell) == voice ? 1 : 0;
}

}  // extern "C"
