#include <cstring>

#include "kqjpeg_context.h"

namespace kqjpeg {

namespace {

// One bit, most significant first. A 0xFF byte is followed by a byte that is
// dropped (the stuffed zero or a marker); after EOI, or at the end of the
// file, the reader gives zero bits.
inline uint32_t bit(Context* c) {
  if (c->bit_count == 0) {
    if (c->bits_stopped || c->pos >= c->file_len) return 0;
    const uint8_t* f = at<uint8_t>(c->file);
    const uint8_t b = f[c->pos++];
    if (b == 0xFF) {
      const uint8_t next = c->pos < c->file_len ? f[c->pos++] : 0xD9;
      if (next == 0xD9) {
        c->bits_stopped = 1;
        return 0;
      }
    }
    c->bit_acc = b;
    c->bit_count = 8;
  }
  --c->bit_count;
  return (c->bit_acc >> c->bit_count) & 1u;
}

inline uint32_t bits(Context* c, uint32_t n) {
  uint32_t v = 0;
  while (n--) v = v << 1 | bit(c);
  return v;
}

// The standard's sign extension of an n-bit magnitude.
inline int32_t extend(uint32_t v, uint32_t n) {
  return n == 0 ? 0 : (v < (1u << (n - 1)) ? int32_t(v) - int32_t((1u << n) - 1) : int32_t(v));
}

// Bit-serial decode; a code longer than 16 bits decodes as the first symbol.
inline uint8_t decode(Context* c, const HuffTable* h) {
  int32_t code = int32_t(bit(c));
  int l = 1;
  while (l <= 16 && code > h->maxcode[l]) {
    code = code << 1 | int32_t(bit(c));
    ++l;
  }
  if (l > 16) return h->huffval[0];
  const int32_t index = code + h->valoffset[l];
  return index >= 0 && uint32_t(index) < h->count ? h->huffval[index] : h->huffval[0];
}

}  // namespace

void decode_mcu(Context* c) {
  int16_t* pool = at<int16_t>(c->coef_pool);
  std::memset(pool, 0, c->blocks_in_mcu * 64 * sizeof(int16_t));
  for (uint32_t b = 0; b < c->blocks_in_mcu; ++b) {
    Component& k = c->comp[c->block_comp[b]];
    int16_t* coef = pool + 64 * b;
    const HuffTable* dc = at<HuffTable>(c->huff[k.td * 2]);
    const HuffTable* ac = at<HuffTable>(c->huff[k.ta * 2 + 1]);
    uint32_t s = decode(c, dc);
    if (s > 16) s = 16;  // no baseline DC difference is this long; keep the read bounded
    // The predictor wraps like the 16-bit coefficient it feeds.
    k.dc_pred = int32_t(uint32_t(k.dc_pred) + uint32_t(extend(bits(c, s), s)));
    coef[0] = int16_t(k.dc_pred);
    for (uint32_t i = 1; i < 64;) {
      const uint8_t rs = decode(c, ac);
      const uint32_t r = rs >> 4, size = rs & 15u;
      if (size == 0) {
        if (r != 15) break;
        i += 16;
        continue;
      }
      i += r;
      if (i > 63) break;  // a run past the block's end: the rest of the block is dropped
      coef[kNaturalOrder[i]] = int16_t(extend(bits(c, size), size));
      ++i;
    }
  }
}

}  // namespace kqjpeg
