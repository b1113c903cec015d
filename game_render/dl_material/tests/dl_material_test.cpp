// Render-state blocks and material steps as flattened command words, with
// synthetic operand and render-mode template tables of the game image, and
// the stamp tables' tag rule.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "coldtbl_tex.h"
#include "dl_arena.h"
#include "dl_chunk.h"
#include "dl_material.h"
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
uint8_t& byte_at(uint32_t a) { return *guest_ptr<uint8_t>(a); }

// Two adjacent bytes that remember the texture state and blend last set in the list. The block
// build resets them, and the material steps compare against them to leave out commands that would
// change nothing.
constexpr uint32_t kCells = 0x80710000u;  // the list's texture-state and blend cells
constexpr uint32_t kTexCell = kCells, kBlendCell = kCells + 1;

class DlMaterial : public TexCache {
 protected:
  // The table words carry their table and index, so an expected word shows where it was read: 0xA2
  // is word 2 of operand table A, and 0xBB000000 is entry 0 of template table B.
  void SetUp() override {
    TexCache::SetUp();
    for (uint32_t i = 0; i < 4; ++i) {
      pc_hle_guest_store32(VI_OPERAND_TABLE_A + 4 * i, 0xA0 + i);
      pc_hle_guest_store32(VI_OPERAND_TABLE_B + 4 * i, 0xB0 + i);
    }
    pc_hle_guest_store32(VI_OPERAND_A, 0x40);
    pc_hle_guest_store32(VI_OPERAND_B, 0x30);
    for (uint32_t i = 0; i < DL_RENDER_MODE_TEMPLATE_COUNT; ++i) {
      pc_hle_guest_store32(DL_RENDER_MODE_TEMPLATES_A + 8 * i, 0xAA000000u | i);
      pc_hle_guest_store32(DL_RENDER_MODE_TEMPLATES_B + 8 * i, 0xBB000000u | i);
    }
    byte_at(VI_TEX_ALT_FLAG) = 0;
    byte_at(VI_RENDER_CLASS_DEFAULT) = 0;
    pc_hle_guest_store32(DL_PRIM_DEPTH_WORD, 0x1234);
    pc_hle_guest_store32(VI_STAMP_KEY_COUNT, 5);
    // One 4-byte head and one tag byte per key, sized for the key count of 5 stored above. Zero
    // tags against a current tag of 1 make every list start out invalid, so the heads need no
    // clearing.
    for (int t = 0; t < 2; ++t) {
      g_stamp_heads[t] = heap_alloc(5 * 4, 0);
      g_stamp_tags[t] = heap_alloc(5, 0);
      for (uint32_t k = 0; k < 5; ++k) byte_at(g_stamp_tags[t] + k) = 0;
    }
    g_stamp_group_count = 2;
    g_stamp_tag = 1;
  }
  // A list opened with a render-state block; `steps` add to it; its commands.
  template <class Steps>
  Pairs list(uint32_t flags, Steps steps) {
    // The watermark cell goes along with the cursor so that a step can move on to a new chunk when
    // the current one is full. `steps` must leave its new write position in `cursor`, or the end
    // command below overwrites its commands.
    const uint32_t wm = dl_cell(dl_capacity_watermark);
    const uint32_t first = dl_alloc_chunk_out(wm);
    uint32_t cursor = rsp_render_state_block_build(first, flags, kBlendCell, kTexCell);
    steps(cursor, wm);
    dl_put_at(cursor, wm, 0xB8000000u, 0);
    // The builder works with the address of the first command, while the chunk itself starts 8
    // bytes earlier. The expected lists hold no entry for the closing 0xB8000000.
    return flat_pairs(first - 8);
  }
};

TEST_F(DlMaterial, RenderStateBlockFromTheStateFlags) {
  struct Case {
    const char* what;
    uint32_t flags;
    uint8_t alt;
    Pairs want;
    uint8_t state_id, selector;
  };
  // The fields at bits 22 and 25 pick the two operands: 0 takes the single words 0x40 and 0x30,
  // and n takes word n - 1 of the table, so 3 gives 0xA2 and 1 gives 0xB0. Only the
  // primitive-depth case has a 0xEE command, with the stored 0x1234 in its upper half, which makes
  // its block one command longer.
  const std::vector<Case> cases = {
      {"primitive depth, no perspective",
       0x80000 | 0x200000,
       0,
       {{0xE7000000, 0},
        {0xBA000C00, 0},
        {0xBA001201, 0x2000},
        {0xBA041D00, 4},
        {0xEE000000, 0x12340000},
        {0xBA001801, 0x40},
        {0xBA001A01, 0x30},
        {0xB7000000, 0x1000},
        {0xB6000000, ~0x10001u},
        {0xBC0005A8, 0xFFFFFFFF}},
       1,
       0},
      {"alt state, point sampling, table words, selector 2",
       0x8000 | 3u << 22 | 1u << 25 | 2u << 28,
       1,
       {{0xE7000000, 0},
        {0xBA000C00, 0x00080000},
        {0xBA001201, 0},
        {0xBA041D00, 0},
        {0xBA001801, 0xA2},  // bits 22-24 = 3: word 2 of table A
        {0xBA001A01, 0xB0},
        {0xB7000000, 0x10001},
        {0xB6000000, ~0x1000u},
        {0xBC0005A8, 0xFFFFFFFF}},
       0x82,
       2},
      {"a record that ignores the alt state; selector 3",
       0x10000 | 3u << 28,
       1,
       {{0xE7000000, 0},
        {0xBA000C00, 0x00080000},
        {0xBA001201, 0x2000},
        {0xBA041D00, 0},
        {0xBA001801, 0x40},
        {0xBA001A01, 0x30},
        {0xB7000000, 1},
        {0xB6000000, ~0x11000u},
        {0xBC0005A8, 0xFFFFFFFF}},
       1,
       1},
  };
  console.run([&] {
    own_lane();
    for (const Case& c : cases) {
      byte_at(VI_TEX_ALT_FLAG) = c.alt;
      EXPECT_EQ(list(c.flags, [](uint32_t&, uint32_t) {}), c.want) << c.what;
      // The alt flag is set in the second and third cases, but only the second expects 0x82; flag
      // 0x10000 keeps the third at 1.
      EXPECT_EQ(tex_state_id_edc, c.state_id) << c.what;
      // The class is not a plain copy of the field at bit 28: 2 stays 2, 3 becomes 1, and 0 gives
      // the default stored in SetUp.
      EXPECT_EQ(byte_at(VI_RENDER_CLASS), c.selector) << c.what;
      // 127 and 255 stand for "nothing set yet", so the first material after a block cannot take
      // its state for already present.
      EXPECT_EQ(byte_at(kTexCell), 127) << c.what;
      EXPECT_EQ(byte_at(kBlendCell), 255) << c.what;
    }
  });
}

TEST_F(DlMaterial, OpaqueStepsEmitOnlyWhatChanged) {
  console.run([&] {
    own_lane();
    const uint32_t d = desc("brick", 2, 4, 4, {source(std::vector<uint8_t>(32, 0))});
    const uint32_t brick = tex_desc_relay(0, d);
    const uint32_t none = tex_desc_relay(0, 0);  // registered without a record
    // Untextured twice, then textured twice, so that each pair shows the change first and the
    // repeat second.
    const Pairs got = list(0, [&](uint32_t& c, uint32_t wm) {
      c = bucket_dl_emit(c, none, 0, 0, kTexCell, kBlendCell, 0, wm, 0x12);
      c = bucket_dl_emit(c, none, 0, 0, kTexCell, kBlendCell, 0, wm, 0x12);
      c = bucket_dl_emit(c, brick, 0, 0, kTexCell, kBlendCell, 0, wm, 0x12);
      c = bucket_dl_emit(c, brick, 0, 0, kTexCell, kBlendCell, 0, wm, 0x12);
    });
    // Both lists below must call this one sub-list, so its address is read once from the texture's
    // instance.
    const uint32_t sub = word(coldtbl_find_instance(uint32_t(texmat_record_of(brick)), 0, 0, 0) + TEX_INST_SUBLIST);
    // Flags 0 give no primitive-depth command, hence nine commands and not ten.
    const Pairs steps(got.begin() + 9, got.end());  // after the 9-command block
    const uint32_t tag_none = 0x12u << 16 | none, tag_brick = 0x12u << 16 | brick;
    EXPECT_EQ(steps, (Pairs{
                         {0, 0}, {0xE7000001, tag_none},
                         {0xBA041E01, 0},  // the cells start at 127 / 255
                         {0xBA000A01, 0}, {0xB984001C, 0xAA000000}, {0xB904001C, 0xBB000000},
                         {0xFCFFFFFF, 0xFFFE793C}, {0xBB000000, 0}, {0xBC00058C, 0},
                         {0, 0}, {0xE7000001, tag_none},  // the cells match now
                         {0xFCFFFFFF, 0xFFFE793C}, {0xBB000000, 0}, {0xBC00058C, 0},
                         {0, 0}, {0xE7000001, tag_brick},  // state 1, blend 0 as the cells hold
                         {0xBB000002, 0}, {0xBC00058C, sub},
                         {0, 0}, {0xE7000001, tag_brick},  // the same texture: only its sub-list
                         {0xBC00058C, sub},
                     }));
    // A list whose first material is textured sets its render mode after the sub-list.
    const Pairs first = list(0, [&](uint32_t& c, uint32_t wm) {
      c = bucket_dl_emit(c, brick, 0, 0, kTexCell, kBlendCell, 0, wm, 0);
    });
    EXPECT_EQ(Pairs(first.begin() + 9, first.end()),
              (Pairs{{0, 0}, {0xE7000001, brick}, {0xBB000002, 0}, {0xBC00058C, sub},
                     {0xBA000A01, 0}, {0xB984001C, 0xAA000000}, {0xB904001C, 0xBB000000}}));
    // The cell ends at 1 although the list above holds no 0xBA041E01 command; a later step relies
    // on the cell, not on the commands seen in this list.
    EXPECT_EQ(byte_at(kTexCell), 1);
    EXPECT_EQ(byte_at(kBlendCell), 0);
  });
}

TEST_F(DlMaterial, TranslucentUntexturedStepsAndChunkEnds) {
  console.run([&] {
    own_lane();
    byte_at(VI_TEX_ALT_FLAG) = 1;
    dl_tex_blend_mode = 0;
    const uint32_t none = tex_desc_relay(0, 0);
    const uint32_t wm = dl_cell(dl_capacity_watermark);
    const uint32_t first = dl_alloc_chunk_out(wm);
    uint32_t c = rsp_render_state_block_build(first, 0, kBlendCell, kTexCell);
    // Fill up to the last free slot: the step starts in the next chunk.
    while (c + 8 < word(wm)) dl_put_at(c, wm, 0xE7000000u, 0);
    // The loop stops once c + 8 reaches the limit, so a single slot is left, too little for the
    // step's commands.
    const uint32_t last = c;
    c = material_stamp_pair_emit(c, none, 0, 2, kTexCell, 0, wm, 0);
    dl_put_at(c, wm, 0xB8000000u, 0);
    // That slot takes a 0xB5000000 command instead, and the whole step is found in the next chunk,
    // reached through the full chunk's DL_CHUNK_NEXT word.
    EXPECT_EQ(word(last), 0xB5000000u);
    const uint32_t second = word(first - 8 + DL_CHUNK_NEXT);
    const Pairs tail = flat_pairs(second);
    EXPECT_EQ(tail, (Pairs{
                        {0, 0}, {0xE7000001, none},
                        {0xBA041E01, 0},
                        {0xBA000A01, 0x00100000}, {0xBA04001C, 0xBB000000u | 0x01 | 0x04},
                        {0xFCFFFFFF, 0xFFFE7638},  // alt state: the fogged shade combiner
                        {0xBB000000, 0}, {0xBC00058C, 0},
                    }));
  });
}

TEST_F(DlMaterial, StampListsAreValidOnlyUnderTheirTag) {
  console.run([&] {
    const uint32_t cells = 0x80720000u;
    // A push stores the old head in the first word of the new stamp and makes that stamp the head,
    // so the chain runs from cells + 8 to cells and ends at 0.
    stamp_push(DL_STAMP_OPAQUE, 3, cells, 11);
    stamp_push(DL_STAMP_OPAQUE, 3, cells + 8, 12);
    EXPECT_EQ(stamp_head(DL_STAMP_OPAQUE, 3), cells + 8);  // newest first
    EXPECT_EQ(word(cells + 8), cells);
    EXPECT_EQ(word(cells), 0u);
    EXPECT_EQ(stamp_head(DL_STAMP_TRANSLUCENT, 3), 0u);
    stamp_tag_sweep();
    EXPECT_EQ(g_stamp_tag, 2);
    EXPECT_EQ(stamp_head(DL_STAMP_OPAQUE, 3), 0u);  // a new record starts empty
    // Key 3 was last used under tag 1, yet the new stamp links to 0: a push under a new tag must
    // not chain on to stamps of the former record.
    stamp_push(DL_STAMP_OPAQUE, 3, cells + 16, 13);
    EXPECT_EQ(word(cells + 16), 0u);
    // Counting on from 255 would wrap to 0, the value of a cleared tag byte, and cleared keys
    // would then look valid. The tag goes on at 1 instead.
    g_stamp_tag = 255;
    stamp_tag_sweep();
    EXPECT_EQ(g_stamp_tag, 1);
    // Two sweeps clear every tag byte of both tables.
    stamp_tag_sweep();
    // Clearing matters once the tag has wrapped: a byte left from the former round could equal the
    // current tag again and bring back a stale list.
    for (uint32_t k = 0; k < 5; ++k) EXPECT_EQ(byte_at(g_stamp_tags[0] + k), 0) << k;
    // A full reset: tag 1, no list valid, even one pushed under tag 1 before.
    stamp_push(DL_STAMP_TRANSLUCENT, 4, cells + 24, 14);
    // Proves the list valid before the reset, so that the 0 below is the reset's doing. Key 4 is
    // the last of the five.
    EXPECT_EQ(stamp_head(DL_STAMP_TRANSLUCENT, 4), cells + 24);
    reset_stamp_table_heads_and_cursors();
    EXPECT_EQ(g_stamp_tag, 1);
    EXPECT_EQ(stamp_head(DL_STAMP_TRANSLUCENT, 4), 0u);
  });
}

}  // namespace

// The depth is (ndc + 1) * 511 * 32, so ndc 0 gives 16352, 0.5 gives 24528 and 1 gives 32704. For
// ndc 0.5, z = 4 gives (1024 - 512) / 1024. Results out of range are clamped: coefficient 2 gives
// ndc 2, taken as 1, and z = 1 with bias -1024 gives -3, taken as -1.
TEST_F(DlMaterial, DepthQuantisationOfViewDistances) {
  // ndc = (256 max(z, near) coef + bias) / (256 max(z, near)).
  struct Case {
    const char* name;
    // With near 2, z = 0.5 is raised to 2 and gives (512 - 512) / 512 = 0; unraised it would give
    // -3 and clamp to -1. With near and z both 0 the divisor is 0, and the result must still be
    // -1.
    float near_z, coef, bias, z;
    uint16_t depth;
    float ndc;
  } cases[] = {
      {"ndc 1", 1, 1, 0, 5, 32704, 1.0f},
      {"beyond the far end", 1, 2, 0, 5, 0x7FC0, 1.0f},
      {"ndc 0", 1, 1, -512, 2, 511 * 32, 0.0f},
      {"ndc 0.5", 1, 1, -512, 4, 24528, 0.5f},
      {"ndc -1", 1, 1, -1024, 2, 0, -1.0f},
      {"before the near end", 1, 1, -1024, 1, 0, -1.0f},
      {"below the near distance counts as the near distance", 2, 1, -512, 0.5f, 511 * 32, 0.0f},
      {"at 0 with near 0", 0, 1, -512, 0, 0, -1.0f},
  };
  for (const Case& c : cases) {
    std::memcpy(guest_ptr<uint8_t>(DL_CAM_NEAR_Z), &c.near_z, 4);
    std::memcpy(guest_ptr<uint8_t>(DL_PERSP_Z_COEF), &c.coef, 4);
    std::memcpy(guest_ptr<uint8_t>(DL_PERSP_Z_BIAS), &c.bias, 4);
    EXPECT_EQ(quantize_perspective_z_to_depth16(c.z), c.depth) << c.name;
    EXPECT_EQ(clamp_perspective_z_to_ndc(c.z), c.ndc) << c.name;
  }
}
