// Sprite-list records: camera-facing sprites sorted by material (opaque) or
// by view depth (translucent), drawn as sprite geometry records (plain) or
// as quads turned in the view plane (oriented).
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "coldtbl_tex.h"
#include "dl_arena.h"
#include "dl_chunk.h"
#include "dl_material.h"
#include "dl_vertex.h"
#include "pc_hle_os_guest.h"
#include "pc_rate_line.h"
#include "scene_record.h"
#include "vi_mode.h"
#include "vi_settings.h"

namespace {

uint32_t ld(uint32_t a) { return pc_hle_guest_load32(a); }
void st(uint32_t a, uint32_t v) { pc_hle_guest_store32(a, v); }
uint16_t ld16(uint32_t a) { return *reinterpret_cast<volatile uint16_t*>(uintptr_t(a)); }
int16_t ldi16(uint32_t a) { return int16_t(ld16(a)); }
uint8_t ld8(uint32_t a) { return *reinterpret_cast<volatile uint8_t*>(uintptr_t(a)); }
float ldf(uint32_t a) { return *reinterpret_cast<volatile float*>(uintptr_t(a)); }
// Truncates towards zero and keeps the low 16 bits in two's complement: -128.0 gives 0xFF80.
uint32_t h16(float v) { return uint32_t(uint16_t(int32_t(v))); }

constexpr uint32_t kCoordScaleMode = 0x40050E5Au;
// Only the addresses of these two are used: they go to the render state block and the material
// emitters, so the calls for one list share the same cells.
uint8_t g_tex_cell, g_blend_cell;

// Bits of the halfword at sprite +14. SPR_ORIENTED is a mask of two: 0x1 turns by the angle at
// +32, 0x2 aligns with the direction at +24. SPR_QUARTER adds ninety degrees to an angle.
enum : uint32_t { SPR_TRANSLUCENT = 0x100, SPR_ORIENTED = 0x3, SPR_QUARTER = 0x400 };

uint32_t wm() { return dl_cell(dl_capacity_watermark); }
void record(const uint32_t* w, uint32_t count) { dl_cmd_write(dl_cell(dl_write_cursor_ptr), wm(), w, count); }
void put(uint32_t w0, uint32_t w1) {
  const uint32_t w[2] = {w0, w1};
  record(w, 2);
}
// Returns 0 for a material without a texture record; size_word and the quad code then use a size
// of zero.
uint32_t texture_of(uint32_t material) {
  const int32_t r = texmat_record_of(material);
  return r >= 0 ? coldtbl_record(uint32_t(r)) : 0;
}
// Width and height in 1/32 texel, width in the high half: 16 by 8 gives 0x02000100.
uint32_t size_word(uint32_t rec) {
  return rec ? uint32_t(ld8(rec + TEX_REC_WIDTH)) << 21 | uint32_t(ld8(rec + TEX_REC_HEIGHT)) << 5 : 0;
}
// Byte 15 is the high byte of the flags, so this tests flag 0x200. With it set the sprite's own
// colour is used, byte-swapped (0x11223344 becomes 0x44332211); otherwise it is opaque white.
uint32_t colour_of(uint32_t sprite) { return (ld8(sprite + 15) & 0x2) ? __builtin_bswap32(ld(sprite + 8)) : 0xFFFFFFFFu; }
void projection_words(uint32_t& integer, uint32_t& fraction) {
  const uint32_t p = ld(DL_PACKED_PROJECTION);
  integer = p ? (ld(p) & 0xFFFF0000u) | (ld(p + 8) & 0xFFFFu) : 0;
  fraction = p ? (ld(p + 32) & 0xFFFF0000u) | (ld(p + 40) & 0xFFFFu) : 0;
}
bool oriented(uint32_t sprite) { return ld16(sprite + 14) & SPR_ORIENTED; }
// Once the cursor reaches the watermark, ends this chunk with a 0xB5000000 record and goes on in a
// new one. It is called ahead of puts that do not follow an emitter.
void make_room() {
  if (dl_write_cursor_ptr >= ld(wm())) {
    st(dl_write_cursor_ptr, 0xB5000000u), st(dl_write_cursor_ptr + 4, 0);
    dl_write_cursor_ptr = dl_chunk_new(wm());
  }
}

// The starting range is empty, nearest above farthest, so the first depth bucket sets both ends.
// The four flags let the emitter skip a list or a pass that has no sprites.
struct Sorted {
  uint32_t opaque_plain = 0, opaque_oriented = 0, xlu_plain = 0, xlu_oriented = 0;
  uint32_t nearest = 0xFFFF, farthest = 0;
};

// Puts each sprite on a chain by key: depth bucket for translucent, texture record for opaque. A
// cell is 8 bytes, the next cell at +0 and the sprite at +4, which is how bucket_record_emit reads
// the chains back.
Sorted sort(uint32_t node, const float* view) {
  Sorted s;
  const uint32_t cells = stamp_tag_sweep(), keys = ld(VI_STAMP_KEY_COUNT);
  uint32_t used = 0;
  for (uint32_t sp = ld(node + RN_PAYLOAD); sp; sp = ld(sp + 40)) {
    // The cell buffer bounds the chain (a sound build stops at its end).
    if (used >= g_dl_emit_stat_count) {
      PC_RATE_LINE("[scene_record] sprite list of node 0x%08x has more sprites than the %u cells\n", node,
                   g_dl_emit_stat_count);
      break;
    }
    const uint32_t flags = ld16(sp + 14);
    const uint32_t cell = cells + 8 * used++;
    if (flags & SPR_TRANSLUCENT) {
      const float x = float(ldi16(sp + 16)) / 256.0f, y = float(ldi16(sp + 18)) / 256.0f, z = float(ldi16(sp + 20)) / 256.0f;
      const float depth = view[6] * x + view[7] * y + view[8] * z + view[11];
      // The depth is cut to a whole number, then scaled by the key count. With 129 keys the
      // divisor is 32768 / 129 = 254, so depth 40 gives 40 * 256 / 254 = 40.3, bucket 40. The
      // inner test avoids dividing by zero keys.
      const int32_t bucket = int32_t(float(int32_t(depth)) * 256.0f / float(32768 / (keys ? keys : 1)));
      uint32_t key = 0;
      if (bucket < 0) {
        // Sprites behind the view plane share key 0, so the range must reach down to 0 or the
        // far-to-near loop would stop before them.
        s.nearest = 0;
      } else {
        // Depths past the last bucket are clamped into it.
        key = std::min<uint32_t>(uint32_t(bucket), keys - 1);
        s.nearest = std::min(s.nearest, key);
        s.farthest = std::max(s.farthest, key);
      }
      stamp_push(DL_STAMP_TRANSLUCENT, key, cell, sp);
      (oriented(sp) ? s.xlu_oriented : s.xlu_plain) = 1;
    } else {
      // Moves the -1 of a material without a record to key 0; the emitter takes the 1 off again to
      // find the record.
      const uint32_t key = uint32_t(texmat_record_of(ld16(sp + 12)) + 1);
      if (!stamp_key_valid(key)) continue;
      stamp_push(DL_STAMP_OPAQUE, key, cell, sp);
      (oriented(sp) ? s.opaque_oriented : s.opaque_plain) = 1;
    }
  }
  return s;
}

}  // namespace

extern "C" {

// Draws an unturned sprite from a single vertex, its centre, with the size, texture size and
// projection scales in the record.
void emit_sprite_quad(uint32_t sprite, uint32_t slot, uint32_t rec, uint32_t kind) {
  uint32_t pi, pf;
  projection_words(pi, pf);
  const uint32_t fog = uint32_t(ld8(VI_FOG_COLOUR)) << 24 | ld8(VI_FOG_COLOUR + 1) << 16 | ld8(VI_FOG_COLOUR + 2) << 8;
  // 1280 is 0x500, so a multiple of it leaves the low byte free for the kind: slot 3 with kind 2
  // gives 0x05000F02.
  const uint32_t w[8] = {0x05000000u | h16(float(slot * 1280)) | (kind & 0xFF), 21, fog,
                         h16(256.0f * ldf(sprite)) << 16 | h16(256.0f * ldf(sprite + 4)), size_word(rec), pi, pf,
                         colour_of(sprite)};
  record(w, 8);
}

// Draws one turned sprite. The centre is moved into view space and the corners are laid out around
// it in the view plane, so the quad faces the camera whatever its angle. Both the shared cursor
// and the return value give the next write position.
uint32_t texmat_cell_consumer(uint32_t cursor, uint32_t sprite, const float* view) {
  dl_write_cursor_ptr = cursor;
  const bool scaled = ld8(kCoordScaleMode);
  const float px = float(ldi16(sprite + 16)) / 256.0f, py = float(ldi16(sprite + 18)) / 256.0f,
              pz = float(ldi16(sprite + 20)) / 256.0f;
  float V[3];
  for (int r = 0; r < 3; ++r) V[r] = view[3 * r] * px + view[3 * r + 1] * py + view[3 * r + 2] * pz + view[9 + r];
  if (scaled) V[0] *= 256.0f, V[1] *= 256.0f, V[2] *= 32.0f;
  const uint32_t flags = ld16(sprite + 14);
  float c, s;
  if (flags & 0x2) {
    const float dx = float(ldi16(sprite + 24)) / 256.0f, dy = float(ldi16(sprite + 26)) / 256.0f,
                dz = float(ldi16(sprite + 28)) / 256.0f;
    float Dx = view[0] * dx + view[1] * dy + view[2] * dz, Dy = view[3] * dx + view[4] * dy + view[5] * dz;
    // A direction straight along the view axis has no angle on screen. Nothing has been written
    // yet, so the sprite is left out and the length below cannot be zero.
    if (Dx == 0.0f && Dy == 0.0f) return dl_write_cursor_ptr;
    const float len = std::sqrt(Dx * Dx + Dy * Dy);
    Dx /= len, Dy /= len;
    c = -Dy;
    // Gives the size of Dx without its sign, which the next line restores reversed, so (c, s) is
    // (-Dy, -Dx). The max guards against a rounding error making the root's argument negative.
    s = std::sqrt(std::max(0.0f, 1.0f - c * c));
    if (Dx > 0.0f) s = -s;
  } else {
    const float angle = ((flags & 0x1) ? ldf(sprite + 32) * 0.017453292f : 0.0f) + ((flags & SPR_QUARTER) ? 1.5707964f : 0.0f);
    c = std::cos(angle), s = std::sin(angle);
  }
  const float w = ldf(sprite), h = ldf(sprite + 4);
  // The anchor is a fraction of the size measured from the centre: 64 / 256 = 0.25 with width 2
  // gives ax = 1.5, so the quad runs from -1.5 to 0.5.
  const float ax = (float(ldi16(sprite + 36)) / 256.0f + 0.5f) * w, ay = (float(ldi16(sprite + 38)) / 256.0f + 0.5f) * h;
  const float a[2] = {c, -s}, b[2] = {s, c};
  const float k[4][2] = {{-ax, -ay}, {w - ax, -ay}, {w - ax, h - ay}, {-ax, h - ay}};
  static int16_t vertex[4];
  uint32_t slots[4];
  for (int i = 0; i < 4; ++i) {
    vertex[0] = int16_t(int32_t(256.0f * (V[0] + k[i][0] * a[0] + k[i][1] * b[0])));
    vertex[1] = int16_t(int32_t(256.0f * (V[1] + k[i][0] * a[1] + k[i][1] * b[1])));
    // The same depth for all four corners, as the quad lies parallel to the view plane.
    vertex[2] = int16_t(int32_t(256.0f * V[2]));
    vertex[3] = 0;
    dl_write_cursor_ptr = dl_vertex_raw8_append(dl_write_cursor_ptr, &slots[i], uint32_t(uintptr_t(vertex)));
  }
  put(0xFA008800u, colour_of(sprite));
  // Divides out the factor 32 applied above, so the depth comes from the unscaled view z.
  put(0xEE000000u, uint32_t(quantize_perspective_z_to_depth16(scaled ? V[2] / 32.0f : V[2])) << 16);
  const uint32_t rec = texture_of(ld16(sprite + 12));
  const uint32_t W = rec ? ld8(rec + TEX_REC_WIDTH) : 0, H = rec ? ld8(rec + TEX_REC_HEIGHT) : 0;
  auto off = [&](int i) { return dl_vertex_address(slots[i]); };
  // The texture corners follow the order of k: (0, 0), (W, 0), (W, H), (0, H). Changing one order
  // without the other twists the image.
  const uint32_t q[8] = {0xB4000600u, off(0) << 16 | off(1), 0, off(2) << 16 | off(3), 0, W << 21, W << 21 | H << 5, H << 5};
  record(q, 8);
  return dl_write_cursor_ptr;
}

// Sorts once, then builds up to two separate lists, opaque and translucent, each with a plain pass
// followed by a turned pass.
void bucket_record_emit(const float* view, uint32_t node) {
  st(node + RN_GENERATION, ld(VI_COMMIT_GENERATION));
  dl_cached_list_prologue(node);
  const uint32_t rs = ld(node + RN_FLAGS) | 0x280000u;
  const Sorted s = sort(node, view);
  const uint32_t keys = ld(VI_STAMP_KEY_COUNT);
  for (uint32_t xlu = 0; xlu < 2; ++xlu) {
    const bool plain = xlu ? s.xlu_plain : s.opaque_plain, turned = xlu ? s.xlu_oriented : s.opaque_oriented;
    if (!plain && !turned) {
      // An explicit zero, so reregister skips this pass and a head from an earlier build is not
      // used again.
      st(node + (xlu ? RN_TRANSLUCENT : RN_OPAQUE), 0);
      continue;
    }
    const uint32_t first = dl_alloc_chunk_out(wm());
    st(node + (xlu ? RN_TRANSLUCENT : RN_OPAQUE), first);
    child_link_walk(node, first, view, xlu, node);
    dl_write_cursor_ptr = rsp_render_state_block_build(first, rs, dl_cell(g_blend_cell), dl_cell(g_tex_cell));
    put(0xB6000000u, 0xFFFFDFFFu);
    const uint32_t table = xlu ? DL_STAMP_TRANSLUCENT : DL_STAMP_OPAQUE;
    // The keys in drawing order: materials in key order, depth buckets far to near.
    auto each_key = [&](auto fn) {
      if (xlu)
        for (int32_t k = int32_t(s.farthest); k >= int32_t(s.nearest); --k) fn(uint32_t(k));
      else
        for (uint32_t k = 0; k < keys; ++k) fn(k);
    };
    for (int pass = 0; pass < 2; ++pass) {
      const bool turn = pass == 1;
      if (turn ? !turned : !plain) continue;
      if (turn) {
        make_room();
        // Turned corners are already in view space, so this pass loads a matrix of its own; plain
        // sprites pass on their untransformed positions.
        put(0x0105C03Fu, ld8(kCoordScaleMode) ? bucket_ring_cursor : ld(DL_PACKED_PROJECTION));
      }
      dl_write_cursor_ptr = dl_group_open_both_ctx(dl_write_cursor_ptr);
      // A value no 16-bit material can equal, so the first translucent sprite of each pass sets
      // its material.
      uint32_t previous = 0xFFFFFFFFu;
      each_key([&](uint32_t key) {
        uint32_t cell = stamp_head(table, key);
        if (!cell) return;
        if (!xlu) {
          // The opaque key comes from the texture record, so the chain's first sprite supplies the
          // material for the whole chain.
          const uint32_t material = ld16(ld(cell + 4) + 12);
          dl_write_cursor_ptr = bucket_dl_emit(dl_write_cursor_ptr, material, rs, turn ? 10 : 2, dl_cell(g_tex_cell),
                                               dl_cell(g_blend_cell), 0, wm(), 0);
        }
        // The step limit ends the loop even if a chain links back on itself.
        for (uint32_t steps = 0; cell && steps <= g_dl_emit_stat_count; cell = ld(cell), ++steps) {
          const uint32_t sp = ld(cell + 4);
          // Plain and turned sprites share the chains; each pass picks out its own.
          if (oriented(sp) != turn) continue;
          const uint32_t material = ld16(sp + 12);
          // A depth bucket can mix materials, so the check is made for each sprite; a run that
          // continues into the next bucket needs no second step.
          if (xlu && material != previous) {
            dl_write_cursor_ptr = material_stamp_pair_emit(dl_write_cursor_ptr, material, rs, turn ? 10 : 2,
                                                           dl_cell(g_tex_cell), 0, wm(), 0);
            previous = material;
          }
          if (turn) {
            dl_write_cursor_ptr = texmat_cell_consumer(dl_write_cursor_ptr, sp, view);
          } else {
            uint32_t slot = 0;
            dl_write_cursor_ptr = dl_vertex_raw8_append(dl_write_cursor_ptr, &slot, sp + 16);
            const uint32_t rec = xlu ? texture_of(material) : (key ? coldtbl_record(key - 1) : 0);
            emit_sprite_quad(sp, slot, rec, (ld16(sp + 14) >> 10) & 7);
          }
        }
      });
      vtx_flush();
    }
    make_room();
    put(0xE7000000u, 0);
    dl_cmd_end_placeholder(dl_cell(dl_write_cursor_ptr));
  }
  dl_parity_buffer_set_activate();
}
}
