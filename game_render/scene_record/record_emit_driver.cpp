// Pre-building the cached lists of a mesh record (scene bundles as they are
// loaded). Kept in a file of its own: the asset byte-order layer wraps it at
// link time, and a wrap only redirects calls from other files.
#include "pc_hle_os_guest.h"
#include "scene_record.h"

extern "C" void record_emit_driver(uint32_t node) {
  pc_hle_guest_store32(DL_PRIM_DEPTH_CELL, 0x7FE0);
  const uint32_t flags = pc_hle_guest_load32(node + RN_FLAGS);
  pc_hle_guest_store32(node + RN_FLAGS, (flags & ~(RN_F_CACHED | RN_F_BUILT)) | RN_F_CACHED);
  static const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  tile_stream_emit(identity, node, 0, 0);
}
