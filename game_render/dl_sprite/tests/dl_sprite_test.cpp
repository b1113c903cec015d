// Sprite layers as flattened lists: grouping by texture, clipping of the
// rectangles, placement in the layer table or the segment's sprite depth
// lists (bounded at the 32 nodes), shadows, and the dispatch over a chain.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "coldtbl_tex.h"
#include "dl_arena.h"
#include "dl_frame.h"
#include "dl_material.h"
#include "dl_sprite.h"
#include "heap.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"
#include "tex_fixture.h"
#include "vi_mode.h"
#include "vi_settings.h"

using namespace textest;

namespace {

using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;
uint32_t word(uint32_t a) { return pc_hle_guest_load32(a); }
template <class T>
void put(uint32_t a, T v) {
  *guest_ptr<T>(a) = v;
}

// Each layer index gets its own 64-byte record and its own 256-byte tile array, so two layers
// built in one test do not overlap. A tile id is a u16, which leaves room for 128 tiles per layer.
constexpr uint32_t kView = 0x80730000u, kLayers = 0x80740000u, kTiles = 0x80750000u;

class DlSprite : public TexCache {
 protected:
  void SetUp() override {
    TexCache::SetUp();
    // The clipping cases work in quarter pixels, so this 320 x 240 screen ends at 1280 across and
    // 960 down.
    put<int16_t>(VI_SCREEN_RECORD + VI_SCREEN_WIDTH, 320);
    put<int16_t>(VI_SCREEN_RECORD + VI_SCREEN_HEIGHT, 240);
    stamp_tables(9);
    emission_tables();
    // These counters are globals that outlive a test. The tests compare them with absolute values
    // such as 1 and 32, so they start from zero each time.
    g_dl_renderer_table_cursor = 0;
    g_dl_stamp_counter = 0;
    put<uint8_t>(VI_TEX_ALT_FLAG, 0);
    // Depth terms of a 1..1000 projection (world units x 256).
    put<float>(DL_CAM_NEAR_Z, 1.0f);
    // The scale comes to about 1.002 and the bias to about -512.5, which already includes the
    // factor 256 of the world units.
    put<float>(DL_PERSP_Z_COEF, -1001.0f / -999.0f);
    put<float>(DL_PERSP_Z_BIAS, 256.0f * 2.0f * 1000.0f / -999.0f);
    std::memset(guest_ptr<uint8_t>(kView), 0, 128);
    // The view's centre is added to a layer's position, so a layer at (-160, -120) lands on the
    // top left pixel. One at x = -170 starts 10 pixels to the left of the screen.
    put<int16_t>(kView + 20, 160);
    put<int16_t>(kView + 22, 120);
  }
  // A layer of `cols` x `rows` tiles all of `id`; returns its address.
  uint32_t layer(uint32_t index, uint32_t flags, uint32_t cols, uint32_t rows, uint32_t id, float x, float y,
                 float depth = 0) {
    // Clearing the whole record matters: the colours, shadow fields and next pointer that a test
    // does not set must read as zero, not as leftovers from an earlier layer at the same index.
    const uint32_t l = kLayers + 64 * index, tiles = kTiles + 256 * index;
    std::memset(guest_ptr<uint8_t>(l), 0, 64);
    for (uint32_t i = 0; i < cols * rows; ++i) put<uint16_t>(tiles + 2 * i, uint16_t(id));
    put<uint16_t>(l + LAYER_COLUMNS, uint16_t(cols));
    put<uint16_t>(l + LAYER_ROWS, uint16_t(rows));
    put<uint32_t>(l + LAYER_TILES, tiles);
    put<uint32_t>(l + LAYER_FLAGS, flags);
    put<float>(l + LAYER_X, x);
    put<float>(l + LAYER_Y, y);
    put<float>(l + LAYER_DEPTH, depth);
    put<float>(l + LAYER_SCALE_X, 1.0f);
    put<float>(l + LAYER_SCALE_Y, 1.0f);
    return l;
  }
  uint32_t texture(const char* name) {
    // The source holds 16 x 16 texels of two bytes, hence 512 bytes.
    return tex_desc_relay(0, desc(name, 2, 16, 16, {source(std::vector<uint8_t>(512, 0))}));
  }
  // The list after its render-state block.
  static Pairs body(uint32_t first) {
    // The emitter returns an address 8 bytes past the point where the flattening has to begin. The
    // first nine pairs are render state, and a list with nothing after them gives an empty result
    // instead of reading past the end.
    const Pairs all = flat_pairs(first - 8);
    return all.size() > 9 ? Pairs(all.begin() + 9, all.end()) : Pairs{};
  }
  static uint32_t sublist(uint32_t id) {
    // The sublist address is looked up through the texture's record and instance, so the expected
    // value follows wherever the cache placed it.
    return word(coldtbl_find_instance(uint32_t(texmat_record_of(id)), 2, 0, 0) + TEX_INST_SUBLIST);
  }
};

TEST_F(DlSprite, AnEmptyLayerHasOnlyItsStateAndColour) {
  console.run([&] {
    own_lane();
    // All six tiles are empty, so no texture group and no rectangle may appear. Without
    // LAYER_F_COLOUR0 the colour is opaque white.
    const uint32_t first = sprite_layer_tile_dl_emit(layer(0, 0, 3, 2, TILE_EMPTY, 0, 0), kView);
    EXPECT_EQ(body(first), (Pairs{{0xFA008800, 0xFFFFFFFF}}));
    // A layer that is not depth sorted takes the next entry of the layer table, here entry 0.
    EXPECT_EQ(g_dl_renderer_table_cursor, 1u);
    EXPECT_EQ(word(DL_RENDERER_TABLE), first);
  });
}

TEST_F(DlSprite, TilesOfOneTextureShareOneMaterialAndClipAtTheScreenEdge) {
  console.run([&] {
    own_lane();
    const uint32_t id = texture("tile");
    // Two 16-pixel tiles starting 10 pixels left of the screen.
    const uint32_t first = sprite_layer_tile_dl_emit(layer(0, LAYER_F_COLOUR0, 2, 1, id, -170, -120), kView);
    const Pairs b = body(first);
    // Eight pairs set the colour and the material once for both tiles, then each tile adds two
    // pairs for its rectangle: 8 + 2 x 2 = 12.
    ASSERT_EQ(b.size(), 12u);
    EXPECT_EQ(b[0], (std::pair<uint32_t, uint32_t>{0xFA008800, 0}));  // colour 0 of the layer
    EXPECT_EQ(b[1], (std::pair<uint32_t, uint32_t>{0, 0}));
    EXPECT_EQ(b[2], (std::pair<uint32_t, uint32_t>{0xE7000001, id}));
    EXPECT_EQ(b[4], (std::pair<uint32_t, uint32_t>{0xBC00058C, sublist(id)}));
    // Newest stamp first: the second tile, then the first drawn from x = 0
    // with its texture start moved right by 40 x 8.
    EXPECT_EQ(Pairs(b.begin() + 8, b.end()), (Pairs{
                                                 {0xE4000000 | 88u << 12 | 64u, 24u << 12},
                                                 {0, 1024u << 16 | 1024u},
                                                 {0xE4000000 | 24u << 12 | 64u, 0},
                                                 {320u << 16, 1024u << 16 | 1024u},
                                             }));
  });
}

TEST_F(DlSprite, QuadClipping) {
  // Corners are in quarter pixels. The expected first pair holds the right and bottom edges in its
  // first word and the left and top in its second; the other pair holds the texture start and the
  // step per pixel, 0x0400 being one texel.
  struct Case {
    const char* what;
    int32_t x0, y0, x1, y1;
    uint32_t flags;
    Pairs want;
  };
  // Cutting the right edge leaves the texture start alone, while cutting 40 units off the top
  // moves it by 320. Mirroring starts at texel 16 (512 / 32) and steps by 0xFC00, which is -1024.
  // A quad entirely outside the screen must write no command at all.
  const std::vector<Case> cases = {
      {"inside", 40, 40, 104, 104, 0, {{0xE4000000 | 104u << 12 | 104u, 40u << 12 | 40u}, {0, 0x04000400}}},
      {"right edge clamped", 1200, 0, 1400, 64, 0, {{0xE4000000 | 1280u << 12 | 64u, 1200u << 12}, {0, 0x04000400}}},
      {"mirrored in x", 0, 0, 64, 64, LAYER_F_MIRROR_X, {{0xE4000000 | 64u << 12 | 64u, 0}, {512u << 16, 0xFC000400}}},
      {"above the screen", 0, -40, 64, 24, 0, {{0xE4000000 | 64u << 12 | 24u, 0}, {320, 0x04000400}}},
      {"left of the screen", -100, 0, -36, 64, 0, {}},
      {"past the bottom", 0, 960, 64, 1024, 0, {}},
  };
  console.run([&] {
    own_lane();
    for (const Case& c : cases) {
      // Every case writes into a fresh chunk and closes it, so the flattened list holds just that
      // one quad.
      const uint32_t first = dl_alloc_chunk_out(dl_cell(dl_capacity_watermark));
      dl_quad_emit(c.x0, c.y0, c.x1, c.y1, 1.0f, 1.0f, c.flags);
      dl_cmd_end_placeholder(dl_cell(dl_write_cursor_ptr));
      EXPECT_EQ(flat_pairs(first - 8), c.want) << c.what;
    }
  });
}

TEST_F(DlSprite, DepthSortedLayersGoToTheSegmentsDepthListsUpToThirtyTwo) {
  console.run([&] {
    own_lane();
    const uint32_t id = texture("spr");
    const uint32_t sorted = LAYER_F_DEPTH_SORTED | 0x4;  // depth mode 1
    const uint32_t far = sprite_layer_tile_dl_emit(layer(0, sorted, 1, 1, id, 0, 0, 200), kView);
    const uint32_t near = sprite_layer_tile_dl_emit(layer(1, sorted, 1, 1, id, 0, 0, 8), kView);
    // Each of the 32 heads points at a node, and the node's second word is the address of the
    // layer's list.
    const uint32_t lists = uint32_t(DL_SEG_BUCKETS) + DL_SPRITE_LISTS;
    EXPECT_EQ(word(word(lists + 4 * 31) + 4), far);  // 200 x 256 / 1024 = 50, clamped
    EXPECT_EQ(word(word(lists + 4 * 2) + 4), near);   // 8 x 256 / 1024 = 2
    EXPECT_EQ(g_dl_renderer_table_cursor, 0u);
    // The render state carries the layer's depth as primitive depth.
    const Pairs all = flat_pairs(far - 8);
    ASSERT_GE(all.size(), 5u);
    EXPECT_EQ(all[3], (std::pair<uint32_t, uint32_t>{0xBA041D00, 4}));
    EXPECT_EQ(all[4].first, 0xEE000000u);
    // Only the upper half is compared, since that is where the quantized depth sits.
    EXPECT_EQ(all[4].second >> 16, quantize_perspective_z_to_depth16(200));
    // Thirty more fill the 32 nodes; the 33rd is drawn through the layer table.
    for (uint32_t i = 0; i < 31; ++i) sprite_layer_tile_dl_emit(layer(2, sorted, 1, 1, id, 0, 0, 8), kView);
    // The first two layers took two nodes and thirty of the loop's 31 take the rest. The last
    // finds none free, so the stamp counter stays at 32 and the layer table cursor moves from 0 to
    // 1.
    EXPECT_EQ(g_dl_stamp_counter, 32u);
    EXPECT_EQ(g_dl_renderer_table_cursor, 1u);
  });
}

TEST_F(DlSprite, ShadowsAndCopiesOfDepthSortedTiles) {
  console.run([&] {
    own_lane();
    const uint32_t id = texture("glyph");
    for (uint32_t flags : {LAYER_F_SHADOW, LAYER_F_COPY}) {
      const uint32_t l = layer(0, LAYER_F_DEPTH_SORTED | LAYER_F_COLOUR0 | flags, 1, 1, id, -160, -120);
      put<uint32_t>(l + LAYER_COLOURS, 0xFF102030u);  // R 0x30 G 0x20 B 0x10 A 0xFF in memory order
      put<uint32_t>(l + LAYER_SHADOW_COLOUR, 0x80000000u);
      // The shadow offsets enter the rectangle unscaled, in quarter pixels, so 4 and 8 shift it by
      // one and two pixels.
      put<int8_t>(l + LAYER_SHADOW_X, 4);
      put<int8_t>(l + LAYER_SHADOW_Y, 8);
      const Pairs b = body(sprite_layer_tile_dl_emit(l, kView));
      // Colour changes and rectangle positions go into one sequence, because the order in which
      // they are drawn is what separates the two flags.
      std::vector<uint32_t> order;
      for (const auto& p : b)
        if (p.first == 0xFA008800u) order.push_back(p.second);
        else if ((p.first >> 24) == 0xE4) order.push_back(p.second);  // left << 12 | top
      const uint32_t tile = 0x302010FFu, shadow = 0x00000080u, at = 0, offset = 4u << 12 | 8u;
      // Both sequences open with the layer's own colour. A shadow is drawn before the tile, so it
      // lies beneath it, and the tile colour is then set again; a copy is drawn after the tile.
      if (flags == LAYER_F_SHADOW)
        EXPECT_EQ(order, (std::vector<uint32_t>{tile, shadow, offset, tile, at}));
      else
        EXPECT_EQ(order, (std::vector<uint32_t>{tile, tile, at, shadow, offset}));
    }
  });
}

TEST_F(DlSprite, DispatchRecordsTheSegmentsLayerRange) {
  console.run([&] {
    own_lane();
    const uint32_t a = layer(0, 0, 1, 1, TILE_EMPTY, 0, 0), b = layer(1, 0, 1, 1, TILE_EMPTY, 0, 0);
    put<uint32_t>(a + LAYER_NEXT, b);
    put<uint32_t>(kView + 8, a);  // overlay chain
    put<uint32_t>(kView + 12, 0);
    // Starting at 3 shows that the range is taken from the cursor and not assumed to begin at 0.
    // Two chained layers give 3 to 5, the end being exclusive.
    g_dl_renderer_table_cursor = 3;
    sprite_render_dispatch(kView, 1);
    sprite_render_dispatch(kView, 0);
    EXPECT_EQ(*guest_ptr<uint16_t>(DL_SEG_RECORD_TABLE + 4), 3);
    EXPECT_EQ(*guest_ptr<uint16_t>(DL_SEG_RECORD_TABLE + 6), 5);
    // The other chain is empty, and its range is written as 0 to 0, not as 5 to 5.
    EXPECT_EQ(*guest_ptr<uint16_t>(DL_SEG_RECORD_TABLE + 8), 0);
    EXPECT_EQ(*guest_ptr<uint16_t>(DL_SEG_RECORD_TABLE + 10), 0);
  });
}

}  // namespace
