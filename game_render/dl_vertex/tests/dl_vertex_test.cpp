// Vertex groups, the vertex cache and the data stream: shared vertices load
// once, a full group closes and reopens before a primitive, generations
// wrap past 0, the stream crosses chunks and keeps corner lists behind
// their group's vertices, direct groups hold 32 vertices.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "dl_arena.h"
#include "dl_chunk.h"
#include "dl_vertex.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"
#include "tex_fixture.h"

using namespace textest;

namespace {

uint32_t word(uint32_t a) { return pc_hle_guest_load32(a); }
constexpr uint32_t kMesh = 0x80730000u, kBytes = 0x80740000u;
int g_reopened = 0;

class DlVertex : public TexCache {
 protected:
  void SetUp() override {
    TexCache::SetUp();
    std::memset(guest_ptr<uint8_t>(kMesh), 0, 68);
    for (uint32_t i = 0; i < 1024; ++i) *guest_ptr<uint8_t>(kBytes + i) = uint8_t(i);
    g_reopened = 0;
    dl_vertex_set_batch_reopen([](uint32_t cursor, uint32_t, uint32_t) {
      ++g_reopened;
      return cursor;
    });
  }
  // A list opened on the lane's main chain with a data stream; its first slot.
  uint32_t open_list() {
    tex_hash_table_alloc_and_reset(4096);
    pc_hle_guest_store32(DS_TOTAL, 0);
    const uint32_t first = dl_alloc_chunk_out(dl_cell(dl_capacity_watermark));
    dl_write_cursor_ptr = dl_second_ctx_chunk_append(first);
    return first;
  }
  std::vector<uint32_t> slots(const std::vector<uint16_t>& ids) {
    uint32_t s[4], p[4];
    dl_write_cursor_ptr =
        dl_vertex_slot_hash_lookup(dl_write_cursor_ptr, p, s, uint32_t(ids.size()), ids.data(), kMesh,
                                   dl_cell(dl_capacity_watermark));
    for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(p[i], VG_STAGING + 8 * s[i]);
    return std::vector<uint32_t>(s, s + ids.size());
  }
  static uint32_t stream_first() { return word(DS_WRITE) - (256 - word(DS_LEFT)); }
};

TEST_F(DlVertex, SharedVerticesLoadOnceAndAFullGroupReopens) {
  console.run([&] {
    own_lane();
    const uint32_t first = open_list();
    const uint32_t cc = dl_cell(dl_capacity_watermark);
    dl_write_cursor_ptr = dl_group_open_vertex_hash_reserve(dl_write_cursor_ptr, kMesh, cc);
    const uint32_t load = word(VG_LOAD_SLOT);
    EXPECT_EQ(load, first + 8);
    EXPECT_EQ(slots({1, 2, 3}), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(slots({3, 2, 0x8004}), (std::vector<uint32_t>{2, 1, 3}));  // an edge shared: one new vertex
    // A primitive naming one new id twice takes two slots.
    EXPECT_EQ(slots({9, 9, 1}), (std::vector<uint32_t>{4, 5, 0}));
    for (uint16_t id = 100; id < 124; ++id) slots({id});  // 30 in the group
    EXPECT_EQ(*guest_ptr<uint8_t>(VG_COUNT), 30u);
    // Three new vertices do not fit: the group closes with its 30 and the
    // triangle starts the next one (and the corner batch is reopened).
    EXPECT_EQ(slots({200, 201, 202}), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(word(load), 0x01117000u | (30 * 8 - 1));
    EXPECT_EQ(word(load + 4), 30u << 24);
    EXPECT_EQ(word(VG_LOAD_SLOT), first + 16);
    EXPECT_EQ(g_reopened, 1);
    // A mesh without normals keeps its batch.
    *guest_ptr<uint32_t>(kMesh + 8) = MESH_F_NO_NORMALS;
    for (uint16_t id = 300; id < 329; ++id) slots({id});
    slots({400, 401, 402});
    EXPECT_EQ(g_reopened, 1);
  });
}

TEST_F(DlVertex, CompactAndMarkedGroupsAndGenerations) {
  console.run([&] {
    own_lane();
    open_list();
    *guest_ptr<uint32_t>(kMesh + 8) = MESH_F_COMPACT;
    *guest_ptr<uint32_t>(kMesh + 12) = 0x102;
    const uint32_t cc = dl_cell(dl_capacity_watermark);
    dl_write_cursor_ptr = dl_group_open_vertex_hash_reserve(dl_write_cursor_ptr, kMesh, cc);
    const uint32_t load = word(VG_LOAD_SLOT), mark = word(VG_MARK_SLOT);
    EXPECT_EQ(mark, load + 8);
    slots({0x8001, 2, 0x8003});
    dl_prim_group_flush();
    EXPECT_EQ(word(load), 0x01517000u | 7);  // 3 ids x 2 bytes, rounded to 8
    EXPECT_EQ(word(mark), 0x05000000u + 0b101);
    EXPECT_EQ(word(mark + 4), 24u);
    // Closing bumped the generation: the ids are no longer cached.
    uint32_t s[3];
    const uint16_t again[3] = {1, 2, 3};
    EXPECT_EQ(dl_vertex_slot_hash_peek(s, again, 3), 3u);
    *guest_ptr<uint16_t>(VC_GENERATION) = 0xFFFF;
    EXPECT_EQ(bump_vertex_cache_generation(), 1u);
    // The round-robin clear forgets one slot per call.
    *guest_ptr<uint32_t>(kMesh + 12) = 0;
    dl_write_cursor_ptr = dl_group_open_vertex_hash_reserve(dl_write_cursor_ptr, kMesh, cc);
    slots({7, 8});
    EXPECT_EQ(dl_vertex_slot_hash_peek(s, again, 0), 0u);
    *guest_ptr<uint8_t>(VC_CURSOR) = 1;
    EXPECT_EQ(advance_vertex_hash_cursor_and_clear_slot_gen(), 1u);
    const uint16_t both[2] = {7, 8};
    EXPECT_EQ(dl_vertex_slot_hash_peek(s, both, 2), 1u);
    EXPECT_EQ(s[0], 0u);
    EXPECT_EQ(s[1], 255u);
  });
}

TEST_F(DlVertex, StreamCrossesChunksAndRoundsToEightBytes) {
  console.run([&] {
    own_lane();
    open_list();
    const uint32_t start = word(DS_WRITE);
    dl_stream_chunk_copy(kBytes, 56, DS_VERTICES);
    EXPECT_EQ(word(DS_LEFT), 200u);
    dl_stream_chunk_copy(kBytes + 56, 264, DS_COLOURS);
    EXPECT_EQ(word(DS_LEFT), 192u);
    const uint32_t second = word(start - 8 + DL_CHUNK_NEXT);
    ASSERT_NE(second, 0u);
    EXPECT_EQ(*guest_ptr<uint8_t>(start + 255), 255);  // 200 bytes of the block in the first chunk
    EXPECT_EQ(*guest_ptr<uint8_t>(second + 8), uint8_t(256));  // the rest at the start of the next
    EXPECT_EQ(*guest_ptr<uint8_t>(second + 8 + 63), uint8_t(319));
    dl_stream_chunk_copy(kBytes, 13, DS_VERTICES);
    EXPECT_EQ(word(DS_LEFT), 176u);
    EXPECT_EQ(word(DS_TOTAL), 56u + 264 + 16);
  });
}

TEST_F(DlVertex, CornerListsWaitForTheirGroupsVertices) {
  console.run([&] {
    own_lane();
    open_list();
    const uint32_t start = word(DS_WRITE);
    const std::pair<uint32_t, uint8_t> marks[] = {{0x100, 0x11}, {0x108, 0x44}, {0x200, 0x22}, {0x208, 0x55}, {0x300, 0x33}, {0x308, 0x33}};
    for (const auto& [at, v] : marks) std::memset(guest_ptr<uint8_t>(kBytes + at), v, 8);
    dl_stream_chunk_copy(kBytes + 0x100, 8, DS_NORMALS);  // a batch flushed while the group is open
    dl_stream_chunk_copy(kBytes + 0x200, 8, DS_COLOURS);
    EXPECT_EQ(word(DS_TOTAL), 0u);
    dl_stream_chunk_copy(kBytes + 0x300, 16, DS_VERTICES);  // the group closes
    dl_stream_chunk_copy(kBytes + 0x108, 8, DS_NORMALS);   // after vertices: written
    dl_stream_chunk_copy(kBytes + 0x208, 8, DS_COLOURS);
    const uint8_t* s = guest_ptr<uint8_t>(start);
    const std::vector<uint8_t> order = {s[0], s[8], s[16], s[24], s[32], s[40]};
    EXPECT_EQ(order, (std::vector<uint8_t>{0x33, 0x33, 0x11, 0x22, 0x44, 0x55}));
    EXPECT_EQ(word(DS_TOTAL), 48u);
    EXPECT_EQ(*guest_ptr<uint8_t>(DS_LAST), DS_COLOURS);
  });
}

TEST_F(DlVertex, DirectGroupsCloseAtThirtyTwo) {
  console.run([&] {
    own_lane();
    const uint32_t first = dl_alloc_chunk_out(dl_cell(dl_capacity_watermark));
    uint32_t cursor = dl_group_open_both_ctx(first);
    const uint32_t load = word(VG_LOAD_SLOT), collection = word(VG_COLLECTION);
    uint32_t slot = 0;
    for (uint32_t i = 0; i < 33; ++i) cursor = dl_vertex_raw8_append(cursor, &slot, kBytes + 8 * i);
    EXPECT_EQ(slot, 0u);  // the 33rd opened a new group
    EXPECT_EQ(word(load), 0x011170FFu);
    EXPECT_EQ(word(load + 4), 32u << 24 | (collection & 0xFFFFFF));
    EXPECT_EQ(word(collection + 8 * 31), word(kBytes + 8 * 31));
    vtx_flush();
    EXPECT_EQ(word(word(VG_LOAD_SLOT)), 0x01117007u);
    EXPECT_EQ(word(word(VG_COLLECTION)), word(kBytes + 8 * 32));
  });
}

}  // namespace
