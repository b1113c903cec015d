// The picture decoder on files from the test encoder: tiles against the
// encoder's exact reconstruction, flat pictures against hand-computed
// texels, the parameter block, and malformed files refused with their
// result codes. Files are placed so they end at the last byte before the
// unmapped guard above the game's window, so a read past the file faults;
// each tile is followed by a canary that must stay untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "heap.h"
#include "jpeg_encode.h"
#include "kqjpeg.h"
#include "pc_guestmem.h"

namespace {

// The file under test sits directly below kWindowEnd, while tiles end 2 MiB lower, so the two
// areas stay apart for the small files used here.
constexpr uint32_t kWindowEnd = PC_KUSEG_BASE + PC_KUSEG_SIZE;  // unmapped above
constexpr uint32_t kTileArea = kWindowEnd - 0x00200000u;        // tiles end here, canary above
// The parameter block, error word and name lie below the heap region that SetUp creates, so
// decoder allocations do not overwrite them.
constexpr uint32_t kParams = 0x80080000u, kError = 0x80080040u, kName = 0x80080080u;

// The bytes that the next load returns. The fixture's open fills it and the loader copies from it;
// left empty, it stands for a missing resource.
std::vector<uint8_t> g_file;

// Places the file so that its last byte is the window's last byte. The start address therefore
// depends on the size and need not be aligned. An empty file returns 0 and leaves the length
// unset.
uint32_t load_at_window_end(uint32_t, uint32_t* length) {
  if (g_file.empty()) return 0;
  const uint32_t a = kWindowEnd - uint32_t(g_file.size());
  std::memcpy(guest_ptr<void>(a), g_file.data(), g_file.size());
  *length = uint32_t(g_file.size());
  return a;
}

// Host-side picture of the parameter block; open writes each field to its byte offset. The
// defaults describe 16 x 16 intensity tiles with no flags, so a test sets only what it varies.
struct Params {
  uint8_t tile_w = 16, tile_h = 16, flags = 0, kind = JPEG_KIND_I8, scale_w = 0, scale_h = 0, heap_flags = 0;
  int16_t adjust[3] = {0, 0, 0};
  float coef[4] = {1.402f, 1.772f, 0.71414f, 0.34414f};
};

// Gives each test fresh guest memory, a heap region and the loader. Tests go through open and
// decode_all, which handle the guest addresses, and release each context with
// jpeg_destroy_context.
class Kqjpeg : public ::testing::Test {
 protected:
  void SetUp() override {
    // Guest memory has to exist before the heap region is laid out in it and before the name is
    // written.
    ASSERT_EQ(pc_guestmem_init(), 0);
    heap_region_init_reserve_desc_blocks(0, 0, 0x80100000u, 0x80700000u);
    kqjpeg_set_resource_loader(load_at_window_end);
    std::strcpy(guest_ptr<char>(kName), "picture.jpg");
  }
  // Opens `file` with `p`: the context, or 0 with `error` set.
  uint32_t open(const std::vector<uint8_t>& file, const Params& p, int32_t& error) {
    // Must be set before jpeg_open, since the loader takes the file from here.
    g_file = file;
    uint8_t* b = guest_ptr<uint8_t>(kParams);
    // Clears the bytes that no field covers: offset 7 and offsets 14 and 15, between the
    // adjustments and the coefficients.
    std::memset(b, 0, JPEG_PARAM_BYTES);
    b[0] = p.tile_w, b[1] = p.tile_h, b[2] = p.flags, b[3] = p.kind, b[4] = p.scale_w, b[5] = p.scale_h;
    b[6] = p.heap_flags;
    std::memcpy(b + 8, p.adjust, 6);
    std::memcpy(b + 16, p.coef, 16);
    *guest_ptr<int32_t>(kError) = -1;
    const uint32_t c = jpeg_open(kName, kParams, kError);
    error = *guest_ptr<int32_t>(kError);
    return c;
  }
  // Size of one tile: 16 x 16 takes 512 bytes as RGBA5551, 128 as I4 and 256 as I8.
  static uint32_t tile_bytes(const Params& p) {
    return p.kind == JPEG_KIND_RGBA5551 ? p.tile_w * p.tile_h * 2u
                                        : p.kind == JPEG_KIND_I4 ? p.tile_w * p.tile_h / 2u : p.tile_w * p.tile_h;
  }
  // Every tile of the picture; nothing is written past a tile.
  std::vector<std::vector<uint8_t>> decode_all(uint32_t c, const Params& p, int layout = 0) {
    std::vector<std::vector<uint8_t>> tiles;
    // The tile ends exactly at kTileArea, so the first byte written too far lands in the canary.
    const uint32_t n = tile_bytes(p), dst = kTileArea - n;
    // The bound ends the loop even if the decoder never reports the end of the picture.
    for (int guard = 0; guard < 10000; ++guard) {
      // Repaints tile and canary before each call, so a stray write is reported for the tile that
      // caused it.
      std::memset(guest_ptr<void>(dst), 0xEE, n + 256);
      if (!jpeg_decode_tile(c, dst, layout)) break;
      tiles.emplace_back(guest_ptr<uint8_t>(dst), guest_ptr<uint8_t>(dst) + n);
      const uint8_t* canary = guest_ptr<uint8_t>(kTileArea);
      EXPECT_TRUE(std::all_of(canary, canary + 256, [](uint8_t b) { return b == 0xEE; })) << "write past the tile";
    }
    return tiles;
  }
};

// Smooth test picture with interleaved components, each with its own horizontal frequency. The
// waves add up to at most 110 around 128, so values stay between 18 and 238 and the clamp does not
// flatten them.
std::vector<uint8_t> gradient(int w, int h, int comps) {
  std::vector<uint8_t> px(size_t(w) * h * comps);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < comps; ++c)
        px[(size_t(y) * w + x) * comps + c] =
            uint8_t(std::clamp(int(128 + 90 * std::sin(0.11 * x * (c + 1) + 0.07 * y) + 20 * std::cos(0.05 * x * y / 8.0)), 0, 255));
  return px;
}

// Picture pixel (x, y) of tile-ordered output with 1 byte per texel.
uint8_t texel8(const std::vector<std::vector<uint8_t>>& tiles, int tw, int th, int tiles_x, int x, int y) {
  // Example with 16 x 16 tiles, four across: pixel (20, 5) is in tile 1 at byte 5 x 16 + 4 = 84.
  return tiles[size_t(y / th) * tiles_x + x / tw][size_t(y % th) * tw + x % tw];
}

// Intensity output uses luma alone, so plane 0 is compared even for colour files. The sampling
// cases still matter, because chroma blocks have to be decoded and stepped over to reach the next
// luma blocks.
TEST_F(Kqjpeg, IntensityTilesMatchTheExactReconstruction) {
  struct Case {
    const char* what;
    int w, h, comps, hs, vs, quality;
  };
  const Case cases[] = {
      {"grey q90", 64, 48, 1, 1, 1, 90},
      {"grey q30", 48, 32, 1, 1, 1, 30},
      {"colour 4:2:0 q75", 64, 64, 3, 2, 2, 75},
      {"colour 4:2:2 q50", 64, 32, 3, 2, 1, 50},
      {"colour 4:4:4 q95", 32, 32, 3, 1, 1, 95},
      {"colour 4:4:0 q60", 32, 64, 3, 1, 2, 60},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    dovtools::JpegEncodeOptions o;
    o.width = k.w, o.height = k.h, o.components = k.comps, o.luma_h = k.hs, o.luma_v = k.vs, o.quality = k.quality;
    const dovtools::JpegEncoded e = dovtools::jpeg_encode(o, gradient(k.w, k.h, k.comps));
    Params p;
    int32_t err = 0;
    const uint32_t c = open(e.file, p, err);
    ASSERT_NE(c, 0u) << "error " << err;
    EXPECT_EQ(err, JPEG_OK);
    const auto tiles = decode_all(c, p);
    // Each size is a multiple of 16, so no partial tiles arise: 64 x 48 gives 4 x 3 = 12.
    ASSERT_EQ(tiles.size(), size_t(k.w / 16) * (k.h / 16));
    int worst = 0;
    for (int y = 0; y < k.h; ++y)
      for (int x = 0; x < k.w; ++x)
        worst = std::max(worst, std::abs(int(texel8(tiles, 16, 16, k.w / 16, x, y)) - int(e.planes[0][y * k.w + x])));
    EXPECT_LE(worst, 1);  // the float inverse DCT against the exact one
    // Released inside the loop, so that each case opens with the heap space of the previous one
    // returned.
    jpeg_destroy_context(c);
  }
}

TEST_F(Kqjpeg, BlocksWithLongZeroRunsMatchTheExactReconstruction) {
  // Each 8x8 block is one cosine of the inverse DCT: besides DC, only the
  // coefficient (u, v) is non-zero, so the encoder codes the zeros before
  // it as runs of 16 (0xF0) and a remainder.
  struct Case {
    const char* what;
    int u, v;  // zig-zag position: zeros before it
  };
  // The decoder starts at position 1 and each 0xF0 adds 16. The first case reaches 17 directly,
  // the second 17 + 7 = 24, and the third 1 + 48 + 14 = 63, the last position.
  const Case cases[] = {
      {"16 zeros, one run of 16 and none left", 3, 2},  // position 17
      {"23 zeros", 3, 3},                               // position 24
      {"62 zeros, three runs of 16", 7, 7},             // position 63
  };
  const double pi = std::acos(-1.0);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const int w = 32, h = 16;
    std::vector<uint8_t> px(size_t(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        px[size_t(y) * w + x] = uint8_t(std::lround(
            128 + 100 * std::cos((2 * (x % 8) + 1) * k.u * pi / 16) * std::cos((2 * (y % 8) + 1) * k.v * pi / 16)));
    dovtools::JpegEncodeOptions o;
    o.width = w, o.height = h, o.components = 1, o.quality = 90;
    const dovtools::JpegEncoded e = dovtools::jpeg_encode(o, px);
    Params p;
    int32_t err = 0;
    const uint32_t c = open(e.file, p, err);
    ASSERT_NE(c, 0u) << "error " << err;
    const auto tiles = decode_all(c, p);
    ASSERT_EQ(tiles.size(), size_t(w / 16) * (h / 16));
    int worst = 0, away = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        worst = std::max(worst, std::abs(int(texel8(tiles, 16, 16, w / 16, x, y)) - int(e.planes[0][y * w + x])));
        // Measures how far the reconstruction departs from mid-grey. Without this, a pattern
        // quantised away to flat 128 would pass the comparison and leave the zero runs untested.
        away = std::max(away, std::abs(int(e.planes[0][y * w + x]) - 128));
      }
    EXPECT_GT(away, 50) << "the pattern survived the encoder";
    EXPECT_LE(worst, 1);
    jpeg_destroy_context(c);
  }
}

TEST_F(Kqjpeg, SingleComponentIgnoresItsSamplingFactors) {
  // A one-component scan is not interleaved: 2x2 sampling in its frame
  // header changes nothing about the block order.
  dovtools::JpegEncodeOptions o;
  o.width = 40, o.height = 24, o.components = 1, o.quality = 70;
  const auto e = dovtools::jpeg_encode(o, gradient(40, 24, 1));
  std::vector<uint8_t> f = e.file;
  // Finds the frame header by its marker and overwrites the sampling byte of the first component:
  // two marker bytes, two of length, precision, four of size, the count and the id come before it.
  for (size_t i = 2; i + 1 < f.size(); ++i)
    if (f[i] == 0xFF && f[i + 1] == 0xC0) f[i + 11] = 0x22;
  Params p;
  // 40 and 24 are multiples of 8 but not of 16, so 8 x 8 tiles cover the picture without the
  // partial-tile flag.
  p.tile_w = 8, p.tile_h = 8;
  int32_t err = 0;
  const uint32_t c = open(f, p, err);
  ASSERT_NE(c, 0u) << err;
  const auto tiles = decode_all(c, p);
  jpeg_destroy_context(c);
  // 40 / 8 = 5 tiles across and 24 / 8 = 3 down.
  ASSERT_EQ(tiles.size(), 15u);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 40; ++x)
      ASSERT_LE(std::abs(int(texel8(tiles, 8, 8, 5, x, y)) - int(e.planes[0][y * 40 + x])), 1) << x << "," << y;
}

TEST_F(Kqjpeg, ColourTilesMatchTheReconstructionWithinDither) {
  // The factor applies in both directions: 1 keeps chroma at full resolution, 2 halves it each
  // way.
  for (int hs : {1, 2}) {
    SCOPED_TRACE(hs);
    const int W = 48, H = 32;
    dovtools::JpegEncodeOptions o;
    o.width = W, o.height = H, o.luma_h = hs, o.luma_v = hs, o.quality = 85;
    const dovtools::JpegEncoded e = dovtools::jpeg_encode(o, gradient(W, H, 3));
    Params p;
    p.kind = JPEG_KIND_RGBA5551;
    int32_t err = 0;
    const uint32_t c = open(e.file, p, err);
    ASSERT_NE(c, 0u) << "error " << err;
    const auto tiles = decode_all(c, p);
    ASSERT_EQ(tiles.size(), 6u);
    // Expected colour: the reconstruction's chroma through the same 3-10-3
    // filter, then the standard conversion.
    auto plane = [&](int i, int x, int y) {
      // Coordinates outside the picture repeat the edge sample, as the decoder does for the
      // neighbours in its chroma filter. Chroma planes are indexed at full picture width, like
      // luma.
      return double(e.planes[i][std::clamp(y, 0, H - 1) * W + std::clamp(x, 0, W - 1)]);
    };
    auto filtered = [&](int i, int x, int y) {
      const double w[3] = {3, 10, 3};
      double s = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) s += w[dy + 1] * w[dx + 1] * plane(i, x + dx, y + dy);
      // Divides by the sum of the nine weights, 16 x 16.
      return s / 256;
    };
    double worst = 0, total = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        uint16_t t;
        std::memcpy(&t, &tiles[(y / 16) * 3 + x / 16][((y % 16) * 16 + x % 16) * 2], 2);
        const double Y = plane(0, x, y), cb = filtered(1, x, y) - 128, cr = filtered(2, x, y) - 128;
        const double want[3] = {Y + 1.402 * cr, Y - 0.34414 * cb - 0.71414 * cr, Y + 1.772 * cb};
        // Unpacks the plain layout, which decode_all asks for by default: red in bits 10-14, green
        // in 5-9, blue in 0-4.
        const int got[3] = {(t >> 10) & 31, (t >> 5) & 31, t & 31};
        for (int ch = 0; ch < 3; ++ch) {
          // The difference keeps its sign so that the total can show a bias; only the worst case
          // uses the absolute value. Multiplying by 8 takes a 5-bit step back to the 8-bit scale.
          const double d = got[ch] * 8 - std::clamp(want[ch], 0.0, 255.0);
          worst = std::max(worst, std::fabs(d));
          total += d;
        }
      }
    // Each texel within two 5-bit steps (the carried dither error plus the
    // rounding of the integer tables and the inverse DCT); error diffusion
    // keeps the mean within an eighth of a step.
    EXPECT_LE(worst, 16.0);
    EXPECT_LE(std::fabs(total / (W * H * 3)), 1.0) << total / (W * H * 3);
    jpeg_destroy_context(c);
  }
}

TEST_F(Kqjpeg, FlatGreyDecodesExactlyInEveryKind) {
  // Grey 136: the DC coefficient 64 is a whole multiple of the quality-50 DC
  // step 16, so every sample comes back as 136, chroma as 128.
  for (int comps : {1, 3}) {
    SCOPED_TRACE(comps);
    dovtools::JpegEncodeOptions o;
    o.width = 32, o.height = 16, o.components = comps, o.quality = 50, o.luma_h = 2, o.luma_v = 1;
    const auto e = dovtools::jpeg_encode(o, std::vector<uint8_t>(32 * 16 * comps, 136));
    struct KindCase {
      uint8_t kind;
      int layout;
      uint8_t b0, b1;  // the bytes of the first texel (or texel pair)
    };
    // 136 >> 3 is 17 in each channel. The plain texel is 0x4631 and the texture-memory one, moved
    // up by one bit, 0x8C62. Since 136 is a multiple of 8, dithering has no remainder to spread
    // and the texels stay equal.
    const uint16_t plain = 17 << 10 | 17 << 5 | 17, tmem = 17 << 11 | 17 << 6 | 17 << 1;
    const KindCase kinds[] = {
        {JPEG_KIND_I8, 0, 136, 136},
        {JPEG_KIND_I4, 0, 0x88, 0x88},
        {JPEG_KIND_RGBA5551, 0, uint8_t(plain), uint8_t(plain >> 8)},
        {JPEG_KIND_RGBA5551, 1, uint8_t(tmem), uint8_t(tmem >> 8)},
    };
    for (const KindCase& k : kinds) {
      Params p;
      p.kind = k.kind;
      int32_t err = 0;
      const uint32_t c = open(e.file, p, err);
      ASSERT_NE(c, 0u) << "error " << err;
      const auto tiles = decode_all(c, p, k.layout);
      ASSERT_EQ(tiles.size(), 2u);
      // Compares bytes in pairs to cover 16-bit texels. With one value throughout, the exchange of
      // word halves in layout 1 cannot show here; the layout test checks it with a varied picture.
      for (const auto& t : tiles)
        for (size_t i = 0; i < t.size(); i += 2) {
          ASSERT_EQ(t[i], k.b0) << "kind " << int(k.kind) << " byte " << i;
          ASSERT_EQ(t[i + 1], k.b1) << "kind " << int(k.kind) << " byte " << i + 1;
        }
      jpeg_destroy_context(c);
    }
  }
}

TEST_F(Kqjpeg, TileGridLayoutAdjustmentsAndResampling) {
  // 320 x 240 in 64 x 60 tiles: 20 tiles, then 0.
  dovtools::JpegEncodeOptions o;
  o.width = 320, o.height = 240, o.components = 1, o.quality = 80;
  const auto big = dovtools::jpeg_encode(o, gradient(320, 240, 1));
  Params p;
  p.tile_w = 64, p.tile_h = 60;
  int32_t err = 0;
  uint32_t c = open(big.file, p, err);
  ASSERT_NE(c, 0u) << err;
  EXPECT_EQ(decode_all(c, p).size(), 20u);
  // decode_all has already run into the end once; a further call must still return 0.
  EXPECT_EQ(jpeg_decode_tile(c, kTileArea - 64 * 60, 0), 0);
  jpeg_destroy_context(c);

  // Texture-memory layout: odd rows have the 32-bit halves of each 64-bit word exchanged.
  o.width = 32, o.height = 32;
  const auto small = dovtools::jpeg_encode(o, gradient(32, 32, 1));
  Params q;
  c = open(small.file, q, err);
  const auto plain = decode_all(c, q, 0);
  jpeg_destroy_context(c);
  // The tile cursor only moves forward, so a second pass with the other layout needs a new
  // context.
  c = open(small.file, q, err);
  const auto swapped = decode_all(c, q, 1);
  jpeg_destroy_context(c);
  ASSERT_EQ(plain.size(), 4u);
  ASSERT_EQ(swapped.size(), 4u);
  for (int row = 0; row < 16; ++row)
    for (int i = 0; i < 16; ++i) {
      // Flipping bit 2 of the byte index exchanges the halves of an 8-byte word: byte 2 of an odd
      // row comes from byte 6.
      const int j = (row & 1) ? (i ^ 4) : i;
      ASSERT_EQ(swapped[0][row * 16 + i], plain[0][row * 16 + j]) << row << "," << i;
    }

  // Resampling 32 x 32 to a 16 x 16 grid takes every second pixel.
  Params r;
  r.flags = JPEG_FLAG_RESAMPLE, r.scale_w = 16, r.scale_h = 16;
  c = open(small.file, r, err);
  ASSERT_NE(c, 0u) << err;
  const auto half = decode_all(c, r);
  jpeg_destroy_context(c);
  ASSERT_EQ(half.size(), 1u);
  // Source positions are ox x 32 / 16 = 2 x ox, so the halved picture must equal the even pixels
  // of the full decode exactly.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(half[0][y * 16 + x], texel8(plain, 16, 16, 2, 2 * x, 2 * y));

  // Partial tiles: 40 x 24 in 16 x 16 tiles with flag 0x10 repeats the last column and row.
  o.width = 40, o.height = 24;
  const auto odd = dovtools::jpeg_encode(o, gradient(40, 24, 1));
  Params s;
  s.flags = JPEG_FLAG_PARTIAL_TILES;
  c = open(odd.file, s, err);
  ASSERT_NE(c, 0u) << err;
  const auto parts = decode_all(c, s);
  jpeg_destroy_context(c);
  // 40 x 24 rounds up to 3 x 2 tiles. Tile 2 starts at x 32, so its column 7 is picture column 39;
  // tile 5 starts at y 16, so its row 7 is picture row 23.
  ASSERT_EQ(parts.size(), 6u);
  EXPECT_EQ(parts[2][0 * 16 + 15], parts[2][0 * 16 + 7]);   // x 47 repeats x 39
  EXPECT_EQ(parts[5][15 * 16 + 3], parts[5][7 * 16 + 3]);   // y 31 repeats y 23

  // Adjustments move each channel before the range limit: grey 136 with R +64, B -256.
  dovtools::JpegEncodeOptions g;
  g.width = 16, g.height = 16, g.components = 1, g.quality = 50;
  const auto grey = dovtools::jpeg_encode(g, std::vector<uint8_t>(256, 136));
  Params a;
  a.kind = JPEG_KIND_RGBA5551, a.flags = JPEG_FLAG_ADJUST_R | JPEG_FLAG_ADJUST_B;
  a.adjust[0] = 64, a.adjust[1] = 100, a.adjust[2] = -256;  // G's flag is clear: no change
  c = open(grey.file, a, err);
  ASSERT_NE(c, 0u) << err;
  const auto adj = decode_all(c, a);
  jpeg_destroy_context(c);
  uint16_t t;
  std::memcpy(&t, adj[0].data(), 2);
  // Red is 136 + 64 = 200, and 200 >> 3 = 25. Green stays at 17 and blue, at -120, is limited to
  // 0. The first texel of a tile has no dither error yet.
  EXPECT_EQ(t, uint16_t(25 << 10 | 17 << 5 | 0));
}

// Byte surgery on a valid file.
std::vector<uint8_t> base_file(int comps = 3) {
  dovtools::JpegEncodeOptions o;
  o.width = 16, o.height = 16, o.components = comps, o.quality = 75;
  return dovtools::jpeg_encode(o, gradient(16, 16, comps)).file;
}
// Finds the first matching byte pair without parsing segments. A missing marker is recorded as a
// failure, and the returned 0 keeps later indexing at the file's start.
size_t marker(const std::vector<uint8_t>& f, uint8_t m) {
  for (size_t i = 2; i + 1 < f.size(); ++i)
    if (f[i] == 0xFF && f[i + 1] == m) return i;
  ADD_FAILURE() << "no marker " << int(m);
  return 0;
}
// The first 20 bytes are the SOI marker and the whole APP0 segment, so the new bytes land where
// the header loop begins.
std::vector<uint8_t> insert_after_app0(std::vector<uint8_t> f, std::vector<uint8_t> seg) {
  f.insert(f.begin() + 20, seg.begin(), seg.end());
  return f;
}

TEST_F(Kqjpeg, MalformedFilesAndParametersAreRefused) {
  const std::vector<uint8_t> good = base_file();
  struct Bad {
    const char* what;
    std::vector<uint8_t> file;
    int32_t code;
  };
  std::vector<Bad> bad;
  // Edits a copy, so each entry differs from the valid file only by its own change. In the edits,
  // marker + 2 and + 3 are the segment length and + 4 is the first payload byte.
  auto patched = [&](const char* what, auto edit, int32_t code) {
    std::vector<uint8_t> f = good;
    edit(f);
    bad.push_back({what, f, code});
  };
  patched("no SOI", [](auto& f) { f[1] = 0xD9; }, JPEG_ERR_NOT_JFIF);
  patched("not JFIF", [](auto& f) { f[8] = 'X'; }, JPEG_ERR_NOT_JFIF);
  patched("version 1.2", [](auto& f) { f[12] = 2; }, JPEG_ERR_VERSION);
  patched("thumbnail", [](auto& f) { f[18] = 4; }, JPEG_ERR_THUMBNAIL);
  patched("APP0 length", [](auto& f) { f[5] = 17; }, JPEG_ERR_APP0_LENGTH);
  patched("progressive", [](auto& f) { f[marker(f, 0xC0) + 1] = 0xC2; }, JPEG_ERR_NOT_BASELINE);
  patched("extended", [](auto& f) { f[marker(f, 0xC0) + 1] = 0xC1; }, JPEG_ERR_NOT_BASELINE);
  patched("lossless", [](auto& f) { f[marker(f, 0xC0) + 1] = 0xC3; }, JPEG_ERR_NOT_BASELINE);
  patched("quant id 4", [](auto& f) { f[marker(f, 0xDB) + 4] = 4; }, JPEG_ERR_QUANT_TABLE);
  patched("16-bit quant", [](auto& f) { f[marker(f, 0xDB) + 4] = 0x10; }, JPEG_ERR_QUANT_TABLE);
  // A length of 66 leaves a payload of 64 bytes, not a multiple of 65.
  patched("quant length", [](auto& f) { f[marker(f, 0xDB) + 3] = 66; }, JPEG_ERR_QUANT_TABLE);
  patched("precision 12", [](auto& f) { f[marker(f, 0xC0) + 4] = 12; }, JPEG_ERR_PRECISION);
  patched("two components", [](auto& f) { f[marker(f, 0xC0) + 9] = 2; }, JPEG_ERR_COMPONENTS);
  patched("component ids", [](auto& f) { f[marker(f, 0xC0) + 13] = 5; }, JPEG_ERR_COMPONENT_IDS);
  patched("sampling 0", [](auto& f) { f[marker(f, 0xC0) + 11] = 0x01; }, JPEG_ERR_MCU);
  // 16 luma blocks plus those of the two chroma components exceed the limit of 16 per MCU.
  patched("sampling 4x4 + chroma", [](auto& f) { f[marker(f, 0xC0) + 11] = 0x44; }, JPEG_ERR_MCU);
  // 3 is not a multiple of 2, so the chroma samples would not cover whole pixels.
  patched("sampling 3 vs 2", [](auto& f) {
    f[marker(f, 0xC0) + 11] = 0x33;
    f[marker(f, 0xC0) + 14] = 0x22;
  }, JPEG_ERR_MCU);
  patched("Huffman class bit", [](auto& f) { f[marker(f, 0xC4) + 4] = 0x02; }, JPEG_ERR_HUFF_TABLE);
  patched("Huffman counts over 256", [](auto& f) { f[marker(f, 0xC4) + 5 + 15] = 255; }, JPEG_ERR_HUFF_LENGTHS);
  patched("scan component count", [](auto& f) { f[marker(f, 0xDA) + 4] = 1; }, JPEG_ERR_COMPONENTS);
  patched("scan selector", [](auto& f) { f[marker(f, 0xDA) + 5] = 2; }, JPEG_ERR_SCAN);
  patched("scan table undefined", [](auto& f) { f[marker(f, 0xDA) + 6] = 0x22; }, JPEG_ERR_SCAN_TABLES);
  // Offset 12 holds the end of the spectral band, which has to be 63.
  patched("spectral selection", [](auto& f) { f[marker(f, 0xDA) + 12] = 1; }, JPEG_ERR_SCAN);
  patched("successive approximation", [](auto& f) { f[marker(f, 0xDA) + 13] = 0x10; }, JPEG_ERR_SCAN);
  patched("segment past the end", [](auto& f) { f[marker(f, 0xDB) + 2] = 0xFF; }, JPEG_ERR_QUANT_TABLE);
  patched("huge picture", [](auto& f) {
    const size_t s = marker(f, 0xC0);
    f[s + 5] = f[s + 7] = 0xFF;
    f[s + 6] = f[s + 8] = 0xF0;  // 65520 x 65520: whole tiles, too many rows for the heap
  }, JPEG_ERR_MEMORY);
  patched("zero height", [](auto& f) { f[marker(f, 0xC0) + 5] = f[marker(f, 0xC0) + 6] = 0; }, JPEG_ERR_TILE_SIZE);
  // Announces three codes of length 1, where two fit. The length 22 is correct (2 + 1 + 16 + 3),
  // so the refusal comes from the code count and not from the segment's size.
  bad.push_back({"Huffman lengths overflow",
                 insert_after_app0(good, {0xFF, 0xC4, 0, 22, 0x00, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3}),
                 JPEG_ERR_HUFF_LENGTHS});
  bad.push_back({"restart interval", insert_after_app0(good, {0xFF, 0xDD, 0, 4, 0, 16}), JPEG_ERR_MARKER});
  bad.push_back({"APP1", insert_after_app0(good, {0xFF, 0xE1, 0, 4, 1, 2}), JPEG_ERR_MARKER});
  bad.push_back({"comment skipped", insert_after_app0(good, {0xFF, 0xFE, 0, 5, 'h', 'i', '!'}), JPEG_OK});
  // The two extra 0xFF bytes join the 0xFF of the next marker, and the header loop skips the whole
  // run.
  bad.push_back({"fill bytes skipped", insert_after_app0(good, {0xFF, 0xFF}), JPEG_OK});
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    Params p;
    int32_t err = -1;
    const uint32_t c = open(b.file, p, err);
    EXPECT_EQ(err, b.code);
    // A context must come back exactly when the code is JPEG_OK, which the two accepted files in
    // the list also check.
    EXPECT_EQ(c != 0, b.code == JPEG_OK);
    if (c) jpeg_destroy_context(c);
  }

  // Parameters.
  struct BadParams {
    const char* what;
    Params p;
    int32_t code;
  };
  std::vector<BadParams> params;
  // Starts from valid defaults and changes one thing, so the expected code can be tied to that
  // field. The files are valid throughout.
  auto with = [&](const char* what, auto edit, int32_t code) {
    Params p;
    edit(p);
    params.push_back({what, p, code});
  };
  // No adjustment flag is set here, so the range is checked even for an adjustment that would not
  // be applied.
  with("R adjustment 300", [](Params& p) { p.adjust[0] = 300; }, JPEG_ERR_PARAMS);
  with("B adjustment -257", [](Params& p) { p.adjust[2] = -257; }, JPEG_ERR_PARAMS);
  with("kind 3", [](Params& p) { p.kind = 3; }, JPEG_ERR_OUTPUT_KIND);
  with("tile width 0", [](Params& p) { p.tile_w = 0; }, JPEG_ERR_PARAMS);
  with("heap flags 0x08", [](Params& p) { p.heap_flags = 0x08; }, JPEG_ERR_PARAMS);
  with("resample to 0", [](Params& p) { p.flags = JPEG_FLAG_RESAMPLE; }, JPEG_ERR_PARAMS);
  with("coefficient NaN", [](Params& p) {
    p.flags = JPEG_FLAG_COEFFICIENTS;
    p.coef[1] = std::nanf("");
  }, JPEG_ERR_PARAMS);
  // 12 is a valid tile width in itself but does not divide the picture's 16, hence the size code
  // instead of the parameter code.
  with("tiles of 12 over 16", [](Params& p) { p.tile_w = 12; }, JPEG_ERR_TILE_SIZE);
  for (const BadParams& b : params) {
    SCOPED_TRACE(b.what);
    int32_t err = -1;
    const uint32_t c = open(good, b.p, err);
    EXPECT_EQ(err, b.code);
    if (c) jpeg_destroy_context(c);
  }
  // 100 x 100 in 64 x 64 tiles without flag 0x10.
  dovtools::JpegEncodeOptions o;
  o.width = 100, o.height = 100, o.components = 1;
  Params p;
  p.tile_w = p.tile_h = 64;
  int32_t err = 0;
  EXPECT_EQ(open(dovtools::jpeg_encode(o, gradient(100, 100, 1)).file, p, err), 0u);
  EXPECT_EQ(err, JPEG_ERR_TILE_SIZE);
  // No such resource.
  g_file.clear();
  EXPECT_EQ(jpeg_open(kName, kParams, kError), 0u);
  EXPECT_EQ(*guest_ptr<int32_t>(kError), JPEG_ERR_MEMORY);
}

TEST_F(Kqjpeg, TruncatedAndCorruptFilesStayInBounds) {
  const std::vector<uint8_t> good = base_file();
  const size_t scan = marker(good, 0xDA);
  Params p;
  p.kind = JPEG_KIND_RGBA5551;
  // Every prefix: refused in the headers, or decoded with zero bits past the end.
  for (size_t n = 0; n < good.size(); ++n) {
    int32_t err = -1;
    const uint32_t c = open(std::vector<uint8_t>(good.begin(), good.begin() + n), p, err);
    // The last byte of the scan header is at scan + 13, so a file of up to scan + 13 bytes lacks
    // at least that byte and must be refused.
    if (n <= scan + 13) {
      EXPECT_EQ(c, 0u) << n;
      EXPECT_NE(err, JPEG_OK) << n;
    }
    if (c) {
      // The frame header is intact in these prefixes, so the 16 x 16 picture still yields its one
      // tile, however little scan data is left.
      EXPECT_EQ(decode_all(c, p).size(), 1u) << n;
      jpeg_destroy_context(c);
    }
  }
  // Random scan data and random header bytes: never a fault, always an answer.
  std::mt19937 rng(12);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> f = good;
    // The first 150 rounds change bytes after the scan header. The others may change anything past
    // the opening 20 bytes, scan data included.
    const size_t from = round < 150 ? scan + 14 : 20;
    for (int k = 0; k < 6; ++k) f[from + rng() % (f.size() - from)] = uint8_t(rng());
    int32_t err = -1;
    const uint32_t c = open(f, p, err);
    if (c) {
      // Reaching 10000 would mean that the loop's bound, not the decoder, ended the picture.
      EXPECT_LT(decode_all(c, p).size(), 10000u);  // a changed size gives other tiles, but an end
      jpeg_destroy_context(c);
    } else {
      // A refusal must report an error code; the preset -1 would fail here.
      EXPECT_GE(err, 3);
    }
  }
}

}  // namespace
