/*
 * Turns raw TMEM bytes into RGBA8 pixels on the CPU. decodeToRGBA32 checks the size and then calls
 * decodeTexel for each pixel, which works out the byte address from the tile, fetches the texel
 * and, when a TLUT type is set, looks its colour up in the upper 2 KB. No state is kept between
 * calls. Addresses are masked, so any tile and position stay inside the buffer, provided it holds
 * the full 4096 bytes.
 */
#include "tessel_tmem_decoder.h"

#include <cstddef>

namespace Tessel {

namespace {

constexpr uint32_t pack(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return (r & 0xFF) | (g & 0xFF) << 8 | (b & 0xFF) << 16 | (a & 0xFF) << 24;
}

constexpr uint32_t OpaqueBlack = pack(0, 0, 0, 255);

// Repeats the top bits at the bottom so the full range is reached: 31 gives 248 | 7 = 255, and 16
// gives 128 | 4 = 132.
constexpr uint32_t expand5(uint32_t v) { return (v << 3) | (v >> 2); }

uint32_t rgba16(uint32_t c) {
  // Five bits each of red, green and blue, then one of alpha: 0xF801 gives 255, 0, 0, 255.
  return pack(expand5(c >> 11 & 31), expand5(c >> 6 & 31), expand5(c >> 1 & 31), (c & 1) != 0 ? 255 : 0);
}

uint32_t ia16(uint32_t c) { return pack(c >> 8, c >> 8, c >> 8, c & 0xFF); }

uint32_t paletteColor(uint32_t tlut, uint32_t c) {
  if (tlut == 0x8000) return rgba16(c);
  if (tlut == 0xC000) return ia16(c);
  return OpaqueBlack;
}

}  // namespace

uint32_t TMEMDecoder::decodeTexel(const uint8_t* tmem, const Tile& tile, uint32_t x, uint32_t y, uint32_t tlut) {
  const uint32_t base = uint32_t(tile.tmem) * 8;
  const uint32_t rowOffset = y * (uint32_t(tile.line) * 8);
  // On odd rows the two 32-bit halves of each 64-bit TMEM word are exchanged.
  const uint32_t exchange = (y & 1) != 0 ? 4 : 0;
  // The start and the row offset are multiples of 8, so flipping bit 2 swaps bytes 0-3 with 4-7
  // inside one word and cannot leave it.
  auto address = [&](uint32_t k) { return base + (k ^ exchange); };

  if (tile.fmt == 0 && tile.siz == 3) {
    // Red and green in the lower half, blue and alpha at the same offsets in the upper.
    const uint32_t r = 2 * x + rowOffset;
    // Masked to 2 KB before 2048 is added, so the upper-half reads end at 4095 at most.
    const uint32_t a0 = address(r) & 0x7FF, a1 = address(r + 1) & 0x7FF;
    if (tlut != 0) {
      const uint32_t i = tmem[a0];
      // Palette entries lie 8 bytes apart, with the colour in the first two, high byte first.
      return paletteColor(tlut, uint32_t(tmem[2048 + 8 * i]) << 8 | tmem[2049 + 8 * i]);
    }
    return pack(tmem[a0], tmem[a1], tmem[2048 + a0], tmem[2048 + a1]);
  }

  // With a palette, the texel bytes wrap within the lower 2 KB, because the upper half holds the
  // colours.
  const uint32_t mask = tlut != 0 ? 0x7FF : 0xFFF;
  // The byte offset of texel x: x/2, x, 2x or 4x for siz 0 to 3. Two 4-bit texels share a byte,
  // and n below takes the high half for even x.
  const uint32_t r = ((x << tile.siz) >> 1) + rowOffset;
  const uint32_t b0 = tmem[address(r) & mask], b1 = tmem[address(r + 1) & mask];
  const uint32_t b2 = tmem[address(r + 2) & 0xFFF], b3 = tmem[address(r + 3) & 0xFFF];
  const uint32_t n = (x & 1) != 0 ? (b0 & 0xF) : (b0 >> 4);
  if (tlut != 0) {
    // A 4-bit palette has 16 entries of 8 bytes, hence 128: palette 2 with index 3 reads 2048 +
    // 256 + 24 = 2328. Larger texels use their first byte as the index.
    const uint32_t e = tile.siz == 0 ? 2048 + uint32_t(tile.palette) * 128 + 8 * n : 2048 + 8 * b0;
    return paletteColor(tlut, uint32_t(tmem[e & 0xFFF]) << 8 | tmem[(e + 1) & 0xFFF]);
  }

  switch (tile.siz) {
    case 0:
      if (tile.fmt == 0 || tile.fmt == 4) return pack(17 * n, 17 * n, 17 * n, 17 * n);
      if (tile.fmt == 2) {
        const uint32_t v = uint32_t(tile.palette) * 16 + n;
        return pack(v, v, v, v);
      }
      if (tile.fmt == 3) {
        const uint32_t i = n >> 1;
        // Spreads 3 bits over 8 by repetition: 1 gives 32 + 4 + 0 = 36, and 7 gives 224 + 28 + 3 =
        // 255.
        const uint32_t intensity = i * 32 + i * 4 + (i >> 1);
        return pack(intensity, intensity, intensity, (n & 1) != 0 ? 255 : 0);
      }
      break;
    case 1:
      if (tile.fmt == 0 || tile.fmt == 2 || tile.fmt == 4) return pack(b0, b0, b0, b0);
      if (tile.fmt == 3) return pack((b0 >> 4) * 17, (b0 >> 4) * 17, (b0 >> 4) * 17, (b0 & 15) * 17);
      break;
    case 2:
      if (tile.fmt == 0) return rgba16(b0 << 8 | b1);
      if (tile.fmt == 3) return pack(b0, b0, b0, b1);
      if (tile.fmt == 2 || tile.fmt == 4) return pack(b0, b1, b0, b1);
      break;
    case 3:
      if (tile.fmt == 2 || tile.fmt == 3 || tile.fmt == 4) {
        // Even texels take the second pair of their four bytes and odd texels the first.
        return (x & 1) != 0 ? pack(b0, b1, b0, b1) : pack(b2, b3, b2, b3);
      }
      break;
    default:
      break;
  }
  return OpaqueBlack;
}

void TMEMDecoder::decodeToRGBA32(const uint8_t* tmem, const Tile& tile, uint32_t width, uint32_t height,
                                 uint32_t tlut, std::vector<uint32_t>& output) {
  // Sized in 64 bits and bounded: a 32-bit product of two large sides wraps to
  // a small buffer that the loops below would overrun.
  if (width == 0 || height == 0 || width > MaxTileSide || height > MaxTileSide) {
    output.clear();
    return;
  }
  output.resize(std::size_t(uint64_t(width) * uint64_t(height)));
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) output[std::size_t(y) * width + x] = decodeTexel(tmem, tile, x, y, tlut);
  }
}

}  // namespace Tessel
