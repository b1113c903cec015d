// The audio interface of the device service.
#pragma once
#include <cstdint>

// Takes a buffer the game handed over (register write or captured hand-off) and
// times its play; posts the AI event once its play time has passed at `tick`
// (with `boundary_only`, only at a field boundary).
void svc_service_ai(uint64_t tick, bool at_boundary, bool boundary_only);
// Play time of an AI buffer of `length` bytes at the current DAC rate, in ticks.
uint64_t svc_ai_play_ticks(uint32_t length);
// Forgets the AI state (service reset).
void svc_ai_reset();
// A buffer handed over through the OS library's wrapped AI call: remembered
// by the address passed, taken out of the length register, busy until its
// play time from `tick` has passed (any earlier completion is replaced).
void svc_ai_kick(uint32_t addr, uint32_t len, uint64_t tick);
