/*
 * Encodes a picture in two rounds over the same list of quantised blocks: the first counts the
 * Huffman symbols, the second writes them with the tables built from those counts. Before that,
 * the pixels are converted to full-size component planes, averaged down to each component's
 * sampling, transformed and quantised, and stored in scan order. Afterwards the same blocks are
 * dequantised and transformed back into the planes handed to the caller. The loops that build and
 * read back the blocks must visit them in the same order, and both symbol loops must produce the
 * same symbols.
 */
#include "jpeg_encode.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace dovtools {

namespace {

// Maps a position in the zigzag scan to an index in row order: position 2 is index 8, the first
// coefficient of the second row.
constexpr int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                             41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                             30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The example tables of the standard's annex K, natural order.
constexpr int kLumaQuant[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr int kChromaQuant[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                  24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// bits[l] is the number of codes of length l and vals the symbols in code order, which is the form
// the file stores. code and size are indexed by symbol for writing; a size of 0 marks a symbol
// without a code.
struct Huff {
  uint8_t bits[17] = {};
  std::vector<uint8_t> vals;
  uint16_t code[256] = {};
  uint8_t size[256] = {};
};

// Code lengths from symbol counts, limited to 16 bits (annex K.2).
Huff build_huff(const long freq_in[256]) {
  long freq[257];
  std::copy(freq_in, freq_in + 256, freq);
  freq[256] = 1;  // reserved so no code is all ones
  int codesize[257] = {}, others[257];
  std::fill(others, others + 257, -1);
  // Each turn merges the two least frequent groups until one is left. On a tie <= picks the higher
  // index, so the reserved symbol 256, with count 1, is merged first and ends up among the longest
  // codes.
  for (;;) {
    int c1 = -1, c2 = -1;
    long v = 1L << 60;
    for (int i = 0; i <= 256; ++i)
      if (freq[i] && freq[i] <= v) v = freq[i], c1 = i;
    v = 1L << 60;
    for (int i = 0; i <= 256; ++i)
      if (freq[i] && freq[i] <= v && i != c1) v = freq[i], c2 = i;
    if (c2 < 0) break;
    freq[c1] += freq[c2];
    freq[c2] = 0;
    // others chains the symbols of a group. A merge puts all of them one level deeper, so each
    // gets one more bit; c1 stops at the end of its chain, where c2's chain is attached.
    for (++codesize[c1]; others[c1] >= 0; ++codesize[c1]) c1 = others[c1];
    others[c1] = c2;
    for (++codesize[c2]; others[c2] >= 0; ++codesize[c2]) c2 = others[c2];
  }
  int bits[33] = {};
  for (int i = 0; i <= 256; ++i)
    if (codesize[i]) ++bits[std::min(codesize[i], 32)];
  // Takes two codes of the excess length i: one becomes their common prefix of length i - 1, and
  // the other joins a shorter code of length j, which splits into two of length j + 1. For i = 17
  // and j = 15, length 17 loses 2, length 16 gains 3 and length 15 loses 1, so the number of codes
  // stays the same.
  for (int i = 32; i > 16; --i) {
    while (bits[i] > 0) {
      int j = i - 2;
      while (bits[j] == 0) --j;
      bits[i] -= 2;
      bits[i - 1]++;
      bits[j + 1] += 2;
      bits[j]--;
    }
  }
  // Drops one code of the greatest length still in use, which is the place of the reserved symbol.
  int i = 16;
  while (bits[i] == 0) --i;
  bits[i]--;
  Huff h;
  for (int l = 1; l <= 16; ++l) h.bits[l] = uint8_t(bits[l]);
  // Goes up to 32 because codesize still holds the lengths from before the limit. Only the order
  // matters here; the final lengths come from bits.
  for (int l = 1; l <= 32; ++l)
    for (int s = 0; s < 256; ++s)
      if (codesize[s] == l) h.vals.push_back(uint8_t(s));
  // Canonical codes.
  uint16_t code = 0;
  size_t k = 0;
  // Codes count up within a length and shift left for the next one: lengths 2, 2, 3 give 00, 01,
  // 100.
  for (int l = 1; l <= 16; ++l) {
    for (int n = 0; n < h.bits[l]; ++n, ++k) {
      h.code[h.vals[k]] = code++;
      h.size[h.vals[k]] = uint8_t(l);
    }
    code <<= 1;
  }
  return h;
}

// Appends bits to the file, highest first. A data byte of 0xFF is followed by a zero byte, since a
// decoder would otherwise take it for the start of a marker.
struct BitWriter {
  std::vector<uint8_t>& out;
  uint32_t acc = 0;
  int n = 0;
  void put(uint32_t v, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      acc = acc << 1 | ((v >> i) & 1);
      if (++n == 8) {
        out.push_back(uint8_t(acc));
        if (uint8_t(acc) == 0xFF) out.push_back(0);
        acc = 0;
        n = 0;
      }
    }
  }
  // Fills the last byte with 1 bits; at a byte boundary nothing is added.
  void flush() {
    while (n) put(1, 1);
  }
};

// Number of bits in the absolute value: 5 and -5 give 3, 0 gives 0.
int magnitude_bits(int v) {
  int a = v < 0 ? -v : v, s = 0;
  while (a) ++s, a >>= 1;
  return s;
}

void put16(std::vector<uint8_t>& o, int v) {
  o.push_back(uint8_t(v >> 8));
  o.push_back(uint8_t(v));
}

}  // namespace

// Needs a width and height of at least 1 and pixels for the full picture, as neither is checked.
// The sampling factors are ignored for grey.
JpegEncoded jpeg_encode(const JpegEncodeOptions& opt, const std::vector<uint8_t>& pixels) {
  const int W = opt.width, H = opt.height, nc = opt.components;
  const int hmax = nc == 3 ? opt.luma_h : 1, vmax = nc == 3 ? opt.luma_v : 1;
  const int mcu_w = 8 * hmax, mcu_h = 8 * vmax;
  // Rounds up to whole MCUs: 17 pixels with 16-pixel MCUs take 2.
  const int mcus_x = (W + mcu_w - 1) / mcu_w, mcus_y = (H + mcu_h - 1) / mcu_h;
  const int q = std::clamp(opt.quality, 1, 100);
  // A percentage applied to the example tables: quality 25 gives 200, 50 gives 100 and 75 gives
  // 50, where the first luma entry becomes (16 * 50 + 50) / 100 = 8. At 100 the scale is 0 and the
  // clamp makes every step 1.
  const int scale = q < 50 ? 5000 / q : 200 - 2 * q;
  int quant[2][64];
  for (int i = 0; i < 64; ++i) {
    quant[0][i] = std::clamp((kLumaQuant[i] * scale + 50) / 100, 1, 255);
    quant[1][i] = std::clamp((kChromaQuant[i] * scale + 50) / 100, 1, 255);
  }
  // Component planes at full size, edges repeated out to whole MCUs.
  const int PW = mcus_x * mcu_w, PH = mcus_y * mcu_h;
  std::vector<std::vector<double>> full(nc, std::vector<double>(size_t(PW) * PH));
  for (int y = 0; y < PH; ++y)
    for (int x = 0; x < PW; ++x) {
      const size_t p = size_t(std::min(y, H - 1)) * W + std::min(x, W - 1);
      if (nc == 1) {
        full[0][size_t(y) * PW + x] = pixels[p];
        continue;
      }
      const double r = pixels[3 * p], g = pixels[3 * p + 1], b = pixels[3 * p + 2];
      full[0][size_t(y) * PW + x] = 0.299 * r + 0.587 * g + 0.114 * b;
      full[1][size_t(y) * PW + x] = -0.168736 * r - 0.331264 * g + 0.5 * b + 128;
      full[2][size_t(y) * PW + x] = 0.5 * r - 0.418688 * g - 0.081312 * b + 128;
    }
  struct Comp {
    int h, v, tq;
  };
  std::vector<Comp> comps;
  for (int c = 0; c < nc; ++c) comps.push_back(c == 0 ? Comp{hmax, vmax, 0} : Comp{1, 1, 1});
  // Quantised blocks in scan order.
  struct Block {
    int comp;
    int coef[64];  // natural order
  };
  std::vector<Block> blocks;
  const double pi = std::acos(-1.0);
  auto cfac = [](int u) { return u ? 1.0 : std::sqrt(0.5); };
  double cosine[8][8];  // [sample][frequency]
  for (int x = 0; x < 8; ++x)
    for (int u = 0; u < 8; ++u) cosine[x][u] = std::cos((2 * x + 1) * u * pi / 16);
  for (int my = 0; my < mcus_y; ++my)
    for (int mx = 0; mx < mcus_x; ++mx)
      for (int c = 0; c < nc; ++c)
        for (int by = 0; by < comps[c].v; ++by)
          for (int bx = 0; bx < comps[c].h; ++bx) {
            // With 2x2 luma sampling a chroma sample averages 2 by 2 pixels, while a luma sample
            // is one pixel.
            const int sx = hmax / comps[c].h, sy = vmax / comps[c].v;  // pixels per sample
            double s[64];
            for (int y = 0; y < 8; ++y)
              for (int x = 0; x < 8; ++x) {
                double sum = 0;
                const int px = mx * mcu_w + (bx * 8 + x) * sx, py = my * mcu_h + (by * 8 + y) * sy;
                for (int dy = 0; dy < sy; ++dy)
                  for (int dx = 0; dx < sx; ++dx) sum += full[c][size_t(py + dy) * PW + px + dx];
                s[y * 8 + x] = sum / (sx * sy) - 128;
              }
            Block b{c, {}};
            for (int v = 0; v < 8; ++v)
              for (int u = 0; u < 8; ++u) {
                double sum = 0;
                for (int y = 0; y < 8; ++y)
                  for (int x = 0; x < 8; ++x)
                    sum += s[y * 8 + x] * cosine[x][u] * cosine[y][v];
                // For a flat block only the first coefficient remains, at 8 times the level: 28
                // everywhere gives 0.25 * 0.5 * 64 * 28 = 224.
                const double f = 0.25 * cfac(u) * cfac(v) * sum;
                b.coef[v * 8 + u] = int(std::lround(f / quant[comps[c].tq][v * 8 + u]));
              }
            blocks.push_back(b);
          }
  // Symbol statistics, then the tables.
  const int tables = nc == 3 ? 2 : 1;
  // Two tables per quantiser index t: t * 2 for the first coefficient's differences, t * 2 + 1 for
  // the other coefficients.
  long freq[4][256] = {};
  {
    int pred[3] = {};
    // Must choose symbols exactly as the writing loop below does: a symbol not counted here has
    // size 0 and would vanish from the scan.
    for (const Block& b : blocks) {
      const int t = comps[b.comp].tq;
      const int diff = b.coef[0] - pred[b.comp];
      pred[b.comp] = b.coef[0];
      freq[t * 2][magnitude_bits(diff)]++;
      int run = 0;
      for (int k = 1; k < 64; ++k) {
        const int v = b.coef[kZigzag[k]];
        if (!v) {
          ++run;
          continue;
        }
        // The run has only four bits, so 0xF0 stands for 16 zeros: 20 zeros before a 5 count as
        // 0xF0 and then 0x43.
        for (; run > 15; run -= 16) freq[t * 2 + 1][0xF0]++;
        freq[t * 2 + 1][run << 4 | magnitude_bits(v)]++;
        run = 0;
      }
      // Trailing zeros take the single symbol 0 whatever their number. A block whose last
      // coefficient is nonzero has none.
      if (run) freq[t * 2 + 1][0]++;
    }
  }
  Huff huff[4];
  for (int t = 0; t < 2 * tables; ++t) huff[t] = build_huff(freq[t]);

  JpegEncoded out;
  std::vector<uint8_t>& o = out.file;
  o = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  for (int t = 0; t < tables; ++t) {
    o.insert(o.end(), {0xFF, 0xDB});
    // The length counts itself: 2 bytes, 1 for the table id and 64 entries.
    put16(o, 67);
    o.push_back(uint8_t(t));
    for (int k = 0; k < 64; ++k) o.push_back(uint8_t(quant[t][kZigzag[k]]));
  }
  o.insert(o.end(), {0xFF, 0xC0});
  put16(o, 8 + 3 * nc);
  o.push_back(8);
  put16(o, H);
  put16(o, W);
  o.push_back(uint8_t(nc));
  for (int c = 0; c < nc; ++c) o.insert(o.end(), {uint8_t(c + 1), uint8_t(comps[c].h << 4 | comps[c].v), uint8_t(comps[c].tq)});
  for (int t = 0; t < 2 * tables; ++t) {
    o.insert(o.end(), {0xFF, 0xC4});
    put16(o, 3 + 16 + int(huff[t].vals.size()));
    // The high half tells first-coefficient tables (0) from the others (1), the low half is the
    // table id: t = 3 gives 0x11.
    o.push_back(uint8_t((t & 1) << 4 | (t >> 1)));
    for (int l = 1; l <= 16; ++l) o.push_back(huff[t].bits[l]);
    o.insert(o.end(), huff[t].vals.begin(), huff[t].vals.end());
  }
  o.insert(o.end(), {0xFF, 0xDA});
  put16(o, 6 + 2 * nc);
  o.push_back(uint8_t(nc));
  for (int c = 0; c < nc; ++c) o.insert(o.end(), {uint8_t(c + 1), uint8_t(comps[c].tq << 4 | comps[c].tq)});
  o.insert(o.end(), {0, 63, 0});
  {
    BitWriter bw{o};
    int pred[3] = {};
    for (const Block& b : blocks) {
      const int t = comps[b.comp].tq;
      const Huff &dc = huff[t * 2], &ac = huff[t * 2 + 1];
      // Negative values are written as v + 2^s - 1, so their top bit is 0: with 3 bits, 5 is 101
      // and -5 is 010. For s = 0 nothing is written.
      auto value = [&](int v, int s) { bw.put(uint32_t(v < 0 ? v + (1 << s) - 1 : v), s); };
      const int diff = b.coef[0] - pred[b.comp];
      pred[b.comp] = b.coef[0];
      const int s = magnitude_bits(diff);
      bw.put(dc.code[s], dc.size[s]);
      value(diff, s);
      int run = 0;
      for (int k = 1; k < 64; ++k) {
        const int v = b.coef[kZigzag[k]];
        if (!v) {
          ++run;
          continue;
        }
        for (; run > 15; run -= 16) bw.put(ac.code[0xF0], ac.size[0xF0]);
        const int sym = run << 4 | magnitude_bits(v);
        bw.put(ac.code[sym], ac.size[sym]);
        value(v, magnitude_bits(v));
        run = 0;
      }
      if (run) bw.put(ac.code[0], ac.size[0]);
    }
    // Must come before the end marker, which has to start on a byte boundary.
    bw.flush();
  }
  o.insert(o.end(), {0xFF, 0xD9});

  // Exact reconstruction of the coefficients.
  out.planes.assign(nc, std::vector<uint8_t>(size_t(W) * H));
  // Walks the list in step with the loops, which repeat the nesting that filled it.
  size_t bi = 0;
  for (int my = 0; my < mcus_y; ++my)
    for (int mx = 0; mx < mcus_x; ++mx)
      for (int c = 0; c < nc; ++c)
        for (int by = 0; by < comps[c].v; ++by)
          for (int bx = 0; bx < comps[c].h; ++bx) {
            const Block& b = blocks[bi++];
            const int sx = hmax / comps[c].h, sy = vmax / comps[c].v;
            for (int y = 0; y < 8; ++y)
              for (int x = 0; x < 8; ++x) {
                double sum = 0;
                for (int v = 0; v < 8; ++v)
                  for (int u = 0; u < 8; ++u)
                    sum += cfac(u) * cfac(v) * b.coef[v * 8 + u] * quant[comps[c].tq][v * 8 + u] * cosine[x][u] *
                           cosine[y][v];
                // Undoes the level shift: a lone dequantised 224 gives 224 * 0.5 / 4 + 128 = 156.
                const int val = std::clamp(int(std::lround(sum / 4 + 128)), 0, 255);
                for (int dy = 0; dy < sy; ++dy)
                  for (int dx = 0; dx < sx; ++dx) {
                    const int px = mx * mcu_w + (bx * 8 + x) * sx + dx, py = my * mcu_h + (by * 8 + y) * sy + dy;
                    // Drops the samples that only pad the last MCUs.
                    if (px < W && py < H) out.planes[c][size_t(py) * W + px] = uint8_t(val);
                  }
              }
          }
  return out;
}

}  // namespace dovtools
