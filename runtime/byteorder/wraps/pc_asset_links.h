// What the asset wraps reach in the game: the wrapped routines themselves
// (`__real_` plus the name, given by the linker's --wrap), and the game's
// cells and records the rules are chosen by. Cells whose places belong to
// subsystems not in every build are asked through weak entry points; a
// missing one reads as "not there" and its rule falls back as stated.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pc_switches.h"

extern "C" {
// The wrapped routines.
void __real_spawn_boot_asset_tasks(void);
uint32_t __real_drive_dma_read_slot_request(uint32_t cart, uint32_t ram, uint32_t length);
void __real_drive_dma_remainder_chunk_pump(uint32_t slot);
uint32_t __real_res_load_by_name(uint32_t name);
int32_t __real_drive_ring_post_read(uint32_t reply, uint32_t handle, uint32_t offset, uint32_t length, uint32_t dest);
int32_t __real_rom_block_read_wait(uint32_t handle, uint32_t offset, uint32_t length, uint32_t ram);
int32_t __real_codec_backref_decompress(uint32_t src, uint32_t src_end, uint32_t dst, uint32_t dst_end);
int32_t __real_jpeg_decode_tile(uint32_t context, uint32_t dst, int32_t tmem_layout);
uint32_t __real_dataInsertSDir(uint32_t directory, uint32_t bank_base);

// Routines of the display-list writer and the front end that not every
// build has yet. A weak reference does not pull a library member in: the part
// that brings one names it with -u in game_base's program rule.
uint32_t __real_scene_bundle_build(uint32_t a, uint32_t b, uint32_t W, uint32_t H, uint32_t w, uint32_t h,
                                   uint32_t emit, uint32_t z) __attribute__((weak));
void __real_record_emit_driver(uint32_t node) __attribute__((weak));
void record_grid_emit_dispatch(uint32_t bundle, uint32_t a, uint32_t b, uint32_t half_size) __attribute__((weak));
uint32_t heap_alloc(uint32_t length, uint32_t flags);

// The texture cache's material table (`texmat_table`: 4 bytes per id, the
// record index at +2) and record table (`inst_rec_tbl`: 40-byte records);
// 0 while not set.
uint32_t pc_asset_link_texmat_table(void) __attribute__((weak));
uint32_t pc_asset_link_tex_records(void) __attribute__((weak));

// The HUD's decompression scratch buffer (its blocks are converted by their
// reader), and the string count of the text table whose pool is being read.
uint32_t pc_asset_link_hud_scratch_buffer(void) __attribute__((weak));
uint32_t pc_asset_link_text_string_count(void) __attribute__((weak));
}

enum : uint32_t {
  // The scene bundle of a picture cut into tiles.
  BUNDLE_BYTES = 13304,
  BUNDLE_RENDER_NODES = 1160, BUNDLE_RENDER_NODE_BYTES = 68, BUNDLE_RENDER_NODE_COUNT = 18,
  BUNDLE_FRONT_QUADS = 4232, BUNDLE_BACK_QUADS = 8552, BUNDLE_QUAD_BYTES = 40, BUNDLE_QUADS = 108,
  BUNDLE_QUAD_TEXTURE = 8, BUNDLE_QUAD_COORDS = 20,
  BUNDLE_FRONT_IDS = 12872, BUNDLE_BACK_IDS = 13088,
  // TexRecord fields the padding touches.
  TEXREC_BYTES = 40, TEXREC_PADDED_W = 4, TEXREC_PADDED_H = 5, TEXREC_TEXELS = 8, TEXREC_PADDED_BIT = 0x2000,
  TEXREC_KIND_TILE = 2,

  PC_ASSET_WORLD_PTR = 0x40048950u,  // `world_ptr`: the current world record
  PC_ASSET_WORLD_THINGS = 160,       // u32: start of the thing-record area
  PC_ASSET_WORLD_THING_BYTES = 4636,
  PC_ASSET_WORLD_GEO_TABLE = 104,    // u32: geometry table (+8 index list of u16 offsets, +12 entry base)
  PC_ASSET_WORLD_GEO_COUNT = 72,     // u16
};

// Picture-tile grids with padded borders: the upgrade of a grid's texture
// records, and the decode of one of its tiles (1 when the tile was one of a
// registered grid and has been handled, its result in *result).
extern "C" uint32_t tilepad_upgrade_and_register_grid(uint32_t ids, uint32_t columns, uint32_t rows, uint32_t w,
                                                      uint32_t h, uint32_t padded_w, uint32_t padded_h);
bool pc_asset_tilepad_decode(uint32_t context, uint32_t dst, int32_t interleaved, int32_t* result);
// The OS thread building a padded bundle (0 none).
extern uint32_t g_tilepad_build_owner;

// True when [addr, addr + length) lies in one window of guest data memory.
bool pc_asset_guest_range_ok(uint32_t addr, uint64_t length);
// The open file's path rebuilt from its handle (the chain of enclosing
// directories of its node in its mount's directory), cached per handle;
// false for a closed handle.
bool pc_asset_handle_path(uint32_t handle, char* out, size_t out_size);
// The world's geometry entries, for the "level/ogeo" rules.
size_t pc_asset_world_geo_entries(const uint8_t** out, size_t capacity);
// The trace switch, and virtual CPU time for decoding when asked for.
bool pc_asset_trace(void);
void pc_asset_charge(uint64_t units, PcSwitch k_switch, uint64_t k_default);
