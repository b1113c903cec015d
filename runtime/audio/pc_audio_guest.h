// Guest addresses read from audio records, bounded to the guest memory that
// is mapped. A record's address is guest data: one outside the mapped windows
// (or 0) counts as absent, so reads give zeros and writes are skipped.
#pragma once
#include <cstdint>

// The host bytes of [addr, addr + length) when the whole range lies in one
// mapped window: KUSEG [0x40000000, 0x48000000), KSEG0 [0x80000000,
// 0xA0000000), or a physical RDRAM address at or below 0x7FFFFF (read through
// KSEG0). Null otherwise; a non-zero address refused here is reported once
// per process on stderr.
uint8_t* pc_audio_guest_span(uint32_t addr, uint64_t length);

// Copies length bytes from the guest into dst (zeros when absent). True when present.
bool pc_audio_guest_read(uint32_t addr, void* dst, uint32_t length);
// Copies length bytes to the guest (nothing when absent). True when present.
bool pc_audio_guest_write(uint32_t addr, const void* src, uint32_t length);
