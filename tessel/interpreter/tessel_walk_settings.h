// Process-wide settings of the display-list walks, each read from the
// environment once, and the process-wide census counters and skip marks.
#pragma once

#include <cstdint>

namespace Tessel {

struct WalkSettings {
  // QAVO_WALK_DISPATCH_CAP: most commands one walk may dispatch; 0 = off.
  uint64_t dispatchCap = 5000000;
  // QAVO_WALK_PAIR_CAP: most framebuffer pairs while a list is walked; 0 = off.
  uint32_t pairCap = 8192;
  // QAVO_OPCENSUS: commands are counted per opcode.
  bool census = false;
  // QAVO_OSTRA_SKIP_OPS: opcodes stepped over without dispatch.
  bool skip[256] = {};
  uint64_t censusCounts[256] = {};
  bool capsRead = false;
  bool opcodeSettingsRead = false;
};

// The process's settings; the caps are read on first use.
WalkSettings& walkSettings();
// Reads the census switch and the skip list, once per process.
void readOpcodeSettings(WalkSettings& settings);
// Parses a skip list ("b8,0xDE,...") into marks.
void parseSkipList(const char* text, bool marks[256]);
// Forgets everything read, so that the next walk reads the environment
// again; for tests.
void resetWalkSettingsForTests();

}  // namespace Tessel
