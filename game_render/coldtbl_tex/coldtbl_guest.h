// Field access in guest records for the texture cache's units.
#pragma once
#include <cstdint>

#include "pc_hle_os_guest.h"

namespace coldtbl {

// Guest addresses double as host pointers here, so guest memory must be mapped at the same 32-bit
// addresses; volatile keeps every access in the code as written.
inline uint8_t ld8(uint32_t a) { return *reinterpret_cast<volatile uint8_t*>(uintptr_t(a)); }
inline uint16_t ld16(uint32_t a) { return *reinterpret_cast<volatile uint16_t*>(uintptr_t(a)); }
inline uint32_t ld32(uint32_t a) { return pc_hle_guest_load32(a); }
// Keeps only the low 8 bits: 0x1234 stores 0x34.
inline void st8(uint32_t a, uint32_t v) { *reinterpret_cast<volatile uint8_t*>(uintptr_t(a)) = uint8_t(v); }
inline void st16(uint32_t a, uint32_t v) { pc_hle_guest_store16(a, uint16_t(v)); }
inline void st32(uint32_t a, uint32_t v) { pc_hle_guest_store32(a, v); }

}  // namespace coldtbl
