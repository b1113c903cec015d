// A debugging aid: watches a few guest records for a known corruption
// pattern (runs of certain 32-bit words) and reports where it appears.
#pragma once
#include <cstdint>

// The scanner thread's body; runs until g_run clears.
void stomp_scanner_thread();
void stomp_scanner_thread_entry(void* unused);

// True for the ten words of the pattern.
bool pc_stomp_is_pattern_word(uint32_t w);
struct PcStompRun {
  unsigned longest;       // longest run of pattern words
  unsigned last_len;      // the last run: length, first word and its address
  uint32_t last_word;
  uint32_t last_at;
  bool any;               // any pattern word at all
};
// Scans `count` words starting at guest address `addr`.
PcStompRun pc_stomp_scan(uint32_t addr, unsigned count);
