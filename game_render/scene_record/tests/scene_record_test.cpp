// Mesh records as flattened lists and their filing with the segment: the
// sort by material, the opaque and translucent lists, segment records and
// depth buckets, cached lists in the record's own chains, matrix identities.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "coldtbl_tex.h"
#include "dl_arena.h"
#include "dl_frame.h"
#include "dl_triangle.h"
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
template <class T>
void put(uint32_t a, T v) {
  std::memcpy(guest_ptr<uint8_t>(a), &v, sizeof v);
}

constexpr uint32_t kNode = 0x80730000u, kVertices = 0x80731000u, kGroup = 0x80733000u, kPrims = 0x80734000u;
constexpr uint32_t kRing = 0x80736000u;
const float kView[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 200};

class SceneRecord : public TexCache {
 protected:
  void SetUp() override {
    TexCache::SetUp();
    stamp_tables(9);
    emission_tables();
    frame_seg_counter = 0;
    put<uint32_t>(DL_BUCKET_NODE_COUNT, 0);
    put<uint32_t>(DL_RING_WRITE_CURSOR, kRing);
    put<uint32_t>(DL_CUR_MATRIX, 0);
    put<uint32_t>(DL_PARENT_MATRIX, kRing - 64);
    put<uint8_t>(VI_TEX_ALT_FLAG, 0);
    put<uint8_t>(DL_MESH_COLOUR_MODE, 0);
    std::memset(guest_ptr<uint8_t>(kNode), 0, RN_BYTES);
    put<uint32_t>(kNode + RN_FLAGS, MESH_F_NO_NORMALS);
    put<uint32_t>(kNode + RN_PAYLOAD, kGroup);
    put<uint32_t>(kNode + RN_KIND_WORD, kVertices);
    put<uint16_t>(kNode + RN_ROW, 0xFFFF);
    std::memset(guest_ptr<uint8_t>(kGroup), 0, 16);
    put<uint32_t>(kGroup + 8, kPrims);
    for (uint32_t i = 0; i < 64; ++i) put<int16_t>(kVertices + 8 * i, int16_t(i));
    tex_hash_table_alloc_and_reset(4096);
    dl_triangle_install();
    next_prim_ = kPrims;
  }
  // Appends a triangle of vertices (v, v+1, v+2) with `flags` and `material`.
  void triangle(uint32_t flags, uint32_t material, uint32_t v) {
    const uint32_t a = next_prim_;
    put<uint32_t>(a, flags);
    // ids at word 3, normals at 5, colours at 7, texture coordinates at 10; length 13 words.
    put<uint32_t>(a + 4, 10u | 5u << 6 | 7u << 12 | 3u << 18 | 13u << 24);
    put<uint16_t>(a + 8, uint16_t(material));
    for (uint32_t i = 0; i < 3; ++i) {
      put<uint16_t>(a + 12 + 2 * i, uint16_t(v + i));
      put<uint32_t>(a + 28 + 4 * i, 0x80808080u);
    }
    next_prim_ += 13 * 4;
    put<uint32_t>(kGroup + 12, word(kGroup + 12) + 1);
  }
  uint32_t next_prim_;
};

TEST_F(SceneRecord, ASingleUntexturedMaterialList) {
  console.run([&] {
    own_lane();
    triangle(0, 0, 0);
    triangle(0, 0, 1);
    tile_stream_emit(kView, kNode, 1, 0);
    EXPECT_EQ(word(kNode + RN_TRANSLUCENT), 0u);
    const uint32_t list = word(kNode + RN_OPAQUE);
    ASSERT_NE(list, 0u);
    // Stream, 9 render-state commands, the material step (no-op, tag, alpha
    // compare off, render mode x3, combiner, texture off, no sub-list), the
    // group load, the batch load, the first primitive's culling bit, two
    // triangles of two pairs each.
    const Pairs all = flat_pairs(list - 8);
    ASSERT_EQ(all.size(), 1u + 9 + 9 + 2 + 1 + 4);
    EXPECT_EQ(all[0].first, 0x02000100u);
    EXPECT_EQ(all[11], (std::pair<uint32_t, uint32_t>{0xE7000001, 0}));
    EXPECT_EQ(all[19], (std::pair<uint32_t, uint32_t>{0x01117000u | 31, 4u << 24}));  // 4 vertices, shared edge
    EXPECT_EQ(all[20], (std::pair<uint32_t, uint32_t>{0x01248000u | 7, (2u | 0x80) << 24}));
    EXPECT_EQ(all[21], (std::pair<uint32_t, uint32_t>{0xB7000000, 0x2000}));
    EXPECT_EQ(all[22].first, 0xBF000000u);
    EXPECT_EQ(all[24].first, 0xBF000000u);
    // Filed as the segment's record with the node's packed matrix.
    EXPECT_EQ(frame_seg_counter, 1u);
    EXPECT_EQ(word(DL_SEG_RECORDS), list);
    EXPECT_EQ(word(DL_SEG_RECORDS + 4), kRing);
    EXPECT_EQ(word(DL_SEG_RECORDS + 12), kNode);
  });
}

TEST_F(SceneRecord, SortByTextureRecordNewestFirstAndSkippedPrimitives) {
  console.run([&] {
    own_lane();
    const uint32_t d = desc("rock", 2, 4, 4, {source(std::vector<uint8_t>(32, 0))});
    const uint32_t a = tex_desc_relay(0, d), b = tex_desc_relay(0, d);  // two ids, one record
    triangle(0x4, a, 0);
    triangle(0x4 | 0x100, a, 10);  // not drawn
    triangle(0x4, b, 20);
    triangle(0x4, a, 30);
    tile_stream_emit(kView, kNode, 0, 0);
    const Pairs all = flat_pairs(word(kNode + RN_OPAQUE) - 8);
    std::vector<uint32_t> tags, firsts;
    for (const auto& p : all) {
      if (p.first == 0xE7000001u) tags.push_back(p.second & 0xFFFF);
      if (p.first == 0xBF000200u) firsts.push_back(p.second >> 16);
    }
    EXPECT_EQ(tags, (std::vector<uint32_t>{a}));  // the newest primitive's material decides
    // Newest first: vertices 30, 20, 0 take slots 0, 3, 6.
    EXPECT_EQ(firsts, (std::vector<uint32_t>{0x600, 0x600 + 40 * 3, 0x600 + 40 * 6}));
    EXPECT_EQ(frame_seg_counter, 0u);  // built without filing
  });
}

TEST_F(SceneRecord, TranslucentListsGoToDepthBuckets) {
  console.run([&] {
    own_lane();
    triangle(0x2, 0, 0);
    tile_stream_emit(kView, kNode, 1, 0);
    EXPECT_EQ(word(kNode + RN_OPAQUE), 0u);
    const uint32_t list = word(kNode + RN_TRANSLUCENT);
    ASSERT_NE(list, 0u);
    // View depth 200: 200 x 256 / 512 = 100, clamped to bucket 63.
    const uint32_t bucket_node = word(DL_SEG_BUCKETS + 4 * 63);
    ASSERT_NE(bucket_node, 0u);
    EXPECT_EQ(word(bucket_node + 4), list);
    float behind[12];
    std::memcpy(behind, kView, sizeof behind);
    behind[11] = -3;
    child_link_walk(kNode, list, behind, 1, kNode);
    EXPECT_EQ(word(word(DL_SEG_BUCKETS) + 4), list);  // -1.5 truncates to -1, clamped to 0
    EXPECT_EQ(word(DL_BUCKET_NODE_COUNT), 2u);
    // The table holds 128 nodes; further lists are not filed.
    put<uint32_t>(DL_BUCKET_NODE_COUNT, DL_BUCKET_NODE_CAPACITY);
    child_link_walk(kNode, list, kView, 1, kNode);
    EXPECT_EQ(word(DL_BUCKET_NODE_COUNT), DL_BUCKET_NODE_CAPACITY);
  });
}

TEST_F(SceneRecord, CachedListsLiveInTheRecordsChainsUntilReleased) {
  console.run([&] {
    own_lane();
    triangle(0, 0, 0);
    put<uint32_t>(kNode + RN_FLAGS, uint32_t(MESH_F_NO_NORMALS) | RN_F_CACHED);
    const uint32_t frame_head = word(DL_PARITY_MAIN_HEADS);
    tile_stream_emit(kView, kNode, 1, 0);
    EXPECT_EQ(word(kNode + RN_FLAGS) & RN_F_BUILT, RN_F_BUILT);
    EXPECT_EQ(word(kNode + RN_CACHED_MAIN) + 8, word(kNode + RN_OPAQUE));
    EXPECT_NE(word(kNode + RN_CACHED_STREAM), 0u);
    EXPECT_EQ(word(DL_PARITY_MAIN_HEADS), frame_head);  // nothing went to the frame's chain
    // The lane writes the frame's chains again.
    EXPECT_EQ(word(DL_LANE_MAIN_HEAD_CELLS), uint32_t(DL_PARITY_MAIN_HEADS));
    desc_chunk_list_append(kNode);
    EXPECT_EQ(word(kNode + RN_FLAGS) & (RN_F_CACHED | RN_F_BUILT), 0u);
    EXPECT_NE(word(DL_INFLIGHT_HEAD), 0u);
    EXPECT_EQ(word(word(DL_INFLIGHT_HEAD) + DL_INFLIGHT_FIRST), word(kNode + RN_CACHED_MAIN));
  });
}

TEST_F(SceneRecord, MatrixIdentities) {
  EXPECT_NE(pc_mix_ostra_mtx_id(0, 0), 0u);
  EXPECT_EQ(pc_mix_ostra_mtx_id(3, 0x1234), pc_mix_ostra_mtx_id(3, 0x1234));
  EXPECT_NE(pc_mix_ostra_mtx_id(3, 0x1234), pc_mix_ostra_mtx_id(4, 0x1234));
  // Known answers of the mix (worked by hand from its definition), and keys
  // whose mix is one of the three values that mean "no tag": they give 1.
  struct Mix {
    uint32_t segment, key, id;
  } mixes[] = {
      {0, 0, 0x11FD02EBu},          {3, 0x1234, 0xEC7C9B07u},     {4, 0x1234, 0x99000285u},
      {0, 0x70000000u, 0x67D99143u}, {1, 0x10000001u, 0xFAB9CBB5u}, {5, 0xAF8F323Fu, 2},
      {5, 0xB54CDA26u, 1},          {5, 0x6E93BAE7u, 1},          {5, 0x86517AA5u, 1},
  };
  for (const Mix& m : mixes) EXPECT_EQ(pc_mix_ostra_mtx_id(m.segment, m.key), m.id) << m.segment << " " << m.key;
  const float local[12] = {1, 0, 0, 0, 1, 0.00005f, 0, 0, 1, 2, 3, 4};
  EXPECT_EQ(pc_is_identity_3x3(local), 1);
  const float turned[12] = {0, 1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(pc_is_identity_3x3(turned), 0);
  float model[16];
  pc_mtx4x3_to_model16(turned, model);
  EXPECT_EQ(model[1], -1.0f);  // the transposed rotation
  EXPECT_EQ(model[4], 1.0f);
  pc_mtx4x3_to_model16(local, model);
  EXPECT_EQ(model[12], 512.0f);
  EXPECT_EQ(model[15], 1.0f);
}

}  // namespace

namespace {

TEST_F(SceneRecord, PrimitiveGroupsOutsideGuestMemoryDrawNothing) {
  console.run([&] {
    own_lane();
    triangle(0, 0, 0);
    put<uint32_t>(kGroup + 8, 0x80FFFFF0u);  // past the console's RAM
    tile_stream_emit(kView, kNode, 1, 0);
    EXPECT_EQ(word(kNode + RN_OPAQUE), 0u);
    EXPECT_EQ(word(kNode + RN_TRANSLUCENT), 0u);
    EXPECT_EQ(frame_seg_counter, 0u);
  });
}

}  // namespace

namespace {

TEST_F(SceneRecord, PreBuiltBundlesKeepTheirListsWithoutFilingThem) {
  console.run([&] {
    own_lane();
    triangle(0, 0, 0);
    record_emit_driver(kNode);
    EXPECT_EQ(word(kNode + RN_FLAGS) & (RN_F_CACHED | RN_F_BUILT), uint32_t(RN_F_CACHED | RN_F_BUILT));
    EXPECT_EQ(word(kNode + RN_CACHED_MAIN) + 8, word(kNode + RN_OPAQUE));
    EXPECT_EQ(frame_seg_counter, 0u);
    EXPECT_EQ(word(DL_PRIM_DEPTH_CELL), 0x7FE0u);
  });
}

}  // namespace

namespace {

// A primitive group chain that comes back on itself drops the record, with
// a line, rather than ending the program.
TEST_F(SceneRecord, LoopingPrimitiveGroupsDropTheRecord) {
  for (uint32_t back : {kGroup, kGroup + 0x20}) {
    SetUp();
    console.run([&] {
      own_lane();
      triangle(0, 0, 0);
      put<uint32_t>(kGroup, kGroup + 0x20);  // a second group ...
      std::memcpy(guest_ptr<uint8_t>(kGroup + 0x20), guest_ptr<uint8_t>(kGroup), 16);
      put<uint32_t>(kGroup + 0x20, back);  // ... whose next is the first group or itself
      testing::internal::CaptureStderr();
      tile_stream_emit(kView, kNode, 1, 0);
      const std::string log = testing::internal::GetCapturedStderr();
      EXPECT_NE(log.find("loop; the node is not drawn"), std::string::npos) << log;
      EXPECT_EQ(word(kNode + RN_OPAQUE), 0u);
      EXPECT_EQ(frame_seg_counter, 0u);
    });
  }
}

// Bad data met every frame prints its line for the first five times and
// then every 100th, not once a frame.
TEST_F(SceneRecord, ARepeatedBadGroupIsRateLimited) {
  console.run([&] {
    own_lane();
    triangle(0, 0, 0);
    put<uint32_t>(kGroup + 8, 0x80FFFFF0u);
    testing::internal::CaptureStderr();
    for (int frame = 0; frame < 250; ++frame) tile_stream_emit(kView, kNode, 1, 0);
    const std::string log = testing::internal::GetCapturedStderr();
    size_t lines = 0;
    for (size_t at = log.find("outside guest memory"); at != std::string::npos;
         at = log.find("outside guest memory", at + 1))
      ++lines;
    // 1 to 5, 100, 200 (fewer when an earlier test of this process met the line).
    EXPECT_LE(lines, 7u) << log;
    EXPECT_GE(lines, 2u) << log;
  });
}

}  // namespace
