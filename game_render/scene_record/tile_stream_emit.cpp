// The mesh emitter: primitives sorted by material into an opaque and a
// translucent set, each drawn as one list of material groups.
#include <cstdio>
#include <cstdlib>

#include "chain_guard.h"
#include "coldtbl_tex.h"
#include "dl_arena.h"
#include "dl_guest_span.h"
#include "dl_material.h"
#include "dl_triangle.h"
#include "dl_vertex.h"
#include "pc_hle_os_guest.h"
#include "pc_rate_line.h"
#include "scene_record.h"
#include "vi_mode.h"

namespace {

uint32_t ld(uint32_t a) { return pc_hle_guest_load32(a); }
void st(uint32_t a, uint32_t v) { pc_hle_guest_store32(a, v); }
uint16_t ld16(uint32_t a) { return *reinterpret_cast<volatile uint16_t*>(uintptr_t(a)); }

// The group limit backs up the ChainGuard. The primitive limit counts records over all groups of a
// node, undrawn ones included.
constexpr uint32_t kMaxGroups = 65536, kMaxPrimitives = 1u << 20;

// The list's material-state cells and the previous primitive's flags.
uint8_t g_tex_cell, g_blend_cell;
uint32_t g_prev_flags;

// A negative record number means the material has no texture record. Testing it first keeps
// coldtbl_record from being called with a wrapped index.
bool modulated(uint32_t material) {
  const int32_t r = texmat_record_of(material);
  return r >= 0 && (ld(coldtbl_record(uint32_t(r)) + TEX_REC_FLAGS) & TEX_F_MODULATE);
}

// Writes one set, opaque or translucent, as a single list. The stamp keys are walked in ascending
// order, and each non-empty chain supplies its primitives. `owner` 0 files the list under the node
// itself. The node's field and the segment record take the list's address before its commands are
// written, so the rest of the function must run to the closing pair.
void build(const float* view, uint32_t node, uint32_t translucent, uint32_t do_register, uint32_t owner) {
  const uint32_t wm = dl_cell(dl_capacity_watermark);
  const uint32_t first = dl_alloc_chunk_out(wm);
  st(node + (translucent ? RN_TRANSLUCENT : RN_OPAQUE), first);
  if (do_register) child_link_walk(node, first, view, translucent, owner ? owner : node);
  const uint32_t flags = ld(node + RN_FLAGS), rflags = ld(node + RN_RENDER_FLAGS);
  uint32_t c = dl_second_ctx_chunk_append(first);
  if (flags & MESH_F_COMPACT) {
    st(c, 0xBC000154u);
    st(c + 4, ld(node + RN_KIND_WORD));
    c += 8;
  }
  c = rsp_render_state_block_build(c, flags, dl_cell(g_blend_cell), dl_cell(g_tex_cell));
  const uint32_t table = translucent ? DL_STAMP_TRANSLUCENT : DL_STAMP_OPAQUE;
  const uint32_t row = (flags & RN_F_CACHED) ? node + RN_ROW : 0;
  const uint32_t two_byte = translucent ? 0 : *reinterpret_cast<volatile uint8_t*>(uintptr_t(DL_MESH_COLOUR_MODE));
  // Material ids are 16 bits wide, so -1 matches none of them. The first non-empty key therefore
  // takes the material step and opens the vertex group.
  int32_t previous = -1;
  const uint32_t keys = ld(VI_STAMP_KEY_COUNT);
  for (uint32_t key = 0; key < keys; ++key) {
    uint32_t cell = stamp_head(table, key);
    if (!cell) continue;
    // The primitive at the head of the chain decides the material for the whole chain. Different
    // ids that lead to one texture record share a key, so their primitives are drawn with the
    // head's id.
    const uint32_t p = ld(cell + 4), pflags = ld(p);
    const uint32_t material = ld16(p + 8);
    if (int32_t(material) != previous) {
      const uint32_t mode = (pflags & 0x4) ? 0u : uint32_t(DL_MATERIAL_UNTEXTURED);
      if (translucent)
        c = material_stamp_pair_emit(c, material, flags, mode, dl_cell(g_tex_cell), row, wm, pflags >> 16);
      else
        c = bucket_dl_emit(c, material, flags, mode, dl_cell(g_tex_cell), dl_cell(g_blend_cell), row, wm, pflags >> 16);
      if (previous < 0) {
        c = dl_group_open_vertex_hash_reserve(c, node, wm);
        c = cblift_guarded_assign_site(c, node, wm, two_byte);
        // The complement differs from the first primitive's flags in every bit, so no state counts
        // as already set: flags 0 give 0xFFFFFFFF.
        g_prev_flags = ~pflags;
      } else if ((rflags & RN_R_MODULATE_GROUPS) && (modulated(uint32_t(previous)) || modulated(material))) {
        // Reopens the group when the material on either side of the change is modulated. Other
        // material changes go on drawing from the open group.
        c = dl_prim_flush_then_group_open_vertex_hash_reserve(c, node, wm);
        if (!(flags & MESH_F_NO_NORMALS)) c = othermode_flag22e_assign_wrapper(c, node, wm);
      }
    }
    for (uint32_t steps = 0; cell; cell = ld(cell), ++steps) {
      // stamp_bucket_writer hands out at most g_dl_emit_stat_count cells when that count is not 0,
      // so a longer chain must loop. A count of 100 stops at step 102; a count of 0 turns the
      // check off.
      if (steps > g_dl_emit_stat_count + 1 && g_dl_emit_stat_count) {
        PC_RATE_LINE("[scene_record] material chain of node 0x%08x loops\n", node);
        std::abort();
      }
      c = dl_mesh_prim_emit(c, ld(cell + 4), node, dl_cell(g_prev_flags), wm);
    }
    previous = int32_t(material);
  }
  dl_prim_group_flush();
  dl_matrix_cmd_pair_emit(node);
  st(c, 0xB8000000u);
  st(c + 4, 0);
  dl_write_cursor_ptr = c;
}

}  // namespace

extern "C" {

// Sorts the node's drawable primitives into the two stamp tables, and sets each output to 1 if its
// table received something. The sweep comes first because it supplies the cell array the chains
// are built from.
void stamp_bucket_writer(uint32_t node, uint32_t* opaque, uint32_t* translucent) {
  const uint32_t cells = stamp_tag_sweep();
  *opaque = *translucent = 0;
  // Level data: a group chain that loops, or more primitive records than
  // any mesh holds, drops the record (nothing of it is drawn).
  const auto drop = [&](const char* why) {
    // Stamps already pushed stay in the tables. Clearing the outputs is what prevents drawing,
    // since tile_stream_emit builds a set only if its output is 1.
    PC_RATE_LINE("[scene_record] primitive groups of node 0x%08x %s; the node is not drawn\n", node, why);
    *opaque = *translucent = 0;
  };
  uint32_t used = 0, groups = 0, visited = 0;
  ChainGuard chain;
  for (uint32_t g = ld(node + RN_PAYLOAD); g; g = ld(g)) {
    if (chain.loops(g) || ++groups > kMaxGroups) return drop("loop");
    if (!dl_guest_span_ok(g, 16)) {
      PC_RATE_LINE("[scene_record] primitive group 0x%08x of node 0x%08x outside guest memory\n", g, node);
      // Unlike a loop, this keeps the outputs, so primitives filed from earlier groups are still
      // drawn.
      return;
    }
    uint32_t p = ld(g + 8);
    const uint32_t count = ld(g + 12);
    for (uint32_t i = 0; i < count; ++i) {
      if (++visited > kMaxPrimitives) return drop("hold too many primitive records");
      // The first 12 bytes hold the flags, the length and the material. They are checked before
      // the length can be read, and the whole record after it.
      if (!dl_guest_span_ok(p, 12)) {
        PC_RATE_LINE("[scene_record] primitive record 0x%08x of node 0x%08x outside guest memory\n", p, node);
        break;
      }
      const uint32_t flags = ld(p), length = (ld(p + 4) >> 24) & 0x3F;
      if (!dl_guest_span_ok(p, 4 * length)) {
        PC_RATE_LINE("[scene_record] primitive record 0x%08x of node 0x%08x outside guest memory\n", p, node);
        break;
      }
      // A length of 0 would leave `p` in place and file the same record again for the rest of the
      // count.
      if (!length) {
        PC_RATE_LINE("[scene_record] primitive record of length 0 in node 0x%08x; its group ends\n", node);
        break;
      }
      if (!(flags & 0x100)) {
        // The cells are used up: what has been filed is still drawn and the rest is left out.
        if (g_dl_emit_stat_count && used >= g_dl_emit_stat_count) return;
        // Adding 1 gives primitives without a texture record a key of their own: -1 becomes key 0
        // and record 7 becomes key 8.
        const uint32_t key = uint32_t(texmat_record_of(ld16(p + 8)) + 1);
        if (stamp_key_valid(key)) {
          const bool xlu = flags & 0x2;
          stamp_push(xlu ? DL_STAMP_TRANSLUCENT : DL_STAMP_OPAQUE, key, cells + 8 * used++, p);
          (xlu ? *translucent : *opaque) = 1;
        }
      }
      // Lengths count 32-bit words, so 13 moves on 52 bytes. Undrawn records are stepped over in
      // the same way.
      p += 4 * length;
    }
  }
}

// Builds the opaque list before the translucent one. The prologue must precede both builds and the
// activation must follow them, so that a cached record's lists go to its own chains and later
// output returns to the frame's.
void tile_stream_emit(const float* view, uint32_t node, uint32_t do_register, uint32_t owner) {
  st(node + RN_GENERATION, ld(VI_COMMIT_GENERATION));
  dl_cached_list_prologue(node);
  uint32_t opaque = 0, translucent = 0;
  stamp_bucket_writer(node, &opaque, &translucent);
  for (uint32_t xlu = 0; xlu < 2; ++xlu) {
    if (!(xlu ? translucent : opaque)) {
      // Clears the address from an earlier build, which would otherwise pass for a current list.
      st(node + (xlu ? RN_TRANSLUCENT : RN_OPAQUE), 0);
      continue;
    }
    build(view, node, xlu, do_register, owner);
  }
  dl_parity_buffer_set_activate();
}
}
