/*
 * Walks the marker segments from the fixed 20-byte opening to the scan header and fills the
 * context for the entropy decoder and the inverse DCT. Each segment reader gets a payload already
 * checked to lie within the file, stores its values and returns a result code; the cursor moves on
 * only after JPEG_OK. Frame header and tables must come before the scan, because the scan header's
 * checks are what let decode_mcu use the table addresses untested.
 */
#include <cstring>

#include "heap.h"
#include "kqjpeg_context.h"

namespace kqjpeg {

namespace {

const uint8_t* bytes(const Context* c) { return at<uint8_t>(c->file); }
uint32_t u16_at(const Context* c, uint32_t off) { return uint32_t(bytes(c)[off]) << 8 | bytes(c)[off + 1]; }

// The segment at the read cursor (just past its marker): its payload offset
// and length after the two length bytes, or false when it leaves the file.
bool segment(const Context* c, uint32_t& payload, uint32_t& length) {
  if (c->pos + 2 > c->file_len) return false;
  // The stored length counts its own two bytes, so values below 2 are impossible: a length of 67
  // means a payload of 65. The cursor stays put; the caller moves it.
  const uint32_t l = u16_at(c, c->pos);
  if (l < 2 || c->pos + l > c->file_len) return false;
  payload = c->pos + 2;
  length = l - 2;
  return true;
}

int32_t read_dqt(Context* c, uint32_t p, uint32_t n) {
  // A table takes 65 bytes, one for the id and 64 entries, and a segment may hold several.
  if (n == 0 || n % 65) return JPEG_ERR_QUANT_TABLE;
  for (uint32_t end = p + n; p < end; p += 65) {
    const uint8_t pq_tq = bytes(c)[p];
    if (pq_tq > 3) return JPEG_ERR_QUANT_TABLE;  // 16-bit entries or a table id above 3
    for (int k = 0; k < 64; ++k) {
      const int natural = kNaturalOrder[k];
      // Folds the inverse DCT's row and column factors into the multiplier. An entry of 16 at
      // natural index 8 (row 1, column 0) becomes 16 x 1.387 x 1 = 22.19.
      c->quant[pq_tq][natural] = float(bytes(c)[p + 1 + k]) * kAanScale[natural >> 3] * kAanScale[natural & 7];
    }
    c->quant_defined |= 1u << pq_tq;
  }
  return JPEG_OK;
}

int32_t read_dht(Context* c, uint32_t p, uint32_t n, uint32_t heap_flags) {
  const uint32_t end = p + n;
  if (n == 0) return JPEG_ERR_HUFF_TABLE;
  while (p < end) {
    if (end - p < 17) return JPEG_ERR_HUFF_TABLE;
    const uint8_t tc_th = bytes(c)[p];
    if (tc_th & ~0x11u) return JPEG_ERR_HUFF_TABLE;
    uint32_t counts[17] = {}, total = 0;
    for (int l = 1; l <= 16; ++l) total += counts[l] = bytes(c)[p + l];
    // Must precede the copy into huffval, which holds 256 bytes; the next check keeps the copy's
    // source inside the segment.
    if (total > 256) return JPEG_ERR_HUFF_LENGTHS;
    if (end - p - 17 < total) return JPEG_ERR_HUFF_TABLE;
    const uint32_t index = (tc_th & 1u) * 2 + (tc_th >> 4);
    // A table sent again under the same id and class reuses its heap block.
    uint32_t t = c->huff[index];
    if (!t) {
      t = heap_alloc(sizeof(HuffTable), heap_flags);
      if (!t) return JPEG_ERR_MEMORY;
      c->huff[index] = t;
    }
    HuffTable* h = at<HuffTable>(t);
    std::memset(h, 0, sizeof *h);
    std::memcpy(h->huffval, bytes(c) + p + 17, total);
    h->count = total;
    // Canonical codes per length: maximum code and value offset.
    int32_t code = 0, k = 0;
    // Example: three codes of length 2 and one of length 3. Length 2 gets codes 0-2, offset 0 and
    // maximum 2; doubling 3 makes 6 the first code of length 3, with offset 3 - 6 = -3, so code 6
    // finds value 3.
    for (int l = 1; l <= 16; ++l) {
      if (counts[l]) {
        h->valoffset[l] = k - code;
        code += int32_t(counts[l]);
        k += int32_t(counts[l]);
        h->maxcode[l] = code - 1;
      } else {
        h->maxcode[l] = -1;
      }
      if (code > (1 << l)) return JPEG_ERR_HUFF_LENGTHS;  // more codes than the length can hold
      code <<= 1;
    }
    h->maxcode[17] = 0x7FFFFFFF;
    p += 17 + total;
  }
  return JPEG_OK;
}

int32_t read_sof(Context* c, uint32_t p, uint32_t n) {
  if (c->sof_seen) return JPEG_ERR_MARKER;
  if (n < 6) return JPEG_ERR_COMPONENTS;
  if (bytes(c)[p] != 8) return JPEG_ERR_PRECISION;
  c->height = u16_at(c, p + 1);
  c->width = u16_at(c, p + 3);
  const uint32_t nc = bytes(c)[p + 5];
  if (nc != 1 && nc != 3) return JPEG_ERR_COMPONENTS;
  if (n != 6 + 3 * nc) return JPEG_ERR_COMPONENTS;
  if (c->width == 0 || c->height == 0) return JPEG_ERR_TILE_SIZE;
  c->ncomp = nc;
  c->hmax = c->vmax = 1;
  for (uint32_t i = 0; i < nc; ++i) {
    Component& k = c->comp[i];
    k.id = bytes(c)[p + 6 + 3 * i];
    k.h = bytes(c)[p + 7 + 3 * i] >> 4;
    k.v = bytes(c)[p + 7 + 3 * i] & 15;
    k.tq = bytes(c)[p + 8 + 3 * i];
    // Ids must be 1, 2, 3 in order, which lets read_sos match scan entries to components by
    // position.
    if (k.id != i + 1) return JPEG_ERR_COMPONENT_IDS;
    if (k.h < 1 || k.h > 4 || k.v < 1 || k.v > 4) return JPEG_ERR_MCU;
    if (k.tq > 3) return JPEG_ERR_QUANT_TABLE;
    // One component is coded without interleaving: one block per MCU,
    // whatever its sampling factors say.
    if (nc == 1) k.h = k.v = 1;
    if (k.h > c->hmax) c->hmax = k.h;
    if (k.v > c->vmax) c->vmax = k.v;
  }
  c->blocks_in_mcu = 0;
  for (uint32_t i = 0; i < nc; ++i) {
    const Component& k = c->comp[i];
    // Every component's samples must cover whole pixels of the MCU.
    if (c->hmax % k.h || c->vmax % k.v) return JPEG_ERR_MCU;
    c->blocks_in_mcu += uint32_t(k.h) * k.v;
  }
  // The coefficient pool and block_comp both have room for 16 blocks. With 2x2 luma and 1x1 chroma
  // there are 6, and block_comp becomes 0, 0, 0, 0, 1, 2.
  if (c->blocks_in_mcu > 16) return JPEG_ERR_MCU;
  uint32_t b = 0;
  for (uint32_t i = 0; i < nc; ++i)
    for (uint32_t j = 0; j < uint32_t(c->comp[i].h) * c->comp[i].v; ++j) c->block_comp[b++] = uint8_t(i);
  // Rounds up to whole MCUs: a width of 40 with hmax 2 gives (40 + 15) / 16 = 3.
  c->mcus_x = (c->width + 8 * c->hmax - 1) / (8 * c->hmax);
  c->mcus_y = (c->height + 8 * c->vmax - 1) / (8 * c->vmax);
  c->sof_seen = 1;
  return JPEG_OK;
}

int32_t read_sos(Context* c, uint32_t p, uint32_t n) {
  if (!c->sof_seen) return JPEG_ERR_MARKER;
  if (n < 1) return JPEG_ERR_SCAN;
  const uint32_t ns = bytes(c)[p];
  if (ns != c->ncomp) return JPEG_ERR_COMPONENTS;
  if (n != 4 + 2 * ns) return JPEG_ERR_SCAN;
  for (uint32_t i = 0; i < ns; ++i) {
    Component& k = c->comp[i];
    if (bytes(c)[p + 1 + 2 * i] != i + 1) return JPEG_ERR_SCAN;
    k.td = bytes(c)[p + 2 + 2 * i] >> 4;
    k.ta = bytes(c)[p + 2 + 2 * i] & 15;
    // decode_mcu follows these addresses without a test, so both tables must exist by now.
    if (k.td > 1 || k.ta > 1 || !c->huff[k.td * 2] || !c->huff[k.ta * 2 + 1]) return JPEG_ERR_SCAN_TABLES;
    if (!(c->quant_defined & (1u << k.tq))) return JPEG_ERR_QUANT_TABLE;
  }
  const uint32_t s = p + 1 + 2 * ns;
  // Baseline scans code the full band 0-63 in one pass, without successive approximation.
  if (bytes(c)[s] != 0 || bytes(c)[s + 1] != 63 || bytes(c)[s + 2] != 0) return JPEG_ERR_SCAN;
  return JPEG_OK;
}

}  // namespace

int32_t read_headers(Context* c) {
  const uint8_t* f = bytes(c);
  // SOI, then APP0 "JFIF\0" version 1.1 without a thumbnail.
  if (c->file_len < 20 || f[0] != 0xFF || f[1] != 0xD8 || f[2] != 0xFF || f[3] != 0xE0 ||
      std::memcmp(f + 6, "JFIF", 5) != 0)
    return JPEG_ERR_NOT_JFIF;
  if (f[11] != 1 || f[12] != 1) return JPEG_ERR_VERSION;
  if (f[18] != 0 || f[19] != 0) return JPEG_ERR_THUMBNAIL;
  if (u16_at(c, 4) != 16) return JPEG_ERR_APP0_LENGTH;
  const uint32_t heap_flags = c->params[JPEG_PARAM_HEAP_FLAGS];
  c->pos = 20;
  for (;;) {
    if (c->pos >= c->file_len || f[c->pos] != 0xFF) return JPEG_ERR_MARKER;
    while (c->pos < c->file_len && f[c->pos] == 0xFF) ++c->pos;
    if (c->pos >= c->file_len) return JPEG_ERR_MARKER;
    const uint8_t m = f[c->pos++];
    uint32_t p = 0, n = 0;
    // Computed before the marker is known; the cases that need a payload turn a false result into
    // their own error code.
    const bool whole = segment(c, p, n);
    int32_t r = JPEG_OK;
    switch (m) {
      case 0xC0: r = whole ? read_sof(c, p, n) : JPEG_ERR_COMPONENTS; break;
      case 0xC1: case 0xC2: case 0xC3: case 0xC5: case 0xC6: case 0xC7:
      case 0xC9: case 0xCA: case 0xCB: case 0xCD: case 0xCE: case 0xCF: return JPEG_ERR_NOT_BASELINE;
      case 0xC4: r = whole ? read_dht(c, p, n, heap_flags) : JPEG_ERR_HUFF_TABLE; break;
      case 0xDB: r = whole ? read_dqt(c, p, n) : JPEG_ERR_QUANT_TABLE; break;
      case 0xFE: r = whole ? JPEG_OK : JPEG_ERR_MARKER; break;
      case 0xDA:
        if (!whole) return JPEG_ERR_SCAN;
        r = read_sos(c, p, n);
        // Leaves the cursor on the first byte of entropy-coded data, where the bit reader starts.
        if (r == JPEG_OK) c->pos = p + n;
        return r;
      default: return JPEG_ERR_MARKER;
    }
    if (r != JPEG_OK) return r;
    c->pos = p + n;
  }
}

}  // namespace kqjpeg
