// Typed access to the stream layer's cells and to a slot's fields.
#pragma once
#include <cstdint>

#include "hw_guest.h"
#include "snd_stream.h"

namespace streammem {
using hwmem::get;
using hwmem::put;
using hwmem::u32;
using hwmem::u8;

inline uint32_t slot_addr(uint32_t slot) { return STREAM_SLOTS + slot * STREAM_SLOT_BYTES; }
template <class T>
inline T sget(uint32_t slot, uint32_t field) {
  return get<T>(slot_addr(slot) + field);
}
template <class T>
inline void sput(uint32_t slot, uint32_t field, T v) {
  put<T>(slot_addr(slot) + field, v);
}
inline uint8_t state(uint32_t slot) { return sget<uint8_t>(slot, SS_STATE); }
inline bool layer_active() { return u8(STREAM_ACTIVE) != 0; }
inline bool fixed_buffers() { return (u32(STREAM_FLAGS) & STREAM_FLAG_FIXED_BUFFERS) != 0; }
// A function of ours as the guest word that names it.
template <class Fn>
inline uint32_t word_of(Fn* fn) {
  return uint32_t(reinterpret_cast<uintptr_t>(fn));
}
}  // namespace streammem
