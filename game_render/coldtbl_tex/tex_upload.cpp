/*
 * Converts source images to their stored texel form and writes them level by level at a
 * destination address. Both upload entry points end in one loop over levels, which derives the
 * format from the flag word, then has each level converted texel by texel into a padded host-side
 * row and stored with odd rows swapped. Each level returns the address after it, which is where
 * the next one starts. The size calculation runs the same halving of width and height without
 * reading texels.
 */
#include "tex_upload.h"

#include <algorithm>
#include <vector>

#include "coldtbl_guest.h"
#include "coldtbl_tex.h"
#include "tex_format.h"

using namespace coldtbl;

namespace {

// A side stops at 1 while the other keeps shrinking: 32x4 goes to 16x2, 8x1, then 4x1.
uint32_t halve(uint32_t v) { return v > 1 ? v >> 1 : 1; }
// The range test comes first because shifting a 32-bit value by 32 or more is undefined. A result
// of zero also becomes 1: 64 >> 3 is 8, but 4 >> 3 gives 1.
uint32_t halve_to(uint32_t v, uint32_t shift) { return shift < 32 && (v >> shift) ? v >> shift : 1; }

// Source texels are image data as it came from the cartridge or the picture
// decoder: a byte stream in the console's order, so a 16-bit source texel is
// read most significant byte first, never as a host-order halfword.
uint32_t be16(uint32_t a) { return uint32_t(ld8(a)) << 8 | ld8(a + 1); }

// Source texel `i` of a level (row-major, unpadded).
uint32_t nibble(uint32_t src, uint32_t i) {
  // The even texel sits in the high half: byte 0x5A holds 5, then 0xA.
  const uint8_t b = ld8(src + (i >> 1));
  return (i & 1) ? b & 0xFu : b >> 4;
}

// The stored value of texel `i` in `bits` bits.
uint32_t convert(const TexFormat& f, uint32_t flags, uint32_t src, uint32_t i, uint32_t key) {
  const bool alpha = flags & TEX_F_ALPHA, keyed = flags & TEX_F_KEYED;
  const uint32_t kr = (key >> 16) & 0xFF, kg = (key >> 8) & 0xFF, kb = key & 0xFF;
  switch (f.form) {
    case TEX_FORM_CI4:
    case TEX_FORM_I4: return nibble(src, i);
    case TEX_FORM_CI8:
    case TEX_FORM_I8: return ld8(src + i);
    case TEX_FORM_RGBA16: {
      // The key is cut to five bits per channel for the compare, so key colours differing only in
      // the low three bits match the same texels. Source alpha takes precedence over the key.
      const uint32_t s = be16(src + 2 * i), colour = s & 0x7FFFu;
      uint32_t a = 1;
      if (alpha)
        a = s >> 15;
      else if (keyed)
        a = colour == ((kr >> 3) << 10 | (kg >> 3) << 5 | (kb >> 3)) ? 0 : 1;
      // Opacity moves from bit 15 to bit 0: with alpha, 0xFC00 is stored as 0xF801.
      return colour << 1 | a;
    }
    case TEX_FORM_RGBA32: {
      if (alpha) return uint32_t(ld8(src + 4 * i)) << 24 | ld8(src + 4 * i + 1) << 16 | ld8(src + 4 * i + 2) << 8 |
                        ld8(src + 4 * i + 3);
      // Without source alpha a texel takes three bytes, not four, so the stride changes with the
      // flag.
      const uint32_t r = ld8(src + 3 * i), g = ld8(src + 3 * i + 1), b = ld8(src + 3 * i + 2);
      const uint32_t a = keyed && r == kr && g == kg && b == kb ? 0 : 255;
      return r << 24 | g << 16 | b << 8 | a;
    }
    case TEX_FORM_IA8:
      if (alpha) return ld8(src + i);
      {
        // The source here is 4-bit intensity, and opacity comes from comparing it with the top
        // half of the key's red channel. For n = 7 the result is 0x70 if that half is 7, else
        // 0x7F.
        const uint32_t n = nibble(src, i);
        return n << 4 | (n == (kr >> 4) ? 0 : 0xFu);
      }
    case TEX_FORM_IA16:
      if (alpha) return be16(src + 2 * i);
      {
        const uint32_t v = ld8(src + i);
        return v << 8 | (v == kr ? 0 : 0xFFu);
      }
  }
  return 0;
}

// The fill of padding texels that do not repeat the row's last texel.
uint32_t pad_value(const TexFormat& f, uint32_t flags) {
  return f.form == TEX_FORM_RGBA32 && !(flags & TEX_F_ALPHA) ? 0x000000FFu : 0;
}

// One level; returns the address after it.
uint32_t upload_level(uint32_t dst, const TexFormat& f, uint32_t flags, uint32_t w, uint32_t h, uint32_t src,
                      uint32_t key) {
  const uint32_t pw = tex_padded_width(f, w), row_bytes = pw * f.bits / 8;
  std::vector<uint8_t> row(row_bytes);
  for (uint32_t y = 0; y < h; ++y) {
    // 4-bit texels are OR-ed into the row, so bits left from the previous row would mix with them.
    std::fill(row.begin(), row.end(), 0);
    uint32_t last = 0;
    for (uint32_t x = 0; x < pw; ++x) {
      uint32_t v;
      // The source index uses w, not pw, because source rows have no padding. A 4-bit image of
      // width 5 therefore starts row 1 in the low half of byte 2.
      if (x < w)
        last = v = convert(f, flags, src, y * w + x, key);
      else
        v = f.repeat_last ? last : pad_value(f, flags);
      switch (f.bits) {
        case 4: row[x >> 1] |= uint8_t((x & 1) ? v & 0xF : (v & 0xF) << 4); break;
        case 8: row[x] = uint8_t(v); break;
        case 16:
          row[2 * x] = uint8_t(v >> 8);
          row[2 * x + 1] = uint8_t(v);
          break;
        default:
          for (int k = 0; k < 4; ++k) row[4 * x + k] = uint8_t(v >> (24 - 8 * k));
      }
    }
    // Odd rows: the two 32-bit halves of each 64-bit word change places
    // (for 32-bit texels the two 64-bit halves of each 128 bits); padded
    // rows are whole 64-bit words (128 bits for 32-bit texels).
    const uint32_t swap = (y & 1) ? (f.bits == 32 ? 8 : 4) : 0;
    const uint32_t base = dst + y * row_bytes;
    // With a swap of 4, bytes 0-7 land at 4-7 and then 0-3. This stays inside the row only because
    // padded rows are whole swap units.
    for (uint32_t b = 0; b < row_bytes; ++b) st8(base + (b ^ swap), row[b]);
  }
  return dst + h * row_bytes;
}

uint32_t upload_levels(uint32_t dst, uint32_t flags, uint32_t w, uint32_t h, uint32_t levels, uint32_t sources,
                       uint32_t first_source, uint32_t key) {
  const TexFormat f = tex_format_of(flags & TEX_KIND_MASK, flags);
  for (uint32_t level = 0; level < levels; ++level) {
    const uint32_t src = ld32(sources + 4 * (first_source + level));
    dst = upload_level(dst, f, flags, w, h, src, key);
    w = halve(w);
    h = halve(h);
  }
  return dst;
}

}  // namespace

uint32_t tex_extra_level_flags(uint32_t flags) {
  const uint32_t kind = (flags & TEX_F_EXTRA_KIND4) ? 4 : (flags & TEX_F_EXTRA_KIND5) ? 5 : flags & TEX_KIND_MASK;
  // Only the kind bits change, so the alpha and key flags still steer the extra level's
  // conversion.
  return (flags & ~TEX_KIND_MASK) | kind;
}

uint32_t tex_upload_bytes(uint32_t flags, uint32_t width, uint32_t height, uint32_t levels, uint32_t shift) {
  if ((flags & TEX_F_EXTERNAL) && levels == 1) return 0;
  const TexFormat f = tex_format_of(flags & TEX_KIND_MASK, flags);
  uint32_t bytes = 0, w = width, h = height;
  for (uint32_t level = 0; level < levels; ++level) {
    bytes += tex_level_bytes(f, w, h);
    w = halve(w);
    h = halve(h);
  }
  if (flags & TEX_F_EXTRA_ANY) {
    // The extra level is sized from the original width and height, not from the halved w and h.
    const uint32_t ef = tex_extra_level_flags(flags);
    bytes += tex_level_bytes(tex_format_of(ef & TEX_KIND_MASK, ef), halve_to(width, shift), halve_to(height, shift));
  }
  return bytes;
}

extern "C" {

uint32_t texture_upload_mip_levels_swizzled(uint32_t dst, uint32_t flags, uint32_t width, uint32_t height,
                                            uint32_t levels, uint32_t sources, uint32_t key) {
  if ((flags & TEX_F_EXTERNAL) && levels == 1) return dst;
  return upload_levels(dst, flags, width, height, levels, sources, 0, key);
}

uint32_t texture_mip_chain_upload_with_extra_level(uint32_t dst, uint32_t flags, uint32_t width, uint32_t height,
                                                   uint32_t levels, uint32_t shift, uint32_t sources, uint32_t key) {
  dst = texture_upload_mip_levels_swizzled(dst, flags, width, height, levels, sources, key);
  if (!(flags & TEX_F_EXTRA_ANY)) return dst;
  // `levels` doubles as the source index: three levels use entries 0-2, so the extra one reads
  // entry 3.
  return upload_levels(dst, tex_extra_level_flags(flags), halve_to(width, shift), halve_to(height, shift), 1, sources,
                       levels, key);
}
}
