// Texture instance sub-lists as flattened command words: palette loads,
// level loads with the load-block clamp, tiles, modes and the combiner from
// the game's tables; the material state words in front of geometry; and the
// re-pointing walk across a chunk boundary.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "coldtbl_tex.h"
#include "dl_arena.h"
#include "dl_chunk.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"
#include "tex_fixture.h"
#include "tex_subdl.h"
#include "vi_settings.h"

using namespace textest;

namespace {

using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;

uint32_t word(uint32_t a) { return pc_hle_guest_load32(a); }

class TexSubList : public TexCache {
 protected:
  int32_t record(uint32_t flags, uint32_t w, uint32_t h, uint32_t levels = 1, uint32_t palette = 0) {
    std::vector<uint32_t> sources;
    for (uint32_t i = 0; i < levels + 1; ++i) sources.push_back(source(std::vector<uint8_t>(w * h * 4, 0x5A)));
    const uint32_t d = desc("t" + std::to_string(next_name_++), flags, w, h, sources, palette, levels);
    return texmat_record_of(tex_desc_relay(0, d));
  }
  // The sub-list of a fresh instance.
  Pairs sublist(int32_t r, uint32_t variant = 0) {
    const uint32_t n = coldtbl_instance_get(uint32_t(r), variant, 0, 0);
    EXPECT_NE(n, 0u);
    return n ? flat_pairs(word(n + TEX_INST_SUBLIST)) : Pairs{};
  }
  static uint32_t texels(int32_t r) { return word(coldtbl_record(uint32_t(r)) + TEX_REC_TEXELS); }
  int next_name_ = 0;
};

TEST_F(TexSubList, Ci8LoadsItsPaletteOnceThenItsLevel) {
  console.run([&] {
    own_lane();
    const uint32_t pal = source(std::vector<uint8_t>(256 * 3, 0));
    const int32_t r = record(1, 8, 4, 1, pal);
    const uint32_t palette_at = texmat_link_consumer_b(texmat_used - 1);
    EXPECT_EQ(sublist(r), (Pairs{
                              {0xE6000000, 0},
                              {0xFD100000, palette_at},
                              {0xE8000000, 0},
                              {0xF5000100, 0x07000000},
                              {0xF0000000, 0x073FC000},
                              {0xBA001001, 0x00008000},
                              {0xE6000000, 0},
                              {0xF5500000, 0x07080200},  // load tile first for CI8
                              {0xFD500000, texels(r)},
                              {0xF3000000, 0x0700F000},  // 32 texels = 16 units
                              {0xF5480200, 0x00080200},  // line 1, clamp in s and t
                              {0xF2000000, 0x0001C00C},
                              {0xBA000F00, 0},
                              {0xBA000D01, 0},
                              {0xBA041E01, 0},
                              {0xFC000000, 0xFF000000},  // combiner index 0
                          }));
  });
}

TEST_F(TexSubList, LevelCommandsPerKind) {
  console.run([&] {
    own_lane();
    // 64x64 RGBA16: 4096 texels, one load block moves at most 2048.
    const Pairs big = sublist(record(2, 64, 64));
    ASSERT_GE(big.size(), 5u);
    EXPECT_EQ(big[1], (std::pair<uint32_t, uint32_t>{0xF5100000, 0x07080200}));
    EXPECT_EQ(big[3], (std::pair<uint32_t, uint32_t>{0xF3000000, 0x077FF000}));
    EXPECT_EQ(big[4].first, 0xF5100000u | 16u << 9);  // 128-byte rows
    EXPECT_EQ(big[6], (std::pair<uint32_t, uint32_t>{0xBA001001, 0}));  // palette type off after the levels

    // CI4 puts the image before the load tile and uses palette 15.
    const int32_t ci4 = record(0, 16, 2, 1, 3);
    const Pairs c = sublist(ci4);
    ASSERT_GE(c.size(), 11u);
    EXPECT_EQ(c[6], (std::pair<uint32_t, uint32_t>{0xE6000000, 0}));
    EXPECT_EQ(c[7], (std::pair<uint32_t, uint32_t>{0xFD500000, texels(ci4)}));
    EXPECT_EQ(c[8], (std::pair<uint32_t, uint32_t>{0xF5500000, 0x07080200}));
    EXPECT_EQ(c[9], (std::pair<uint32_t, uint32_t>{0xF3000000, 0x07007000}));  // 32 texels / 4 = 8 units
    EXPECT_EQ(c[10].second >> 20, 0x00Fu);  // tile 0, palette 15

    // Two RGBA32 levels: the second loads 4 x 4 x 4 bytes on, TMEM 64 / 16 words on.
    const int32_t mip = record(3 | TEX_F_ALPHA | TEX_F_MIPMAP | TEX_F_MASK_S | TEX_F_MIRROR_S, 4, 4, 2);
    const Pairs m = sublist(mip);
    ASSERT_GE(m.size(), 13u);
    EXPECT_EQ(m[2], (std::pair<uint32_t, uint32_t>{0xFD180000, texels(mip)}));
    EXPECT_EQ(m[4].second, 0x00080000u | 1u << 8 | 2u << 4);  // s mirrored with mask 2, t clamped
    EXPECT_EQ(m[7], (std::pair<uint32_t, uint32_t>{0xF5180000 | 4u, 0x07080200}));
    EXPECT_EQ(m[8], (std::pair<uint32_t, uint32_t>{0xFD180000, texels(mip) + 64}));
    EXPECT_EQ(m[10].second, 0x01080000u | 1u << 10 | 1u << 8 | 1u << 4 | 1u);  // tile 1, mask 1, shifts 1
    EXPECT_EQ(m[13], (std::pair<uint32_t, uint32_t>{0xBA000F00, 0x10000}));  // level of detail on
  });
}

TEST_F(TexSubList, CombinerAndRenderStateFromTheGameTables) {
  console.run([&] {
    own_lane();
    // A plain intensity texture whose table entry is the shade-intensity
    // combiner gets the intensity combiner instead.
    pc_hle_guest_store32(TEX_COMBINER_TABLE + 8 * 2, 0xFC119623u);
    pc_hle_guest_store32(TEX_COMBINER_TABLE + 8 * 2 + 4, 0xFF2FFFFFu);
    const Pairs i4 = sublist(record(4 | TEX_F_INTENSITY | TEX_F_NO_SHARE, 8, 8));
    EXPECT_EQ(i4.back(), (std::pair<uint32_t, uint32_t>{0xFCFF97FF, 0xFF2DFEFF}));

    // Alpha compare with blend alpha 63: index 0x20 + variant bit 0, and the
    // table's state id 5 for it.
    *guest_ptr<uint8_t>(TEX_STATE_ID_TABLE + 0x21) = 5;
    const int32_t keyed = record(2 | TEX_F_BLEND63, 4, 4);
    const uint32_t n = coldtbl_instance_get(uint32_t(keyed), 1, 0, 0);
    const Pairs k = flat_pairs(word(n + TEX_INST_SUBLIST));
    ASSERT_GE(k.size(), 4u);
    EXPECT_EQ(k[k.size() - 3], (std::pair<uint32_t, uint32_t>{0xBA041E01, 1}));
    EXPECT_EQ(k[k.size() - 2], (std::pair<uint32_t, uint32_t>{0xF9000000, 63}));
    EXPECT_EQ(k.back(), (std::pair<uint32_t, uint32_t>{0xFC000021, 0xFF000021}));
    EXPECT_EQ(*guest_ptr<uint8_t>(n + TEX_INST_STATE), 5);
    EXPECT_EQ(*guest_ptr<uint8_t>(n + TEX_INST_BLEND), 1);

    // An override state id (bit 7) keeps the state and selects the upper half.
    tex_state_id_edc = 0x82;
    const uint32_t o = coldtbl_instance_get(uint32_t(keyed), 1, 0, 0);
    EXPECT_NE(o, n);
    EXPECT_EQ(flat_pairs(word(o + TEX_INST_SUBLIST)).back().first, 0xFC000061u);
    EXPECT_EQ(*guest_ptr<uint8_t>(o + TEX_INST_STATE), 0x82);
    EXPECT_EQ(coldtbl_instance_get(uint32_t(keyed), 1, 0, 0), o);  // an override matches it again
  });
}

TEST_F(TexSubList, MaterialStateWordsInFrontOfGeometry) {
  console.run([&] {
    own_lane();
    g_dl_tex_coord_scale = 0.5f;
    const uint32_t d = desc("tinted", 2 | TEX_F_MODULATE | TEX_F_COORD_SCALE, 4, 4,
                            {source(std::vector<uint8_t>(32, 0))}, 0, 1, 0x010203);
    const int32_t tinted = texmat_record_of(tex_desc_relay(0, d));
    const int32_t plain = record(2, 4, 4);
    const uint32_t cc = dl_cell(dl_write_cursor_ptr), wm = dl_cell(dl_capacity_watermark);
    const uint32_t first = dl_alloc_chunk_out(wm);
    EXPECT_NE(dl_instance_material_state_emit(cc, uint32_t(tinted), 0, 0, wm, 0), 0u);
    EXPECT_NE(dl_instance_material_state_emit(cc, uint32_t(plain), 0, 0, wm, 0), 0u);
    dl_cmd_put(cc, wm, dl_cmd_end());
    const uint32_t sub_tinted = word(coldtbl_find_instance(uint32_t(tinted), 0, 0, 0) + TEX_INST_SUBLIST);
    const uint32_t sub_plain = word(coldtbl_find_instance(uint32_t(plain), 0, 0, 0) + TEX_INST_SUBLIST);
    EXPECT_EQ(flat_pairs(first - 8), (Pairs{
                                         {0xBC0005A8, 0x010203FF},
                                         {0xBB000002, 0},
                                         {0xBC0000EC, 0x00400040},  // 4 x 0.5 x 32 each way
                                         {0xBC00058C, sub_tinted},
                                         {0xBC0005A8, 0xFFFFFFFF},  // the modulate colour is reset once
                                         {0xBC00058C, sub_plain},
                                     }));
    // The direct form re-points the move-word of a cached material block.
    const uint32_t block = dl_alloc_chunk_out(wm);
    for (int i = 0; i < 3; ++i) dl_cmd_put(cc, wm, dl_cmd_move_word(0x58C, 0));
    pc_hle_guest_store32(cc, block);
    EXPECT_EQ(dl_instance_material_state_emit(cc, uint32_t(tinted), 0, 0, wm, 1), block + 16);
    EXPECT_EQ(word(block + 20), sub_tinted);
    // A record id outside the table gives no words.
    EXPECT_EQ(dl_instance_material_state_emit(cc, 77, 0, 0, wm, 0), 0u);
  });
}

TEST_F(TexSubList, RePointingRewritesEveryLevelAcrossChunks) {
  console.run([&] {
    own_lane();
    // Five levels with the tile-1 pair each: 40 level commands, so the
    // fourth level's load sits in the first chunk and the fifth's in the second.
    const int32_t r = record(2 | TEX_F_MIPMAP | TEX_F_EXTERNAL, 32, 32, 5);
    const uint32_t n = coldtbl_instance_get(uint32_t(r), 0, 0, 0);
    const uint32_t head = word(n + TEX_INST_SUBLIST);
    ASSERT_NE(word(head + DL_CHUNK_NEXT), 0u);
    const uint32_t moved = 0x80720000u;
    uint32_t tmem = 0, texel = moved, watermark = head + DL_CHUNK_CONTINUATION;
    const uint32_t end =
        dl_timg_texture_load_commands_emit(head + 8, uint32_t(r), 0, 0, 1, &tmem, &texel, 0, dl_cell(watermark));
    std::vector<uint32_t> images;
    for (const auto& p : flat_pairs(head))
      if (p.first == 0xFD100000u) images.push_back(p.second);
    EXPECT_EQ(images, (std::vector<uint32_t>{moved, moved + 2048, moved + 2560, moved + 2688, moved + 2720}));
    EXPECT_EQ(texel, moved + 2736);
    EXPECT_EQ(tmem, 2736u / 8);
    // The walk ends on the command after the levels' trailer, in the second chunk.
    EXPECT_EQ(watermark, word(head + DL_CHUNK_NEXT) + DL_CHUNK_CONTINUATION);
    EXPECT_EQ(word(dl_cursor_refill_prev_chunk_when_past_end(end, dl_cell(watermark))), 0xBA000F00u);
  });
}

}  // namespace
