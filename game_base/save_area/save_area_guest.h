// What the save area's units share: its configuration cells, the held
// service around an EEPROM conversation, and zlib's Adler-32.
#pragma once
#include <cstdint>

#include "contsvc.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"
#include "save_area.h"

namespace save_area {

inline uint32_t ld(uint32_t a) { return pc_hle_guest_load32(a); }
inline void st(uint32_t a, uint32_t v) { pc_hle_guest_store32(a, v); }
inline uint8_t& u8_at(uint32_t a) { return *guest_ptr<uint8_t>(a); }
inline uint32_t area_bytes() { return ld(EEP_CONFIG + EEP_CONFIG_AREA); }
inline uint32_t payload_bytes() { return ld(EEP_CONFIG + EEP_CONFIG_PAYLOAD); }
inline uint32_t slot_count() { return *guest_ptr<uint16_t>(EEP_CONFIG + EEP_CONFIG_SLOTS); }
inline uint32_t record_bytes() { return ld(EEP_RECORD_BYTES); }
inline uint32_t serial_queue() { return ld(EEP_SERIAL_QUEUE); }

// Blocks of the EEPROM the set-up probed: 64 (4 kbit), 256 (16 kbit), 0
// without one; probed again while unknown (call with the service held).
uint32_t save_area_device_blocks();
// Keeps the device size of a probe's answer (0 none, 1 4 kbit, 2 16 kbit).
void save_area_set_device(int32_t probe_type);

// Adler-32 of guest bytes, chained from zlib's start value.
uint32_t adler(uint32_t address, uint32_t length);

// The service held for one conversation with the EEPROM.
struct HeldService {
  HeldService() { event_gate_idle_stop_thread(); }
  ~HeldService() { event_gate_reset_start_thread(); }
  HeldService(const HeldService&) = delete;
  HeldService& operator=(const HeldService&) = delete;
};

}  // namespace save_area
