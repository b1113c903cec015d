// Bounded reads of sound data in guest memory. The project, pool, sample
// directory and songs come from the cartridge: an address or length taken
// from them is checked against the mapped guest windows before it is read.
#pragma once
#include <cstdint>

#include "hw_guest.h"

// True when [addr, addr + length) lies inside one mapped guest window (the
// game's private data window, or the KSEG0/KSEG1 view of RDRAM).
bool snd_guest_span_ok(uint32_t addr, uint64_t length);

// The extent of the sound file that holds an address: the heap block the
// file was loaded into, or, for data that lies in no heap block, the guest
// window. Every table a file names is bounded by it, so a count or offset
// from the file cannot reach into the heap's neighbouring blocks.
struct SndFile {
  bool in_heap;
  uint32_t start, bytes;
};
SndFile snd_file_of(uint32_t holder);
// True when [addr, addr + length) lies inside `file` (and in guest memory).
bool snd_file_has(const SndFile& file, uint32_t addr, uint64_t length);

// Reports a fault in the sound data once per `key` (a static flag of the
// caller), so bad data that is met every frame does not flood the log.
void snd_report_once(bool* told, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
