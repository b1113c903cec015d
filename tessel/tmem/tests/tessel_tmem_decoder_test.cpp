// The CPU TMEM decoder: TMEM bytes to RGBA8 texels for every format and
// size, palettes, odd rows and the split 32-bit texels.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "tessel_tmem_decoder.h"

using Tessel::TMEMDecoder;

namespace {

constexpr uint32_t RGBA16 = 0x8000, IA16 = 0xC000;

// One byte to set in TMEM that is otherwise zero.
struct Byte {
  uint32_t address;
  uint8_t value;
};

// One texel to decode: the TMEM bytes that matter, the position, and the expected channels in the
// order R, G, B, A.
struct Case {
  const char* what;
  TMEMDecoder::Tile tile;
  uint32_t tlut;
  std::vector<Byte> bytes;
  uint32_t x, y;
  std::array<uint8_t, 4> rgba;
};

// The default line of 1 puts rows 8 bytes apart, and the default start is byte 0.
TMEMDecoder::Tile tile(uint8_t fmt, uint8_t siz, uint16_t line = 1, uint16_t tmem = 0, uint8_t palette = 0) {
  TMEMDecoder::Tile t;
  t.fmt = fmt;
  t.siz = siz;
  t.line = line;
  t.tmem = tmem;
  t.palette = palette;
  return t;
}

// Red is in the lowest byte of a pixel, so the array reads R, G, B, A whatever the byte order of
// the host.
std::array<uint8_t, 4> unpack(uint32_t p) { return {uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16), uint8_t(p >> 24)}; }

}  // namespace

TEST(TMEMDecoder, DecodesEveryFormatAndSize) {
  // Some rows worked out: CI4 with palette 2 has index 3 in the high nibble of 0x30, so its colour
  // lies at 2048 + 2 * 128 + 3 * 8 = 2328. IA4 0x3 splits into intensity 1, which widens to 36,
  // and alpha bit 1, which gives 255. IA8 0x4C splits into 4 * 17 = 68 and 12 * 17 = 204. CI4
  // without a TLUT shows 3 * 16 + 10 = 58.
  const Case cases[] = {
      // 4-bit
      {"I4 high nibble", tile(4, 0), 0, {{0, 0xF0}}, 0, 0, {255, 255, 255, 255}},
      {"I4 low nibble", tile(4, 0), 0, {{0, 0xF0}}, 1, 0, {0, 0, 0, 0}},
      {"RGBA4 reads as I4", tile(0, 0), 0, {{0, 0x70}}, 0, 0, {119, 119, 119, 119}},
      {"IA4 0xF", tile(3, 0), 0, {{0, 0xF0}}, 0, 0, {255, 255, 255, 255}},
      {"IA4 0xE", tile(3, 0), 0, {{0, 0xE0}}, 0, 0, {255, 255, 255, 0}},
      {"IA4 0x3", tile(3, 0), 0, {{0, 0x03}}, 1, 0, {36, 36, 36, 255}},
      {"CI4 without palette shows the index", tile(2, 0, 1, 0, 3), 0, {{0, 0x5A}}, 1, 0, {58, 58, 58, 58}},
      {"CI4 RGBA16 palette 2", tile(2, 0, 1, 0, 2), RGBA16, {{0, 0x30}, {2048 + 256 + 24, 0xF8}, {2048 + 256 + 25, 0x01}},
       0, 0, {255, 0, 0, 255}},
      {"CI4 IA16 palette", tile(2, 0), IA16, {{0, 0x01}, {2048 + 8, 0x80}, {2048 + 9, 0x40}}, 1, 0, {128, 128, 128, 64}},
      // 8-bit
      {"I8", tile(4, 1), 0, {{1, 0x9C}}, 1, 0, {0x9C, 0x9C, 0x9C, 0x9C}},
      {"IA8", tile(3, 1), 0, {{0, 0x4C}}, 0, 0, {68, 68, 68, 204}},
      {"CI8 RGBA16 palette reads bytes 2088 and 2089", tile(2, 1), RGBA16, {{0, 5}, {2088, 0x07}, {2089, 0xC0}}, 0, 0,
       {0, 255, 0, 0}},
      {"CI8 palette of unknown type", tile(2, 1), 0x4000, {{0, 5}, {2088, 0xFF}, {2089, 0xFF}}, 0, 0, {0, 0, 0, 255}},
      // 16-bit
      {"RGBA16 0xF801", tile(0, 2), 0, {{2, 0xF8}, {3, 0x01}}, 1, 0, {255, 0, 0, 255}},
      {"RGBA16 0x07C0", tile(0, 2), 0, {{0, 0x07}, {1, 0xC0}}, 0, 0, {0, 255, 0, 0}},
      {"IA16", tile(3, 2), 0, {{0, 0x80}, {1, 0x20}}, 0, 0, {128, 128, 128, 32}},
      {"I16", tile(4, 2), 0, {{0, 0x11}, {1, 0x22}}, 0, 0, {0x11, 0x22, 0x11, 0x22}},
      {"YUV16 is opaque black", tile(1, 2), 0, {{0, 0xFF}, {1, 0xFF}}, 0, 0, {0, 0, 0, 255}},
      // 32-bit
      {"RGBA32 texel 1 of an even row", tile(0, 3), 0, {{2, 10}, {3, 20}, {2050, 30}, {2051, 40}}, 1, 0,
       {10, 20, 30, 40}},
      {"RGBA32 through an RGBA16 palette", tile(0, 3), RGBA16, {{0, 1}, {2056, 0xF8}, {2057, 0x01}}, 0, 0,
       {255, 0, 0, 255}},
      {"I32 even texel takes bytes 2 and 3", tile(4, 3), 0, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}, 0, 0, {3, 4, 3, 4}},
      {"I32 odd texel takes bytes 0 and 1", tile(4, 3), 0, {{4, 5}, {5, 6}, {6, 7}, {7, 8}}, 1, 0, {5, 6, 5, 6}},
      // Unknown formats and sizes
      {"fmt 5", tile(5, 1), 0, {{0, 0xFF}}, 0, 0, {0, 0, 0, 255}},
      {"siz 3 fmt 1", tile(1, 3), 0, {{0, 0xFF}}, 0, 0, {0, 0, 0, 255}},
  };
  for (const Case& c : cases) {
    // A fresh, zeroed TMEM for each case, so bytes set by one row cannot help another pass.
    std::vector<uint8_t> tmem(TMEMDecoder::TMEMBytes, 0);
    for (const Byte& b : c.bytes) tmem[b.address] = b.value;
    EXPECT_EQ(unpack(TMEMDecoder::decodeTexel(tmem.data(), c.tile, c.x, c.y, c.tlut)), c.rgba) << c.what;
  }
}

TEST(TMEMDecoder, OddRowsExchangeTheHalvesOfEachWord) {
  std::vector<uint8_t> tmem(TMEMDecoder::TMEMBytes, 0);
  // Row 1 starts at byte 8 (line 1): its texel byte 0 is read from byte 12, byte 4 from byte 8.
  tmem[12] = 0x11;
  tmem[8] = 0x44;
  const TMEMDecoder::Tile i8 = tile(4, 1, 1);
  // Offset 8 with bit 2 flipped is 12.
  EXPECT_EQ(unpack(TMEMDecoder::decodeTexel(tmem.data(), i8, 0, 1, 0))[0], 0x11);
  // Offset 8 + 4 = 12 with bit 2 flipped is 8, the other direction of the same exchange.
  EXPECT_EQ(unpack(TMEMDecoder::decodeTexel(tmem.data(), i8, 4, 1, 0))[0], 0x44);
  // Even rows read in place.
  tmem[16] = 0x22;
  // Row 2 starts at 2 * 8 = 16, and texel 0 is read from there without the flip.
  EXPECT_EQ(unpack(TMEMDecoder::decodeTexel(tmem.data(), i8, 0, 2, 0))[0], 0x22);
}

TEST(TMEMDecoder, PalettedTilesWrapInTheLowerHalf) {
  std::vector<uint8_t> tmem(TMEMDecoder::TMEMBytes, 0);
  // A tile starting at byte 2040: texel 8 lies at 2048, which a paletted tile
  // wraps to byte 0 and an unpaletted one reads in place.
  tmem[0] = 3;
  // The byte at 2048 is index 7 for a read in place, while byte 0 is index 3. Entry 3 is red and
  // entry 7 is green, so the decoded colour tells which byte was used.
  tmem[2048] = 7;
  tmem[2048 + 8 * 3] = 0xF8;
  tmem[2048 + 8 * 3 + 1] = 0x01;
  tmem[2048 + 8 * 7] = 0x07;
  tmem[2048 + 8 * 7 + 1] = 0xC0;
  // Word 255 is byte 2040. The line can be 0 because only row 0 is read.
  const TMEMDecoder::Tile ci8 = tile(2, 1, 0, 2040 / 8);
  // 2040 + 8 = 2048, and 2048 & 0x7FF is 0, so the index is 3 and the colour 0xF801, opaque red.
  // Without the wrap it would be green with zero alpha.
  EXPECT_EQ(unpack(TMEMDecoder::decodeTexel(tmem.data(), ci8, 8, 0, RGBA16)), (std::array<uint8_t, 4>{255, 0, 0, 255}));
  const TMEMDecoder::Tile i8 = tile(4, 1, 0, 2040 / 8);
  // Without a palette the mask is 0xFFF, which leaves 2048 as it is.
  EXPECT_EQ(unpack(TMEMDecoder::decodeTexel(tmem.data(), i8, 8, 0, 0))[0], 7);
}

TEST(TMEMDecoder, OutputIsRowByRowAndBoundedInSize) {
  std::vector<uint8_t> tmem(TMEMDecoder::TMEMBytes, 0);
  // Each byte holds its own address, so a decoded value shows directly where it was read.
  for (uint32_t i = 0; i < 64; ++i) tmem[i] = uint8_t(i);
  std::vector<uint32_t> output;
  // I8, 4 texels per row, rows 8 bytes apart: (x, y) reads byte 8y + x, halves exchanged on odd rows.
  TMEMDecoder::decodeToRGBA32(tmem.data(), tile(4, 1, 1), 4, 3, 0, output);
  ASSERT_EQ(output.size(), 12u);
  // Row 1 covers bytes 8 to 11, which the exchange turns into 12 to 15; row 2 starts at 16 and
  // reads in place.
  const uint8_t expected[12] = {0, 1, 2, 3, 12, 13, 14, 15, 16, 17, 18, 19};
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(unpack(output[i])[0], expected[i]) << i;

  const std::pair<uint32_t, uint32_t> empty[] = {{0, 4}, {4, 0}, {TMEMDecoder::MaxTileSide + 1, 1},
                                                 // a product that wraps to 0 in 32 bits
                                                 {65536, 65536}};
  for (const auto& [w, h] : empty) {
    // Filled beforehand, so an empty result shows that the call cleared the old contents and did
    // not just return.
    output.assign(5, 1);
    TMEMDecoder::decodeToRGBA32(tmem.data(), tile(4, 1, 1), w, h, 0, output);
    EXPECT_TRUE(output.empty()) << w << " x " << h;
  }
  // The limit itself is allowed. Row 1 reaches offset 8 + 4095 = 4103, past the end of TMEM, and
  // relies on the address mask to wrap.
  TMEMDecoder::decodeToRGBA32(tmem.data(), tile(4, 1, 1), TMEMDecoder::MaxTileSide, 2, 0, output);
  EXPECT_EQ(output.size(), size_t(TMEMDecoder::MaxTileSide) * 2);
}
