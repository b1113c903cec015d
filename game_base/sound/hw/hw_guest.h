// Typed access to the sound system's guest cells and its voice objects.
#pragma once
#include <cstdint>
#include <cstring>

#include "hw_cells.h"
#include "pc_guestmem.h"

namespace hwmem {

template <class T>
inline T get(uint32_t a) {
  T v;
  std::memcpy(&v, guest_ptr<void>(a), sizeof v);
  return v;
}
template <class T>
inline void put(uint32_t a, T v) {
  std::memcpy(guest_ptr<void>(a), &v, sizeof v);
}
inline uint8_t u8(uint32_t a) { return get<uint8_t>(a); }
inline uint16_t u16(uint32_t a) { return get<uint16_t>(a); }
inline uint32_t u32(uint32_t a) { return get<uint32_t>(a); }

}  // namespace hwmem

// The guest address of voice object `voice`, or 0 (with a line naming
// `what`, once) when there is no such voice.
uint32_t hw_voice_addr(uint32_t voice, const char* what);
