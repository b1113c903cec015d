// How a frame's draw reads a tile copy of a framebuffer with another texel
// size or format: the parameters of the reinterpretation operation that turns
// the copy into what the tile expects, and the key under which one frame
// shares a reinterpretation between its draws.
#pragma once

#include <cstdint>

#include "tessel_draw_records.h"
#include "tessel_framebuffer_operation.h"

namespace Tessel {

struct TileReinterpretation {
  uint64_t sourceId = 0;  // the tile copy read
  uint8_t sourceSiz = 0, sourceFmt = 0;
  uint8_t tileSiz = 0, tileFmt = 0;
  bool ulScaleS = true, ulScaleT = true;
  uint2 texelShift{0, 0};
  uint2 texelMask{0xFFFFFFFFu, 0xFFFFFFFFu};
  uint64_t tlutHash = 0;
  uint32_t tlutType = 0;

  // Stable within the process for equal parameters.
  uint64_t key() const;
  // The operation writing the reinterpreted copy into tile copy `destinationId`.
  FramebufferOperation operation(uint64_t destinationId) const;
};

// The reinterpretation a tile with a used tile copy asks for. A rectangle
// stepping N texels per pixel (N a power of two) over a tile of a smaller
// texel size reads one texel in N: the shift and mask pick it.
TileReinterpretation tileReinterpretation(const DrawCallTile& tile, int16_t rectDsdx, bool fixULS, uint64_t tlutHash);

// The TMEM bytes [offset, offset + count) of a paletted tile's palette: the
// upper half for 8-bit tiles, the tile's 16 entries (and the next 16) for
// 4-bit ones, never past TMEM's end.
struct PaletteBytes {
  uint16_t offset = 0, count = 0;
};
PaletteBytes tilePaletteBytes(const LoadTile& tile);

}  // namespace Tessel
