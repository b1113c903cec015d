// Model, billboard and sprite-list records as command words: per-node block
// loads only when they change, billboard corners and texture coordinates,
// translucent sprites drawn far to near by depth bucket with one material
// step per run of one material.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "coldtbl_tex.h"
#include "dl_arena.h"
#include "dl_frame.h"
#include "dl_material.h"
#include "dl_vertex.h"
#include "heap.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"
#include "scene_record.h"
#include "tex_fixture.h"
#include "vi_mode.h"
#include "vi_settings.h"

using namespace textest;

namespace {

using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;
uint32_t word(uint32_t a) { return pc_hle_guest_load32(a); }
// Copies the bytes of v, so the type of the argument sets the width of the store; calls name it
// explicitly where a literal would be an int.
template <class T>
void put(uint32_t a, T v) {
  std::memcpy(guest_ptr<uint8_t>(a), &v, sizeof v);
}
constexpr uint32_t kNode = 0x80730000u, kData = 0x80731000u, kRing = 0x80740000u;
// Identity rotation and no translation: view space equals the data's own space, and z is the
// depth.
const float kView[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

class RecordEmitters : public TexCache {
 protected:
  // Also called by hand in the broken-chain test, so it must bring the record, its payload and the
  // segment count back to a known state each time.
  void SetUp() override {
    TexCache::SetUp();
    stamp_tables(129);
    emission_tables();
    frame_seg_counter = 0;
    put<uint32_t>(DL_BUCKET_NODE_COUNT, 0);
    put<uint32_t>(DL_RING_WRITE_CURSOR, kRing);
    // With no packed projection, plain sprite records carry zeros in their two projection words.
    put<uint32_t>(DL_PACKED_PROJECTION, 0);
    std::memset(guest_ptr<uint8_t>(kNode), 0, RN_BYTES);
    std::memset(guest_ptr<uint8_t>(kData), 0, 0x1000);
    put<uint32_t>(kNode + RN_PAYLOAD, kData);
  }
  // The contents are blank, two bytes a texel; the tests depend only on the size. The result
  // serves as the material number in the payloads.
  uint32_t texture(const char* name, uint32_t w, uint32_t h) {
    return tex_desc_relay(0, desc(name, 2, w, h, {source(std::vector<uint8_t>(w * h * 2, 0))}));
  }
};

TEST_F(RecordEmitters, ModelBlocksLoadOnlyWhenTheyChange) {
  console.run([&] {
    own_lane();
    put<uint32_t>(kNode + RN_FLAGS, RN_F_MODEL);
    put<uint8_t>(kData + 19, 1);
    put<uint16_t>(kData + 28, 2);
    put<float>(kData + 44, 1.0f);
    // The first two nodes share a block and the third has another, so a load on change happens
    // twice, not three times.
    const uint32_t nodes = kData + 0x200, blocks[3] = {0x80750000u, 0x80750000u, 0x80750100u};
    for (uint32_t i = 0; i < 3; ++i) {
      const uint32_t n = nodes + 0x40 * i;
      put<uint32_t>(n, 1);
      // The link at +8 joins the three nodes, and the last one ends the chain with 0.
      put<uint32_t>(n + 8, i < 2 ? n + 0x40 : 0);
      put<uint32_t>(n + 16, blocks[i]);
    }
    put<uint32_t>(kData + 40, nodes);
    // The same model with and without flag 0x2: without it no block loads and no node records are
    // expected, but the geometry of all three nodes stays.
    for (uint32_t flags : {0x1u | 0x2u, 0x1u}) {
      put<uint32_t>(kData, flags);
      hob_model_dl_emit(kView, kNode);
      uint32_t loads = 0, node_records = 0, geometry = 0;
      for (const auto& p : flat_pairs(word(kNode + RN_OPAQUE) - 8)) {
        if (p.first == 0x010380FFu) ++loads;
        if (p.first == 0x05001000u) ++node_records;  // 4096 x scale 1
        if (p.first == 0x05010000u) ++geometry;
      }
      EXPECT_EQ(loads, flags & 0x2 ? 2u : 0u) << flags;
      EXPECT_EQ(node_records, flags & 0x2 ? 3u : 0u) << flags;
      EXPECT_EQ(geometry, 3u) << flags;
    }
    // Byte 19 at 0: not drawn, nothing filed.
    const uint32_t filed = frame_seg_counter;
    put<uint8_t>(kData + 19, 0);
    hob_model_dl_emit(kView, kNode);
    // The counter is compared with its value before the call, as the two builds above have already
    // filed lists.
    EXPECT_EQ(frame_seg_counter, filed);
  });
}

// Checks the corners through the vertex collection, and the colour and texture coordinates through
// the command words.
TEST_F(RecordEmitters, ABillboardIsOneTexturedQuad) {
  console.run([&] {
    own_lane();
    const uint32_t tex = texture("board", 16, 8);
    put<uint32_t>(kNode + RN_FLAGS, RN_F_BILLBOARD);
    put<float>(kData, 2.0f);
    put<float>(kData + 4, 1.0f);
    put<uint32_t>(kData + 8, 0x11223344u);
    put<uint16_t>(kData + 12, uint16_t(tex));
    actor_node_builder(kView, kNode);
    const uint32_t collection = word(VG_COLLECTION);
    // Width 2 and height 1 around the origin give corners at 1 and 0.5 either way, which is 256
    // and 128 in 1/256 units. The first corner is at the upper left, and the rest go round the
    // edge.
    const std::vector<int16_t> want = {-256, 0, 128, 0, 256, 0, 128, 0, 256, 0, -128, 0, -256, 0, -128, 0};
    EXPECT_EQ(std::vector<int16_t>(guest_ptr<int16_t>(collection), guest_ptr<int16_t>(collection) + 16), want);
    const Pairs all = flat_pairs(word(kNode + RN_OPAQUE) - 8);
    ASSERT_GE(all.size(), 7u);
    // Counted from the end, so the test does not depend on how many state words come before the
    // quad. The size check above keeps q - 1 in range.
    const size_t q = all.size() - 5;  // the quad's four pairs, then the pipe sync
    EXPECT_EQ(all[q - 1], (std::pair<uint32_t, uint32_t>{0xFA008800, 0x44332211}));
    EXPECT_EQ(all[q].first, 0xB4000600u);
    // Texture coordinates are in 1/32 texel and shifted back by half a texel, 16: the left edge is
    // -16 (0xFFF0) and the right edge 32 * 16 - 16 = 496.
    EXPECT_EQ(all[q + 2], (std::pair<uint32_t, uint32_t>{0xFFF0FFF0, (32u * 16 - 16) << 16 | 0xFFF0}));
    EXPECT_EQ(all[q + 3], (std::pair<uint32_t, uint32_t>{(32u * 16 - 16) << 16 | (32u * 8 - 16), 0xFFF0u << 16 | (32u * 8 - 16)}));
    EXPECT_EQ(all[q + 4], (std::pair<uint32_t, uint32_t>{0xE7000000, 0}));
  });
}

// Runs the same three sprites with two key counts, because the bucket of a depth depends on how
// many keys there are.
TEST_F(RecordEmitters, TranslucentSpritesFarToNearWithOneMaterialPerRun) {
  struct Case {
    uint32_t keys;
    std::vector<uint32_t> buckets;  // of the sprites at depths 5, 40, -2
  };
  // With 257 keys the divisor is 32768 / 257 = 127, so depth 5 gives 10.08 and depth 40 gives
  // 80.6, buckets 10 and 80. Depth -2 lies behind the view plane and goes to bucket 0.
  for (const Case& c : std::vector<Case>{{129, {5, 40, 0}}, {257, {10, 80, 0}}}) {
    stamp_tables(c.keys);
    console.run([&] {
      own_lane();
      const uint32_t tex = texture(c.keys == 129 ? "spr1" : "spr2", 8, 8);
      put<uint32_t>(kNode + RN_FLAGS, RN_F_SPRITE_LIST);
      put<uint32_t>(kNode + RN_TRANSLUCENT, 0);
      const float depths[3] = {5, 40, -2};
      for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t sp = kData + 64 * i;
        std::memset(guest_ptr<uint8_t>(sp), 0, 64);
        put<float>(sp, 1.0f), put<float>(sp + 4, 1.0f);
        put<uint16_t>(sp + 12, uint16_t(tex));
        // Translucent alone: neither orientation bit is set, so these go through the plain pass
        // with one vertex each.
        put<uint16_t>(sp + 14, 0x100);
        put<int16_t>(sp + 20, int16_t(depths[i] * 256));
        // The x position has no effect on the depth, because the view's z row is (0, 0, 1).
        put<int16_t>(sp + 16, int16_t(i));  // tells the sprites apart
        put<uint32_t>(sp + 40, i < 2 ? sp + 64 : 0);
      }
      put<uint32_t>(kNode + RN_PAYLOAD, kData);
      bucket_record_emit(kView, kNode);
      EXPECT_EQ(word(kNode + RN_OPAQUE), 0u);
      ASSERT_NE(word(kNode + RN_TRANSLUCENT), 0u);
      std::vector<int16_t> order;
      uint32_t tags = 0;
      const uint32_t collection = word(VG_COLLECTION);
      // Plain sprites append their position as they are drawn, so the x values of the first three
      // 8-byte vertices spell out the drawing order.
      for (uint32_t i = 0; i < 3; ++i) order.push_back(*guest_ptr<int16_t>(collection + 8 * i));
      for (const auto& p : flat_pairs(word(kNode + RN_TRANSLUCENT) - 8))
        if (p.first == 0xE7000001u) ++tags;
      EXPECT_EQ(order, (std::vector<int16_t>{1, 0, 2})) << c.keys;  // depth 40, then 5, then -2
      EXPECT_EQ(tags, 1u) << c.keys;  // one material for the run of one material
      // Checks the bucket itself and not just the order: the chain at the expected key must begin
      // with the second sprite, the one at depth 40.
      const uint32_t head40 = *guest_ptr<uint32_t>(g_stamp_heads[1] + 4 * c.buckets[1]);
      EXPECT_EQ(word(head40 + 4), kData + 64) << c.keys;
    });
  }
}

// Covers the anchor, the sprite's own colour, the depth word and the texture corners of one turned
// sprite.
TEST_F(RecordEmitters, AnOrientedSpriteIsAQuadAroundItsAnchor) {
  console.run([&] {
    own_lane();
    const uint32_t tex = texture("turned", 16, 8);
    // ndc = 1 - 1280 / (256 z): at z = 10 the depth is that of ndc 0.5.
    put<float>(DL_CAM_NEAR_Z, 1.0f);
    put<float>(DL_PERSP_Z_COEF, 1.0f);
    put<float>(DL_PERSP_Z_BIAS, -1280.0f);
    put<uint32_t>(kNode + RN_FLAGS, RN_F_SPRITE_LIST);
    const uint32_t sp = kData;
    std::memset(guest_ptr<uint8_t>(sp), 0, 64);
    put<float>(sp, 2.0f), put<float>(sp + 4, 1.0f);  // width 2, height 1
    put<uint32_t>(sp + 8, 0x11223344u);
    put<uint16_t>(sp + 12, uint16_t(tex));
    // The translucent bit 0x100 is clear, so the quad is expected in the opaque list.
    put<uint16_t>(sp + 14, 0x201);  // its own colour; turned by its angle, 0 here
    put<int16_t>(sp + 20, int16_t(10 * 256));
    put<int16_t>(sp + 36, 64);  // anchor x a quarter right of the centre
    bucket_record_emit(kView, kNode);
    ASSERT_NE(word(kNode + RN_OPAQUE), 0u);
    // Corners: x from -ax = -(0.25 + 0.5) * 2 to width - ax, y from -0.5 to
    // 0.5, in 1/256 units, each at z 10.
    const uint32_t collection = word(VG_COLLECTION);
    // ax = 1.5 and ay = 0.5 put x between -384 and 128 and y between -128 and 128; z is 10 * 256 =
    // 2560. With angle 0 the corners are not turned.
    const std::vector<int16_t> corners = {-384, -128, 2560, 0, 128, -128, 2560, 0,
                                          128,  128,  2560, 0, -384, 128, 2560, 0};
    std::vector<int16_t> got(guest_ptr<int16_t>(collection), guest_ptr<int16_t>(collection) + 16);
    for (size_t i = 3; i < got.size(); i += 4) got[i] = 0;  // the fourth half carries nothing
    EXPECT_EQ(got, corners);
    const Pairs all = flat_pairs(word(kNode + RN_OPAQUE) - 8);
    size_t q = 0;
    while (q < all.size() && all[q].first != 0xB4000600u) ++q;
    // These two checks keep the indexes from q - 2 to q + 3 in range, and fail if no quad was
    // found.
    ASSERT_GE(q, 2u);
    ASSERT_LT(q + 3, all.size());
    EXPECT_EQ(all[q - 2], (std::pair<uint32_t, uint32_t>{0xFA008800, 0x44332211}));
    // Ndc 0.5 maps to (0.5 * 511 + 511) * 32 = 24528, stored in the high half.
    EXPECT_EQ(all[q - 1], (std::pair<uint32_t, uint32_t>{0xEE000000, uint32_t((0.5f * 511 + 511) * 32) << 16}));
    // Corners 0-3 in their slots, texture corners (0, 0), (W, 0), (W, H), (0, H).
    EXPECT_EQ(all[q].second, 0x0600u << 16 | 0x0628u);
    EXPECT_EQ(all[q + 1], (std::pair<uint32_t, uint32_t>{0, 0x0650u << 16 | 0x0678u}));
    EXPECT_EQ(all[q + 2], (std::pair<uint32_t, uint32_t>{0, 16u << 21}));
    EXPECT_EQ(all[q + 3], (std::pair<uint32_t, uint32_t>{16u << 21 | 8u << 5, 8u << 5}));
  });
}

}  // namespace

namespace {

// A whole-model record whose node chain loops, or leaves guest memory, is
// not drawn; the program goes on.
TEST_F(RecordEmitters, ABrokenModelNodeChainDropsTheModel) {
  // The second node's link leads back to the first node, to itself, or to an address outside guest
  // memory. These are the two shapes of loop and the range failure.
  for (uint32_t second_next : {kData + 0x200u, kData + 0x240u, 0x90000000u}) {
    // Clears the record and the segment count again, so the zeros expected below come from this
    // round and not from the one before.
    SetUp();
    console.run([&] {
      own_lane();
      put<uint32_t>(kNode + RN_FLAGS, RN_F_MODEL);
      put<uint8_t>(kData + 19, 1);
      // The same flags as in the first model test, so the chain is the one thing that can stop
      // this model.
      put<uint32_t>(kData, 0x1u | 0x2u);
      const uint32_t nodes = kData + 0x200;
      put<uint32_t>(nodes, 1);
      put<uint32_t>(nodes + 8, nodes + 0x40);
      put<uint32_t>(nodes + 0x40, 1);
      put<uint32_t>(nodes + 0x40 + 8, second_next);
      put<uint32_t>(kData + 40, nodes);
      // The report goes to stderr, so the capture has to start before the emitter is called.
      testing::internal::CaptureStderr();
      hob_model_dl_emit(kView, kNode);
      const std::string log = testing::internal::GetCapturedStderr();
      EXPECT_NE(log.find("the model is not drawn"), std::string::npos) << std::hex << second_next << log;
      // Both heads must stay zero and nothing may be filed: the model is dropped whole, including
      // its first node, which is sound by itself.
      EXPECT_EQ(word(kNode + RN_OPAQUE), 0u);
      EXPECT_EQ(word(kNode + RN_TRANSLUCENT), 0u);
      EXPECT_EQ(frame_seg_counter, 0u);
    });
  }
}

}  // namespace
