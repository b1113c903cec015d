// Bounded reads of sound data in guest memory. The project, pool, sample
// directory and songs come from the cartridge: an address or length taken
// from them is checked against the mapped guest windows before it is read.
#pragma once
#include <cstdint>

#include "hw_guest.h"

// True when [addr, addr + length) lies inside one mapped guest window (the
// game's private data window, or the KSEG0/KSEG1 view of RDRAM).
bool snd_guest_span_ok(uint32_t addr, uint64_t length);

// Reports a fault in the sound data once per `key` (a static flag of the
// caller), so bad data that is met every frame does not flood the log.
void snd_report_once(bool* told, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
