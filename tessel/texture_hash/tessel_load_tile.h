// The RDP tile descriptor as the texture side reads it: the fields a tile's
// SETTILE and SETTILESIZE commands leave behind, in the order the renderer
// state records them.
#pragma once

#include <cstdint>

namespace Tessel {

struct LoadTile {
  uint8_t fmt = 0, siz = 0;
  uint16_t line = 0;  // TMEM row stride in 64-bit words
  uint16_t tmem = 0;  // TMEM start in 64-bit words
  uint8_t palette = 0, cms = 0, cmt = 0, masks = 0, maskt = 0, shifts = 0, shiftt = 0;
  uint16_t uls = 0, ult = 0, lrs = 0, lrt = 0;  // 10.2 fixed point
  // A 32-bit RGBA tile splits each RDRAM word across the two TMEM halves.
  bool rgba32() const { return fmt == 0 && siz == 3; }
};

}  // namespace Tessel
