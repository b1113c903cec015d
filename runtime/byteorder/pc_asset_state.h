// The conversion's own state: the depth of named-file conversion per guest
// thread (a direct read inside a named load is left alone, the whole file is
// converted afterwards), the last request of each of the drive's eight DMA
// slots, the path of each open file handle, and the save-state blob.
#pragma once
#include <cstddef>
#include <cstdint>

enum : uint32_t {
  PC_ASSET_DEPTH_SLOTS = 64,
  PC_ASSET_DMA_SLOTS = 8,
  PC_ASSET_PATH_HANDLES = 16,
  PC_ASSET_PATH_MAX = 95,
  PC_ASSET_STATE_BYTES = 136,
};

struct PcAssetDmaRecord {
  uint32_t cart, ram, length, valid;
};

extern "C" {
// Adds to the calling guest thread's depth (its slot is freed at 0 or
// below); the new depth.
int32_t resload_add_depth(int32_t delta);
// Frees a destroyed thread's depth slot.
void pc_asset_endian_on_thread_destroy(uint32_t guest_thread);
// The save-state blob: with no buffer the size (136); a size below it -1;
// direction 1 saves the calling thread's depth and the DMA records, 0
// loads them (all other depths cleared, the path cache emptied).
int32_t pc_asset_endian_state_rw(int32_t direction, void* buffer, size_t size);
}

// The calling guest thread's depth.
int32_t pc_asset_depth(void);
// DMA tracking: a slot's request is kept until taken (taking clears it).
void pc_asset_dma_record(uint32_t slot, uint32_t cart, uint32_t ram, uint32_t length);
bool pc_asset_dma_take(uint32_t slot, PcAssetDmaRecord* out);
// Path cache per handle: the path kept for it (false when none), and a new
// path for a handle (cut to the maximum length).
bool pc_asset_path_get(uint32_t handle, uint32_t directory, uint32_t node, char* out, size_t out_size);
void pc_asset_path_put(uint32_t handle, uint32_t directory, uint32_t node, const char* path);
void pc_asset_path_clear(void);
