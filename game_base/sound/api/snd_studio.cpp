// Studio (mixer bus) calls, handed on to the hardware layer.
#include "hw_crit.h"
#include "hw_studio_fx.h"
#include "hw_voice.h"
#include "snd_api.h"
#include "snd_guest.h"
#include "hw_studios.h"
#include "synth.h"

using namespace hwmem;

namespace {

// In a voice's SV_ID this value means that no sound id is attached.
enum : uint32_t { kNone = 0xFFFFFFFFu };

bool active() { return u8(SND_ACTIVE) != 0; }

}  // namespace

extern "C" {

void synthChangeStudioMasterMix(uint32_t studio, uint32_t volume) { hwInitStudioVolume(studio, volume); }

void synthSetStudioVolume(uint32_t studio, uint32_t volume) { hwSetStudioVolume(studio, volume); }

// Voices go first and the studio last, so none is still being handled on it when it is switched
// off. A voice with a sound id and a readable entry is stopped through its whole sound; otherwise
// only its hardware slot is stopped, if active.
void synthDeactivateStudio(uint32_t studio) {
  for (uint32_t slot = 0; slot < u8(SYNTH_VOICE_NUM); ++slot) {
    const uint32_t v = synth_voice_addr(slot);
    // A voice whose start is pending is matched by its staged studio, as SV_STUDIO does not yet
    // describe the coming start.
    const bool pending = (u32(v + SV_FLAGS) & SVF_START_PENDING) != 0;
    if ((pending ? u8(v + SV_STAGED_STUDIO) : u8(v + SV_STUDIO)) != studio) continue;
    const uint32_t entry = u32(v + SV_VID_ENTRY);
    // The entry address comes from guest memory, so its span is checked before VID_ID is read
    // through it.
    if (u32(v + SV_ID) != kNone && entry && snd_guest_span_ok(entry, VID_BYTES)) {
      // The whole sound goes, also its voices on other studios.
      voiceKillSound(u32(entry + VID_ID));
    } else if (hwIsActive(slot)) {
      hwDeactivateVoice(slot);
    }
  }
  hwDeactivateStudio(studio);
}

uint32_t synthAddStudioCallback(uint32_t studio, uint32_t desc) { return hwAddStudioCallback(studio, desc); }

uint32_t synthRemoveStudioCallback(uint32_t studio, uint32_t desc) { return hwRemoveStudioCallback(studio, desc); }

void synthAddStudioInput(uint32_t studio, uint32_t params, uint32_t flags) { hwAddInput(studio, params, flags); }

void synthRemoveStudioInput(uint32_t studio) { hwRemoveInput(studio); }

void sndAddStudioInput(uint32_t studio, uint32_t params, uint32_t flags) {
  if (active()) synthAddStudioInput(studio, params, flags);
}

void sndRemoveStudioInput(uint32_t studio) {
  if (!active()) return;
  hwDisableIrq();
  synthRemoveStudioInput(studio);
  hwEnableIrq();
}

// Studio 0 is refused in this call and in the volume and deactivate calls below; the synth
// routines they use have no such test.
void sndChangeStudioMasterMix(uint32_t studio, uint32_t volume) {
  if (studio == 0) return;
  hwDisableIrq();
  synthChangeStudioMasterMix(studio, volume);
  hwEnableIrq();
}

void sndSetStudioVolume(uint32_t studio, uint32_t volume) {
  if (studio == 0) return;
  hwDisableIrq();
  synthSetStudioVolume(studio, volume);
  hwEnableIrq();
}

// One bracket spans the voice walk and the switching off, so interrupts cannot change voices
// between the two.
void sndDeactivateStudio(uint32_t studio) {
  if (studio == 0) return;
  hwDisableIrq();
  synthDeactivateStudio(studio);
  hwEnableIrq();
}

// The result is kept in a local so that interrupts are enabled again before returning.
uint32_t sndAddStudioCallback(uint32_t studio, uint32_t desc) {
  hwDisableIrq();
  const uint32_t r = synthAddStudioCallback(studio, desc);
  hwEnableIrq();
  return r;
}

uint32_t sndRemoveStudioCallback(uint32_t studio, uint32_t desc) {
  hwDisableIrq();
  const uint32_t r = synthRemoveStudioCallback(studio, desc);
  hwEnableIrq();
  return r;
}
}
