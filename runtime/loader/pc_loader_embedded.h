// The built-in source of the game image: the sections of the built-in table,
// read from the ROM image in memory.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pc_loader.h"
#include "pc_loader_tables.h"

// 1 when this build carries the built-in tables.
int pc_loader_has_embedded(void);
// Loads the sections of the built-in table from the ROM image in memory.
// Returns the number of section-table rows, or -1 (no ROM image, a section
// past its end, a destination outside guest memory). Up to `record_count`
// records are filled.
int pc_loader_load_embedded(const uint8_t* image, size_t image_size, PcLoadSection* records, int record_count,
                            PcLoadStats* stats);
// The built-in tables of this program.
PcLoaderTables pc_loader_builtin_tables(void);

// The ROM-backed load over the given tables (pc_loader_load_embedded uses the built-in ones).
int pc_loader_load_rom(const PcLoaderTables& tables, const uint8_t* image, size_t image_size, PcLoadSection* records,
                       int record_count, PcLoadStats* stats);
