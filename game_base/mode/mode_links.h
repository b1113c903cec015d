// What the boot and mode code call in the sound system: its start and stop,
// referred to weakly so the tests of the boot can stand in for them. A
// missing one reads as null: the mode starter then reports that the program
// has no sound system. A weak reference does not pull a library member in,
// so game_base's program rules name each with -u for every program that
// boots the game.
#pragma once
#include <cstdint>

extern "C" {
void sndSetHooks(uint32_t table) __attribute__((weak));
void sndInit(uint32_t rate, uint32_t voices, uint32_t music, uint32_t effects, uint32_t delay, uint32_t hw_flags,
             uint32_t studios) __attribute__((weak));
void snd_init_ai_freq_variant(uint32_t rate, uint32_t voices, uint32_t music, uint32_t effects, uint32_t delay,
                              uint32_t hw_flags, uint32_t studios) __attribute__((weak));
void snd_exit_if_active(void) __attribute__((weak));
}
