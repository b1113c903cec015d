// The guest-to-host function-pointer table: one row per game function name
// that this program defines, sorted by guest address for bisection.
#pragma once
#include <cstdint>

#include "plat_symbols.h"

struct PcFnRow {
  uint32_t guest_addr;
  uint64_t host_addr;
};
static_assert(sizeof(PcFnRow) == 16);

extern PcFnRow* g_fnrows;
extern uint32_t g_fncount;  // rows in use
extern uint32_t g_fntotal;  // names looked up, over every load

// What a join looks names up in: host symbols sorted by name, and the image
// range every bound host function must lie in.
struct PcHostSymbols {
  const PlatSymbol* symbols;
  uint32_t count;
  uint64_t image_lo, image_hi;
};

// Empties the table for a new load (room for 4096 rows, doubling when full).
void pc_fnptr_table_reset(void);
// Looks one game function name up and appends its row when the host defines
// it. A link-time wrap of the routine (`__wrap_<name>`) is preferred, so that
// pointers stored in game data reach the wrap as direct calls do. A host
// address outside the image ends the process. Returns 1 when a row was added.
int pc_fnptr_join(uint32_t guest_addr, const char* name, const PcHostSymbols& host);
void pc_fnptr_table_sort(void);
