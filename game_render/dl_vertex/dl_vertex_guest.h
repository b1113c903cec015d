// Cell access for the vertex units.
#pragma once
#include <cstdint>

#include "pc_hle_os_guest.h"

namespace dlv {
inline uint8_t& u8(uint32_t a) { return *reinterpret_cast<uint8_t*>(uintptr_t(a)); }
inline uint16_t& u16(uint32_t a) { return *reinterpret_cast<uint16_t*>(uintptr_t(a)); }
inline uint32_t ld(uint32_t a) { return pc_hle_guest_load32(a); }
inline void st(uint32_t a, uint32_t v) { pc_hle_guest_store32(a, v); }
}  // namespace dlv
