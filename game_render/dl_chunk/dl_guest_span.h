// Whether `bytes` at guest address `a` lie inside guest memory (RDRAM through
// KSEG0 or KSEG1, or the game's KUSEG window). Level and model data lead the
// writers to addresses by index; those are checked before they are read.
#pragma once
#include <cstdint>

inline bool dl_guest_span_ok(uint32_t a, uint32_t bytes) {
  const auto inside = [&](uint32_t lo, uint32_t hi) { return bytes <= hi - lo && a >= lo && a <= hi - bytes; };
  return inside(0x80000000u, 0x80800000u) || inside(0xA0000000u, 0xA0800000u) || inside(0x40000000u, 0x48000000u);
}
