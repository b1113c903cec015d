// This program's own function symbols, read once from its executable.
#pragma once
#include <cstdint>

#include "pc_loader_fnptr.h"

extern uint64_t g_host_img_lo;
extern uint64_t g_host_img_hi;

// The symbols and image range read_host_syms found (empty symbols when none).
PcHostSymbols pc_loader_host_symbols(void);
