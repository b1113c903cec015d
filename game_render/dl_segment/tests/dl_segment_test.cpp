// A whole frame with one view segment on the real scheduler: the segment's
// state list, its mesh record through the scene walk, the consume's record
// state and call, and the seal; the view's numbers checked where they land
// (viewport, fog words, depth scale, scissor, patch list).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "coldtbl_tex.h"
#include "dl_arena.h"
#include "dl_clear_pass.h"
#include "dl_flatten.h"
#include "dl_frame.h"
#include "dl_segment.h"
#include "dl_sprite.h"
#include "dl_triangle.h"
#include "dl_vertex.h"
#include "game_console.h"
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

constexpr uint32_t kView = 0x80760000u, kScene = 0x80730000u, kVertices = 0x80738000u;
constexpr uint32_t kRings = 0x80770000u, kRing0 = 0x80780000u;

class DlSegment : public ::testing::Test {
 protected:
  void SetUp() override {
    heap_region_init_reserve_desc_blocks(0, 0, 0x80100000u, 0x80300000u);
    put<uint32_t>(kRings, kRing0);
    put<uint32_t>(kRings + 4, kRing0 + 0x4000);
    ViModeArgs a{};
    a.width = 320, a.height = 240;
    a.arena_block = 0x80400000u, a.arena_bytes = 128 * 264;
    a.matrix_rings = kRings;
    a.range_start = 0x80500000u, a.range_size = 0x4000;
    a.mode_flags = 0x200;  // no depth buffer
    a.tex_state_count = 8, a.tex_record_count = 8, a.tex_node_count = 8;
    a.stats_count = 64, a.transform_count = 8, a.tex_hash_bytes = 4096;
    ViModeHooks hooks{};
    coldtbl_fill_vi_hooks(&hooks);
    vi_mode_set_hooks(&hooks);
    hooks_ = hooks;
    coldtbl_init_caller(&a);
    dl_frame_set_hooks(nullptr);
    dl_triangle_install();
    // The game's set-up list: an empty list.
    const uint32_t setup = 0x80000000u | (DL_SETUP_LIST & 0xFFFFFFu);
    put<uint32_t>(setup + 8, 0xB8000000u);
    put<uint32_t>(setup + 12, 0);
    // A 320 x 240 view at the screen centre, 60 degrees, near 1, far 1000.
    std::memset(guest_ptr<uint8_t>(kView), 0, 132);
    put<int16_t>(kView + VIEW_WIDTH, 320);
    put<int16_t>(kView + VIEW_HEIGHT, 240);
    put<int16_t>(kView + VIEW_CENTRE_X, 160);
    put<int16_t>(kView + VIEW_CENTRE_Y, 120);
    put<float>(kView + VIEW_FOV, 60);
    put<float>(kView + VIEW_NEAR, 1);
    put<float>(kView + VIEW_FAR, 1000);
    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    std::memcpy(guest_ptr<uint8_t>(kView + VIEW_MATRIX), identity, sizeof identity);
    // One scene node with one untextured triangle mesh.
    std::memset(guest_ptr<uint8_t>(kScene), 0, 0x4000);
    const uint32_t part = kScene + 12, mesh = kScene + 0x1000;
    put<uint32_t>(kScene + 8, part);
    put<uint32_t>(part, mesh);
    float local[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 10};
    std::memcpy(guest_ptr<uint8_t>(part + 4), local, sizeof local);
    put<uint32_t>(mesh + RN_FLAGS, MESH_F_NO_NORMALS);
    put<uint32_t>(mesh + RN_PAYLOAD, mesh + 0x100);
    put<uint32_t>(mesh + RN_KIND_WORD, kVertices);
    put<uint16_t>(mesh + RN_ROW, 0xFFFF);
    put<uint32_t>(mesh + 0x100 + 8, mesh + 0x200);
    put<uint32_t>(mesh + 0x100 + 12, 1);
    put<uint32_t>(mesh + 0x200 + 4, 10u | 5u << 6 | 7u << 12 | 3u << 18 | 13u << 24);
    put<uint32_t>(kView + VIEW_SCENE, kScene);
  }
  ViModeHooks hooks_{};
  gametest::Console console;
};

TEST_F(DlSegment, AFrameWithOneViewAndOneMesh) {
  uint32_t first = 0;
  console.run([&] {
    dc0_retry_wait();
    ring_cursor_zeroer();
    dl_segment_begin(kView);
    dl_frame_seal();
    first = word(DL_FRAME_FIRST_CMD) - 8;
  });
  std::vector<uint32_t> ops;
  Pairs all;
  for (const auto& c : dovtools::dl_flatten(first)) {
    ops.push_back(c.words[0] >> 24);
    all.emplace_back(c.words[0], c.words[1]);
  }
  // The segment's state list, then the record's state and its list, then the seal.
  const std::vector<uint32_t> head = {0xE7, 0xBC, 0xBC, 0x01, 0xBC, 0x01, 0xBC, 0xBC, 0xF8, 0xED};
  ASSERT_GE(ops.size(), head.size());
  EXPECT_EQ(std::vector<uint32_t>(ops.begin(), ops.begin() + 10), head);
  EXPECT_EQ(all[3], (std::pair<uint32_t, uint32_t>{0x0100F007, VI_PARAM_VECTOR & 0xFFFFFFu}));
  EXPECT_EQ(all[4], (std::pair<uint32_t, uint32_t>{0xBC00014C, 131072u / 1001}));
  EXPECT_EQ(all[5], (std::pair<uint32_t, uint32_t>{0x0101300F, VI_VIEWPORT & 0xFFFFFFu}));
  // Viewport: half the view in 10.2 as scale, the centre in 10.2 as translation.
  EXPECT_EQ(*guest_ptr<int16_t>(VI_VIEWPORT), 640);
  EXPECT_EQ(*guest_ptr<int16_t>(VI_VIEWPORT + 2), 480);
  EXPECT_EQ(*guest_ptr<int16_t>(VI_VIEWPORT + 8), 640);
  EXPECT_EQ(*guest_ptr<int16_t>(VI_VIEWPORT + 10), 480);
  // Fog between 400 and 720 in the projection's depth, as 16.16 multiplier and offset.
  auto d01 = [](float d) {
    const float n = 1, f = 1000, z = 256 * d;
    const float coef = (n + f) / (f - n), bias = 256 * 2 * n * f / (n - f);
    return ((z * coef + bias) / z + 1) / 2;
  };
  const float gap = d01(720) - d01(400);
  EXPECT_EQ(all[6].second, uint32_t(int32_t(0.5f / gap * 65536)));
  EXPECT_EQ(all[7].second, uint32_t(int32_t((0.5f - d01(400)) / gap * 65536)));
  EXPECT_EQ(all[8], (std::pair<uint32_t, uint32_t>{0xF8000000, 0xFFFFFFFF}));
  // Depth image without a depth buffer, the colour image registered for patching.
  const auto at = [&](uint32_t op) {
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i].first >> 24 == op) return i;
    return all.size();
  };
  ASSERT_LT(at(0xFE), all.size());
  EXPECT_EQ(all[at(0xFE)].second, 0x80000000u);
  EXPECT_EQ(all[at(0xFF)], (std::pair<uint32_t, uint32_t>{0xFF10013F, 0}));
  EXPECT_EQ(g_dl_fb_patch_cmd_count, 2u);  // the clear pass's colour image and the segment's
  // The record: its matrix loaded, colour words, environment, no lights, then its triangle.
  size_t m = 0;
  while (m < all.size() && all[m].first != 0x0105C03Fu) ++m;
  ASSERT_LT(m, all.size());
  EXPECT_EQ(all[m].second, kRing0 + 64);  // after the segment's projection
  EXPECT_EQ(all[m + 1], (std::pair<uint32_t, uint32_t>{0xBC000158, 0xFFFFFFFF}));
  EXPECT_EQ(all[m + 2], (std::pair<uint32_t, uint32_t>{0xBC00015C, 0xFFFFFFFF}));
  EXPECT_EQ(all[m + 3], (std::pair<uint32_t, uint32_t>{0xFB000000, 0x000000FF}));
  EXPECT_EQ(all[m + 4].first >> 24, 0x02u);  // the mesh list: its data stream first
  EXPECT_EQ(ops[ops.size() - 1], 0xE9u);      // full sync (the final end is not listed)
  EXPECT_NE(std::find(ops.begin(), ops.end(), 0xBFu), ops.end());
  EXPECT_EQ(word(VI_COMMIT_GENERATION), 2u);
}

}  // namespace

namespace {

// Records filed by hand: the consume's state steps per record.
TEST_F(DlSegment, ConsumeStatePerRecord) {
  uint32_t first = 0;
  const uint32_t lists = 0x807A0000u, owners = 0x807B0000u;
  console.run([&] {
    dc0_retry_wait();
    ring_cursor_zeroer();
    // Four tiny lists (a chunk each, first command = end).
    for (uint32_t i = 0; i < 4; ++i) {
      put<uint32_t>(lists + 0x200 * i + 8, 0xB8000000u);
      put<uint32_t>(lists + 0x200 * i + 12, 0);
    }
    std::memset(guest_ptr<uint8_t>(owners), 0, 0x400);
    const uint32_t grey = owners, camrel = owners + 0x100, xlu = owners + 0x200;
    put<uint32_t>(grey + RN_RENDER_FLAGS, 0x400 | 0x1 | 0x8);  // grey, colour word, unlit
    put<uint32_t>(grey + RN_COLOUR, 0x11223344u);
    put<uint8_t>(grey + RN_GREY, 0x20);
    put<uint32_t>(camrel + RN_RENDER_FLAGS, RN_R_CAMERA_RELATIVE);
    put<uint32_t>(camrel + RN_FLAGS, 0x100000);  // pre-lit: no light words
    put<uint32_t>(xlu + RN_TRANSLUCENT, lists + 0x600 + 8);
    const int16_t cam[3] = {-512, 256, 1024};
    std::memcpy(guest_ptr<uint8_t>(0x40050378u), cam, sizeof cam);
    // The segment: its state list, two records, one translucent bucket node.
    const uint32_t recs[3][3] = {{lists + 8, 0, 0}, {lists + 0x200 + 8, 0x80790000u, grey}, {lists + 0x400 + 8, 0x80790040u, camrel}};
    for (uint32_t i = 0; i < 3; ++i) {
      put<uint32_t>(DL_SEG_RECORDS + 16 * i, recs[i][0]);
      put<uint32_t>(DL_SEG_RECORDS + 16 * i + 4, recs[i][1]);
      put<uint32_t>(DL_SEG_RECORDS + 16 * i + 8, 0);
      put<uint32_t>(DL_SEG_RECORDS + 16 * i + 12, recs[i][2]);
    }
    frame_seg_counter = 3;
    const uint32_t node = 0x4004F5D8u;
    put<uint32_t>(node, 0), put<uint32_t>(node + 4, lists + 0x600 + 8), put<uint32_t>(node + 8, 0x80790040u);
    put<uint32_t>(node + 12, 0), put<uint32_t>(node + 16, xlu);
    put<uint32_t>(DL_SEG_BUCKETS + 4 * 7, node);
    put<uint16_t>(DL_SEG_RECORD_TABLE, 0), put<uint16_t>(DL_SEG_RECORD_TABLE + 2, 3);
    put<int16_t>(DL_SEGMENT_COUNT, 1);
    dl_frame_set_segment_consumer(nullptr);
    dl_segment_begin(kView);  // installs the consumer; its own segment is the second
    put<int16_t>(DL_SEGMENT_COUNT, 1);  // draw only the hand-made one
    dl_frame_seal();
    first = word(DL_FRAME_FIRST_CMD) - 8;
  });
  Pairs all;
  for (const auto& c : dovtools::dl_flatten(first, true)) all.emplace_back(c.words[0], c.words[1]);
  auto after = [&](uint32_t w0, uint32_t w1) {
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i].first == w0 && all[i].second == w1) return i + 1;
    return size_t(0);
  };
  // The grey record: its matrix, colour words byte-swapped, grey environment, no lights.
  size_t g = after(0x0105C03Fu, 0x80790000u);
  ASSERT_NE(g, 0u);
  EXPECT_EQ(all[g], (std::pair<uint32_t, uint32_t>{0xBC000158, 0x44332211}));
  EXPECT_EQ(all[g + 1], (std::pair<uint32_t, uint32_t>{0xBC00015C, 0x44332211}));
  EXPECT_EQ(all[g + 2], (std::pair<uint32_t, uint32_t>{0xFB000000, 0x20202011}));  // alpha: byte 23
  EXPECT_EQ(all[g + 3], (std::pair<uint32_t, uint32_t>{0x013B0000, 0xFF000000}));
  // The camera-relative record: the camera's translation words, no light words.
  size_t c = after(0x0105C03Fu, 0x80790040u);
  ASSERT_NE(c, 0u);
  EXPECT_EQ(all[c], (std::pair<uint32_t, uint32_t>{0xBC000128, 0xFE000100}));
  EXPECT_EQ(all[c + 1], (std::pair<uint32_t, uint32_t>{0xBC00012C, 0x04000000}));
  EXPECT_EQ(all[c + 4], (std::pair<uint32_t, uint32_t>{0xFB000000, 0x000000FF}));
  EXPECT_EQ(all[c + 5].first, 0x06000000u);
  // The bucket node: the same matrix stays loaded, the translation words reset,
  // the bucket walk's environment colour.
  const size_t b = c + 6 + 1;  // after the record's call and its list's end
  EXPECT_EQ(all[b], (std::pair<uint32_t, uint32_t>{0xBC000128, 0}));
  EXPECT_EQ(all[b + 4], (std::pair<uint32_t, uint32_t>{0xFB000000, 0xFFFFFFFF}));
}

}  // namespace

namespace {

// Every record kind on one scene node, through segment begin, consume and seal.
TEST_F(DlSegment, EveryRecordKindReachesTheFrame) {
  const uint32_t mesh = kScene + 0x1000, model = kScene + 0x2000, board = kScene + 0x2400, sprites = kScene + 0x2800;
  // A model record: one node, drawn (byte 19), no per-node records.
  std::memset(guest_ptr<uint8_t>(model), 0, 0x400);
  put<uint32_t>(model + RN_FLAGS, RN_F_MODEL);
  put<uint32_t>(model + RN_PAYLOAD, model + 0x100);
  put<uint8_t>(model + 0x100 + 19, 1);
  put<uint32_t>(model + 0x100, 0x1);
  put<uint32_t>(model + 0x100 + 40, model + 0x200);
  put<uint32_t>(model + 0x200, 7);
  // A billboard and a sprite list with one plain opaque sprite.
  std::memset(guest_ptr<uint8_t>(board), 0, 0x400);
  put<uint32_t>(board + RN_FLAGS, RN_F_BILLBOARD);
  put<uint32_t>(board + RN_PAYLOAD, board + 0x100);
  put<float>(board + 0x100, 1.0f), put<float>(board + 0x104, 1.0f);
  std::memset(guest_ptr<uint8_t>(sprites), 0, 0x400);
  put<uint32_t>(sprites + RN_FLAGS, RN_F_SPRITE_LIST);
  put<uint32_t>(sprites + RN_PAYLOAD, sprites + 0x100);
  put<float>(sprites + 0x100, 1.0f), put<float>(sprites + 0x104, 1.0f);
  put<uint32_t>(mesh + RN_NEXT, model);
  put<uint32_t>(model + RN_NEXT, board);
  put<uint32_t>(board + RN_NEXT, sprites);
  uint32_t first = 0;
  console.run([&] {
    dc0_retry_wait();
    ring_cursor_zeroer();
    dl_segment_begin(kView);
    dl_frame_seal();
    first = word(DL_FRAME_FIRST_CMD) - 8;
  });
  std::vector<uint32_t> kinds;
  uint32_t triangles = 0, quads = 0;
  for (const auto& c : dovtools::dl_flatten(first)) {
    if (c.words[0] >> 24 == 0x05) kinds.push_back(c.words[1] & 0x3F);
    if (c.words[0] >> 24 == 0xBF) ++triangles;
    if (c.words[0] == 0xB4000600u) ++quads;
  }
  EXPECT_EQ(kinds, (std::vector<uint32_t>{36, 21}));  // the model node, the sprite
  EXPECT_EQ(triangles, 1u);                           // the mesh
  EXPECT_EQ(quads, 1u);                               // the billboard
  EXPECT_EQ(frame_seg_counter, 5u);                   // the segment's state list and four records
}

}  // namespace
