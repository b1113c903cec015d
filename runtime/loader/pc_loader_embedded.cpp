/*
 * Builds the function-pointer table from the built-in names, then walks the section table and
 * places the sections: zero ranges are cleared, data is converted by the layout, and code is
 * copied byte-swapped unless the text mirror is switched off. The pointer table must be filled and
 * sorted before the first data section, because the conversion bisects it for guest addresses. The
 * load stops at the first bad section, and what earlier rows wrote stays in guest memory.
 */
#include "pc_loader_embedded.h"

#include <cstdio>
#include <cstring>

#include "pc_config.h"
#include "pc_loader.h"
#include "pc_loader_fnptr.h"
#include "pc_loader_hostsyms.h"
#include "pc_loader_place.h"
#include "pc_loader_tables.h"

PcLoaderTables pc_loader_builtin_tables(void) {
  return {pc_embedded_sections, pc_embedded_sections_count, pc_embedded_fns, pc_embedded_fns_count,
          g_pc_data_layout,     g_pc_data_layout_count,     pc_embedded_elf_sha256};
}

int pc_loader_has_embedded(void) { return pc_embedded_blob_len != 0; }

int pc_loader_load_rom(const PcLoaderTables& tables, const uint8_t* image, size_t image_size, PcLoadSection* records,
                       int record_count, PcLoadStats* stats) {
  // Cleared before the first check, so a refused load still leaves defined counts.
  std::memset(stats, 0, sizeof *stats);
  if (!image || image_size == 0) {
    std::fprintf(stderr, "[pc_loader] FATAL: ROM buffer required for ROM-backed section load\n");
    return -1;
  }

  const PcHostSymbols host = pc_loader_host_symbols();
  pc_fnptr_table_reset();
  for (uint32_t i = 0; i < tables.fn_count; ++i) pc_fnptr_join(tables.fns[i].guest_addr, tables.fns[i].name, host);
  if (pc_verbose())
    std::fprintf(stderr, "[pc_loader] fnptr build (embedded): total=%u resolved=%u hostsyms=%u\n", g_fntotal, g_fncount,
                 host.count);
  pc_fnptr_table_sort();

  const bool mirror_text = !pc_loader_no_text_mirror();
  for (uint32_t i = 0; i < tables.section_count; ++i) {
    const PcEmbeddedSection& s = tables.sections[i];
    // The extra zero byte ends a name that fills the whole fixed-size field.
    char name[PC_EMBEDDED_SECTION_NAME_SIZE + 1] = {};
    std::memcpy(name, s.name, PC_EMBEDDED_SECTION_NAME_SIZE);
    pc_loader_record(records, record_count, int(i), name, s.guest_addr, s.size, s.kind == PC_SECTION_DATA,
                     s.kind == PC_SECTION_ZERO);
    ++stats->sections;

    // Zero sections are handled before the ROM range check because they read no ROM bytes. Only
    // their own address is checked, since no KSEG0 copy is cleared.
    if (s.kind == PC_SECTION_ZERO) {
      if (!pc_loader_dest_ok(name, s.guest_addr, s.size)) return -1;
      pc_loader_zero_section(name, s.guest_addr, s.size, " (rom-backed)", stats);
      continue;
    }
    // The sum is taken in 64 bits: offset 0xFFFFFFF0 with size 0x20 gives 0x100000010 and is
    // refused, where a 32-bit sum would wrap to 0x10.
    if (uint64_t(s.rom_offset) + s.size > image_size) {
      std::fprintf(stderr, "[pc_loader] FATAL: section %s ROM range [0x%x..0x%llx) exceeds ROM size 0x%zx\n", name,
                   s.rom_offset, (unsigned long long)s.rom_offset + s.size, image_size);
      return -1;
    }
    const uint8_t* bytes = image + s.rom_offset;
    if (s.kind == PC_SECTION_DATA) {
      if (pc_loader_convert_data(tables.layout, tables.layout_count, name, s.guest_addr, bytes, s.size, stats) != 0)
        return -1;
    } else if (mirror_text) {
      // The copy does no checking itself, so both destinations are checked here; the data branch
      // leaves that to the conversion.
      if (!pc_loader_section_dest_ok(name, s.guest_addr, s.size)) return -1;
      pc_loader_copy_text(s.guest_addr, bytes, s.size);
      if (pc_verbose())
        std::fprintf(stderr, "[pc_loader] TEXT %-16s @0x%08x size 0x%x BE32-swapped into mirror (rom @0x%x)\n", name,
                     s.guest_addr, s.size, s.rom_offset);
    } else if (pc_verbose()) {
      std::fprintf(stderr, "[pc_loader] SKIP text %-16s @0x%08x size 0x%x (QAVO_NO_TEXT_MIRROR)\n", name, s.guest_addr,
                   s.size);
    }
  }

  stats->unresolved = g_fntotal - g_fncount;
  if (pc_verbose())
    std::fprintf(stderr,
                 "[pc_loader] embedded entry=n/a sections=%u data_bytes=%u fnptr_fixups=%u; fnptr resolved=%u "
                 "elf_sha256=%.12s\n",
                 stats->sections, stats->data_bytes, stats->fnptr_fixups, g_fncount,
                 tables.elf_sha256 ? tables.elf_sha256 : "");
  // Counts table rows, so zero sections and skipped code are included.
  return int(tables.section_count);
}

int pc_loader_load_embedded(const uint8_t* image, size_t image_size, PcLoadSection* records, int record_count,
                            PcLoadStats* stats) {
  return pc_loader_load_rom(pc_loader_builtin_tables(), image, image_size, records, record_count, stats);
}
