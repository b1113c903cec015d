// Guest-cell access shared by the controller service's units.
#pragma once
#include <cstdint>

#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"

namespace contsvc {

inline uint8_t& u8_at(uint32_t a) { return *guest_ptr<uint8_t>(a); }
inline float& f32_at(uint32_t a) { return *guest_ptr<float>(a); }
inline int32_t& i32_at(uint32_t a) { return *guest_ptr<int32_t>(a); }
inline uint32_t ld(uint32_t a) { return pc_hle_guest_load32(a); }
inline void st(uint32_t a, uint32_t v) { pc_hle_guest_store32(a, v); }
inline uint32_t rumble(uint32_t controller) { return RUMBLE_RECORDS + RUMBLE_BYTES * controller; }
inline uint32_t fn_word(void (*fn)()) { return uint32_t(reinterpret_cast<uintptr_t>(fn)); }

// A controller counts as absent when its error code is 4 (overrun) or 8 (no answer).
inline bool absent_code(uint8_t code) { return ((code - 4u) & 0xFBu) == 0; }

// The controller lock: a one-slot queue, receive locks and send unlocks.
void lock();
void unlock();

}  // namespace contsvc
