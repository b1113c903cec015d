/*
 * Builds the parameters for reading a framebuffer tile copy through a tile of another texel size
 * or format, hashes them into the sharing key, and locates the tile's palette bytes in TMEM.
 */
#include "tessel_tile_reinterpretation.h"

#include <xxhash.h>

#include <algorithm>

namespace Tessel {

uint64_t TileReinterpretation::key() const {
  // The small fields are widened to 32 bits so that the record has no padding, whose undefined
  // bytes would make equal parameters hash differently.
  struct Record {
    uint64_t sourceId, tlutHash;
    uint32_t sourceSiz, sourceFmt, ulScaleS, ulScaleT;
    uint32_t texelShift[2], texelMask[2];
  } record = {sourceId,         tlutHash,         sourceSiz,   sourceFmt, ulScaleS, ulScaleT, {texelShift.x, texelShift.y},
              {texelMask.x, texelMask.y}};
  static_assert(sizeof(Record) == 48);
  return XXH3_64bits(&record, sizeof record);
}

FramebufferOperation TileReinterpretation::operation(uint64_t destinationId) const {
  return makeTileReintepretation(sourceId, sourceSiz, sourceFmt, destinationId, tileSiz, tileFmt, ulScaleS, ulScaleT,
                                 texelShift, texelMask, tlutHash, tlutType);
}

TileReinterpretation tileReinterpretation(const DrawCallTile& tile, int16_t rectDsdx, bool fixULS, uint64_t tlutHash) {
  TileReinterpretation r;
  r.sourceId = tile.tmemHashOrID;
  r.sourceSiz = tile.reinterpretSiz;
  r.sourceFmt = tile.reinterpretFmt;
  r.tileSiz = tile.loadTile.siz;
  r.tileFmt = tile.loadTile.fmt;
  r.tlutHash = tlutHash;
  r.tlutType = tile.tlutType;
  const int32_t step = rectDsdx;
  const int32_t n = step >> 10;
  const uint32_t uls = tile.loadTile.uls;
  const bool powerOfTwo = n >= 2 && (n & (n - 1)) == 0;
  if (tile.loadTile.siz < tile.reinterpretSiz && (step & 0x3FF) == 0 && powerOfTwo && (uls & 3) == 0) {
    // With rectDsdx 4096, n is 4; a uls of 24 is texel 6, so the shift is 6 % 4 = 2 and the mask
    // 0xFFFFFFFC.
    r.texelShift.x = (uls >> 2) % uint32_t(n);
    r.texelMask.x = uint32_t(-n);
    if (fixULS && (1u << (tile.reinterpretSiz - tile.loadTile.siz)) >= (uls >> 2)) r.ulScaleS = false;
  }
  return r;
}

PaletteBytes tilePaletteBytes(const LoadTile& tile) {
  PaletteBytes p;
  if ((tile.siz & 3) == 0) {
    // Palette 15 starts at 0xF80, where only 0x80 bytes remain, so the count is cut from 0x100 to
    // 0x80.
    p.offset = uint16_t(0x800 + (tile.palette & 15) * 0x80);
    p.count = uint16_t(std::min(0x100, 0x1000 - p.offset));
  } else {
    p.offset = 0x800;
    p.count = 0x800;
  }
  return p;
}

}  // namespace Tessel
