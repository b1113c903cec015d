// What the boot and mode code call in parts of the game that later work
// brings: the sound system's start and stop and the video thread's
// shown-buffer fetch. Each is referred to weakly: a missing one reads as
// null and the step is skipped. A weak reference does not pull a library
// member in, so the part that brings one also names it with -u in game_base's
// program rule (or the caller includes its header and calls it plainly).
#pragma once
#include <cstdint>

extern "C" {
void sndSetHooks(uint32_t table) __attribute__((weak));
void sndInit(uint32_t rate, uint32_t voices, uint32_t music, uint32_t effects, uint32_t delay, uint32_t hw_flags,
             uint32_t studios) __attribute__((weak));
void snd_init_ai_freq_variant(uint32_t rate, uint32_t voices, uint32_t music, uint32_t effects, uint32_t delay,
                              uint32_t hw_flags, uint32_t studios) __attribute__((weak));
void snd_exit_if_active(void) __attribute__((weak));
uint32_t vi_ready_slot_fetch(uint32_t fb_out, uint32_t width_out, uint32_t height_out) __attribute__((weak));
}
