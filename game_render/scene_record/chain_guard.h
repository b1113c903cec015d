// Loop detection for chains of records in level data (Brent's method): each
// link followed is shown to the guard, which keeps one marked record and
// moves the mark at every power of two, so a chain that comes back to a
// record it passed is caught within about twice its length, with no table.
#pragma once
#include <cstdint>

struct ChainGuard {
  uint32_t mark = 0, power = 1, steps = 0;

  // True when `record` is one the chain has passed already (a loop).
  bool loops(uint32_t record) {
    if (record == mark) return true;
    if (++steps == power) {
      mark = record;
      power <<= 1;
      steps = 0;
    }
    return false;
  }
};
