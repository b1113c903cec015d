// Model and billboard records: whole model nodes handed to the microcode's
// geometry generator, and one camera-facing textured quad.
#include <cstdio>
#include <cstring>

#include "chain_guard.h"
#include "coldtbl_tex.h"
#include "dl_arena.h"
#include "dl_chunk.h"
#include "dl_guest_span.h"
#include "dl_material.h"
#include "dl_vertex.h"
#include "pc_hle_os_guest.h"
#include "pc_rate_line.h"
#include "scene_record.h"
#include "vi_mode.h"
#include "vi_settings.h"

namespace {

// Word loads and stores go through the pc_hle_guest helpers, while the half, byte and float
// readers below dereference the guest address directly as a host pointer.
uint32_t ld(uint32_t a) { return pc_hle_guest_load32(a); }
void st(uint32_t a, uint32_t v) { pc_hle_guest_store32(a, v); }
uint16_t ld16(uint32_t a) { return *reinterpret_cast<volatile uint16_t*>(uintptr_t(a)); }
int16_t ldi16(uint32_t a) { return int16_t(ld16(a)); }
uint8_t ld8(uint32_t a) { return *reinterpret_cast<volatile uint8_t*>(uintptr_t(a)); }
float ldf(uint32_t a) { return *reinterpret_cast<volatile float*>(uintptr_t(a)); }
uint32_t h16(float v) { return uint32_t(uint16_t(int32_t(v))); }

// Second bound beside ChainGuard: a chain of 4096 nodes still passes, the 4097th refuses the
// model.
constexpr uint32_t kMaxModelNodes = 4096;
uint8_t g_tex_cell, g_blend_cell;

// Gives the address of the watermark cell, not the limit itself; end_pair loads the limit through
// it.
uint32_t wm() { return dl_cell(dl_capacity_watermark); }

// Writes `count` words as one record that never straddles a chunk.
void record(const uint32_t* w, uint32_t count) { dl_cmd_write(dl_cell(dl_write_cursor_ptr), wm(), w, count); }
void put(uint32_t w0, uint32_t w1) {
  const uint32_t w[2] = {w0, w1};
  record(w, 2);
}

// Returns 0 when the material has no texture record; the callers take 0 as "untextured", hence
// opaque and of size 0.
uint32_t texture_of(uint32_t material) {
  const int32_t r = texmat_record_of(material);
  return r >= 0 ? coldtbl_record(uint32_t(r)) : 0;
}
// Each size is a byte times 32, width in the upper half and height in the lower: 32 by 64 gives
// 0x04000800. The largest, 255 * 32 = 8160, cannot spill into the other half.
uint32_t texture_size_word(uint32_t rec) {
  return rec ? uint32_t(ld8(rec + TEX_REC_WIDTH)) << 21 | uint32_t(ld8(rec + TEX_REC_HEIGHT)) << 5 : 0;
}
bool translucent_texture(uint32_t rec) { return rec && (ld(rec + TEX_REC_FLAGS) & 0xAC000000u); }

// Opens the record's list and its material: returns the list's first command.
uint32_t open_list(const float* view, uint32_t node, uint32_t material, uint32_t state_flags, bool translucent) {
  const uint32_t first = dl_alloc_chunk_out(wm());
  // Stored before filing, so the node keeps its list even when child_link_walk finds its table
  // full and returns early.
  st(node + (translucent ? RN_TRANSLUCENT : RN_OPAQUE), first);
  // Filing needs only the address of the first command, so it can precede the commands themselves.
  // The node is its own owner.
  child_link_walk(node, first, view, translucent ? 1 : 0, node);
  uint32_t c = rsp_render_state_block_build(first, state_flags, dl_cell(g_blend_cell), dl_cell(g_tex_cell));
  if (translucent)
    c = material_stamp_pair_emit(c, material, state_flags, 10, dl_cell(g_tex_cell), 0, wm(), 0);
  else
    c = bucket_dl_emit(c, material, state_flags, 10, dl_cell(g_tex_cell), dl_cell(g_blend_cell), 0, wm(), 0);
  // The builders pass the cursor along in `c`; it must be published here because put and record
  // continue from dl_write_cursor_ptr.
  dl_write_cursor_ptr = c;
  return first;
}

// The end pair: only its first slot is tested, so it may take slot 31.
void end_pair() {
  uint32_t c = dl_write_cursor_ptr;
  // At the watermark the old chunk receives the 0xB5000000 pair in its last place and the end pair
  // moves to a new chunk.
  if (c >= ld(wm())) {
    st(c, 0xB5000000u), st(c + 4, 0);
    c = dl_chunk_new(wm());
  }
  st(c, 0xE7000000u), st(c + 4, 0), st(c + 8, 0xB8000000u), st(c + 12, 0);
  // The cursor stops on the 0xB8000000 pair, not past it, so a further append would overwrite that
  // pair.
  dl_write_cursor_ptr = c + 8;
}

// The projection halves of the segment's packed projection: m00 and m11,
// integer halves then fraction halves.
void projection_words(uint32_t& integer, uint32_t& fraction) {
  const uint32_t p = ld(DL_PACKED_PROJECTION);
  if (!p) {
    integer = fraction = 0;
    return;
  }
  // Element 5 (m11) is the low half of the word at byte 8, and the fractions lie 32 bytes after
  // the integers. With m00 = 1.5 and m11 = 2.25 the results are 0x00010002 and 0x80004000.
  integer = (ld(p) & 0xFFFF0000u) | (ld(p + 8) & 0xFFFFu);
  fraction = (ld(p + 32) & 0xFFFF0000u) | (ld(p + 40) & 0xFFFFu);
}

// Model data: the node chain of a whole-model record ends within
// kMaxModelNodes nodes that all lie in guest memory; else the record is
// dropped with a line.
bool model_nodes_ok(uint32_t model) {
  uint32_t steps = 0;
  ChainGuard chain;
  for (uint32_t n = ld(model + 40); n; n = ld(n + 8)) {
    if (chain.loops(n) || ++steps > kMaxModelNodes) {
      PC_RATE_LINE("[scene_record] model nodes of 0x%08x loop; the model is not drawn\n", model);
      return false;
    }
    // Must pass before the loop step reads the next link at n + 8.
    if (!dl_guest_span_ok(n, 24)) {
      PC_RATE_LINE("[scene_record] model node 0x%08x of 0x%08x outside guest memory; the model is not drawn\n", n,
                   model);
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" {

void hob_model_dl_emit(const float* view, uint32_t node) {
  const uint32_t model = ld(node + RN_PAYLOAD);
  // The 96 bytes cover the last field read, the word at 92. These exits come before the prologue,
  // so the generation and the lane's chunk cells stay untouched.
  if (!model || !dl_guest_span_ok(model, 96) || !ld8(model + 19)) return;
  st(node + RN_GENERATION, ld(VI_COMMIT_GENERATION));
  // Has to run before open_list allocates, so that a cached node's chunks go to its own chains.
  // Each exit after this point calls dl_parity_buffer_set_activate.
  dl_cached_list_prologue(node);
  if (ld16(model + 6) & 0x1F) {
    dl_parity_buffer_set_activate();
    return;
  }
  const uint32_t mflags = ld(model);
  if ((mflags & 0x1) && !model_nodes_ok(model)) {
    // Clears both list fields so the node does not keep addresses from an earlier build.
    st(node + RN_OPAQUE, 0), st(node + RN_TRANSLUCENT, 0);
    dl_parity_buffer_set_activate();
    return;
  }
  const uint32_t material = ld16(model + 4), tex = texture_of(material);
  open_list(view, node, material, ld(node + RN_FLAGS) | 0x280000u, translucent_texture(tex));
  // The low byte is the block's length less one: a count of 4 gives 63 (0x3F), and 16 is the
  // largest count it can hold (0xFF).
  if (const uint32_t count = ld(model + 92)) put(0x010C2800u | ((count * 16 - 1) & 0xFF), ld(model + 88) & 0xFFFFFFu);
  uint32_t pi, pf;
  projection_words(pi, pf);
  // Scaled by 256, so 1.5 becomes 0x0180 and the whole word 0x01800024.
  const uint32_t w1 = h16(256.0f * ldf(model + 36)) << 16 | 36;
  const uint32_t w7 = h16(256.0f * ldf(model + 8)) << 16 | h16(256.0f * ldf(model + 12));
  const uint32_t colour = __builtin_bswap32(ld(model + 16)), tail = ld8(model + 92);
  // Rounds up to 8 bytes and subtracts one, keeping 0 as 0: 5 entries are 20 bytes, rounded to 24,
  // giving 23. The byte can express lengths up to 256.
  auto length = [](uint32_t bytes) { return bytes ? (((bytes + 7) & 0x1F8) - 1) & 0xFF : 0u; };
  auto lists = [&] {
    put(0x01038000u | length(ld16(model + 28) * 4u), ld(model + 20) & 0xFFFFFFu);
    put(0x01048000u | length(ld16(model + 30) * 4u), ld(model + 24) & 0xFFFFFFu);
  };
  if (mflags & 0x1) {
    if (mflags & 0x2) {
      if (mflags & 0x8) put(0x010C000Fu, (model + 56) & 0xFFFFFFu);
      if (mflags & 0x4000) put(0x010C180Fu, (model + 72) & 0xFFFFFFu);
      // Remembers the last address sent for each of the three blocks, so nodes sharing a block do
      // not repeat its command. Starting from 0 also means a leading zero address sends nothing.
      uint32_t last[3] = {0, 0, 0};
      for (uint32_t n = ld(model + 40); n; n = ld(n + 8)) {
        if (!ld(n)) continue;
        const uint32_t blocks[3][2] = {{n + 16, 0x010380FFu}, {n + 20, 0x010480FFu}, {n + 12, 0x010B00FFu}};
        for (int i = 0; i < 3; ++i)
          if (ld(blocks[i][0]) != last[i]) {
            last[i] = ld(blocks[i][0]);
            put(blocks[i][1], last[i] & 0xFFFFFFu);
          }
        const uint32_t w[6] = {0x05000000u | h16(4096.0f * ldf(model + 44)), (ld(n + 12) & 0xFFFFFFu) << 8 | 39, n + 24, n,
                               uint32_t(uint16_t(ldi16(model + 48))) << 16 | ld16(model + 50),
                               uint32_t(uint16_t(ldi16(model + 52))) << 16 | (mflags & 0xFFFF)};
        record(w, 6);
      }
    }
    // Follows the first pass, whose 0x0103 and 0x0104 commands differ from these only in the low
    // byte and address, and precedes the records of the second pass.
    lists();
    for (uint32_t n = ld(model + 40); n; n = ld(n + 8)) {
      // The same test as in the first pass, so both passes cover the same nodes.
      if (!ld(n)) continue;
      // Only the third and ninth words change from node to node; the others come from the model
      // and were worked out before the loop.
      const uint32_t w[10] = {0x05010000u | h16(256.0f * ldf(model + 32)), w1, n + 24, colour, pi, pf,
                              texture_size_word(tex), w7, ld(n), tail};
      record(w, 10);
    }
  } else {
    lists();
    // Without a node chain one record serves the whole model: the node's kind word replaces the
    // node address, and 0xFFFFFFFF the node's first word.
    const uint32_t w[10] = {0x05000000u | ((ld16(model + 6) >> 5) & 0xFF) << 16 | h16(256.0f * ldf(model + 32)),
                            w1, ld(node + RN_KIND_WORD), colour, pi, pf, texture_size_word(tex), w7, 0xFFFFFFFFu, tail};
    record(w, 10);
  }
  end_pair();
  dl_parity_buffer_set_activate();
}

void actor_node_builder(const float* view, uint32_t node) {
  const uint32_t payload = ld(node + RN_PAYLOAD);
  if (!payload) return;
  st(node + RN_GENERATION, ld(VI_COMMIT_GENERATION));
  dl_cached_list_prologue(node);
  const uint32_t material = ld16(payload + 12), tex = texture_of(material);
  open_list(view, node, material, ld(node + RN_FLAGS), translucent_texture(tex));
  put(0xB6000000u, 0xFFFFDFFFu);
  dl_write_cursor_ptr = dl_group_open_both_ctx(dl_write_cursor_ptr);
  // 128 is half of 256 units, so a size of 1.0 spans -128 to 128.
  const int16_t hw = int16_t(128.0f * ldf(payload)), hh = int16_t(128.0f * ldf(payload + 4));
  static int16_t vertex[4];
  const int16_t corners[4][2] = {{int16_t(-hw), hh}, {hw, hh}, {hw, int16_t(-hh)}, {int16_t(-hw), int16_t(-hh)}};
  uint32_t slots[4];
  for (int i = 0; i < 4; ++i) {
    // The quad lies in the plane of the first and third components, with the second held at 0.
    vertex[0] = corners[i][0], vertex[1] = 0, vertex[2] = corners[i][1], vertex[3] = 0;
    dl_write_cursor_ptr = dl_vertex_raw8_append(dl_write_cursor_ptr, &slots[i], uint32_t(uintptr_t(vertex)));
  }
  put(0xFA008800u, __builtin_bswap32(ld(payload + 8)));
  const uint32_t W = tex ? ld8(tex + TEX_REC_WIDTH) : 0, H = tex ? ld8(tex + TEX_REC_HEIGHT) : 0;
  // Texture coordinates count 32 per texel and are pulled back half a texel: a width of 32 gives
  // 1008, against -16 (0xFFF0) at the near edge. Without a texture both edges are 0xFFF0.
  const uint32_t s1 = (32 * W - 16) & 0xFFFF, t1 = (32 * H - 16) & 0xFFFF;
  auto off = [&](int i) { return dl_vertex_address(slots[i]); };
  // The last four words pair s and t in the order of `corners`, so reordering either one alone
  // would twist the image.
  const uint32_t q[8] = {0xB4000600u, off(0) << 16 | off(1), 0, off(2) << 16 | off(3),
                         0xFFF0FFF0u, s1 << 16 | 0xFFF0u, s1 << 16 | t1, 0xFFF0u << 16 | t1};
  record(q, 8);
  vtx_flush();
  end_pair();
  dl_parity_buffer_set_activate();
}
}
