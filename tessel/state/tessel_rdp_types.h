// Plain records of the emulated RDP: texture image, tile descriptor, the
// extended alignment and the recorded TMEM load.
#pragma once

#include <cstdint>

namespace Tessel {

struct RDPOtherMode {
  uint32_t L = 0;
  uint32_t H = 0;
};

struct LoadTexture {
  uint32_t address = 0;
  uint8_t fmt = 0;
  uint8_t siz = 0;
  uint16_t width = 0;
  // Bytes per row of the image.
  uint32_t rowBytes() const { return (uint32_t(width) << siz) >> 1; }
};

struct LoadTile {
  uint8_t fmt = 0, siz = 0;
  uint16_t line = 0;  // TMEM row stride in 64-bit words
  uint16_t tmem = 0;  // TMEM start in 64-bit words
  uint8_t palette = 0, cms = 0, cmt = 0, masks = 0, maskt = 0, shifts = 0, shiftt = 0;
  uint16_t uls = 0, ult = 0, lrs = 0, lrt = 0;  // 10.2 fixed point
  // A 32-bit RGBA tile splits each RDRAM word across the two TMEM halves.
  bool rgba32() const { return fmt == 0 && siz == 3; }
};

// An origin of 2048 or more means none; below it an x coordinate moves by
// (colour-image width x origin) >> 8 quarter pixels.
struct ExtendedAlignment {
  uint16_t leftOrigin = 2048, rightOrigin = 2048;
  int32_t leftOffset = 0, topOffset = 0, rightOffset = 0, bottomOffset = 0;
  int32_t leftBound = INT32_MIN, topBound = INT32_MIN, rightBound = INT32_MAX, bottomBound = INT32_MAX;
};

struct LoadOperation {
  enum class Type : uint32_t { Tile = 0, Block = 1, TLUT = 2 };
  Type type = Type::Tile;
  LoadTile tile;
  LoadTexture texture;
  uint8_t tileIndex = 0;
  uint16_t uls = 0, ult = 0, lrs = 0, lrt = 0;
};

}  // namespace Tessel
