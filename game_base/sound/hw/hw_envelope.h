// A hardware voice's volume envelope: attack, decay, sustain and release,
// stepped once per audio frame.
#pragma once
#include <cstdint>

extern "C" {
// Starts the attack from silence.
void hwInitVoiceAdsr(uint32_t voice_obj);
// Enters the release from the current level.
void hwStopVoice(uint32_t voice_obj);
// Steps the envelope by `samples` output samples at the AI rate; clears
// `*continue_flag` when the release has ended.
void hwStepVoiceAdsr(uint32_t voice_obj, uint32_t samples, uint8_t* continue_flag);
}
