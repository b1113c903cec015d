// Texel layout in the texture region: per kind and variant the stored form,
// the row padding and the odd-row interleave; mip levels one after another.
#include <gtest/gtest.h>

#include <vector>

#include "coldtbl_tex.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"
#include "tex_fixture.h"
#include "tex_upload.h"

using namespace textest;

namespace {

std::vector<uint8_t> bytes_at(uint32_t a, uint32_t n) {
  const uint8_t* p = guest_ptr<uint8_t>(a);
  return std::vector<uint8_t>(p, p + n);
}

class TexUpload : public TexCache {
 protected:
  // Uploads one level from `src` bytes; returns the bytes written.
  std::vector<uint8_t> upload(uint32_t flags, uint32_t w, uint32_t h, const std::vector<uint8_t>& src,
                              uint32_t key = 0) {
    const uint32_t s = source(src);
    const uint32_t list = source({0, 0, 0, 0});
    pc_hle_guest_store32(list, s);
    const uint32_t end = texture_upload_mip_levels_swizzled(kRegion, flags, w, h, 1, list, key);
    return bytes_at(kRegion, end - kRegion);
  }
};

TEST_F(TexUpload, Ci4RowsPadToSixteenTexelsAndOddRowsSwapWordHalves) {
  // 20 texels wide, two rows: texel x of row y is (x + y) & 15.
  std::vector<uint8_t> src;
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 20; x += 2) src.push_back(uint8_t(((x + y) & 15) << 4 | ((x + 1 + y) & 15)));
  const std::vector<uint8_t> got = upload(0, 20, 2, src);
  ASSERT_EQ(got.size(), 32u);  // rows of 32 texels
  const std::vector<uint8_t> row0 = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                     0x01, 0x23, 0, 0, 0, 0, 0, 0};
  // Row 1 is 1, 2, ... 15, 0, 1, ... 4 then zeros, with the 32-bit halves exchanged.
  const std::vector<uint8_t> row1 = {0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34, 0x56, 0x78,
                                     0, 0, 0, 0, 0x12, 0x34, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 16), row0);
  EXPECT_EQ(std::vector<uint8_t>(got.begin() + 16, got.end()), row1);
}

TEST_F(TexUpload, StoredFormsPerKindAndVariant) {
  struct Case {
    const char* what;
    uint32_t flags, w;
    std::vector<uint8_t> src;
    uint32_t key;
    std::vector<uint8_t> want;  // first row
  };
  // 16-bit sources as a texture file brings them: most significant byte
  // first, each value with two different bytes.
  auto u16 = [](uint16_t v) { return std::vector<uint8_t>{uint8_t(v >> 8), uint8_t(v)}; };
  std::vector<uint8_t> rgba16, ia16;
  for (uint16_t v : {uint16_t(0x8000 | 0x7C00), uint16_t(0x03E0), uint16_t(0x001F)})
    for (uint8_t b : u16(v)) rgba16.push_back(b);
  for (uint16_t v : {uint16_t(0x12F0), uint16_t(0xA50F)})
    for (uint8_t b : u16(v)) ia16.push_back(b);
  const std::vector<Case> cases = {
      // Colour in bits 0-14, alpha from bit 15; padding repeats the last texel.
      {"RGBA16 with alpha", 2 | TEX_F_ALPHA, 3, rgba16, 0, {0xF8, 0x01, 0x07, 0xC0, 0x00, 0x3E, 0x00, 0x3E}},
      {"RGBA16 plain", 2, 3, rgba16, 0, {0xF8, 0x01, 0x07, 0xC1, 0x00, 0x3F, 0x00, 0x3F}},
      // Key (0, 255, 0): only the green texel loses its alpha.
      {"RGBA16 keyed", 2 | TEX_F_KEYED, 3, rgba16, 0x00FF00, {0xF8, 0x01, 0x07, 0xC0, 0x00, 0x3F, 0x00, 0x3F}},
      // Key colour texels get alpha 0, their neighbours 255; padding is opaque black.
      {"RGBA32 keyed",
       3 | TEX_F_KEYED,
       2,
       {1, 2, 3, 9, 9, 9},
       0x090909,
       {1, 2, 3, 255, 9, 9, 9, 0, 0, 0, 0, 255, 0, 0, 0, 255}},
      {"RGBA32 with alpha", 3 | TEX_F_ALPHA, 1, {1, 2, 3, 4}, 0, {1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"I8 repeats its last texel", 5, 3, {10, 20, 30}, 0, {10, 20, 30, 30, 30, 30, 30, 30}},
      {"IA16 with alpha as it lies", 5 | TEX_F_ALPHA, 2, ia16, 0, {0x12, 0xF0, 0xA5, 0x0F, 0, 0, 0, 0}},
      {"IA16 keyed from 8-bit intensity", 5 | TEX_F_KEYED, 2, {7, 40}, 0x280000, {7, 0xFF, 40, 0, 0, 0, 0, 0}},
      {"IA8 keyed from 4-bit intensity", 4 | TEX_F_KEYED, 2, {0x3A}, 0xA00000, {0x3F, 0xA0, 0, 0, 0, 0, 0, 0}},
      {"I4 with bit 29 stays 4-bit", 4 | TEX_F_KEYED | TEX_F_INTENSITY, 2, {0x3A}, 0, {0x3A, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> got = upload(c.flags, c.w, 1, c.src, c.key);
    EXPECT_EQ(got, c.want) << c.what;
  }
}

TEST_F(TexUpload, ARgba16TextureFileIsStoredTexelForTexel) {
  // A 4 x 4 texture as its file arrives from the cartridge (its texels are
  // not converted on the way): alpha in bit 15, every texel a different
  // value whose two bytes differ. Stored, each is (colour << 1 | alpha)
  // high byte first, odd rows with their 32-bit halves exchanged.
  std::vector<uint8_t> file;
  std::vector<uint16_t> texels;
  for (uint32_t i = 0; i < 16; ++i) {
    const uint16_t v = uint16_t(0x1234 + 0x0F1D * i) | (i & 1 ? 0x8000 : 0);
    texels.push_back(v);
    file.push_back(uint8_t(v >> 8));
    file.push_back(uint8_t(v));
  }
  const std::vector<uint8_t> got = upload(2 | TEX_F_ALPHA, 4, 4, file);
  ASSERT_EQ(got.size(), 32u);
  uint32_t right = 0;
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) {
      const uint16_t v = texels[y * 4 + x];
      const uint16_t want = uint16_t((v & 0x7FFF) << 1 | v >> 15);
      const uint32_t at = (y * 8 + 2 * x) ^ (y & 1 ? 4 : 0);
      const uint16_t stored = uint16_t(got[at] << 8 | got[at + 1]);
      EXPECT_EQ(stored, want) << "texel " << x << "," << y;
      right += stored == want;
    }
  EXPECT_EQ(right, 16u);
}

TEST_F(TexUpload, MipLevelsFollowEachOtherAndTheExtraLevelTakesItsOwnKind) {
  std::vector<uint8_t> level0(4 * 4 * 4, 0x11), level1(2 * 2 * 4, 0x22), extra(4 * 4 / 2, 0x33);
  const uint32_t list = source(std::vector<uint8_t>(16, 0));
  pc_hle_guest_store32(list, source(level0));
  pc_hle_guest_store32(list + 4, source(level1));
  pc_hle_guest_store32(list + 8, source(extra));
  const uint32_t flags = 3 | TEX_F_ALPHA | TEX_F_EXTRA_KIND4;
  const uint32_t end = texture_mip_chain_upload_with_extra_level(kRegion, flags, 4, 4, 2, 0, list, 0);
  // Level 1 starts 4 x width x height bytes after level 0; the extra level
  // is 4x4 I4 in 8-byte rows (16 texels) after it.
  EXPECT_EQ(*guest_ptr<uint8_t>(kRegion + 64), 0x22);
  EXPECT_EQ(*guest_ptr<uint8_t>(kRegion + 64 + 15), 0);  // level 1 row 0 padding
  EXPECT_EQ(*guest_ptr<uint8_t>(kRegion + 96), 0x33);
  EXPECT_EQ(end, kRegion + 64 + 32 + 4 * 8);
  EXPECT_EQ(tex_upload_bytes(flags, 4, 4, 2, 0), end - kRegion);
  // Single-level texels kept elsewhere are not uploaded.
  EXPECT_EQ(texture_upload_mip_levels_swizzled(kRegion, 2 | TEX_F_EXTERNAL, 4, 4, 1, list, 0), kRegion);
}

}  // namespace
