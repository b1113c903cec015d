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

