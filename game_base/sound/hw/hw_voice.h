// The hardware voices: their studio lists and the calls the synthesiser
// makes on them. A voice is an index into the voice objects; an index past
// them is refused with a line and changes nothing.
#pragma once
#include <cstdint>

// Sample info record (28 bytes) read by hwInitSamplePlayback.
enum : uint32_t {
  HW_SAMPLE_INFO_RATE = 0,
  HW_SAMPLE_INFO_ADDR = 4,
  HW_SAMPLE_INFO_START = 8,
  HW_SAMPLE_INFO_LENGTH = 12,
  HW_SAMPLE_INFO_LOOP_START = 16,
  HW_SAMPLE_INFO_LOOP_LENGTH = 20,
  HW_SAMPLE_INFO_FORMAT = 24,
};

extern "C" {
// Studio voice lists.
void hwAddVoiceToStudio(uint32_t voice, uint32_t studio);
void hwRemoveVoiceFromStudio(uint32_t voice);
void hwResetVoice(uint32_t voice, uint32_t flags);
void hwActivateVoice(uint32_t voice);

// The synthesiser's voice calls.
void hwInitSamplePlayback(uint32_t voice, uint32_t studio, uint32_t sample_info, uint32_t short_release);
void hwStart(uint32_t voice);
uint32_t hwIsActive(uint32_t voice);
uint32_t hwGlobalActivity(void);
void hwKeyOff(uint32_t voice);
void hwRelease(uint32_t voice, uint32_t at_once);
void hwOff(uint32_t voice);
void hwBreak(uint32_t voice);
void hwDeactivateVoice(uint32_t voice);
void hwChangeStudio(uint32_t voice, uint32_t studio);
// From four u16 at `record`: attack ms, decay ms, sustain 4.12, release ms.
void hwSetADSR(uint32_t voice, uint32_t record);
void hwSetPitch(uint32_t voice, uint32_t pitch);
void hwSetVolume(uint32_t voice, uint32_t volume, uint32_t pan, uint32_t surround_pan, uint32_t send);
uint32_t hwGetPos(uint32_t voice);
void hwFlushStream(uint32_t voice);
void hwCopyStreamVoiceState(uint32_t address, uint32_t distance);
}
