/*
 * Builds a tiled picture so that its tiles carry padded borders before anything is drawn. While
 * the real builder runs, the calling thread is marked as owner, which makes the record_emit_driver
 * wrapper drop that thread's emissions. The front and back tile sets are then registered at their
 * padded sizes, their quads get matching coordinates, and the withheld drawing is done last.
 */
#include <cstdio>
#include <cstdlib>

#include "pc_asset_endian.h"
#include "pc_asset_links.h"
#include "pc_guestmem.h"
#include "pc_hle_thread_registry.h"

namespace {

// Rewrites the texture coordinates of each tile's quad for its padded size.
void pad_coordinates(uint32_t bundle, uint32_t quads, uint32_t ids, uint32_t tiles, uint32_t w, uint32_t h) {
  for (uint32_t t = 0; t < tiles; ++t) {
    const uint16_t id = *guest_ptr<uint16_t>(ids + 2 * t);
    // Quads are matched to tiles by texture id, not by position; only the first quad with the id
    // is rewritten.
    for (uint32_t q = 0; q < BUNDLE_QUADS; ++q) {
      const uint32_t quad = quads + BUNDLE_QUAD_BYTES * q;
      if (*guest_ptr<uint16_t>(quad + BUNDLE_QUAD_TEXTURE) != id) continue;
      uint16_t* coords = guest_ptr<uint16_t>(quad + BUNDLE_QUAD_COORDS);
      for (uint32_t k = 0; k < 8; ++k) coords[k] = pc_asset_padded_coord(coords[k], k, w, h);
      break;
    }
  }
}

}  // namespace

// A picture cut into tiles: a grid that qualifies is built without drawing,
// its tiles are padded at full and half size, and it is drawn afterwards.
extern "C" uint32_t __wrap_scene_bundle_build(uint32_t a, uint32_t b, uint32_t W, uint32_t H, uint32_t w, uint32_t h,
                                              uint32_t emit, uint32_t z) {
  if (!__real_scene_bundle_build) {
    std::fprintf(stderr, "[pc_asset] FATAL scene_bundle_build is wrapped but not in this build\n");
    std::abort();
  }
  if (!pc_asset_grid_qualifies(W, H, w, h)) return __real_scene_bundle_build(a, b, W, H, w, h, emit, z);
  // The earlier owner is put back rather than zero, so a build inside another build leaves the
  // outer mark in place.
  const uint32_t before = g_tilepad_build_owner;
  g_tilepad_build_owner = uint32_t(pc_hle_running_thread());
  const uint32_t bundle = __real_scene_bundle_build(a, b, W, H, w, h, 0, z);
  g_tilepad_build_owner = before;
  if (!bundle || !pc_asset_guest_range_ok(bundle, BUNDLE_BYTES)) return bundle;
  const uint32_t columns = W / w, rows = H / h, tiles = columns * rows;
  // Coordinates change only if the grid was registered; otherwise the quads still fit the unpadded
  // tiles. A 32 by 16 tile would be registered as 36 by 18, its half size 16 by 8 as 20 by 10.
  if (tilepad_upgrade_and_register_grid(bundle + BUNDLE_FRONT_IDS, columns, rows, w, h, w + 4, h + 2))
    pad_coordinates(bundle, bundle + BUNDLE_FRONT_QUADS, bundle + BUNDLE_FRONT_IDS, tiles, w, h);
  if (tilepad_upgrade_and_register_grid(bundle + BUNDLE_BACK_IDS, columns, rows, w / 2, h / 2, w / 2 + 4, h / 2 + 2))
    pad_coordinates(bundle, bundle + BUNDLE_BACK_QUADS, bundle + BUNDLE_BACK_IDS, tiles, w / 2, h / 2);
  if (emit) {
    if (record_grid_emit_dispatch) record_grid_emit_dispatch(bundle, a, b, 1);
    if (__real_record_emit_driver)
      for (uint32_t n = 0; n < BUNDLE_RENDER_NODE_COUNT; ++n)
        __real_record_emit_driver(bundle + BUNDLE_RENDER_NODES + BUNDLE_RENDER_NODE_BYTES * n);
  }
  return bundle;
}
