// The mixer update: once per audio-daemon wake it builds the records of the
// AI buffers that have come due and starts the audio task of the records
// built by the previous wake.
#pragma once
#include <cstdint>

enum : uint32_t { SND_ACTIVE = 0x40046D70u };  // u8 `sndActive`: 1 while the sound system runs

extern "C" {
void hwMixerUpdate(void);
// Selects record table t for writing, its record count cleared.
void hwSelectVoiceBuf(uint32_t table);
// Selects record table t as it is (for the task start).
void hwSelectVoiceRecBuf(uint32_t table);
// Waits until the current run of frames is produced, then hands the mixer
// update to the frame runner hook.
void hwFrameDone(void);
// Resets the update's state and registers it with the game.
void hwRegisterMixerUpdate(void);
}
