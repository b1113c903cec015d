// What the sequencer's units share: typed access to guest cells, the current
// instance, and reads of song data bounded to the song.
#pragma once
#include <cstdint>

#include "hw_guest.h"
#include "snd_seq.h"

namespace seqmem {

using hwmem::get;
using hwmem::put;
using hwmem::u16;
using hwmem::u32;
using hwmem::u8;

// The current instance (set by the frame and by the operations that run
// inside it).
inline uint32_t cur() { return u32(SEQ_CUR_INSTANCE); }
inline uint32_t cur_index() { return u32(SEQ_CUR_INDEX); }
void set_current(uint32_t n);

// The instance field at `offset`.
inline uint32_t f32(uint32_t inst, uint32_t offset) { return u32(inst + offset); }
inline void set32(uint32_t inst, uint32_t offset, uint32_t v) { put<uint32_t>(inst + offset, v); }

// Advances a (time, fraction) pair by one frame of the current instance:
// fraction first, its carry into the whole ticks.
void advance(uint32_t time_addr, uint32_t fraction_addr);

// The first address past the guest memory a song at `song` can extend to:
// songs lie in RDRAM or in the game's own data. 0 when `song` lies in
// neither.
uint32_t song_end(uint32_t song);
// Whether [addr, addr + length) lies inside the song at `song`.
bool song_span(uint32_t song, uint32_t addr, uint32_t length);

// Reads of the current instance's song data. A read outside the song marks
// the song broken and gives 0; every loop over song data stops once the song
// is broken.
uint32_t rd32(uint32_t addr);
uint32_t rd16(uint32_t addr);
uint32_t rd8(uint32_t addr);
// Marks the current instance's song unusable (the first reason is kept).
void mark_broken(uint8_t why);
inline bool broken() { return u8(SEQ_BROKEN + cur_index()) != SEQ_BAD_NONE; }
// One line for a song that is unusable, once per song.
void report_broken(uint32_t song, uint8_t why);

// Reads of other guest data (program tables, play parameters, crossfade
// records): 0 for an address outside guest memory.
bool guest_span(uint32_t addr, uint32_t length);

}  // namespace seqmem
