// Writing the game image into guest memory: the destination checks, the code
// mirror, zero-filled ranges and the conversion of data sections.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pc_embedded_tables.h"
#include "pc_loader.h"

// True when [addr, addr + size) lies inside one mapped guest window (KUSEG,
// KSEG0 or KSEG1). Prints a line naming the section and returns false if not.
bool pc_loader_dest_ok(const char* name, uint32_t addr, uint64_t size);

// The game's own addresses above 0x3FFFFFFF (KUSEG) also get a KSEG0 copy.
inline bool pc_loader_has_kseg0_copy(uint32_t addr) { return int32_t(addr) > 0x3FFFFFFF; }

// Copies code with each whole 32-bit word byte-reversed, to `addr` and its
// KSEG0 alias. The destinations must have been checked.
void pc_loader_copy_text(uint32_t addr, const uint8_t* bytes, size_t size);
// Zero-fills a checked range, counts it as BSS and reports it in verbose mode
// (`note` ends the line, e.g. " (rom-backed)").
void pc_loader_zero_section(const char* name, uint32_t addr, uint32_t size, const char* note, PcLoadStats* stats);
// Checks both destinations of a section (its address and, for KUSEG, the alias).
bool pc_loader_section_dest_ok(const char* name, uint32_t addr, uint64_t size);

// load_data_section with an explicit layout table.
int pc_loader_convert_data(const PcDataLayoutRow* layout, uint32_t layout_count, const char* name, uint32_t addr,
                           const uint8_t* bytes, size_t length, PcLoadStats* stats);

// QAVO_NO_TEXT_MIRROR set (to anything): the code is not copied.
bool pc_loader_no_text_mirror(void);
// Fills a section record when the caller left room for it.
void pc_loader_record(PcLoadSection* records, int record_count, int index, const char* name, uint32_t addr,
                      uint32_t size, bool is_data, bool is_zero);
