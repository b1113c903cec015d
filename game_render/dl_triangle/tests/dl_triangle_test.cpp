// Triangle and quad commands of mesh primitives: fans, back-face culling
// changes, corner batches and their flush words, colour and normal packing,
// texture words, and primitives whose indices leave guest memory.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "coldtbl_tex.h"
#include "dl_arena.h"
#include "dl_chunk.h"
#include "dl_triangle.h"
#include "dl_vertex.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"
#include "tex_fixture.h"

using namespace textest;

namespace {

using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;
uint32_t word(uint32_t a) { return pc_hle_guest_load32(a); }
template <class T>
void put(uint32_t a, T v) {
  std::memcpy(guest_ptr<uint8_t>(a), &v, sizeof v);
}

constexpr uint32_t kMesh = 0x80730000u, kVertices = 0x80731000u, kNormals = 0x80732000u, kPrims = 0x80734000u;
constexpr uint32_t kPrev = 0x80735000u;
uint32_t off(uint32_t slot) { return 0x600 + 40 * slot; }

class DlTriangle : public TexCache {
 protected:
  void SetUp() override {
    TexCache::SetUp();
    std::memset(guest_ptr<uint8_t>(kMesh), 0, 68);
    put<uint32_t>(kMesh + MESH_VERTICES, kVertices);
    put<uint32_t>(kMesh + MESH_NORMAL_ARRAY, kNormals);
    for (uint32_t i = 0; i < 64; ++i) {
      put<int16_t>(kVertices + 8 * i, int16_t(i));
      put<int16_t>(kNormals + 8 * i, int16_t(64 * i));  // 8.8: x = i / 4
    }
    put<uint32_t>(kPrev, 0);
    dl_triangle_install();
  }
  // A primitive at `a`: ids, normal indices, colours and texture coordinates
  // of `n` vertices after a 12-byte head.
  static uint32_t prim(uint32_t a, uint32_t flags, uint32_t n, uint32_t material = 0, uint32_t fan = 0) {
    const uint32_t ids = 3, normals = ids + (n * 2 + 3) / 4, colours = normals + (n * 2 + 3) / 4, tex = colours + n;
    put<uint32_t>(a + PRIM_FLAGS, flags);
    put<uint32_t>(a + PRIM_LAYOUT, tex | normals << 6 | colours << 12 | ids << 18 | (tex + n) << 24);
    put<uint16_t>(a + PRIM_MATERIAL, uint16_t(material));
    put<uint8_t>(a + PRIM_FAN, uint8_t(fan));
    for (uint32_t i = 0; i < n; ++i) {
      put<uint16_t>(a + 4 * ids + 2 * i, uint16_t(10 + i));
      put<uint16_t>(a + 4 * normals + 2 * i, uint16_t(i));
      put<uint32_t>(a + 4 * colours + 4 * i, 0x10203040u + i);  // bytes 40+i, 30, 20, 10
      put<int16_t>(a + 4 * tex + 4 * i, int16_t(4096));
      put<uint16_t>(a + 4 * tex + 4 * i + 2, uint16_t(2048));
    }
    return a;
  }
  // Opens a list with a stream, a vertex group and a corner batch.
  uint32_t open(uint32_t two_byte = 0) {
    tex_hash_table_alloc_and_reset(4096);
    wm_ = dl_cell(dl_capacity_watermark);
    first_ = dl_alloc_chunk_out(wm_);
    uint32_t c = dl_second_ctx_chunk_append(first_);
    c = dl_group_open_vertex_hash_reserve(c, kMesh, wm_);
    return cblift_guarded_assign_site(c, kMesh, wm_, two_byte);
  }
  Pairs close(uint32_t c) {
    dl_matrix_cmd_pair_emit(kMesh);
    dl_prim_group_flush();
    pc_hle_guest_store32(c, 0xB8000000u);
    return flat_pairs(first_ - 8);
  }
  uint32_t wm_ = 0, first_ = 0;
};

TEST_F(DlTriangle, AFanOfFiveIsTwoQuadsAndATriangle) {
  console.run([&] {
    own_lane();
    uint32_t c = open();
    c = dl_mesh_prim_emit(c, prim(kPrims, PRIM_F_FAN | PRIM_F_NO_CULL, 7, 0, 5), kMesh, kPrev, wm_);
    const Pairs all = close(c);
    ASSERT_EQ(all.size(), 11u);  // stream, vertex load, the batch's two loads, culling, three commands
    EXPECT_EQ(all[4], (std::pair<uint32_t, uint32_t>{0xB6000000, 0xFFFFDFFF}));  // culling off once
    EXPECT_EQ(all[5], (std::pair<uint32_t, uint32_t>{0xB4000402, off(0) << 16 | off(1)}));
    EXPECT_EQ(all[6].second, off(2) << 16 | off(3));
    EXPECT_EQ(all[7], (std::pair<uint32_t, uint32_t>{0xB4000400, off(0) << 16 | off(3)}));
    EXPECT_EQ(all[8].second, off(4) << 16 | off(5));
    EXPECT_EQ(all[9], (std::pair<uint32_t, uint32_t>{0xBF000000, off(0) << 16 | off(5)}));
    EXPECT_EQ(all[10].second, off(6) << 16 | off(0));
    // One corner per primitive: the batch holds three.
    EXPECT_EQ(all[2], (std::pair<uint32_t, uint32_t>{0x01038000u | 15, 0}));
    EXPECT_EQ(all[3], (std::pair<uint32_t, uint32_t>{0x01248000u | 15, 3u << 24}));
    EXPECT_EQ(all[1], (std::pair<uint32_t, uint32_t>{0x01117000u | 55, 7u << 24}));  // 7 vertices
    // The next primitive with the same culling bit adds nothing.
    c = dl_mesh_prim_emit(c, prim(kPrims + 256, PRIM_F_NO_CULL, 3), kMesh, kPrev, wm_);
    EXPECT_NE(word(c - 16), 0xB6000000u);
  });
}

TEST_F(DlTriangle, CornersFlushTheBatchWhenTheyWouldPassSixtyFour) {
  console.run([&] {
    own_lane();
    uint32_t c = open();
    const uint32_t first_batch = word(CB_FIRST_SLOT);
    put<uint8_t>(CB_CORNERS, 61);
    c = dl_mesh_prim_emit(c, prim(kPrims, PRIM_F_VERTEX_COLOURS, 3), kMesh, kPrev, wm_);
    EXPECT_EQ(word(c - 8) >> 24, 244u);  // c3 repeats c0 for a triangle
    EXPECT_EQ(word(c - 8) & 0xFFFFFF, 244u << 16 | 248u << 8 | 252u);
    EXPECT_EQ(*guest_ptr<uint8_t>(CB_CORNERS), 64);
    EXPECT_EQ(word(CB_FIRST_SLOT), first_batch);
    // A quad of four more does not fit: the batch is flushed and a new one opened.
    c = dl_mesh_prim_emit(c, prim(kPrims + 256, PRIM_F_VERTEX_COLOURS | PRIM_F_QUAD, 4), kMesh, kPrev, wm_);
    EXPECT_NE(word(CB_FIRST_SLOT), first_batch);
    EXPECT_EQ(word(first_batch + 8), 0x01248000u | 255);  // 64 colours of 4 bytes
    EXPECT_EQ(word(first_batch + 12), 64u << 24);
    EXPECT_EQ(word(c - 8), 12u << 24 | 0u << 16 | 4u << 8 | 8u);
    EXPECT_EQ(*guest_ptr<uint8_t>(CB_CORNERS), 4);
  });
}

TEST_F(DlTriangle, ColoursNormalsAndTextureWords) {
  console.run([&] {
    own_lane();
    // 2-byte colours: white packs to 0xFFFF.
    uint32_t c = open(1);
    const uint32_t white = prim(kPrims, 0, 3);
    put<uint32_t>(white + 4 * ((word(white + 4) >> 12) & 0x3F), 0xFFFFFFFFu);
    c = dl_mesh_prim_emit(c, white, kMesh, kPrev, wm_);
    EXPECT_EQ(*guest_ptr<uint16_t>(CB_COLOURS), 0xFFFF);
    // 4-byte colours: alpha forced to 0xFF unless the primitive keeps its own.
    dl_matrix_cmd_pair_emit(kMesh);
    c = cblift_guarded_assign_site(c, kMesh, wm_, 0);
    c = dl_mesh_prim_emit(c, prim(kPrims, 0, 3), kMesh, kPrev, wm_);
    c = dl_mesh_prim_emit(c, prim(kPrims + 256, PRIM_F_OWN_ALPHA, 3), kMesh, kPrev, wm_);
    EXPECT_EQ(word(CB_COLOURS), 0xFF203040u);
    EXPECT_EQ(word(CB_COLOURS + 4), 0x10203040u);
    // Per-vertex normals: each corner's own normal and slot; 8.8 halves (x = i / 4 -> 32 i).
    c = dl_mesh_prim_emit(c, prim(kPrims, PRIM_F_NORMALS | PRIM_F_VERTEX_NORMALS, 3), kMesh, kPrev, wm_);
    const uint32_t e = CB_NORMALS + 4 * 2;
    EXPECT_EQ(std::vector<uint8_t>(guest_ptr<uint8_t>(e), guest_ptr<uint8_t>(e) + 12),
              (std::vector<uint8_t>{0, 0, 0, 0, 32, 0, 0, 8, 64, 0, 0, 16}));
    // Texture words of a 32 x 16 texture: (4096, 2048) gives (992, 240).
    const uint32_t tex = tex_desc_relay(0, desc("tri", 2, 32, 16, {source(std::vector<uint8_t>(1024, 0))}));
    c = dl_mesh_prim_emit(c, prim(kPrims + 512, PRIM_F_TEXTURED, 3, tex), kMesh, kPrev, wm_);
    EXPECT_EQ(word(c - 32), 0xBF000200u);
    EXPECT_EQ(word(c - 16), 0x03E000F0u);
    EXPECT_EQ(word(c - 4), 0u);  // a triangle's padding word
  });
}

TEST_F(DlTriangle, NormalComponentPacking) {
  const std::vector<std::pair<int32_t, int8_t>> n16 = {{256, 127}, {255, 127}, {100, 50}, {-3, -2}, {-256, -128}, {-257, -128}, {0x10064, 50}};
  for (const auto& [v, want] : n16) EXPECT_EQ(clamp_n16(v), want) << v;
  const std::vector<std::pair<int32_t, int8_t>> n8 = {{64, 127}, {63, 126}, {10, 20}, {-63, -126}, {-64, -128}};
  for (const auto& [v, want] : n8) EXPECT_EQ(clamp_n8(v), want) << v;
  EXPECT_EQ(clamp_s8(int32_t(256 * 0.5f) << 16), 64);
}

TEST_F(DlTriangle, IndicesOutsideGuestMemorySkipThePrimitive) {
  console.run([&] {
    own_lane();
    uint32_t c = open();
    const uint32_t p = prim(kPrims, 0, 3);
    put<uint16_t>(p + 12 + 2, 0x7FFF);  // vertex 0x7FFF of an array near the end of RDRAM
    put<uint32_t>(kMesh + MESH_VERTICES, 0x807F0000u);
    const uint32_t before = c;
    c = dl_mesh_prim_emit(c, p, kMesh, kPrev, wm_);
    EXPECT_EQ(c, before);
    EXPECT_EQ(*guest_ptr<uint8_t>(VG_COUNT), 0);
  });
}

}  // namespace
