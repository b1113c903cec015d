// Tile completion at full sync: each texture tile of a sealed frame is checked
// against the texture coordinates its draws actually reached. A tile copy the
// draws stay inside is kept (and the tile no longer counts as sampling
// beyond TMEM); a huge sample area shrinks to what was reached. Broken tiles
// give the developer warnings.
#pragma once

#include <cstdint>

#include "tessel_workload.h"

namespace Tessel {

// The texel range [low, high) one axis of a tile samples, from the minimum
// and maximum coordinates its draws reached.
struct TileAxisRange {
  int64_t low = 0, high = 0;
};
TileAxisRange tileAxisRange(int32_t minimum, int32_t maximum, uint8_t shift, uint16_t ul, uint16_t lr, uint8_t cm,
                            uint8_t mask);

// Completes every valid tile of the workload's draw-call tiles, adding tile
// warnings to its command warnings when `developerMode` is on.
void completeDrawCallTiles(Workload& w, bool developerMode);

}  // namespace Tessel
