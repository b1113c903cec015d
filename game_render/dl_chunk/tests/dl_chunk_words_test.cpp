// Command words of the writer against tables of expected words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dl_chunk.h"

namespace {

// One expected encoding: `what` labels a failure, `words` holds the whole command, so its size is
// also the expected word count.
struct Row {
  const char* what;
  DlCommand cmd;
  std::vector<uint32_t> words;
};

void expect_rows(const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // The count is asserted before the loop, so the loop compares words only when both sides have
    // the same number of them. A mismatch leaves this helper at once, and the later rows of that
    // table are not compared.
    ASSERT_EQ(r.cmd.count, r.words.size());
    for (size_t i = 0; i < r.words.size(); ++i) EXPECT_EQ(r.cmd.words[i], r.words[i]) << "word " << i;
  }
}

// The opcode sits in the top byte of the first word. A DMEM load packs the DMEM address shifted
// left by 8 and the length minus one: the viewport row gives 0x130 << 8 | 15 under 0x01, which is
// 0x0101300F. Its memory address loses the top byte (0x80123450 becomes 0x00123450), while call
// and jump keep the full address. Texture levels are stored minus one from bit 11 up, so 3 levels
// add 2 << 11 = 0x1000.
TEST(DlWords, ListAndRspCommands) {
  expect_rows({
      {"no-op", dl_cmd_noop(), {0, 0}},
      {"call", dl_cmd_call(0x80200000u), {0x06000000u, 0x80200000u}},
      {"jump", dl_cmd_jump(0x80200108u), {0x07000000u, 0x80200108u}},
      {"next chunk", dl_cmd_next_chunk(), {0xB5000000u, 0}},
      {"end", dl_cmd_end(), {0xB8000000u, 0}},
      {"open stream", dl_cmd_open_stream(0x80300000u), {0x02000100u, 0x80300000u}},
      {"clear culling", dl_cmd_clear_geometry_mode(0xFFFFDFFFu), {0xB6000000u, 0xFFFFDFFFu}},
      {"set fog", dl_cmd_set_geometry_mode(0x10000u), {0xB7000000u, 0x10000u}},
      {"texture off", dl_cmd_texture(false, 0), {0xBB000000u, 0}},
      {"texture on", dl_cmd_texture(true, 1), {0xBB000002u, 0}},
      {"texture 3 levels", dl_cmd_texture(true, 3), {0xBB001002u, 0}},
      {"depth scale", dl_cmd_move_word(0x14C, 0xFFFFFFFFu), {0xBC00014Cu, 0xFFFFFFFFu}},
      {"sub-list", dl_cmd_move_word(0x58C, 0x80201000u), {0xBC00058Cu, 0x80201000u}},
      // DMEM loads: the no-lights forms, vertices and a 16-byte viewport.
      {"unlit", dl_cmd_load_dmem(DL_LOAD_LIGHTS, 0, 0xB00, 1, 0xFF, 0), {0x013B0000u, 0xFF000000u}},
      {"no light", dl_cmd_load_dmem(DL_LOAD_LIGHTS, 0, 0xB00, 1, 0, 0), {0x013B0000u, 0}},
      {"viewport", dl_cmd_load_dmem(DL_LOAD_NONE, 0, 0x130, 16, 0, 0x80123450u), {0x0101300Fu, 0x00123450u}},
      {"32 vertices from the stream", dl_cmd_load_dmem(DL_LOAD_VERTICES, 0, 0x170, 256, 32, 0),
       {0x011170FFu, 0x20000000u}},
      {"2-byte colours", dl_cmd_load_dmem(DL_LOAD_COLOURS, 2, 0x480, 20, 10, 0), {0x01A48013u, 0x0A000000u}},
      {"light block", dl_cmd_load_dmem(DL_LOAD_NONE, 0, 0xB00, 256, 0, 0x80400000u), {0x010B00FFu, 0x00400000u}},
  });
}

// The first word stores 32 - shift - length in bits 8 to 15 and length - 1 in the low byte. Shift
// 20 with length 2 gives 10 and 1, hence 0xBA000A01. The low mode word uses the same opcode with
// 0x40000 added: shift 3 with length 29 gives 0 and 28, hence 0xBA04001C.
TEST(DlWords, OtherModeFields) {
  // Every field the writers set, from (shift, length) to the w0 the table fixes.
  struct Field {
    bool low;
    uint32_t shift, length, w0;
  };
  const Field fields[] = {
      {false, 20, 2, 0xBA000A01u}, {false, 14, 2, 0xBA001001u}, {false, 17, 2, 0xBA000D01u},
      {false, 16, 1, 0xBA000F00u}, {false, 19, 1, 0xBA000C00u}, {false, 12, 2, 0xBA001201u},
      {false, 6, 2, 0xBA001801u},  {false, 4, 2, 0xBA001A01u},  {true, 3, 29, 0xBA04001Cu},
      {true, 0, 2, 0xBA041E01u},   {true, 2, 1, 0xBA041D00u},
  };
  for (const Field& f : fields) {
    // The value is passed through unshifted: 0x1234 comes back as it is for every field, so a
    // caller has to place its bits at the field's position itself.
    const DlCommand c = dl_cmd_other_mode(f.low, f.shift, f.length, 0x1234u);
    EXPECT_EQ(c.words[0], f.w0) << f.shift << "," << f.length;
    EXPECT_EQ(c.words[1], 0x1234u);
    EXPECT_EQ(c.words[0] & 0x30000u, 0u);  // bits 16-17 stay clear
  }
  // These use the same field as shift 3, length 29 of the low mode word, but under opcode 0xB9. An
  // argument of 1 sets bit 23, and 0 leaves it clear.
  expect_rows({
      {"first pass", dl_cmd_render_mode_for_pass(1, 0x00504E50u), {0xB984001Cu, 0x00504E50u}},
      {"second pass", dl_cmd_render_mode_for_pass(0, 0xC8104E50u), {0xB904001Cu, 0xC8104E50u}},
  });
}

// Vertices are named by address, 0x600 plus 40 bytes per index, two to a word. A triangle's fourth
// word pairs the third vertex with the first one again, while a quad puts its third and fourth
// there: indices 4 and 5 give 0x06A006C8. Coordinates or directions extend the command from four
// words to eight, and a triangle pads the last one with zero.
TEST(DlWords, TrianglesAndQuads) {
  const uint32_t tri[3] = {0, 1, 31}, quad[4] = {2, 3, 4, 5};
  const uint32_t st3[3] = {0x00200040u, 0x01000000u, 0x00000100u};
  uint32_t full[4];
  dl_full_texture_st(32, 16, full);
  // The corners run (0,0), (width,0), (width,height), (0,height), with the horizontal coordinate
  // in the high half and 32 units per texel: 32 x 32 = 0x400 and 16 x 32 = 0x200.
  EXPECT_EQ(std::vector<uint32_t>(full, full + 4), (std::vector<uint32_t>{0, 0x04000000u, 0x04000200u, 0x200u}));
  const uint32_t a = 0x600, b = 0x628, c = 0x600 + 40 * 31;
  expect_rows({
      {"plain triangle", dl_cmd_triangle(0, 0x03, tri, 0x11223344u, nullptr),
       {0xBF000003u, a << 16 | b, 0x11223344u, c << 16 | a}},
      {"textured triangle", dl_cmd_triangle(DL_TRI_TEXCOORDS, 0, tri, 0, st3),
       {0xBF000200u, a << 16 | b, 0, c << 16 | a, st3[0], st3[1], st3[2], 0}},
      // Direction words in place of coordinates: bits 9 and 11 together, since
      // the interpreter reads the following words only with bit 9 set.
      {"triangle with directions", dl_cmd_triangle(DL_TRI_DIRECTIONS, 0, tri, 0, st3),
       {0xBF000A00u, a << 16 | b, 0, c << 16 | a, st3[0], st3[1], st3[2], 0}},
      {"plain quad", dl_cmd_quad(0, 0x80, quad, 0, nullptr), {0xB4000480u, 0x06500678u, 0, 0x06A006C8u}},
      {"full-texture quad", dl_cmd_quad(DL_TRI_TEXCOORDS, 0, quad, 0, full),
       {0xB4000600u, 0x06500678u, 0, 0x06A006C8u, full[0], full[1], full[2], full[3]}},
      {"quad with directions", dl_cmd_quad(DL_TRI_DIRECTIONS, 0, quad, 0, full),
       {0xB4000E00u, 0x06500678u, 0, 0x06A006C8u, full[0], full[1], full[2], full[3]}},
  });
  // 31 is the last index of a 32-vertex load, so this pins the 40-byte stride at the far end: 31 x
  // 40 = 1240.
  EXPECT_EQ(dl_vertex_address(31), 0x600u + 1240u);
}

TEST(DlWords, RdpCommands) {
  DlTileDesc tile{};
  tile.format = 2;  // colour index
  tile.size = 0;    // 4-bit
  tile.line = 2;
  tile.tmem = 0x100;
  tile.tile = 7;
  tile.palette = 3;
  tile.cm_t = 2;
  tile.mask_t = 5;
  tile.shift_t = 1;
  tile.cm_s = 1;
  tile.mask_s = 6;
  tile.shift_s = 15;
  // Rectangle corners are in quarter pixels, so 1280 by 960 means 320 by 240. Texture and fill
  // rectangles carry the lower right corner in the first word, the scissor carries it in the
  // second. Counts are stored minus one: 16 palette entries become 15 << 14 = 0x3C000, and an
  // image width of 320 becomes 0x13F. The negative texture coordinate -320 must stay within its
  // half word as 0xFEC0.
  expect_rows({
      {"texture rect", dl_cmd_texture_rect(40, 8, 1280, 960, -320, 64, 0x400, 0x400),
       {0xE45003C0u, 0x00028008u, 0xFEC00040u, 0x04000400u}},
      {"load sync", dl_cmd_load_sync(), {0xE6000000u, 0}},
      {"pipe sync", dl_cmd_pipe_sync(), {0xE7000000u, 0}},
      {"material tag", dl_cmd_material_tag(0x1234, 0x0042), {0xE7000001u, 0x12340042u}},
      {"tile sync", dl_cmd_tile_sync(), {0xE8000000u, 0}},
      {"full sync", dl_cmd_full_sync(), {0xE9000000u, 0}},
      {"scissor", dl_cmd_scissor(0, 0, 1280, 960), {0xED000000u, 0x005003C0u}},
      {"prim depth", dl_cmd_prim_depth(0x7FFF), {0xEE000000u, 0x7FFF0000u}},
      {"palette 16", dl_cmd_load_palette(16), {0xF0000000u, 0x0703C000u}},
      {"palette 256", dl_cmd_load_palette(256), {0xF0000000u, 0x073FC000u}},
      {"tile size", dl_cmd_set_tile_size(0, 0, 0, 124, 60), {0xF2000000u, 0x0007C03Cu}},
      {"load block", dl_cmd_load_block(7, 0, 0, 2047, 0x100), {0xF3000000u, 0x077FF100u}},
      {"set tile", dl_cmd_set_tile(tile), {0xF5400500u, 0x0739456Fu}},
      {"fill rect", dl_cmd_fill_rect(0, 0, 1276, 956), {0xF64FC3BCu, 0}},
      {"fill depth", dl_cmd_fill_colour(0xFFFCFFFCu), {0xF7000000u, 0xFFFCFFFCu}},
      {"fog colour", dl_cmd_fog_colour(0x10, 0x20, 0x30), {0xF8000000u, 0x102030FFu}},
      {"blend colour", dl_cmd_blend_colour(0x01020304u), {0xF9000000u, 0x01020304u}},
      {"prim colour", dl_cmd_prim_colour(0xFFFFFFFFu), {0xFA008800u, 0xFFFFFFFFu}},
      {"env colour", dl_cmd_env_colour(0x80808080u), {0xFB000000u, 0x80808080u}},
      {"intensity combine", dl_cmd_combine(0xFCFF97FFu, 0xFF2DFEFFu), {0xFCFF97FFu, 0xFF2DFEFFu}},
      {"shade combine", dl_cmd_combine(0xFFFFFF, 0xFFFE793Cu), {0xFCFFFFFFu, 0xFFFE793Cu}},
      {"RGBA16 image", dl_cmd_texture_image(0, 2, 0x80100000u), {0xFD100000u, 0x80100000u}},
      {"RGBA32 image", dl_cmd_texture_image(0, 3, 0x80100000u), {0xFD180000u, 0x80100000u}},
      {"CI loaded as 16-bit", dl_cmd_texture_image(2, 2, 0x1000u), {0xFD500000u, 0x1000u}},
      {"IA16 image", dl_cmd_texture_image(3, 2, 0), {0xFD700000u, 0}},
      {"I loaded as 16-bit", dl_cmd_texture_image(4, 2, 0), {0xFD900000u, 0}},
      {"depth image", dl_cmd_depth_image(0x00300000u), {0xFE000000u, 0x80300000u}},
      {"colour image", dl_cmd_colour_image(320, 0), {0xFF10013Fu, 0}},
  });
}

// A sprite quad stores its slot times five in bits 8 to 15: slot 3 gives 0x0F and slot 31 gives
// 0x9B. The marked mask is split, its low half going into the first word and its high half into
// the second above 0x18. A model node keeps the low 24 bits of its address, shifted left by 8 over
// 0x27, so 0x80345678 becomes 0x34567827.
TEST(DlWords, GeometryRecords) {
  const uint32_t sprite[6] = {0x10203000u, 0x20001000u, 0x04000200u, 0x00010000u, 0x00018000u, 0xFFFFFFFFu};
  const uint32_t model_sprite[8] = {0x80100000u, 0x11223344u, 1, 2, 3, 4, 0xFFFFFFFFu, 7};
  const uint32_t node[4] = {0x80100018u, 0x80100000u, 5, 6};
  expect_rows({
      {"sprite quad slot 3 mirrored", dl_cmd_sprite_quad(3, 1, sprite),
       {0x05000F01u, 21, sprite[0], sprite[1], sprite[2], sprite[3], sprite[4], sprite[5]}},
      {"sprite quad slot 31", dl_cmd_sprite_quad(31, 0, sprite),
       {0x05009B00u, 21, sprite[0], sprite[1], sprite[2], sprite[3], sprite[4], sprite[5]}},
      {"marked mask", dl_cmd_marked_mask(0x8001C003u), {0x0500C003u, 0x80010018u}},
      {"model sprite", dl_cmd_model_sprite(0x42, 0x180, model_sprite),
       {0x05420180u, 0x01800024u, 0x80100000u, 0x11223344u, 1, 2, 3, 4, 0xFFFFFFFFu, 7}},
      {"model node", dl_cmd_model_node(4096, 0x80345678u, node),
       {0x05001000u, 0x34567827u, 0x80100018u, 0x80100000u, 5, 6}},
  });
}

// The post-increment returns the value from before the step and stores the new one: 0x80200008
// comes back while the cursor moves on to 0x80200010. The plain add then returns that plus 16.
TEST(DlWords, CellHelpers) {
  dl_write_cursor_ptr = 0x80200008u;
  EXPECT_EQ(_kq_ptr32_postinc(dl_cell(dl_write_cursor_ptr), 8), 0x80200008u);
  EXPECT_EQ(dl_write_cursor_ptr, 0x80200010u);
  EXPECT_EQ(_kq_ptr32_add(dl_cell(dl_write_cursor_ptr), 16), 0x80200020u);
  _kq_ptr32_store(dl_cell(dl_capacity_watermark), 0x80200100u);
  EXPECT_EQ(_kq_ptr32_load(dl_cell(dl_capacity_watermark)), 0x80200100u);
}

}  // namespace
