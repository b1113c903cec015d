// Puts the game image into guest memory before the game boots: the code image
// (word-swapped, for the guest-memory reads of microcode and its data), the data
// sections converted to host byte order by the typed layout table, and zeroed
// BSS. Every data word holding a game function's address is replaced by the
// address of the host function standing for it, found by joining the game's
// function names with this program's own symbol table.
#pragma once
#include <cstddef>
#include <cstdint>

#include "plat_symbols.h"

struct PcLoadStats {
  uint32_t sections;
  uint32_t data_bytes;
  uint32_t strings_repaired;  // always 0
  uint32_t bss_bytes;
  uint32_t fnptr_fixups;
  uint32_t unresolved;        // names with no host function
  uint32_t descriptors;       // always 0
  uint32_t shadow;            // always 0
  uint32_t entry;             // the ELF entry point; 0 for the built-in source
};

enum : int { PC_LOAD_SECTION_NAME_SIZE = 32 };

struct PcLoadSection {
  uint32_t guest_addr;
  uint32_t size;
  int32_t is_data;
  int32_t is_zero;
  char name[PC_LOAD_SECTION_NAME_SIZE];
};
static_assert(sizeof(PcLoadSection) == 48);


// This program's external function symbols sorted by name (read once), and
// their count; nullptr when the executable has no symbol table.
const PlatSymbol* read_host_syms(uint32_t* count);

// Converts one data section by the built-in layout, places it (twice for a
// KUSEG address: the KSEG0 copy keeps the game's function addresses) and fixes
// its function-pointer words. 0, or -1 when the range lies outside guest memory
// or the layout does not cover the section exactly (its FATAL line printed).
int load_data_section(const char* name, uint32_t guest_addr, const uint8_t* bytes, size_t length, PcLoadStats* stats);

// Host address of a game function address, or 0.
uint64_t pc_fnptr_lookup(uint32_t guest_addr);
uint32_t pc_fnptr_table_count(void);
uint32_t pc_fnptr_table_resolved(void);
uint32_t pc_fnptr_table_total(void);
