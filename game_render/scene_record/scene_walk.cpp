// The scene walk: node matrices composed down the hierarchy and packed into
// the frame's matrix ring, transform records for lighting, and the dispatch
// of each render record to its emitter (or the reuse of lists already built).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "chain_guard.h"
#include "dl_guest_span.h"
#include "math_lib.h"
#include "pc_hle_os_guest.h"
#include "pc_rate_line.h"
#include "scene_record.h"
#include "vi_mode.h"

// Weak symbols: in a program that links no definition these addresses are null, so each call below
// tests the pointer first and the walk then runs without matrix tags.
extern "C" void pc_gfx_tag_matrix(uint32_t address, uint32_t tag) __attribute__((weak));
extern "C" void pc_gfx_tag_matrix_split(uint32_t address, uint32_t tag, uint32_t camera_tag, const float* model16,
                                        int32_t camera_relative) __attribute__((weak));

namespace {

uint32_t ld(uint32_t a) { return pc_hle_guest_load32(a); }
void st(uint32_t a, uint32_t v) { pc_hle_guest_store32(a, v); }
// Returns a reference, so one helper serves both to read a 16-bit cell and to write it; the guest
// address is used directly as a host pointer.
int16_t& i16(uint32_t a) { return *reinterpret_cast<int16_t*>(uintptr_t(a)); }
const float* floats(uint32_t a) { return reinterpret_cast<const float*>(uintptr_t(a)); }

// Bounds of one walk over level data: nesting depth, render records per
// mesh part, and scene nodes in all (a sibling or child link that loops
// back would otherwise walk for ever).
constexpr uint32_t kMaxWalkNodes = 65536, kMaxRenderNodes = 4096, kMaxDepth = 256;
// g_depth is the number of levels now open, 1 inside the outermost list. g_walk_nodes is reset
// only when that outermost list opens, so its limit covers the whole tree and not one list.
uint32_t g_depth = 0, g_walk_nodes = 0;
uint32_t g_path[kMaxDepth];  // the node whose children each open level walks

// Looks for n among the ancestors. The innermost level's own entry, g_path[g_depth - 1], is left
// out because it is written only when that level descends and may still name an earlier sibling.
// At depth 3, entries 0 and 1 are compared.
bool on_path(uint32_t n) {
  for (uint32_t i = 0; i + 1 < g_depth; ++i)
    if (g_path[i] == n) return true;
  return false;
}

uint32_t segment() { return uint32_t(*reinterpret_cast<volatile int16_t*>(uintptr_t(DL_SEGMENT_COUNT))) & 3; }

// The next transform record holds `m`; -1 when the array is full.
int32_t append_transform(const float* m) {
  // Records are 48 bytes, twelve floats, so record 2 starts 96 bytes into the array. The returned
  // index is what render records and the parent and sibling cells store.
  const uint32_t n = ld(DL_XFORM_COUNT);
  if (n >= g_transform_record_count || !ld(DL_XFORM_RECORDS)) return -1;
  std::memcpy(reinterpret_cast<void*>(uintptr_t(ld(DL_XFORM_RECORDS) + 48 * n)), m, 48);
  st(DL_XFORM_COUNT, n + 1);
  return int32_t(n);
}

void build_by_kind(const float* view, uint32_t node, uint32_t owner) {
  st(DL_PRIM_DEPTH_CELL, 0x7FE0);
  // The stamp is what thng_build_dispatch compares to see that a link's target already has lists
  // from this generation.
  st(node + RN_GENERATION, ld(VI_COMMIT_GENERATION));
  const uint32_t flags = ld(node + RN_FLAGS);
  // The order decides when several kind bits are set: sprite list, then model, then billboard. The
  // tile stream takes what is left and is the one kind that receives the owner.
  if (flags & RN_F_SPRITE_LIST)
    bucket_record_emit(view, node);
  else if (flags & RN_F_MODEL)
    hob_model_dl_emit(view, node);
  else if (flags & RN_F_BILLBOARD)
    actor_node_builder(view, node);
  else
    tile_stream_emit(view, node, 1, owner);
}

// Files lists that already exist again, under `node`, instead of emitting them. For a link, target
// and node differ; for a record reusing its own lists they are the same. A zero head means that
// pass has nothing to draw and is skipped.
void reregister(uint32_t target, const float* view, uint32_t node) {
  if (ld(target + RN_OPAQUE)) child_link_walk(target, ld(target + RN_OPAQUE), view, 0, node);
  if (ld(target + RN_TRANSLUCENT)) child_link_walk(target, ld(target + RN_TRANSLUCENT), view, 1, node);
}

}  // namespace

extern "C" {

// Model matrices without the camera, one for each open level: a 3x3 in elements 0 to 8, the
// translation in 9 to 11. The entry at g_pc_world_depth is the parent of the nodes being walked.
float g_pc_world_stack[SCENE_MAX_DEPTH][12];
int32_t g_pc_world_depth = 0;
uint32_t g_pc_seg_cam_slot = 0;
int32_t g_pc_seg_split_active = 0;

// Composes one node's matrix with its parent's and packs it, with perspective applied, at the ring
// cursor. The cursor is not moved: the caller adds the 64 bytes, and a second call before that
// overwrites the same slot. Passing null for out_inverse skips the inverse.
void matrix_invert_scale_rsp_pack(uint32_t part, const float* view, const float* inverse, float* out_view,
                                  float* out_inverse) {
  const float* local = floats(part + 4);
  if (out_inverse) {
    float inv[12];
    mtx_inverse_3x3(inv, local);
    // The inverse of view * local is inverse(local) * inverse(view), hence the swapped order
    // compared with the forward product below. Without a parent inverse the local one stands
    // alone.
    if (inverse)
      math_scalar_util_3(inv, inverse, out_inverse);
    else
      std::memcpy(out_inverse, inv, sizeof inv);
  }
  math_scalar_util_3(view, local, out_view);
  const float* persp = floats(DL_PERSPECTIVE_BLOCK);
  const float scale[3] = {persp[0], persp[5], persp[10]};
  float p[16];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) p[4 * r + c] = out_view[3 * r + c] * scale[r];
    p[4 * r + 3] = scale[r] * out_view[9 + r];
  }
  p[11] += persp[11];
  // The fourth row copies the view-space z row, so w comes out as the view depth: a point at view
  // z 10 gets w 10.
  p[12] = out_view[6], p[13] = out_view[7], p[14] = out_view[8], p[15] = out_view[11];
  const uint32_t ring = ld(DL_RING_WRITE_CURSOR);
  rsp_matrix_pack(reinterpret_cast<uint32_t*>(uintptr_t(ring)), p);
  if (pc_gfx_tag_matrix) pc_gfx_tag_matrix(ring & 0xFFFFFFu, pc_mix_ostra_mtx_id(segment(), part));
}

// Decides between building a record's lists and filing existing ones. A link stands for its
// target, which is built at most once in a generation however many links name it.
void thng_build_dispatch(const float* view, uint32_t node) {
  const uint32_t flags = ld(node + RN_FLAGS), generation = ld(VI_COMMIT_GENERATION);
  if (flags & RN_F_LINK) {
    const uint32_t target = ld(node + RN_LINK);
    if (!target) return;
    if (!dl_guest_span_ok(target, RN_BYTES)) {
      PC_RATE_LINE("[scene_record] link record 0x%08x names 0x%08x outside guest memory; not drawn\n", node, target);
      return;
    }
    if (ld(target + RN_GENERATION) != generation && !(ld(target + RN_FLAGS) & RN_F_BUILT)) {
      build_by_kind(view, target, node);
      // Bit 0x2000 tells the target's own dispatch that a link came first. That dispatch clears
      // the bit and reuses the lists if the generation still matches.
      pc_hle_guest_store16(target + RN_STATE, *reinterpret_cast<uint16_t*>(uintptr_t(target + RN_STATE)) | 0x2000);
    } else {
      reregister(target, view, node);
    }
    return;
  }
  if ((flags & (RN_F_CACHED | RN_F_BUILT)) == (RN_F_CACHED | RN_F_BUILT)) return reregister(node, view, node);
  uint16_t& state = *reinterpret_cast<uint16_t*>(uintptr_t(node + RN_STATE));
  if (state & 0x2000) {
    // Cleared before the generation test, so a bit left from an earlier generation is dropped and
    // the record is built anew.
    state &= ~0x2000;
    // Built through a link in this segment: its lists exist already.
    if (ld(node + RN_GENERATION) == generation) return reregister(node, view, node);
  }
  build_by_kind(view, node, 0);
}

void thng_record_builder_dispatch(const float* view, uint32_t node, uint32_t owner) {
  build_by_kind(view, node, owner);
}

// A node holds its next sibling at +0, first child at +4 and mesh part at +8; a part holds its
// first render record at +0 and its local matrix at +4. Each drawn node packs its matrix,
// dispatches its records, advances the ring, and then recurses with its composed matrices as the
// children's parents.
void scene_node_meshpart_xform_walk(uint32_t nodes, const float* view_matrix, const float* inverse, uint32_t view) {
  // Level data: a hierarchy that nests deeper than any scene (a child link
  // back up the tree) is not drawn below that depth.
  if (g_depth >= kMaxDepth) {
    PC_RATE_LINE("[scene_record] scene at 0x%08x nests deeper than %u levels (a loop?); it is not drawn\n", nodes,
                 kMaxDepth);
    return;
  }
  // The depth rises only after the limit test, so the early return leaves the count balanced; the
  // breaks below all reach the decrement at the end.
  if (g_depth++ == 0) g_walk_nodes = 0;
  ChainGuard siblings;
  for (uint32_t n = nodes; n; n = ld(n)) {
    // The guard finds a sibling link that loops within this list; on_path finds a child link that
    // leads back to an ancestor.
    if (siblings.loops(n) || on_path(n)) {
      PC_RATE_LINE("[scene_record] scene list at 0x%08x comes back to node 0x%08x (a loop?); the rest is not drawn\n",
                   nodes, n);
      break;
    }
    if (++g_walk_nodes > kMaxWalkNodes) {
      // While the levels unwind, each outer list counts one more node and stops too. Testing for
      // the first excess keeps that to a single message.
      if (g_walk_nodes == kMaxWalkNodes + 1)
        PC_RATE_LINE("[scene_record] scene walk passed %u nodes at list 0x%08x (a loop?); the rest is not drawn\n",
                     kMaxWalkNodes, nodes);
      break;
    }
    if (!dl_guest_span_ok(n, 12)) {
      PC_RATE_LINE("[scene_record] scene node 0x%08x of list 0x%08x outside guest memory; the rest is not drawn\n", n,
                   nodes);
      break;
    }
    const uint32_t part = ld(n + 8);
    // Skips the node's children as well, since the descent is at the end of the loop body.
    if (!part) continue;
    if (!dl_guest_span_ok(part, 52)) {
      PC_RATE_LINE("[scene_record] mesh part 0x%08x of scene node 0x%08x outside guest memory; not drawn\n", part, n);
      continue;
    }
    if (!dl_matrix_ring_room()) {
      // No room for the node's matrix: the node and its subtree are not drawn.
      PC_RATE_LINE("[scene_record] matrix ring full; scene node 0x%08x is not drawn\n", n);
      continue;
    }
    const uint32_t ring = ld(DL_RING_WRITE_CURSOR);
    float out_view[12], out_inverse[12];
    matrix_invert_scale_rsp_pack(part, view_matrix, inverse, out_view, out_inverse);
    const float* local = floats(part + 4);
    float model[12] = {};
    // Must follow the pack above, which writes the plain tag for the same ring address; the split
    // tag adds the model matrix and the camera slot.
    if (g_pc_seg_split_active && g_pc_world_depth >= 0) {
      math_scalar_util_3(g_pc_world_stack[g_pc_world_depth], local, model);
      float m16[16];
      pc_mtx4x3_to_model16(model, m16);
      if (pc_gfx_tag_matrix_split)
        pc_gfx_tag_matrix_split(ring & 0xFFFFFFu, pc_mix_ostra_mtx_id(segment(), part), g_pc_seg_cam_slot, m16, 0);
    }
    int32_t xform = -1;
    const uint32_t first = ld(part);
    if (!first) {
      // A part without records still gets a transform, because children and the next sibling may
      // refer to it through the parent and sibling cells.
      xform = append_transform(out_inverse);
    } else {
      if (dl_guest_span_ok(first, RN_BYTES) && (ld(first + RN_RENDER_FLAGS) & RN_R_CAMERA_RELATIVE)) {
        float* scratch = reinterpret_cast<float*>(uintptr_t(DL_CAMREL_SCRATCH));
        // The first record's flag decides for the whole part. The cursor has not moved, so this
        // replaces the matrix just packed with one based on the view's matrix at +84. The result
        // goes to scratch, leaving out_view as it was for the records and children.
        matrix_invert_scale_rsp_pack(part, floats(view + 84), nullptr, scratch, nullptr);
        if (g_pc_seg_split_active && pc_is_identity_3x3(local) && pc_gfx_tag_matrix_split) {
          float m16[16];
          pc_mtx4x3_to_model16(local, m16);
          pc_gfx_tag_matrix_split(ring & 0xFFFFFFu, pc_mix_ostra_mtx_id(segment(), part), g_pc_seg_cam_slot, m16, 1);
        }
      }
      uint32_t count = 0;
      ChainGuard records;
      for (uint32_t r = first; r; r = ld(r + RN_NEXT)) {
        if (records.loops(r)) {
          PC_RATE_LINE("[scene_record] render list at 0x%08x comes back to 0x%08x (a loop?); the rest is not drawn\n",
                       first, r);
          break;
        }
        if (++count > kMaxRenderNodes) {
          PC_RATE_LINE("[scene_record] render list at 0x%08x longer than %u (a loop?); the rest is not drawn\n",
                       first, kMaxRenderNodes);
          break;
        }
        if (!dl_guest_span_ok(r, RN_BYTES)) {
          PC_RATE_LINE("[scene_record] render node 0x%08x of list 0x%08x outside guest memory; the rest is not drawn\n",
                       r, first);
          break;
        }
        st(DL_TE4_CURSOR, r);
        const uint32_t rflags = ld(r + RN_RENDER_FLAGS), flags = ld(r + RN_FLAGS);
        if (!(rflags & RN_R_UNLIT) && !(flags & RN_F_NO_NORMALS) && (ld(r + RN_LIGHTS) || ld(view + 4))) {
          uint16_t& state = *reinterpret_cast<uint16_t*>(uintptr_t(r + RN_STATE));
          // The transform is appended at the first lit record and shared by the later ones, so a
          // part with no lit records uses up no entry.
          if (xform < 0) xform = append_transform(out_inverse);
          // The index takes the low twelve bits and the upper four survive, among them the link
          // bit 0x2000: state 0x2005 with index 7 becomes 0x2007. When the array is full, index 0
          // is stored.
          state = uint16_t((state & ~0xFFFu) | (xform < 0 ? 0 : uint32_t(xform) & 0xFFF));
        }
        // The parent flag wins over the sibling flag. DL_XFORM_STATE still holds the previous
        // sibling's index here, because it is updated only after this node's records.
        i16(r + RN_LIGHT_PARENT) = (rflags & RN_R_PARENT_MATRIX) ? i16(DL_SAVED_XFORM_PARENT)
                                   : (rflags & RN_R_SIBLING_MATRIX) ? i16(DL_XFORM_STATE)
                                                                    : int16_t(-1);
        thng_build_dispatch(out_view, r);
      }
    }
    st(DL_CUR_MATRIX, ring);
    st(DL_RING_WRITE_CURSOR, ring + 64);
    i16(DL_XFORM_STATE) = int16_t(xform);
    if (const uint32_t children = ld(n + 4)) {
      // The child list overwrites these four cells, so they are saved here and put back after the
      // recursion for the node's next sibling.
      const uint32_t saved_parent = ld(DL_PARENT_MATRIX);
      const int16_t saved_xform = i16(DL_SAVED_XFORM_PARENT);
      const uint32_t saved_cur = ld(DL_CUR_MATRIX);
      const int16_t saved_state = i16(DL_XFORM_STATE);
      st(DL_PARENT_MATRIX, ring);
      i16(DL_SAVED_XFORM_PARENT) = int16_t(xform);
      st(DL_CUR_MATRIX, 0);
      // The first child has no earlier sibling, so a sibling reference from it yields -1.
      i16(DL_XFORM_STATE) = -1;
      const int32_t tagging = g_pc_seg_split_active;
      const bool pushed = tagging && g_pc_world_depth + 1 < int32_t(SCENE_MAX_DEPTH);
      if (pushed)
        std::memcpy(g_pc_world_stack[++g_pc_world_depth], model, sizeof model);
      else
        g_pc_seg_split_active = 0;  // too deep: no model tags in this subtree
      // Has to be set before the recursion, as on_path in the deeper levels reads it.
      g_path[g_depth - 1] = n;
      scene_node_meshpart_xform_walk(children, out_view, out_inverse, view);
      if (pushed) --g_pc_world_depth;
      // Tagging resumes for the following siblings even if this subtree was too deep for the
      // stack.
      g_pc_seg_split_active = tagging;
      st(DL_PARENT_MATRIX, saved_parent);
      i16(DL_SAVED_XFORM_PARENT) = saved_xform;
      st(DL_CUR_MATRIX, saved_cur);
      i16(DL_XFORM_STATE) = saved_state;
    }
  }
  --g_depth;
}
}
