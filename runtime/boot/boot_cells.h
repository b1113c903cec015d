// The cells the console's boot code would have written before the game runs:
// the RAM size (osMemSize) and the TV type.
#pragma once
#include <cstdint>

enum : uint32_t {
  BOOT_CELL_MEM_SIZE = 0x80000318u,  // boot_type_flag_w
  BOOT_CELL_TV_TYPE = 0x80000300u,   // osTvType
  BOOT_TV_NTSC = 1,
  BOOT_CART_PHYS = 0x10000000u,      // the cartridge's PI address
  BOOT_CART_HEADER_BYTES = 0x1000,   // header and boot code
};

// PC_BOOT_MEMSIZE (any base; stored as given) when set, else the --ram= size
// (0 = not given), else the settings' ram_mb (8 gives 8 MiB, anything else 4).
uint32_t boot_ram_bytes(const char* env_memsize, int option_ram_mb, int config_ram_mb);
// PC_BOOT_TVTYPE (any base) when set, else NTSC.
uint32_t boot_tv_type(const char* env_tvtype);
// Writes both cells (guest memory must be installed) and reports them in verbose mode.
void boot_write_cells(uint32_t ram_bytes, uint32_t tv_type);
// The cartridge's first 4 KiB as the game's PI I/O reads see them (its
// header's words at their PI addresses, in host order); a shorter image
// shows what it has.
void boot_show_cart_header(const uint8_t* rom, uint64_t size);
