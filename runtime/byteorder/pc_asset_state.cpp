/*
 * Holds three small tables: the load depth of each guest thread, the last request of each DMA slot
 * and the cached path of each file handle. The depths have one mutex, the other two tables share a
 * second, and no function holds both at once. The mutexes are not recursive, so the save-state
 * function has to let go of a lock before it calls a function here that takes the same one.
 */
#include "pc_asset_state.h"

#include <cstring>
#include <mutex>

#include "pc_hle_thread_registry.h"

namespace {

struct DepthSlot {
  uint32_t thread;  // guest thread record, 1 for no guest thread, 0 free
  int32_t depth;
};

struct PathEntry {
  uint32_t directory, node;
  char path[PC_ASSET_PATH_MAX + 1];
  uint32_t length;
};

DepthSlot g_depth[PC_ASSET_DEPTH_SLOTS];
std::mutex g_depth_mu;
PcAssetDmaRecord g_dma[PC_ASSET_DMA_SLOTS];
PathEntry g_paths[PC_ASSET_PATH_HANDLES];
std::mutex g_track_mu;  // DMA records and path cache

// Returning 1 outside a guest thread keeps the caller from matching a free slot in find().
uint32_t caller(void) {
  const uint64_t t = pc_hle_current_thread_va();
  return t ? uint32_t(t) : 1u;
}

// The caller must hold g_depth_mu for as long as it uses the result. Passing 0 finds a free slot.
DepthSlot* find(uint32_t thread) {
  for (DepthSlot& s : g_depth)
    if (s.thread == thread) return &s;
  return nullptr;
}

void put_u32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t get_u32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

extern "C" int32_t resload_add_depth(int32_t delta) {
  std::lock_guard<std::mutex> lock(g_depth_mu);
  const uint32_t me = caller();
  DepthSlot* s = find(me);
  if (!s) {
    // A decrease without a slot is ignored, so the depth cannot start out negative.
    if (delta <= 0) return 0;
    s = find(0);
    if (!s) return 0;  // more loading threads than slots: the thread's direct reads convert as usual
    *s = {me, 0};
  }
  s->depth += delta;
  // The depth is copied because the next line may clear the slot. Steps of +1, +1, -1, -1 return
  // 1, 2, 1, 0.
  const int32_t depth = s->depth;
  if (depth <= 0) *s = {0, 0};
  return depth;
}

extern "C" void pc_asset_endian_on_thread_destroy(uint32_t guest_thread) {
  std::lock_guard<std::mutex> lock(g_depth_mu);
  // Without this, a later thread whose record has the same address would inherit the depth.
  if (DepthSlot* s = find(guest_thread)) *s = {0, 0};
}

int32_t pc_asset_depth(void) {
  std::lock_guard<std::mutex> lock(g_depth_mu);
  const DepthSlot* s = find(caller());
  return s ? s->depth : 0;
}

void pc_asset_dma_record(uint32_t slot, uint32_t cart, uint32_t ram, uint32_t length) {
  if (slot >= PC_ASSET_DMA_SLOTS) return;
  std::lock_guard<std::mutex> lock(g_track_mu);
  g_dma[slot] = {cart, ram, length, 1};
}

bool pc_asset_dma_take(uint32_t slot, PcAssetDmaRecord* out) {
  if (slot >= PC_ASSET_DMA_SLOTS) return false;
  std::lock_guard<std::mutex> lock(g_track_mu);
  // On failure the output is left untouched.
  if (!g_dma[slot].valid) return false;
  *out = g_dma[slot];
  g_dma[slot] = {};
  return true;
}

bool pc_asset_path_get(uint32_t handle, uint32_t directory, uint32_t node, char* out, size_t out_size) {
  if (handle >= PC_ASSET_PATH_HANDLES || out_size == 0) return false;
  std::lock_guard<std::mutex> lock(g_track_mu);
  const PathEntry& e = g_paths[handle];
  // A handle can be reused for another file, so directory and node must match as well. A length of
  // 0 marks an empty entry, which means an empty path is never found.
  if (!e.length || e.directory != directory || e.node != node) return false;
  std::strncpy(out, e.path, out_size - 1);
  // strncpy writes no terminator when it cuts the path.
  out[out_size - 1] = 0;
  return true;
}

void pc_asset_path_put(uint32_t handle, uint32_t directory, uint32_t node, const char* path) {
  if (handle >= PC_ASSET_PATH_HANDLES) return;
  std::lock_guard<std::mutex> lock(g_track_mu);
  PathEntry& e = g_paths[handle];
  e.directory = directory;
  e.node = node;
  // At most 95 characters are kept, which leaves room for the terminator in the 96-byte array.
  e.length = uint32_t(strnlen(path, PC_ASSET_PATH_MAX));
  std::memcpy(e.path, path, e.length);
  e.path[e.length] = 0;
}

void pc_asset_path_clear(void) {
  std::lock_guard<std::mutex> lock(g_track_mu);
  std::memset(g_paths, 0, sizeof g_paths);
}

// Blob: u32 depth, u32 zero, then per DMA slot {cart, ram, length, valid}.
extern "C" int32_t pc_asset_endian_state_rw(int32_t direction, void* buffer, size_t size) {
  // The size is 8 bytes of head plus eight records of 16.
  if (!buffer) return PC_ASSET_STATE_BYTES;
  if (size < PC_ASSET_STATE_BYTES) return -1;
  uint8_t* p = static_cast<uint8_t*>(buffer);
  if (direction == 1) {
    std::memset(p, 0, PC_ASSET_STATE_BYTES);
    // The depth is fetched before the lock below, as pc_asset_depth takes its own.
    put_u32(p, uint32_t(pc_asset_depth()));
    std::lock_guard<std::mutex> lock(g_track_mu);
    for (uint32_t i = 0; i < PC_ASSET_DMA_SLOTS; ++i) std::memcpy(p + 8 + 16 * i, &g_dma[i], 16);
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(g_depth_mu);
    // The old depths belong to the state being replaced. The saved one goes to whichever thread
    // does the loading.
    std::memset(g_depth, 0, sizeof g_depth);
    const int32_t depth = int32_t(get_u32(p));
    if (depth > 0) g_depth[0] = {caller(), depth};
  }
  {
    std::lock_guard<std::mutex> lock(g_track_mu);
    for (uint32_t i = 0; i < PC_ASSET_DMA_SLOTS; ++i) std::memcpy(&g_dma[i], p + 8 + 16 * i, 16);
  }
  // Paths are not part of the blob, so those cached before the load must not survive it.
  pc_asset_path_clear();
  return 0;
}
