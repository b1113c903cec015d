// Typed access to voice records and volume groups for the synthesiser's
// units.
#pragma once
#include <cstdint>

#include "hw_guest.h"
#include "snd_api_cells.h"
#include "synth_voice.h"

namespace synthmem {

using hwmem::get;
using hwmem::put;

template <class T>
inline T vget(uint32_t slot, uint32_t field) {
  return get<T>(synth_voice_addr(slot) + field);
}
template <class T>
inline void vput(uint32_t slot, uint32_t field, T v) {
  put<T>(synth_voice_addr(slot) + field, v);
}
inline uint32_t vflags(uint32_t slot) { return vget<uint32_t>(slot, SV_FLAGS); }
inline void vset_flags(uint32_t slot, uint32_t f) { vput<uint32_t>(slot, SV_FLAGS, f); }
inline uint32_t voice_num() { return get<uint8_t>(SYNTH_VOICE_NUM); }
inline bool sound_active() { return get<uint8_t>(SND_ACTIVE) != 0; }

// The slot an internal id names, when it is a slot in use.
inline bool id_slot(uint32_t internal_id, uint32_t* slot) {
  if (internal_id == 0xFFFFFFFFu) return false;
  *slot = internal_id & 0xFF;
  return *slot < voice_num();
}
// The slot of a live internal id: in use and still carrying it.
inline bool live_slot(uint32_t internal_id, uint32_t* slot) {
  return id_slot(internal_id, slot) && vget<uint32_t>(*slot, SV_ID) == internal_id;
}

}  // namespace synthmem
