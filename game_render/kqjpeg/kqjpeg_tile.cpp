/*
 * Produces the picture one tile per call, left to right and then downwards, from a cursor kept in
 * the context. A call first makes the needed MCU rows resident, then maps each texel to a source
 * pixel and writes it as intensity or as dithered 5-bit colour. Entropy decoding runs strictly
 * forwards, so the component buffers form a window that slides down the picture, and rows dropped
 * from it cannot be fetched again.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kqjpeg_context.h"
#include "pc_rate_line.h"

using namespace kqjpeg;

namespace {

// Decodes MCU rows until rows [mcu_lo, mcu_hi] are resident, shifting out
// rows above mcu_lo when the window is full.
void ensure_mcu_rows(Context* c, uint32_t mcu_lo, uint32_t mcu_hi) {
  const uint8_t* range_idct = at<uint8_t>(c->range_limit) + 256 + 128;
  while (c->decoded <= mcu_hi) {
    if (c->decoded - c->win_first == c->cap_mcu_rows) {
      // Rows from mcu_lo on are still needed. With capacity 3, rows 0-2 resident and rows 2-3
      // wanted, two rows are dropped, row 2 moves to the front and row 3 is decoded into slot 1.
      const uint32_t keep_from = std::min(mcu_lo, c->decoded);
      if (keep_from <= c->win_first) {
        PC_RATE_LINE("[kqjpeg] row window of %u MCU rows too small for a tile\n", c->cap_mcu_rows);
        std::abort();
      }
      const uint32_t drop = keep_from - c->win_first, keep = c->decoded - keep_from;
      for (uint32_t i = 0; i < c->ncomp; ++i) {
        const Component& k = c->comp[i];
        const uint32_t row_bytes = k.row_stride * k.v * 8;
        uint8_t* buf = at<uint8_t>(k.row_buf);
        // Source and destination can overlap when fewer rows are dropped than kept, hence memmove.
        std::memmove(buf, buf + drop * row_bytes, size_t(keep) * row_bytes);
      }
      c->win_first = keep_from;
    }
    const uint32_t slot = c->decoded - c->win_first;
    const int16_t* pool = at<int16_t>(c->coef_pool);
    for (uint32_t mx = 0; mx < c->mcus_x; ++mx) {
      decode_mcu(c);
      uint32_t b = 0;
      for (uint32_t i = 0; i < c->ncomp; ++i) {
        const Component& k = c->comp[i];
        uint8_t* base = at<uint8_t>(k.row_buf) + size_t(slot) * k.v * 8 * k.row_stride;
        // Blocks are visited in the order in which read_sof filled block_comp, so b must run on
        // across the components.
        for (uint32_t by = 0; by < k.v; ++by)
          for (uint32_t bx = 0; bx < k.h; ++bx, ++b)
            idct_block(pool + 64 * b, c->quant[k.tq], range_idct,
                       base + size_t(by) * 8 * k.row_stride + (mx * k.h + bx) * 8, k.row_stride);
      }
    }
    ++c->decoded;
  }
}

// Chroma with the 3-10-3 filter across neighbouring columns and rows:
// `rows` the three sample rows of the pixel's row and its neighbours, `cols`
// the three sample columns.
inline int32_t chroma(const uint8_t* const rows[3], const uint32_t cols[3]) {
  const auto line = [&](const uint8_t* r) { return 3 * r[cols[0]] + 10 * r[cols[1]] + 3 * r[cols[2]]; };
  // The weights add up to 16 in each direction, 256 together; adding 128 rounds, and a flat area
  // keeps its value.
  return (3 * line(rows[0]) + 10 * line(rows[1]) + 3 * line(rows[2]) + 128) >> 8;
}

// The resident sample row of component i for full-resolution row y.
inline const uint8_t* sample_row(const Context* c, uint32_t i, uint32_t y) {
  const Component& k = c->comp[i];
  // Needs the row's MCU row to be resident, otherwise the subtraction wraps. For y 37 with k.v 1,
  // vmax 2 and win_first 1 this is 18 - 8 = 10.
  const uint32_t row = y * k.v / c->vmax - c->win_first * k.v * 8;
  return at<uint8_t>(k.row_buf) + size_t(row) * k.row_stride;
}

inline uint32_t source_x(const Context* c, uint32_t ox) {
  // Nearest-lower sampling: from width 32 to 16, output column 5 reads source column 10.
  const uint32_t x = (c->params[JPEG_PARAM_FLAGS] & JPEG_FLAG_RESAMPLE) ? ox * c->width / c->out_w : ox;
  return std::min(x, c->width - 1);
}
inline uint32_t source_y(const Context* c, uint32_t oy) {
  const uint32_t y = (c->params[JPEG_PARAM_FLAGS] & JPEG_FLAG_RESAMPLE) ? oy * c->height / c->out_h : oy;
  return std::min(y, c->height - 1);
}

// Exchanges the 32-bit halves of each whole 64-bit word of a row.
void swap_halves(uint8_t* row, uint32_t bytes) {
  for (uint32_t i = 0; i + 8 <= bytes; i += 8) {
    uint8_t t[4];
    std::memcpy(t, row + i, 4);
    std::memmove(row + i, row + i + 4, 4);
    std::memcpy(row + i + 4, t, 4);
  }
}

}  // namespace

extern "C" int32_t jpeg_decode_tile(uint32_t context, uint32_t dst, int32_t tmem_layout) {
  if (!context || !dst) return 0;
  Context* c = ctx(context);
  if (c->tile_y >= c->out_h) return 0;
  const uint8_t* p = c->params;
  const uint32_t tw = p[JPEG_PARAM_TILE_W], th = p[JPEG_PARAM_TILE_H], kind = p[JPEG_PARAM_KIND];
  const uint32_t x0 = c->tile_x, y0 = c->tile_y;
  const uint32_t sy_first = source_y(c, y0), sy_last = source_y(c, std::min(y0 + th - 1, c->out_h - 1));
  const uint32_t mcu_h = 8 * c->vmax;
  // One extra source row on each side serves the chroma filter. With 16-row MCUs, a tile over rows
  // 16-31 needs rows 15-32, so MCU rows 0-2.
  ensure_mcu_rows(c, (sy_first ? sy_first - 1 : 0) / mcu_h, std::min(sy_last + 1, c->height - 1) / mcu_h);

  const uint32_t row_bytes = kind == JPEG_KIND_RGBA5551 ? tw * 2 : kind == JPEG_KIND_I4 ? tw / 2 : tw;
  const uint8_t* range8 = at<uint8_t>(c->range_limit) + 256;
  const uint8_t* range5 = range8 + 1408;
  const int32_t* tab = at<int32_t>(c->colour_tables);
  int32_t adjust[3] = {0, 0, 0};
  for (int ch = 0; ch < 3; ++ch) {
    if (p[JPEG_PARAM_FLAGS] & (1u << ch)) {
      int16_t a;
      // The parameters are a byte array, so the signed 16-bit value is copied out instead of read
      // through a cast pointer.
      std::memcpy(&a, p + JPEG_PARAM_ADJUST_R + 2 * ch, 2);
      adjust[ch] = a;
    }
  }
  // Error rows in sixteenths: [row][channel][column + 1].
  int32_t* err = at<int32_t>(c->dither);
  const uint32_t ew = tw + 2;
  // Errors start at zero for each tile, so dithering does not depend on the neighbouring tiles.
  // The two spare columns take what spills over the left and right edges.
  std::memset(err, 0, 2 * 3 * ew * 4);
  int32_t *cur = err, *next = err + 3 * ew;

  // Per tile column: the luma column and the three columns of each chroma component.
  uint32_t luma_col[256], cb_cols[256][3], cr_cols[256][3];
  const bool colour = kind == JPEG_KIND_RGBA5551 && c->ncomp == 3;
  for (uint32_t tx = 0; tx < tw; ++tx) {
    // Columns past the output's edge repeat its last column; rows do the same below.
    const uint32_t sx = source_x(c, std::min(x0 + tx, c->out_w - 1));
    luma_col[tx] = sx * c->comp[0].h / c->hmax;
    if (colour) {
      const uint32_t xs[3] = {sx ? sx - 1 : 0, sx, std::min(sx + 1, c->width - 1)};
      for (int d = 0; d < 3; ++d) {
        cb_cols[tx][d] = xs[d] * c->comp[1].h / c->hmax;
        cr_cols[tx][d] = xs[d] * c->comp[2].h / c->hmax;
      }
    }
  }
  for (uint32_t ty = 0; ty < th; ++ty) {
    uint8_t* out = at<uint8_t>(dst) + size_t(ty) * row_bytes;
    const uint32_t sy = source_y(c, std::min(y0 + ty, c->out_h - 1));
    const uint8_t* luma = sample_row(c, 0, sy);
    const uint8_t* cb_rows[3] = {};
    const uint8_t* cr_rows[3] = {};
    if (colour) {
      const uint32_t ys[3] = {sy ? sy - 1 : 0, sy, std::min(sy + 1, c->height - 1)};
      for (int d = 0; d < 3; ++d) cb_rows[d] = sample_row(c, 1, ys[d]), cr_rows[d] = sample_row(c, 2, ys[d]);
    }
    for (uint32_t tx = 0; tx < tw; ++tx) {
      const int32_t y = luma[luma_col[tx]];
      if (kind == JPEG_KIND_I8) {
        out[tx] = uint8_t(y);
        continue;
      }
      if (kind == JPEG_KIND_I4) {
        const uint8_t nibble = uint8_t(y >> 4);
        // The even texel sets the high nibble and clears the low one, which the odd texel then
        // fills.
        out[tx / 2] = (tx & 1) ? uint8_t((out[tx / 2] & 0xF0) | nibble) : uint8_t(nibble << 4);
        continue;
      }
      const int32_t cb = colour ? chroma(cb_rows, cb_cols[tx]) : 128;
      const int32_t cr = colour ? chroma(cr_rows, cr_cols[tx]) : 128;
      // The two green entries carry 16 fraction bits and are added before the shift, so they are
      // rounded down once; red and blue entries are whole values.
      const int32_t base[3] = {y + tab[cr], y + ((tab[768 + cb] + tab[512 + cr]) >> 16), y + tab[256 + cb]};
      uint32_t five[3];
      for (int ch = 0; ch < 3; ++ch) {
        int32_t* e = cur + ch * ew;
        // The limits match the table: 256 bytes below range8 and 1152 from it on.
        const int32_t index = std::clamp(base[ch] + adjust[ch] + ((e[tx + 1] + 8) >> 4), -256, 1151);
        const int32_t low = range8[index] & 7;
        five[ch] = range5[index];
        // Passes on the three bits lost by the 5-bit output, in sixteenths: 8 right, 3 below left,
        // 5 below. A remainder of 5 sends 40, 15 and 25, together 5 x 16.
        e[tx + 2] += low * 8;
        next[ch * ew + tx] += low * 3;
        next[ch * ew + tx + 1] += low * 5;
      }
      const uint16_t texel = tmem_layout ? uint16_t(five[0] << 11 | five[1] << 6 | five[2] << 1)
                                         : uint16_t(five[0] << 10 | five[1] << 5 | five[2]);
      std::memcpy(out + 2 * tx, &texel, 2);
    }
    if (kind == JPEG_KIND_RGBA5551) {
      // The errors gathered for the row below become current, and the old row is cleared for
      // reuse.
      std::swap(cur, next);
      std::memset(next, 0, 3 * ew * 4);
    }
    if (tmem_layout && (ty & 1)) swap_halves(out, row_bytes);
  }
  c->tile_x += tw;
  if (c->tile_x >= c->out_w) {
    c->tile_x = 0;
    c->tile_y += th;
  }
  return 1;
}
