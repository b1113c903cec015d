// GPU work that a framebuffer pair needs before its draws: writing CPU changes
// of RDRAM into a framebuffer, copying a rendered tile into a texture that
// draws sample in place of TMEM, and reinterpreting a tile copy.
#pragma once

#include <cstdint>

#include "tessel_math.h"

namespace Tessel {

// A rectangle of a framebuffer's pixels that stands in for TMEM contents.
struct FramebufferTile {
  uint32_t address = 0;
  uint8_t siz = 0, fmt = 0;
  uint32_t left = 0, top = 0, right = 0, bottom = 0;
  uint32_t lineWidth = 0;
  uint32_t ditherPattern = 0;
  bool valid() const { return top < bottom && left < right; }
  // XXH3-64 of the record's fields.
  uint64_t hash() const;
};

struct FramebufferOperation {
  enum class Type : uint32_t { None = 0, WriteChanges = 1, CreateTileCopy = 2, ReinterpretTile = 3 };
  Type type = Type::None;
  // WriteChanges and CreateTileCopy
  uint32_t address = 0;
  uint64_t changeId = 0;
  // WriteChanges: the image rows the change was read for, drawn whatever
  // rows the framebuffer is tracked with when the operation runs (a frame
  // that draws only the top rows tracks only those); 0 takes that height.
  uint32_t rows = 0;
  uint64_t id = 0;
  FramebufferTile tile;
  // ReinterpretTile
  uint64_t srcId = 0, dstId = 0;
  uint8_t srcSiz = 0, srcFmt = 0, dstSiz = 0, dstFmt = 0;
  bool ulScaleS = false, ulScaleT = false;
  uint2 texelShift, texelMask;
  uint64_t tlutHash = 0;
  uint32_t tlutFormat = 0;
};

FramebufferOperation makeTileCopyTMEM(uint64_t id, const FramebufferTile& tile);
FramebufferOperation makeTileReintepretation(uint64_t srcId, uint8_t srcSiz, uint8_t srcFmt, uint64_t dstId,
                                             uint8_t dstSiz, uint8_t dstFmt, bool ulScaleS, bool ulScaleT,
                                             uint2 texelShift, uint2 texelMask, uint64_t tlutHash,
                                             uint32_t tlutFormat);

}  // namespace Tessel
