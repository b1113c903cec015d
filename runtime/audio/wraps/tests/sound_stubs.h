// Stand-ins for the sound system's wrapped routines, in a file of their own
// so that the test's calls go through the wraps. Each counts its calls and
// notes what the wrap left behind when it was reached.
#pragma once
#include <cstdint>

extern "C" {
void hwFrameDone(void);
void hwFreeVoiceTable(void);
int32_t sndIsIdle(void);
void hwMixerUpdate(void);
}

struct SoundStubLog {
  int frame_done = 0, free_voice_table = 0, is_idle = 0;
  uint8_t busy_at_free = 0xFF;  // `zyt_hw_rsp_busy` when the table was freed
  uint32_t idle_cell = 0;       // guest byte sndIsIdle answers from (0: always idle)
};
SoundStubLog& sound_stub_log();
