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

// The HUD's decompression scratch buffer (its blocks are converted by their
// reader), and the string count of the text table whose pool is being read.
uint32_t pc_asset_link_hud_scratch_buffer(void) __attribute__((weak));
uint32_t pc_asset_link_text_string_count(void) __attribute__((weak));
}

enum : uint32_t {
  PC_ASSET_WORLD_PTR = 0x40048950u,  // `world_ptr`: the current world record
  PC_ASSET_WORLD_THINGS = 160,       // u32: start of the thing-record area
  PC_ASSET_WORLD_THING_BYTES = 4636,
  PC_ASSET_WORLD_GEO_TABLE = 104,    // u32: geometry table (+8 index list of u16 offsets, +12 entry base)
  PC_ASSET_WORLD_GEO_COUNT = 72,     // u16
};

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
