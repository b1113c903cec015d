// The scene walk over a small hierarchy: packed node matrices in the ring,
// parent matrices for children, transform records for lit records and empty
// mesh parts, and link records that share one build per segment.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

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

uint32_t word(uint32_t a) { return pc_hle_guest_load32(a); }
template <class T>
void put(uint32_t a, T v) {
  std::memcpy(guest_ptr<uint8_t>(a), &v, sizeof v);
}

constexpr uint32_t kScene = 0x80730000u, kVertices = 0x80738000u, kRing = 0x80740000u, kXforms = 0x80750000u;
constexpr uint32_t kView = 0x80760000u;
const float kIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

class SceneWalk : public TexCache {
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
    put<int16_t>(DL_XFORM_STATE, -1);
    put<int16_t>(DL_SAVED_XFORM_PARENT, -1);
    put<uint32_t>(DL_XFORM_RECORDS, kXforms);
    put<uint32_t>(DL_XFORM_COUNT, 0);
    g_transform_record_count = 8;
    put<uint32_t>(VI_COMMIT_GENERATION, 5);
    const float persp[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 2, 0, 0, 1, 0};
    std::memcpy(guest_ptr<uint8_t>(DL_PERSPECTIVE_BLOCK), persp, sizeof persp);
    std::memset(guest_ptr<uint8_t>(kScene), 0, 0x4000);
    std::memset(guest_ptr<uint8_t>(kView), 0, 132);
    tex_hash_table_alloc_and_reset(4096);
    dl_triangle_install();
  }
  // A scene node at `a` whose mesh part follows it (translation `tz`).
  static uint32_t node(uint32_t a, float tz, uint32_t render = 0) {
    put<uint32_t>(a + 8, a + 12);
    put<uint32_t>(a + 12, render);
    float local[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, tz};
    std::memcpy(guest_ptr<uint8_t>(a + 16), local, sizeof local);
    return a;
  }
  // A mesh render node with one untextured triangle.
  static uint32_t mesh(uint32_t a, uint32_t render_flags = 0) {
    put<uint32_t>(a + RN_FLAGS, 0);
    put<uint32_t>(a + RN_RENDER_FLAGS, render_flags);
    put<uint32_t>(a + RN_PAYLOAD, a + 0x100);
    put<uint32_t>(a + RN_KIND_WORD, kVertices);
    put<uint16_t>(a + RN_ROW, 0xFFFF);
    put<uint32_t>(a + 0x100 + 8, a + 0x200);
    put<uint32_t>(a + 0x100 + 12, 1);
    put<uint32_t>(a + 0x200 + 4, 10u | 5u << 6 | 7u << 12 | 3u << 18 | 13u << 24);
    return a;
  }
};

TEST_F(SceneWalk, NodesPackTheirMatricesAndChildrenSeeTheirParent) {
  console.run([&] {
    own_lane();
    const uint32_t root = node(kScene, 10, mesh(kScene + 0x1000));
    const uint32_t child = node(kScene + 0x100, 5, mesh(kScene + 0x2000, RN_R_PARENT_MATRIX));
    const uint32_t empty = node(kScene + 0x180, 1);
    put<uint32_t>(root + 4, child);
    put<uint32_t>(child, empty);  // the child's sibling has no render nodes
    put<uint32_t>(kView + 4, 0x80770000u);  // the segment has lights: lit records get transform records
    scene_node_meshpart_xform_walk(root, kIdentity, nullptr, kView);
    EXPECT_EQ(word(DL_RING_WRITE_CURSOR), kRing + 3 * 64);
    ASSERT_EQ(frame_seg_counter, 2u);
    EXPECT_EQ(word(DL_SEG_RECORDS + 4), kRing);        // the root's matrix
    EXPECT_EQ(word(DL_SEG_RECORDS + 16 + 4), kRing + 64);  // the child's
    EXPECT_EQ(word(DL_SEG_RECORDS + 16 + 8), kRing);   // its second matrix: the parent's
    // Transform records: the root's, the child's, the empty part's.
    EXPECT_EQ(word(DL_XFORM_COUNT), 3u);
    EXPECT_EQ(*guest_ptr<int16_t>(kScene + 0x2000 + RN_LIGHT_PARENT), 0);  // the parent's record
    EXPECT_EQ(word(kScene + 0x1000 + RN_GENERATION), 5u);
    EXPECT_EQ(word(DL_PARENT_MATRIX), kRing - 64);  // restored after the children
  });
}

TEST_F(SceneWalk, LinkRecordsShareOneBuildPerSegment) {
  console.run([&] {
    own_lane();
    const uint32_t target = mesh(kScene + 0x1000);
    const uint32_t link_a = kScene + 0x3000, link_b = kScene + 0x3100;
    put<uint32_t>(link_a + RN_FLAGS, RN_F_LINK);
    put<uint32_t>(link_a + RN_LINK, target);
    put<uint32_t>(link_b + RN_FLAGS, RN_F_LINK);
    put<uint32_t>(link_b + RN_LINK, target);
    put<uint32_t>(link_a + RN_NEXT, link_b);
    scene_node_meshpart_xform_walk(node(kScene, 0, link_a), kIdentity, nullptr, kView);
    ASSERT_EQ(frame_seg_counter, 2u);
    EXPECT_EQ(word(DL_SEG_RECORDS), word(DL_SEG_RECORDS + 16));  // one list, filed twice
    EXPECT_EQ(word(DL_SEG_RECORDS + 12), link_a);
    EXPECT_EQ(word(DL_SEG_RECORDS + 16 + 12), link_b);
    EXPECT_EQ(*guest_ptr<uint16_t>(target + RN_STATE) & 0x2000, 0x2000);
  });
}

}  // namespace

namespace {

TEST_F(SceneWalk, AFullMatrixRingDrawsNoFurtherNodes) {
  console.run([&] {
    own_lane();
    const uint32_t root = node(kScene, 10, mesh(kScene + 0x1000));
    const uint32_t child = node(kScene + 0x100, 5, mesh(kScene + 0x2000));
    put<uint32_t>(root + 4, child);
    g_dl_matrix_ring_end = kRing + 64;  // room for one matrix
    scene_node_meshpart_xform_walk(root, kIdentity, nullptr, kView);
    g_dl_matrix_ring_end = 0;
    EXPECT_EQ(word(DL_RING_WRITE_CURSOR), kRing + 64);
    EXPECT_EQ(frame_seg_counter, 1u);  // only the root's record
  });
}

}  // namespace

namespace {

// Level data whose links loop: the walk stops with a line and the program
// goes on; what was walked before the loop is still drawn once.
TEST_F(SceneWalk, LoopingChainsEndTheWalkWithALine) {
  struct Case {
    const char* what;
    void (*link)(uint32_t root, uint32_t render);
    const char* line;
  } cases[] = {
      {"sibling back to itself", [](uint32_t root, uint32_t) { put<uint32_t>(root, root); }, "(a loop?)"},
      {"child that is its parent", [](uint32_t root, uint32_t) { put<uint32_t>(root + 4, root); }, "(a loop?)"},
      {"render record back to itself",
       [](uint32_t, uint32_t render) { put<uint32_t>(render + RN_NEXT, render); }, "(a loop?)"},
      {"sibling outside guest memory", [](uint32_t root, uint32_t) { put<uint32_t>(root, 0x7FFFFFF0u); },
       "outside guest memory"},
      {"render record outside guest memory",
       [](uint32_t, uint32_t render) { put<uint32_t>(render + RN_NEXT, 0x90000000u); }, "outside guest memory"},
  };
  for (const Case& c : cases) {
    SetUp();
    console.run([&] {
      own_lane();
      const uint32_t render = mesh(kScene + 0x1000);
      const uint32_t root = node(kScene, 10, render);
      c.link(root, render);
      g_dl_matrix_ring_end = 0;
      testing::internal::CaptureStderr();
      scene_node_meshpart_xform_walk(root, kIdentity, nullptr, kView);
      const std::string log = testing::internal::GetCapturedStderr();
      EXPECT_NE(log.find(c.line), std::string::npos) << c.what << ": " << log;
      EXPECT_EQ(word(kScene + 0x1000 + RN_GENERATION), 5u) << c.what;  // the record before the loop was built
      EXPECT_GE(frame_seg_counter, 1u) << c.what;
    });
  }
  // A walk after the loops starts afresh.
  SetUp();
  console.run([&] {
    own_lane();
    scene_node_meshpart_xform_walk(node(kScene, 10, mesh(kScene + 0x1000)), kIdentity, nullptr, kView);
    EXPECT_EQ(frame_seg_counter, 1u);
  });
}

}  // namespace
