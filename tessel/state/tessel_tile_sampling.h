// How much of TMEM a tile samples: the coordinate scale of its shift field
// and whether its sample area reaches past the TMEM it may use.
#pragma once

#include <algorithm>
#include <cstdint>

#include "tessel_rdp_types.h"

namespace Tessel {

// Shifts 1 to 10 divide the texture coordinate by 2^shift, 11 to 15
// multiply it by 2^(16 - shift).
inline constexpr float ShiftScaleMap[16] = {1.0f,          0.5f,         0.25f,      0.125f,      0.0625f, 0.03125f,
                                            0.015625f,     0.0078125f,   0.00390625f, 0.001953125f, 0.0009765625f,
                                            32.0f,         16.0f,        8.0f,       4.0f,        2.0f};

// Bytes a sample area of the tile covers in TMEM.
inline uint64_t tileBytesSampled(const LoadTile& tile, uint32_t sampleWidth, uint32_t sampleHeight) {
  const uint32_t siz = tile.siz & 3;
  return uint64_t(int64_t(sampleHeight) - 1) * tile.line * 8 + ((uint64_t(sampleWidth) << std::min(siz, 2u)) >> 1);
}

// The area samples more than the TMEM the tile may use: half of it for
// 32-bit RGBA and for palette textures, all 4 KiB otherwise.
inline bool tileSamplesBeyondTMEM(const LoadTile& tile, uint32_t sampleWidth, uint32_t sampleHeight,
                                  uint32_t tlutType) {
  const uint64_t limit = (tile.rgba32() || tlutType != 0) ? 0x800 : 0x1000;
  return sampleHeight != 0 && limit < tileBytesSampled(tile, sampleWidth, sampleHeight);
}

}  // namespace Tessel
