/*
 * Flattens the tile copies of the framebuffer operations into a map by id, leaving out those
 * without a texture.
 */
#include "tessel_tile_copy_map.h"

namespace Tessel {

TileCopyMap tileCopyMapOf(const FramebufferOperations& operations) {
  TileCopyMap map;
  for (const auto& [id, copy] : operations.tileCopies()) {
    if (copy.texture == nullptr) continue;
    FramebufferTileCopy& c = map[id];
    // The map only borrows the texture, so it must not outlive the operations' own tile copy.
    c.texture = copy.texture.get();
    c.allocatedWidth = copy.textureWidth;
    c.allocatedHeight = copy.textureHeight;
    c.usedWidth = copy.usedWidth;
    c.usedHeight = copy.usedHeight;
    c.ulScaleS = copy.ulScaleS;
    c.ulScaleT = copy.ulScaleT;
    c.texelShift = copy.texelShift;
    c.texelMask = copy.texelMask;
  }
  return map;
}

}  // namespace Tessel
