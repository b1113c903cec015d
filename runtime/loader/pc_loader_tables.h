// The three tables a load works from: the built-in ones, or others handed in.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pc_embedded_tables.h"
#include "pc_loader.h"

struct PcLoaderTables {
  const PcEmbeddedSection* sections;
  uint32_t section_count;
  const PcEmbeddedFn* fns;
  uint32_t fn_count;
  const PcDataLayoutRow* layout;
  uint32_t layout_count;
  const char* elf_sha256;
};

PcLoaderTables pc_loader_builtin_tables(void);

// The ROM-backed load over the given tables (pc_loader_load_embedded uses the built-in ones).
int pc_loader_load_rom(const PcLoaderTables& tables, const uint8_t* image, size_t image_size, PcLoadSection* records,
                       int record_count, PcLoadStats* stats);
// The ELF load, converting data by the given layout (pc_loader_load_elf uses the built-in one).
int pc_loader_load_elf_with(const PcLoaderTables& tables, const char* path, PcLoadSection* records, int record_count,
                            PcLoadStats* stats);
