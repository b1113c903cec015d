// Setting the mixer's tables up and giving them back.
#pragma once
#include <cstdint>

extern "C" {
// The two record tables, the studio state buffers and the surround carry.
void hwInitMixerBufs(uint32_t rate, uint32_t alloc_flags);
// Voice objects, the studio output table and buffers, input command tables,
// input state blocks and the frame counters.
void hwInitObjTables(uint32_t voices, uint32_t rate);
void hwFreeMixerBufs(void);
void hwFreeObjTables(void);
}
