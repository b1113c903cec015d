// The texture cache on the real scheduler: registration and sharing,
// palettes from the region end, the refusal when texels and palettes would
// meet, instances with their frame rows, ageing, eviction, reclaim when the
// arena runs dry, and the notify context.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coldtbl_tex.h"
#include "dl_arena.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"
#include "pc_loader_fnptr.h"
#include "pc_loader_hostsyms.h"
#include "tex_fixture.h"

using namespace textest;

namespace {
std::vector<std::string> g_notes;
}

extern "C" __attribute__((used, noinline)) void ct_notify(uint32_t instance, uint32_t release) {
  (void)instance;
  g_notes.push_back(release ? "release" : "use");
}

namespace {

uint32_t word(uint32_t a) { return pc_hle_guest_load32(a); }
uint16_t half(uint32_t a) { return *guest_ptr<uint16_t>(a); }
uint32_t rec(int32_t i) { return coldtbl_record(uint32_t(i)); }

class Coldtbl : public TexCache {
 protected:
  // A 4x4 RGBA16 texture record named `name`.
  int32_t rgba16(const std::string& name, uint32_t extra_flags = 0) {
    const uint32_t d = desc(name, 2 | extra_flags, 4, 4, {source(std::vector<uint8_t>(32, 1))});
    return texmat_record_of(tex_desc_relay(0, d));
  }
  // Frame rows live in RDRAM like the render nodes that hold them.
  static constexpr uint32_t kRow = 0x80700000u;
};

TEST_F(Coldtbl, RegistrationSharesByNameAndPalettesComeFromTheRegionEnd) {
  console.run([&] {
    const int32_t a = rgba16("wall");
    EXPECT_EQ(a, 0);
    EXPECT_EQ(word(rec(a) + TEX_REC_TEXELS), kRegion);
    EXPECT_EQ(rgba16("wall"), a);                    // the same name gives the first record
    EXPECT_EQ(rgba16("wall", TEX_F_NO_SHARE), 1);   // unless sharing is refused
    EXPECT_EQ(word(rec(1) + TEX_REC_TEXELS), kRegion + 32);  // 4x4 x 2 bytes, 16-aligned
    EXPECT_EQ(int16_t(half(rec(a) + TEX_REC_PALETTE)), -1);

    // CI8: 512 palette bytes below the region end; CI4: 32 below those.
    std::vector<uint8_t> pal(256 * 3, 0);
    pal[0] = 0xFF, pal[1] = 0x00, pal[2] = 0x80;  // entry 0
    const uint32_t ci8 = texmat_record_of(
        tex_desc_relay(0, desc("ci8", 1, 8, 1, {source(std::vector<uint8_t>(8, 0))}, source(pal))));
    EXPECT_EQ(texmat_link_consumer_b(tex_desc_relay(0, desc("ci8", 1, 8, 1, {}))), kRegion + kRegionBytes - 512);
    const uint32_t ci4 = texmat_record_of(
        tex_desc_relay(0, desc("ci4", 0, 16, 1, {source(std::vector<uint8_t>(8, 0))}, source(pal))));
    EXPECT_EQ(word(palette_table + 4 * half(rec(int32_t(ci4)) + TEX_REC_PALETTE)),
              kRegion + kRegionBytes - 512 - 32);
    // Entry 0 as RGBA5551 (31, 0, 16, alpha 1), high byte first.
    EXPECT_EQ(*guest_ptr<uint8_t>(kRegion + kRegionBytes - 512), 0xF8);
    EXPECT_EQ(*guest_ptr<uint8_t>(kRegion + kRegionBytes - 511), 0x21);
    (void)ci8;
    // A palette source below 0x10000000 is an index already.
    EXPECT_EQ(palette_entry_alloc_and_fill(5, 1, 0), 5);
    EXPECT_EQ(palette_entry_alloc_and_fill(0x80000000u, 2, 0), -1);  // no palette for RGBA16
  });
}

TEST_F(Coldtbl, TexelsAndPalettesThatWouldMeetAreRefused) {
  console.run([&] {
    // 0x4000 bytes: a 64x64 RGBA16 texture takes 8192, a second one too,
    // which leaves no room for the CI8 palette of a third registration.
    const uint32_t big = source(std::vector<uint8_t>(8192, 7));
    EXPECT_GE(texmat_record_of(tex_desc_relay(0, desc("big1", 2, 64, 64, {big}))), 0);
    std::vector<uint8_t> pal(256 * 3, 0x40);
    const uint32_t ci8 = source(std::vector<uint8_t>(64, 0));
    EXPECT_GE(texmat_record_of(tex_desc_relay(0, desc("ci8", 1, 8, 8, {ci8}, source(pal)))), 0);
    const uint32_t palette_at = ci_palette_rewind_cur;
    const uint32_t texel_at = texel_rewind_cur;
    const uint32_t gap = get_palette_texel_cursor_gap();
    EXPECT_EQ(gap, 7616u);
    const uint32_t id = tex_desc_relay(0, desc("big2", 2, 64, 64, {big}));
    EXPECT_EQ(texmat_record_of(id), -1);  // registered without a record
    EXPECT_EQ(texel_rewind_cur, texel_at);
    EXPECT_EQ(ci_palette_rewind_cur, palette_at);
    EXPECT_EQ(*guest_ptr<uint8_t>(palette_at), 0x42);  // the palette is untouched
    // A palette alone that no longer fits is refused the same way.
    // 64x29 RGBA32 takes 7424 of the 7616 free bytes.
    const uint32_t fill = source(std::vector<uint8_t>(64 * 29 * 4, 0));
    EXPECT_GE(texmat_record_of(tex_desc_relay(0, desc("fill", 3 | TEX_F_ALPHA, 64, 29, {fill}))), 0);
    EXPECT_EQ(get_palette_texel_cursor_gap(), 192u);
    EXPECT_EQ(palette_entry_alloc_and_fill(source(pal), 1, 0), -1);
    EXPECT_EQ(ci_palette_rewind_cur, palette_at);
  });
}

TEST_F(Coldtbl, FullTablesAreRefusedWithALine) {
  console.run([&] {
    for (int i = 0; i < 8; ++i) EXPECT_EQ(rgba16("t" + std::to_string(i)), i);
    EXPECT_EQ(rgba16("one more"), -1);  // eight records
    while (texmat_used < texmat_count) tex_desc_relay(0, 0);
    EXPECT_EQ(tex_desc_relay(0, 0), 0u);  // the id table is full: the default id
    EXPECT_EQ(texmat_used, texmat_count);
  });
}

TEST_F(Coldtbl, UnreferencedInstancesAgeOutAfterNineHundredFrames) {
  console.run([&] {
    own_lane();
    const int32_t r = rgba16("wall");
    const uint32_t n = coldtbl_instance_get(uint32_t(r), 0, 0, 0);
    ASSERT_NE(n, 0u);
    EXPECT_NE(word(n + TEX_INST_SUBLIST), 0u);
    EXPECT_EQ(coldtbl_find_instance(uint32_t(r), 0, 0, 0), n);  // found again: same instance
    EXPECT_EQ(coldtbl_find_instance(uint32_t(r), 1, 0, 0), 0u);  // another variant is another instance
    const uint32_t free_before = word(DL_FREE_CHUNK_COUNT);
    for (int i = 0; i < 900; ++i) coldtbl_age_pump();
    EXPECT_EQ(half(n + TEX_INST_AGE), 900);
    EXPECT_EQ(inst_node_has_tex_state_for_mode(uint32_t(r), 0), 1);
    coldtbl_age_pump();  // the 901st pass after its last use
    EXPECT_EQ(inst_node_has_tex_state_for_mode(uint32_t(r), 0), 0);
    EXPECT_EQ(word(DL_FREE_CHUNK_COUNT), free_before + 1);  // its sub-list chunk is back
    EXPECT_EQ(inst_node_freelist_pp, n);
  });
}

TEST_F(Coldtbl, RowsOfCachedListsKeepInstancesUntilFlushed) {
  console.run([&] {
    own_lane();
    const int32_t r = rgba16("wall");
    *guest_ptr<uint16_t>(kRow) = TEX_ROW_EMPTY;
    // The frame's own chain needs no reference ...
    const uint32_t n = coldtbl_instance_get(uint32_t(r), 0, kRow, 0);
    EXPECT_EQ(half(kRow), TEX_ROW_EMPTY);
    EXPECT_EQ(half(n + TEX_INST_REFS), 0);
    // ... a forced use (or a cached list) takes one.
    EXPECT_EQ(coldtbl_find_instance(uint32_t(r), 0, kRow, 1), n);
    EXPECT_EQ(coldtbl_find_instance(uint32_t(r), 0, kRow, 1), n);
    EXPECT_EQ(half(n + TEX_INST_REFS), 2);
    for (int i = 0; i < 1000; ++i) coldtbl_age_pump();
    EXPECT_EQ(half(n + TEX_INST_AGE), 0);
    EXPECT_EQ(coldtbl_reclaim_one(), 0);  // nothing may be reclaimed
    coldtbl_instance_row_flush(kRow);
    EXPECT_EQ(half(kRow), TEX_ROW_EMPTY);
    EXPECT_EQ(half(n + TEX_INST_REFS), 0);
    coldtbl_age_pump();
    EXPECT_EQ(half(n + TEX_INST_AGE), 1);
    EXPECT_EQ(coldtbl_reclaim_one(), 1);
    EXPECT_EQ(inst_node_has_tex_state_for_mode(uint32_t(r), 0), 0);
  });
}

TEST_F(Coldtbl, ReclaimTakesTheOldestAndRefillsADryArena) {
  console.run([&] {
    own_lane();
    const int32_t a = rgba16("a"), b = rgba16("b"), c = rgba16("c");
    const uint32_t na = coldtbl_instance_get(uint32_t(a), 0, 0, 0);
    coldtbl_age_pump();
    const uint32_t nb = coldtbl_instance_get(uint32_t(b), 0, 0, 0);
    const uint32_t nc = coldtbl_instance_get(uint32_t(c), 0, 0, 0);
    coldtbl_age_pump();
    // Ages: a 2, b 1, c 1. The oldest goes first; on equal ages the one found later.
    EXPECT_EQ(coldtbl_reclaim_one(), 1);
    EXPECT_EQ(inst_node_has_tex_state_for_mode(uint32_t(a), 0), 0);
    EXPECT_EQ(coldtbl_reclaim_one(), 1);
    EXPECT_EQ(inst_node_has_tex_state_for_mode(uint32_t(b), 0), 1);
    EXPECT_EQ(inst_node_has_tex_state_for_mode(uint32_t(c), 0), 0);
    (void)na, (void)nc;
    // Drain the arena: the next chunk comes from the remaining instance.
    coldtbl_age_pump();
    std::vector<uint32_t> taken;
    while (word(DL_FREE_CHUNK_COUNT)) taken.push_back(dl_chunk_pop());
    EXPECT_NE(dl_chunk_pop(), 0u);
    EXPECT_EQ(inst_node_has_tex_state_for_mode(uint32_t(b), 0), 0);
    EXPECT_EQ(word(nb + TEX_INST_SUBLIST), 0u);
  });
}

TEST_F(Coldtbl, NotifyPublishesSubListsAndCountsUses) {
  pc_fnptr_table_reset();
  pc_fnptr_join(0x40002000u, "ct_notify", pc_loader_host_symbols());
  pc_fnptr_table_sort();
  console.run([&] {
    own_lane();
    const uint32_t ctx = 0x80710000u;
    g_notes.clear();
    const int32_t r = rgba16("streamed", TEX_F_NOT_OWNED | TEX_F_NOTIFY_USE);
    *guest_ptr<uint16_t>(kRow) = TEX_ROW_EMPTY;
    pc_hle_guest_store32(ctx, uint32_t(reinterpret_cast<uintptr_t>(&ct_notify)));
    pc_hle_guest_store32(ctx + 4, 0);
    instance_notify_ctx_ptr_store(ctx);
    const uint32_t n = coldtbl_instance_get(uint32_t(r), 0, kRow, 1);
    EXPECT_EQ(word(rec(r) + TEX_REC_SUBLIST), word(n + TEX_INST_SUBLIST) + 8);
    coldtbl_instance_row_flush(kRow);
    EXPECT_EQ(word(rec(r) + TEX_REC_SUBLIST), 0u);
    EXPECT_EQ(g_notes, (std::vector<std::string>{"use", "release"}));
    // A callback word that is not a known function is not called.
    pc_hle_guest_store32(ctx, 0x12345678u);
    EXPECT_EQ(coldtbl_find_instance(uint32_t(r), 0, kRow, 1), n);
    EXPECT_EQ(g_notes.size(), 2u);
  });
}

}  // namespace
