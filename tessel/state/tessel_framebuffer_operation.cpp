/*
 * Builds the records of framebuffer GPU work and hashes tiles; both builders fill only the fields
 * their operation type needs and leave the rest at their defaults.
 */
#include "tessel_framebuffer_operation.h"

#include <xxhash.h>

namespace Tessel {

uint64_t FramebufferTile::hash() const {
  // Hash the fields, not the padded record, so padding bytes never count.
  uint32_t words[9] = {address, siz, fmt, left, top, right, bottom, lineWidth, ditherPattern};
  // siz and fmt are widened to 32 bits, so nine words or 36 bytes are hashed, and changing their
  // order changes the result.
  return XXH3_64bits(words, sizeof(words));
}

// The address is stored twice, in op.address and in op.tile; both come from the same tile and so
// agree.
FramebufferOperation makeTileCopyTMEM(uint64_t id, const FramebufferTile& tile) {
  FramebufferOperation op;
  op.type = FramebufferOperation::Type::CreateTileCopy;
  op.address = tile.address;
  op.id = id;
  op.tile = tile;
  return op;
}

FramebufferOperation makeTileReintepretation(uint64_t srcId, uint8_t srcSiz, uint8_t srcFmt, uint64_t dstId,
                                             uint8_t dstSiz, uint8_t dstFmt, bool ulScaleS, bool ulScaleT,
                                             uint2 texelShift, uint2 texelMask, uint64_t tlutHash,
                                             uint32_t tlutFormat) {
  FramebufferOperation op;
  op.type = FramebufferOperation::Type::ReinterpretTile;
  op.srcId = srcId, op.srcSiz = srcSiz, op.srcFmt = srcFmt;
  op.dstId = dstId, op.dstSiz = dstSiz, op.dstFmt = dstFmt;
  op.ulScaleS = ulScaleS, op.ulScaleT = ulScaleT;
  op.texelShift = texelShift, op.texelMask = texelMask;
  op.tlutHash = tlutHash, op.tlutFormat = tlutFormat;
  return op;
}

}  // namespace Tessel
