// The mode record and the cells of the boot and mode starter: the one mode
// record the game switches between, the top-of-RAM layout words, the code
// pager's cells and the boot cells the console's boot code leaves.
#pragma once
#include <cstdint>

enum : uint32_t {
  // ModeConfig (72 bytes): `canvas_display_mode_cfg_block`, game data.
  MODE_CONFIG = 0x40045890u,
  MODE_MAIN = 0,             // u32 main function of the main engine task; 0 = none
  MODE_PAGER_ENTRIES = 4,    // u16
  MODE_PAGER_PAGES = 6,      // u16
  MODE_WIDTH = 8,            // i16
  MODE_HEIGHT = 10,          // i16
  MODE_VIDEO_PARAM = 12,     // u8
  MODE_THREE_BUFFERS = 13,   // u8
  MODE_SND_RATE = 16,        // u32
  MODE_SND_VOICES = 20,      // u8 (0 = no sound; above 32 taken as 32)
  MODE_SND_MUSIC = 21,       // u8
  MODE_SND_EFFECTS = 22,     // u8
  MODE_SND_DELAY = 24,       // u16
  MODE_SND_HW_FLAGS = 28,    // u32
  MODE_SND_STUDIOS = 32,     // u8
  MODE_A_UNITS = 36,         // u16: each A buffer, in 64-byte units
  MODE_B_BYTES = 40,
  MODE_D_BYTES = 44,
  MODE_C_BYTES = 48,
  MODE_RENDER_52 = 52, MODE_RENDER_54 = 54, MODE_RENDER_56 = 56, MODE_RENDER_58 = 58, MODE_RENDER_60 = 60,  // u16
  MODE_EXTRA_ABOVE = 62,     // u16
  MODE_EXTRA_BELOW = 64,     // u16
  MODE_FLAGS = 68,           // u32
  MODE_BYTES = 72,

  MODE_FLAG_NO_WIPE = 0x80,     // no wipe at reset, no lent region, work buffers below the first frame buffer
  MODE_FLAG_NO_TOP_AREA = 0x200,
  MODE_FLAG_4MB = 0x400,
  MODE_FLAG_OVERLAY_WHOLE = 0x800,

  // `fb0_base_w`: nine KSEG0 words of the layout.
  LAYOUT_WORDS = 0x4004D598u,
  LAYOUT_FB0 = 0, LAYOUT_FB1 = 1, LAYOUT_FB2 = 2, LAYOUT_DEPTH = 3, LAYOUT_B = 4, LAYOUT_D = 5, LAYOUT_A0 = 6,
  LAYOUT_A1 = 7, LAYOUT_C = 8,

  MODE_CURRENT_CELL = 0x400684A8u,        // `mode_starter_fptr_pp`
  MODE_TOP_CELL = 0x400684A0u,            // `dslot_dev_base_w`
  MODE_PAGER_OWNS_TOP = 0x400684A4u,      // u8 `level_load_inverted_mode_bit11_flag`
  MODE_RESERVATION = 0x40068498u,         // `mode_flag_first`: {start, length}
  BOOT_DISPLAY_OVERRIDE = 0x4004D164u,    // u8 `g_boot_display_mode_override`
  BOOT_SND_INITIALIZED = 0x40068490u,     // u8 `g_boot_snd_initialized`
  BOOT_TV_MODE = 0x40054530u,             // u8 `disk_complete_flag`: 0 NTSC, 1 PAL, 2 MPAL
  BOOT_FINALROM = 0x40068580u,            // u32 `g_boot_os_finalrom_flag`
  BOOT_COUNT_PER_SECOND = 0x40047970u,    // u64 `g_vi_ticks_per_frame`: clock rate x 3 / 4
  BOOT_VI_PERIOD_SEED = 0x40047978u,      // u32 `vi_period_seed_w`
  HW_HOOKS_FN_TABLE = 0x400475F0u,

  // Code pager cells.
  PAGER_LRU = 0x40000454u,            // four u32: LRU head, tail, active pages, misses
  PAGER_TABLE = 0x40000464u,
  PAGER_POOL_BASE = 0x40000468u,      // physical
  PAGER_POOL_PAGES = 0x4000046Cu,
  PAGER_OVERLAY_CART = 0x40000474u,
  PAGER_BUFFER = 0x40000480u,         // 1024 bytes
  PAGER_PAGE_BYTES = 4096,
  PAGER_ENTRY_BYTES = 8,

  OVERLAY_CART = 0xB004DC30u,         // `g_overlay_rom_start`
  OVERLAY_BYTES = 0xBE620u,           // `boot_thread_entry_byte_buffer`
  OVERLAY_VIRTUAL = 0x41000000u,

  // The game's zero-initialised data and the heap above it.
  GAME_BSS = 0x4004D030u,
  GAME_BSS_BYTES = 216352,
  HEAP_BASE = 0x80081D50u,
  TOP_AREA_BYTES = 0x100000,

  // Boot cells the console's boot code writes.
  BOOT_TV_TYPE = 0x80000300u,    // 0 PAL, 1 NTSC, 2 MPAL
  BOOT_RESET_TYPE = 0x8000030Cu,
  BOOT_RAM_SIZE = 0x80000318u,
};
