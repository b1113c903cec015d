// The RDP's records of texture loads as the texture side reads them: the
// texture image a load reads from, the tile descriptor a SETTILE and
// SETTILESIZE leave behind, and the last load that wrote a TMEM word. Fields
// in the order the renderer state records them.
#pragma once

#include <cstdint>

namespace Tessel {

struct LoadTexture {
  uint32_t address = 0;  // RDRAM address of the image
  uint8_t fmt = 0;
  uint8_t siz = 0;
  uint16_t width = 0;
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

struct LoadOperation {
  enum class Type : uint32_t { Tile = 0, Block = 1, TLUT = 2 };
  Type type = Type::Tile;
  LoadTile tile;
  LoadTexture texture;
};

}  // namespace Tessel
