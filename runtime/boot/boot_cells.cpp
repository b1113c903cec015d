/*
 * Settles the RAM size and TV type the game finds at start-up, then puts them and the cartridge's
 * first words into guest memory. The two choosers only compute; the two writers need guest memory
 * in place.
 */
#include "boot_cells.h"

#include <cstdio>
#include <cstdlib>

#include "pc_config.h"
#include "pc_guestmem.h"

uint32_t boot_ram_bytes(const char* env_memsize, int option_ram_mb, int config_ram_mb) {
  // Base 0 reads 0x800000 as hex and 8388608 as decimal; text without a number gives 0, with no
  // fallback to the options.
  if (env_memsize) return static_cast<uint32_t>(std::strtoul(env_memsize, nullptr, 0));
  if (option_ram_mb == 8) return 0x800000u;
  if (option_ram_mb == 4) return 0x400000u;
  return config_ram_mb == 8 ? 0x800000u : 0x400000u;
}

uint32_t boot_tv_type(const char* env_tvtype) {
  return env_tvtype ? static_cast<uint32_t>(std::strtoul(env_tvtype, nullptr, 0)) : BOOT_TV_NTSC;
}

void boot_write_cells(uint32_t ram_bytes, uint32_t tv_type) {
  *guest_ptr<volatile uint32_t>(BOOT_CELL_MEM_SIZE) = ram_bytes;
  if (pc_verbose())
    std::fprintf(stderr,
                 "[boot] seeded boot_type_flag_w @0x80000318 = 0x%08x (IPL3 RAM-size cell; EntryPoint skipped on "
                 "host)\n",
                 ram_bytes);
  *guest_ptr<volatile uint32_t>(BOOT_CELL_TV_TYPE) = tv_type;
  if (pc_verbose())
    std::fprintf(stderr, "[boot] seeded osTvType @0x80000300 = %u (IPL3 TV-type cell; 0=PAL 1=NTSC 2=MPAL)\n",
                 tv_type);
}

void boot_show_cart_header(const uint8_t* rom, uint64_t size) {
  // boot_rom_read can succeed with null data; nothing is written then.
  if (!rom) return;
  const uint64_t n = size < BOOT_CART_HEADER_BYTES ? size : BOOT_CART_HEADER_BYTES;
  // Whole words only: a 10-byte image yields two words.
  for (uint64_t i = 0; i + 4 <= n; i += 4) {
    const uint32_t word = uint32_t(rom[i]) << 24 | uint32_t(rom[i + 1]) << 16 | uint32_t(rom[i + 2]) << 8 | rom[i + 3];
    *guest_ptr<volatile uint32_t>(0xA0000000u | uint32_t(BOOT_CART_PHYS + i)) = word;
  }
}
