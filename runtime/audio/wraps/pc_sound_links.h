// What the sound wraps reach in the game: the wrapped routines of the sound
// system (`__real_` plus the name, given by the linker's --wrap) and the
// cells of its hardware layer that the waits watch. The sound system is not
// in every build: its routines are referenced weakly, and a wrap whose
// routine is missing says so and stops the program.
#pragma once
#include <cstdint>

extern "C" {
void __real_hwFrameDone(void) __attribute__((weak));
void __real_hwFreeVoiceTable(void) __attribute__((weak));
int32_t __real_sndIsIdle(void) __attribute__((weak));
// The mixer update that the frame runner hook is handed (only its address).
void hwMixerUpdate(void) __attribute__((weak));
}

enum : uint32_t {
  PC_SND_VOICE_SLOTS_LEFT = 0x40065C12u,  // `voice_slots_left_h`: i16 frames still to produce
  PC_SND_AI_BUFFER_COUNT = 0x4005BAB8u,   // `audio_voice_count_h`: u16, the AI buffer count
  PC_SND_RSP_BUSY = 0x40065B2Cu,          // `zyt_hw_rsp_busy`: u8, a sample DMA list in flight
  PC_SND_HW_HOOKS = 0x4005BA98u,          // `zyt_hw_hooks`: eight u32 function words
  PC_SND_HOOK_FRAME_RUNNER = 3,           // (mixer update, frame counter address)
};

// The wrapped routine `name` is called but this build has none: a line, then abort.
[[noreturn]] void pc_sound_wrap_missing(const char* name);
