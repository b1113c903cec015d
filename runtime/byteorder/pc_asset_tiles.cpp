/*
 * Prepares the tiles of a larger picture with a border of neighbouring texels. One function tests
 * whether the picture divides evenly into tiles within the size limits, one gives the texture
 * coordinates that fit a padded tile, and one builds the tile.
 */
#include <algorithm>

#include "pc_asset_endian.h"

bool pc_asset_grid_qualifies(uint32_t W, uint32_t H, uint32_t w, uint32_t h) {
  // The zero tests come first because the divisions need them.
  if (w == 0 || h == 0 || W % w != 0 || H % h != 0) return false;
  const uint64_t columns = W / w, rows = H / h;
  return columns * rows <= PC_TILEPAD_MAX_TILES && w % 8 == 0 && h >= 2 &&
         uint64_t(w + 4) * (h + 2) <= PC_TILEPAD_MAX_TEXELS;
}

uint16_t pc_asset_padded_coord(uint16_t value, uint32_t position, uint32_t w, uint32_t h) {
  if (value == 0) return 16;
  // In 1/32 texel, the far edge of a 64-texel tile is 64 * 32 + 16 = 2064; odd positions use the
  // height.
  return uint16_t(((position & 1) ? h : w) * 32 + 16);
}

void pc_asset_build_padded_tile(const uint16_t* picture, uint32_t columns, uint32_t rows, uint32_t w, uint32_t h,
                                uint32_t col, uint32_t row, uint32_t padded_w, uint32_t padded_h,
                                bool (*decoded)(const void* user, uint32_t col, uint32_t row), const void* user,
                                uint16_t* out) {
  const int64_t pic_w = int64_t(columns) * w, pic_h = int64_t(rows) * h;
  const int64_t x0 = int64_t(col) * w, y0 = int64_t(row) * h;
  for (uint32_t y = 0; y < padded_h; ++y) {
    for (uint32_t x = 0; x < padded_w; ++x) {
      // The border starts one texel before the tile: for column 1 and w = 64, x = 0 reads texel 63
      // of the left neighbour. At the picture's edge the last texel repeats.
      int64_t px = std::clamp<int64_t>(x0 - 1 + x, 0, pic_w - 1);
      int64_t py = std::clamp<int64_t>(y0 - 1 + y, 0, pic_h - 1);
      // A neighbour that is not decoded yet has no usable texels, so the tile's own edge is
      // repeated instead.
      if (!decoded(user, uint32_t(px / w), uint32_t(py / h))) {
        px = std::clamp<int64_t>(px, x0, x0 + w - 1);
        py = std::clamp<int64_t>(py, y0, y0 + h - 1);
      }
      // Odd rows store texel pairs exchanged, 0 1 2 3 as 2 3 0 1; the test keeps the index inside
      // the row.
      const uint32_t i = ((y & 1) && (x ^ 2) < padded_w) ? (x ^ 2) : x;
      out[size_t(y) * padded_w + i] = picture[size_t(py) * pic_w + px];
    }
  }
}
