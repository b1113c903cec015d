// The --elf= source of the game image: a big-endian ELF32 file.
#pragma once
#include "pc_loader.h"
#include "pc_loader_tables.h"

// Loads a big-endian ELF32 game image. Returns the number of sections
// processed, or -1 (unreadable, not ELF32-BE, malformed, or a destination
// outside guest memory).
int pc_loader_load_elf(const char* path, PcLoadSection* records, int record_count, PcLoadStats* stats);
// The ELF load, converting data by the given layout (pc_loader_load_elf uses the built-in one).
int pc_loader_load_elf_with(const PcLoaderTables& tables, const char* path, PcLoadSection* records, int record_count,
                            PcLoadStats* stats);
