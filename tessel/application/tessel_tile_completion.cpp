/*
 * Settles how each valid tile of a workload is sampled, judged by the texture coordinates its
 * draws reached. completeDrawCallTiles gets a texel range per axis from tileAxisRange, and the
 * upper ends decide whether a tile copy still serves and whether the tile reads beyond TMEM. The
 * tiles are edited in place, and renderFlags reads samplesBeyondTMEM, so this has to run before
 * the flags are built.
 */
#include "tessel_tile_completion.h"

#include <algorithm>
#include <cmath>

#include "tessel_tile_sampling.h"

namespace Tessel {

TileAxisRange tileAxisRange(int32_t minimum, int32_t maximum, uint8_t shift, uint16_t ul, uint16_t lr, uint8_t cm,
                            uint8_t mask) {
  TileAxisRange r;
  const float scale = ShiftScaleMap[shift & 15];
  // An inverted range gives no usable bounds, so it opens fully and the clamp or mask below cuts
  // it down.
  if (maximum < minimum) {
    r.low = INT32_MIN;
    r.high = INT32_MAX;
  } else {
    r.low = int64_t(std::trunc(double(minimum) * scale)) - (ul >> 2);
    r.high = int64_t(std::ceil(double(maximum) * scale)) - (ul >> 2);
  }
  const int64_t wrapSize = mask != 0 ? int64_t(1) << std::min<uint32_t>(mask, 16) : 0;
  if ((cm & 2) != 0 || mask == 0) {
    r.low = std::max<int64_t>(r.low, 0);
    // The difference is in quarter texels and rounds up: 124 gives 31, 125 gives 32. When lr lies
    // below ul the high end can fall to zero or less.
    r.high = std::min<int64_t>(r.high, ((int64_t(lr) - int64_t(ul)) + 3) >> 2);
    if (mask != 0) r.high = std::min(r.high, wrapSize);
  } else {
    // A coordinate below zero wraps to the far end, so the whole period counts as reached: 32
    // texels for mask 5.
    r.high = r.low < 0 ? wrapSize : std::min(r.high, wrapSize);
  }
  return r;
}

void completeDrawCallTiles(Workload& w, bool developerMode) {
  std::vector<DrawCallTile>& tiles = w.drawData.drawCallTiles;
  for (size_t i = 0; i < tiles.size(); i++) {
    DrawCallTile& tile = tiles[i];
    if (!tile.valid) continue;
    const LoadTile& t = tile.loadTile;
    auto warn = [&](CommandWarning warning) {
      warning.kind = CommandWarning::Kind::TextureTile;
      warning.index = uint32_t(i);
      w.commandWarnings.push_back(std::move(warning));
    };
    if (developerMode) {
      if (((t.cms & 2) != 0 || t.masks == 0) && t.lrs < t.uls) {
        warn(CommandWarning::format("Texture tile #%u: The tile uses horizontal clamp, but the left coordinate is a "
                                    "higher value than the right coordinate. Only one column of pixels can be used.",
                                    uint32_t(i)));
      }
      if (((t.cmt & 2) != 0 || t.maskt == 0) && t.lrt < t.ult) {
        warn(CommandWarning::format("Texture tile #%u: The tile uses vertical clamp, but the top coordinate is a "
                                    "higher value than the bottom coordinate. Only one row of pixels can be used.",
                                    uint32_t(i)));
      }
    }
    if (!tile.tileCopyUsed && !tile.samplesBeyondTMEM) continue;
    const TileAxisRange s = tileAxisRange(tile.minS, tile.maxS, t.shifts, t.uls, t.lrs, t.cms, t.masks);
    const TileAxisRange u = tileAxisRange(tile.minT, tile.maxT, t.shiftt, t.ult, t.lrt, t.cmt, t.maskt);
    if (tile.tileCopyUsed) {
      // The copy serves only if both axes end inside it. A copy 64 wide with s.high at 70 is given
      // up, and the TMEM path below decides.
      if (s.high <= tile.tileCopyWidth && u.high <= tile.tileCopyHeight) {
        tile.samplesBeyondTMEM = false;
        continue;
      }
      tile.tileCopyUsed = false;
    }
    // One axis above 4096 is enough to replace both sizes and repeat the TMEM test; smaller tiles
    // keep their earlier result.
    if (tile.samplesBeyondTMEM && (tile.sampleWidth > 0x1000 || tile.sampleHeight > 0x1000)) {
      // What the draws reached; a range that ends before it starts samples nothing.
      tile.sampleWidth = uint16_t(std::clamp<int64_t>(s.high, 0, 0xFFFF));
      tile.sampleHeight = uint16_t(std::clamp<int64_t>(u.high, 0, 0xFFFF));
      tile.samplesBeyondTMEM = tileSamplesBeyondTMEM(t, tile.sampleWidth, tile.sampleHeight, tile.tlutType);
    }
    if (tile.samplesBeyondTMEM && developerMode) {
      warn(CommandWarning::format("Texture tile #%u: The tile can sample more bytes than what TMEM can hold due to "
                                  "using a big mask or big clamp coordinates. Unable to provide a fast path for "
                                  "texture sampling.",
                                  uint32_t(i)));
    }
  }
}

}  // namespace Tessel
