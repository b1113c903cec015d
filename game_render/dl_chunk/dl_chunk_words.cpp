/*
 * Packs command arguments into the 32-bit words of one display-list command, returned by value
 * with its word count. Nothing here touches a chunk or a cursor, so encoders can be called in any
 * order and the caller places the result. Small shared packers build the two-word commands and the
 * vertex primitives. Arguments that cannot be encoded, such as a vertex slot past the last one,
 * are logged and abort, while plain fields are masked to their width.
 */
#include <cstdio>
#include <cstdlib>

#include "dl_chunk.h"
#include "pc_rate_line.h"

namespace {

DlCommand two(uint32_t w0, uint32_t w1) { return DlCommand{{w0, w1}, 2}; }
uint32_t op(uint32_t opcode) { return opcode << 24; }
// Two 12-bit fields side by side: 1276 and 956 (0x4FC and 0x3BC) give 0x4FC3BC, which leaves the
// top byte free for an opcode.
uint32_t edge12(uint32_t hi, uint32_t lo) { return (hi & 0xFFFu) << 12 | (lo & 0xFFFu); }
// The low half is masked because a negative value would otherwise set the bits of the high half:
// (1, -1) gives 0x0001FFFF.
uint32_t half(int32_t hi, int32_t lo) { return uint32_t(hi) << 16 | (uint32_t(lo) & 0xFFFFu); }

// Vertex slots index DMEM; a slot outside the 32 would name a vertex the
// interpreter refuses, so it is a writer's fault and stops loudly.
uint32_t vertex(uint32_t slot) {
  if (slot >= DL_VERTEX_SLOTS) {
    PC_RATE_LINE("[dl_chunk] vertex slot %u outside the %u DMEM slots\n", slot, DL_VERTEX_SLOTS);
    std::abort();
  }
  // Slot 3 gives 0x600 + 40 * 3 = 0x678.
  return DL_VERTEX_BASE + DL_VERTEX_STRIDE * slot;
}

DlCommand primitive(uint32_t opcode_w0, uint32_t form, uint32_t flags, uint32_t a, uint32_t b, uint32_t bytes,
                    uint32_t w3, const uint32_t* st, uint32_t st_count) {
  DlCommand c{{opcode_w0 | (form & DL_TRI_DIRECTIONS) | (flags & 0xFFu), a << 16 | b, bytes, w3}, 4};
  // DL_TRI_DIRECTIONS (0xA00) contains the 0x200 bit, so this test holds for both forms that carry
  // extra words.
  if (form & DL_TRI_TEXCOORDS) {
    // Four words are written even for a triangle, which supplies three; the zero in the last place
    // keeps the command at 32 bytes, a whole number of slots. A null `st` gives four zeros.
    for (uint32_t i = 0; i < 4; ++i) c.words[4 + i] = i < st_count && st ? st[i] : 0;
    c.count = 8;
  }
  return c;
}

}  // namespace

DlCommand dl_cmd_noop() { return two(0, 0); }

DlCommand dl_cmd_load_dmem(uint32_t action, uint32_t variant, uint32_t dst, uint32_t length, uint32_t count,
                           uint32_t src) {
  // The interpreter rounds the length up to 8 bytes itself.
  if (length == 0 || length > 256) {
    PC_RATE_LINE("[dl_chunk] DMEM load of %u bytes does not fit one command\n", length);
    std::abort();
  }
  // The length is stored less one so that 256 fits in eight bits. Action 1, dst 0x170 and 64 bytes
  // give 0x0111703F.
  const uint32_t w0 = op(0x01) | (variant & 3u) << 22 | (action & 3u) << 20 | (dst & 0xFFFu) << 8 | (length - 1);
  return two(w0, (count & 0xFFu) << 24 | (src & 0xFFFFFFu));
}

DlCommand dl_cmd_open_stream(uint32_t first_chunk) { return two(0x02000100u, first_chunk); }
DlCommand dl_cmd_call(uint32_t chunk_base) { return two(op(0x06), chunk_base); }
DlCommand dl_cmd_jump(uint32_t chunk_base) { return two(op(0x07), chunk_base); }
DlCommand dl_cmd_next_chunk() { return two(op(0xB5), 0); }
DlCommand dl_cmd_end() { return two(op(0xB8), 0); }
DlCommand dl_cmd_clear_geometry_mode(uint32_t and_mask) { return two(op(0xB6), and_mask); }
DlCommand dl_cmd_set_geometry_mode(uint32_t bits) { return two(op(0xB7), bits); }

DlCommand dl_cmd_other_mode(bool low, uint32_t shift, uint32_t length, uint32_t bits) {
  // A zero length would wrap in the length - 1 below.
  if (length == 0 || shift + length > 32) {
    PC_RATE_LINE("[dl_chunk] other-mode field (%u, %u) outside the word\n", shift, length);
    std::abort();
  }
  // The position is counted from the top of the word: shift 3 and length 29 give 0 in bits 8-12
  // and 28 (0x1C) in the low bits.
  const uint32_t w0 = op(0xBA) | (low ? 1u << 18 : 0) | ((32 - shift - length) & 0x1Fu) << 8 | ((length - 1) & 0x1Fu);
  return two(w0, bits);
}

DlCommand dl_cmd_render_mode_for_pass(uint32_t pass, uint32_t render_mode) {
  // Bit 18 and 0x1C describe the same field as dl_cmd_other_mode with `low` set, shift 3 and
  // length 29; bit 23 carries the pass.
  return two(op(0xB9) | (pass & 1u) << 23 | 1u << 18 | 0x1Cu, render_mode);
}

DlCommand dl_cmd_texture(bool on, uint32_t mip_levels) {
  if (!on) return two(op(0xBB), 0);
  // Stored less one, with 0 treated as one level so that the subtraction cannot wrap.
  const uint32_t levels = mip_levels ? mip_levels - 1 : 0;
  return two(op(0xBB) | (levels & 7u) << 11 | 2u, 0);
}

DlCommand dl_cmd_move_word(uint32_t dmem_offset, uint32_t value) { return two(op(0xBC) | (dmem_offset & 0xFFFu), value); }

uint32_t dl_vertex_address(uint32_t slot) { return vertex(slot); }

DlCommand dl_cmd_triangle(uint32_t form, uint32_t flags, const uint32_t slots[3], uint32_t bytes, const uint32_t* st) {
  const uint32_t a = vertex(slots[0]), b = vertex(slots[1]), c = vertex(slots[2]);
  // The last half-word repeats the first vertex, in the place where a quad names its fourth.
  return primitive(op(0xBF), form, flags, a, b, bytes, c << 16 | a, st, 3);
}

DlCommand dl_cmd_quad(uint32_t form, uint32_t flags, const uint32_t slots[4], uint32_t bytes, const uint32_t* st) {
  const uint32_t a = vertex(slots[0]), b = vertex(slots[1]), c = vertex(slots[2]), d = vertex(slots[3]);
  // Bit 10 is set in every quad; with texture coordinates the word becomes 0xB4000600.
  return primitive(0xB4000400u, form, flags, a, b, bytes, c << 16 | d, st, 4);
}

void dl_full_texture_st(uint32_t r, uint32_t q, uint32_t st[4]) {
  // Corners run (0, 0), (r, 0), (r, q), (0, q), with s in the high half and 32 units per texel.
  // For 16 x 8 that is 0, 0x02000000, 0x02000100 and 0x00000100.
  st[0] = 0;
  st[1] = (r * 32) << 16;
  st[2] = (r * 32) << 16 | ((q * 32) & 0xFFFFu);
  st[3] = (q * 32) & 0xFFFFu;
}

DlCommand dl_cmd_texture_rect(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom, int32_t s, int32_t t,
                              int32_t dsdx, int32_t dtdy) {
  // The lower right corner goes in the first word and the upper left in the second, the reverse of
  // dl_cmd_scissor.
  return DlCommand{{op(0xE4) | edge12(right, bottom), edge12(left, top), half(s, t), half(dsdx, dtdy)}, 4};
}

DlCommand dl_cmd_load_sync() { return two(op(0xE6), 0); }
DlCommand dl_cmd_pipe_sync() { return two(op(0xE7), 0); }
DlCommand dl_cmd_material_tag(uint32_t material, uint32_t tex_id) {
  // Bit 0 tells the tag from a plain pipe sync, whose words are otherwise free of data.
  return two(op(0xE7) | 1u, (material & 0xFFFFu) << 16 | (tex_id & 0xFFFFu));
}
DlCommand dl_cmd_tile_sync() { return two(op(0xE8), 0); }
DlCommand dl_cmd_full_sync() { return two(op(0xE9), 0); }
DlCommand dl_cmd_scissor(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom) {
  return two(op(0xED) | edge12(left, top), edge12(right, bottom));
}
DlCommand dl_cmd_prim_depth(uint32_t depth) { return two(op(0xEE), (depth & 0xFFFFu) << 16); }

DlCommand dl_cmd_load_palette(uint32_t entries) {
  // The count is stored less one: 256 entries give 0x073FC000 in w1, while 0 encodes the same as
  // 1.
  const uint32_t n = entries ? entries - 1 : 0;
  return two(op(0xF0), 7u << 24 | (n & 0x3FFu) << 14);
}

DlCommand dl_cmd_set_tile_size(uint32_t tile, uint32_t uls, uint32_t ult, uint32_t lrs, uint32_t lrt) {
  return two(op(0xF2) | edge12(uls, ult), (tile & 7u) << 24 | edge12(lrs, lrt));
}

DlCommand dl_cmd_load_block(uint32_t tile, uint32_t uls, uint32_t ult, uint32_t lrs, uint32_t dxt) {
  // `dxt` takes the last 12 bits, where dl_cmd_set_tile_size has its lower edge.
  return two(op(0xF3) | edge12(uls, ult), (tile & 7u) << 24 | edge12(lrs, dxt));
}

DlCommand dl_cmd_set_tile(const DlTileDesc& d) {
  const uint32_t w0 = op(0xF5) | (d.format & 7u) << 21 | (d.size & 3u) << 19 | (d.line & 0x1FFu) << 9 | (d.tmem & 0x1FFu);
  const uint32_t w1 = (d.tile & 7u) << 24 | (d.palette & 0xFu) << 20 | (d.cm_t & 3u) << 18 | (d.mask_t & 0xFu) << 14 |
                      (d.shift_t & 0xFu) << 10 | (d.cm_s & 3u) << 8 | (d.mask_s & 0xFu) << 4 | (d.shift_s & 0xFu);
  return two(w0, w1);
}

DlCommand dl_cmd_fill_rect(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom) {
  return two(op(0xF6) | edge12(right, bottom), edge12(left, top));
}
DlCommand dl_cmd_fill_colour(uint32_t value) { return two(op(0xF7), value); }
DlCommand dl_cmd_fog_colour(uint32_t r, uint32_t g, uint32_t b) {
  // The fourth byte is fixed at 0xFF, as the caller passes no alpha.
  return two(op(0xF8), (r & 0xFFu) << 24 | (g & 0xFFu) << 16 | (b & 0xFFu) << 8 | 0xFFu);
}
DlCommand dl_cmd_blend_colour(uint32_t rgba) { return two(op(0xF9), rgba); }
DlCommand dl_cmd_prim_colour(uint32_t rgba) { return two(0xFA008800u, rgba); }
DlCommand dl_cmd_env_colour(uint32_t rgba) { return two(op(0xFB), rgba); }
DlCommand dl_cmd_combine(uint32_t w0, uint32_t w1) { return two(op(0xFC) | (w0 & 0xFFFFFFu), w1); }
DlCommand dl_cmd_texture_image(uint32_t format, uint32_t size, uint32_t address) {
  return two(op(0xFD) | (format & 7u) << 21 | (size & 3u) << 19, address);
}
// The base is added, not OR-ed, so pass an address without bit 31: 0x00100000 becomes 0x80100000.
DlCommand dl_cmd_depth_image(uint32_t address) { return two(op(0xFE), address + 0x80000000u); }
DlCommand dl_cmd_colour_image(uint32_t width, uint32_t address) {
  // Width is stored less one, so 320 becomes 0x13F.
  return two(0xFF100000u | ((width - 1) & 0xFFFu), address);
}

DlCommand dl_cmd_sprite_quad(uint32_t slot, uint32_t flags, const uint32_t words[6]) {
  // The slot times 1280 fills bits 0-15; the flag bits (bit 0 mirror) sit in
  // its low byte, which a multiple of 1280 leaves clear.
  DlCommand c{{op(0x05) | ((vertex(slot) - DL_VERTEX_BASE) * 32 & 0xFFFFu) | (flags & 0xFFu), DL_GEOM_SPRITE_QUAD}, 8};
  for (int i = 0; i < 6; ++i) c.words[2 + i] = words[i];
  return c;
}

DlCommand dl_cmd_marked_mask(uint32_t mask) {
  // The mask is split because the kind occupies the low half of w1: 0x12345678 gives 0x05005678
  // and 0x12340018.
  return two(op(0x05) | (mask & 0xFFFFu), (mask & 0xFFFF0000u) | DL_GEOM_MARKED_MASK);
}

DlCommand dl_cmd_model_sprite(uint32_t model_byte, uint32_t value256, const uint32_t words[8]) {
  DlCommand c{{op(0x05) | (model_byte & 0xFFu) << 16 | (value256 & 0xFFFFu), value256 << 16 | DL_GEOM_MODEL_SPRITE}, 10};
  for (int i = 0; i < 8; ++i) c.words[2 + i] = words[i];
  return c;
}

DlCommand dl_cmd_model_node(uint32_t scale4096, uint32_t block_address, const uint32_t words[4]) {
  // Shifting the address up by 8 makes room for the kind byte and drops its top byte: 0x80123456
  // becomes 0x12345627.
  DlCommand c{{op(0x05) + (scale4096 & 0xFFFFu), (block_address & 0xFFFFFFu) << 8 | DL_GEOM_MODEL_NODE}, 6};
  for (int i = 0; i < 4; ++i) c.words[2 + i] = words[i];
  return c;
}
