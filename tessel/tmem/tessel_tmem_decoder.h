// The CPU decoder of TMEM tiles: the reference for every N64 texel format,
// which the GPU decode pass, the texture dumps and the inspector follow.
#pragma once

#include <cstdint>
#include <vector>

namespace Tessel {

class TMEMDecoder {
 public:
  // TMEM holds 4096 bytes.
  static constexpr uint32_t TMEMBytes = 4096;
  // The largest tile side the RDP can address (12-bit texel coordinates).
  static constexpr uint32_t MaxTileSide = 4096;

  // The fields of a tile that decide what it reads from TMEM.
  struct Tile {
    uint8_t fmt = 0;       // 0 RGBA, 1 YUV, 2 CI, 3 IA, 4 I
    uint8_t siz = 0;       // 0 4-bit, 1 8-bit, 2 16-bit, 3 32-bit
    uint16_t line = 0;     // row stride in 64-bit words
    uint16_t tmem = 0;     // start in 64-bit words
    uint8_t palette = 0;   // palette of 4-bit texels
  };

  // Decodes width x height texels of `tile` from `tmem` (4096 bytes, in the
  // order the loads wrote them) into `output`, row by row, each pixel
  // R + G << 8 + B << 16 + A << 24. `tlut` is the other-mode TLUT field:
  // 0 none, 0x8000 RGBA16 palette, 0xC000 IA16 palette, anything else a
  // palette of unknown type (opaque black). Unknown formats give opaque black.
  // A size of 0 on either axis, or more than MaxTileSide texels on either
  // axis, leaves `output` empty.
  static void decodeToRGBA32(const uint8_t* tmem, const Tile& tile, uint32_t width, uint32_t height, uint32_t tlut,
                             std::vector<uint32_t>& output);

  // The value of one texel, as decodeToRGBA32 stores it.
  static uint32_t decodeTexel(const uint8_t* tmem, const Tile& tile, uint32_t x, uint32_t y, uint32_t tlut);
};

}  // namespace Tessel
