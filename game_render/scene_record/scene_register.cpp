// Filing built lists with the view segment, cached-list chains, and the
// matrix identities.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "coldtbl_tex.h"
#include "dl_arena.h"
#include "dl_frame.h"
#include "math_lib.h"
#include "pc_hle_os_guest.h"
#include "pc_rate_line.h"
#include "scene_record.h"

// The renderer bridge learns the identity of each packed matrix.
extern "C" void pc_gfx_tag_matrix(uint32_t address, uint32_t tag) __attribute__((weak));

namespace {

uint32_t ld(uint32_t a) { return pc_hle_guest_load32(a); }
void st(uint32_t a, uint32_t v) { pc_hle_guest_store32(a, v); }
uint8_t ld8(uint32_t a) { return *reinterpret_cast<volatile uint8_t*>(uintptr_t(a)); }

// The parent bit wins when both are set; 0 means the list has no second matrix.
uint32_t second_matrix(uint32_t node) {
  const uint32_t r = ld(node + RN_RENDER_FLAGS);
  if (r & RN_R_PARENT_MATRIX) return ld(DL_PARENT_MATRIX);
  if (r & RN_R_SIBLING_MATRIX) return ld(DL_CUR_MATRIX);
  return 0;
}

uint32_t segment() {
  const int16_t seg = *reinterpret_cast<volatile int16_t*>(uintptr_t(DL_SEGMENT_COUNT));
  // The result selects a 384-byte block of bucket heads, so a bad count stops the program before
  // it can index beyond the four.
  if (seg < 0 || seg >= 4) {
    PC_RATE_LINE("[scene_record] segment %d outside the 4 of a group\n", seg);
    std::abort();
  }
  return uint32_t(seg);
}

// The lighting matrix: the view rotation's normalised columns and its
// translation, packed in the frame's child-link ring; 0 when the ring is full.
uint32_t lighting_matrix(const float* view, uint32_t owner) {
  const uint32_t count = ld(DL_LIGHT_RING_COUNT);
  // 32 matrices of 64 bytes fill the 2048-byte ring. On 0 the caller keeps the second matrix it
  // has already stored.
  if (count >= DL_LIGHT_RING_CAPACITY) return 0;
  float m[16] = {};
  for (int c = 0; c < 3; ++c) {
    const float x = view[c], y = view[3 + c], z = view[6 + c];
    const float len = std::sqrt(x * x + y * y + z * z);
    // A column of (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8); a zero column stays zero
    // instead of dividing by zero.
    const float k = len > 0.0f ? 1.0f / len : 0.0f;
    m[c] = x * k;
    m[4 + c] = y * k;
    m[8 + c] = z * k;
  }
  // Translation goes in the fourth element of each row; m[15] keeps the 0 from the initialiser.
  m[3] = view[9], m[7] = view[10], m[11] = view[11];
  const uint32_t at = ld(DL_LIGHT_RING_CURSOR);
  rsp_matrix_pack(reinterpret_cast<uint32_t*>(uintptr_t(at)), m);
  // The hook is a weak symbol and may be absent, hence the test. Flipping a bit of the owner gives
  // this matrix a different key from the plain owner.
  if (pc_gfx_tag_matrix) pc_gfx_tag_matrix(at & 0xFFFFFFu, pc_mix_ostra_mtx_id(segment(), owner ^ 0x20000000u));
  st(DL_LIGHT_RING_COUNT, count + 1);
  st(DL_LIGHT_RING_CURSOR, at + 64);
  return at;
}

}  // namespace

extern "C" {

uint32_t bucket_ring_cursor = 0;
// Tail cells indexed by lane, 0 or 1; dl_cached_list_prologue publishes their addresses.
uint32_t dl_renderer_table_second[2] = {0, 0};
uint32_t dl_renderer_table_first[2] = {0, 0};

void child_link_walk(uint32_t node, uint32_t list, const float* view, uint32_t translucent, uint32_t owner) {
  uint32_t second_cell = 0;
  // A translucent list marked for no depth sorting is filed like an opaque one, and its address
  // then goes to RN_OPAQUE.
  if (!translucent || (ld(node + RN_RENDER_FLAGS) & RN_R_NO_DEPTH_SORT)) {
    // A full table drops the filing silently, before any field of the node changes.
    if (frame_seg_counter >= DL_SEG_RECORD_CAPACITY) return;
    st(node + RN_OPAQUE, list);
    const uint32_t r = DL_SEG_RECORDS + 16 * frame_seg_counter++;
    st(r, list);
    st(r + 4, ld(DL_RING_WRITE_CURSOR));
    st(r + 8, second_matrix(node));
    st(r + 12, owner);
    // Remembers where the second matrix was stored, so the lighting matrix can replace it in
    // either kind of entry.
    second_cell = r + 8;
  } else {
    const uint32_t count = ld(DL_BUCKET_NODE_COUNT);
    if (count >= DL_BUCKET_NODE_CAPACITY) return;
    st(node + RN_TRANSLUCENT, list);
    int32_t bucket;
    if (ld(node + RN_FLAGS) & RN_F_FIXED_BUCKET)
      bucket = ld8(node + RN_BUCKET);
    else
      bucket = int32_t(view[11] * 256.0f * 0.001953125f);
    // The factors amount to one half, so a depth of 20 lands in bucket 10, 200 is held to 63 and
    // negatives to 0. A fixed bucket byte is clamped as well.
    bucket = bucket < 0 ? 0 : bucket > 63 ? 63 : bucket;
    // Blocks of heads are 384 bytes apart: segment 1, bucket 10 is at offset 384 + 40 = 424.
    const uint32_t head = DL_SEG_BUCKETS + 384 * segment() + 4 * uint32_t(bucket);
    const uint32_t n = DL_BUCKET_NODES + 20 * count;
    // Pushes onto the front: the old head must be linked before `head` is overwritten, and the
    // list filed last comes first in its bucket.
    st(n, ld(head));
    st(n + 4, list);
    st(n + 8, ld(DL_RING_WRITE_CURSOR));
    st(n + 12, second_matrix(node));
    st(n + 16, owner);
    st(head, n);
    st(DL_BUCKET_NODE_COUNT, count + 1);
    second_cell = n + 12;
  }
  if (ld(node + RN_FLAGS) & RN_F_LIGHTING_MATRIX) {
    if (const uint32_t m = lighting_matrix(view, owner)) st(second_cell, m);
  }
}

void dl_cached_list_prologue(uint32_t node) {
  const uint32_t flags = ld(node + RN_FLAGS);
  if (!(flags & RN_F_CACHED)) return;
  // Starts both chains empty. Chains still held here are forgotten, not released; handing them
  // back is desc_chunk_list_append's work.
  st(node + RN_CACHED_MAIN, 0);
  st(node + RN_CACHED_STREAM, 0);
  st(node + RN_FLAGS, flags | RN_F_BUILT);
  const uint32_t lane = dl_lane_of_running_thread();
  // The lane receives the addresses of the node's own fields as its head cells, so new chunks are
  // chained from the node.
  st(DL_LANE_MAIN_HEAD_CELLS + 4 * lane, node + RN_CACHED_MAIN);
  st(DL_LANE_MAIN_TAIL_CELLS + 4 * lane, dl_cell(dl_renderer_table_second[lane]));
  st(DL_LANE_POOL_A_HEAD_CELLS + 4 * lane, node + RN_CACHED_STREAM);
  st(DL_LANE_POOL_A_TAIL_CELLS + 4 * lane, dl_cell(dl_renderer_table_first[lane]));
}

void desc_chunk_list_append(uint32_t node) {
  const uint32_t flags = ld(node + RN_FLAGS);
  if (!(flags & RN_F_BUILT)) return;
  coldtbl_instance_row_flush(node + RN_ROW);
  // With the built flag gone, a second call returns at the test above and cannot hand over the
  // same chains twice.
  st(node + RN_FLAGS, flags & ~(RN_F_CACHED | RN_F_BUILT));
  if (!dl_inflight_batch_add(ld(node + RN_CACHED_MAIN), ld(node + RN_CACHED_STREAM)))
    PC_RATE_LINE("[scene_record] no heap room for an in-flight batch; render node 0x%08x keeps its chains\n",
                 node);
}

uint32_t pc_mix_ostra_mtx_id(uint32_t a, uint32_t b) {
  // The + 1 lets segment 0 alter the key too; the multiplications wrap modulo 2^32.
  b ^= (a + 1) * 0x9E3779B1u;
  b ^= b >> 16;
  b *= 0x85EBCA6Bu;
  b ^= b >> 13;
  b *= 0xC2B2AE35u;
  b ^= b >> 16;
  // Folds 0, 0xFFFFFFFE and 0xFFFFFFFF to 1, so these three values are never returned as
  // identities.
  return (b == 0 || b >= 0xFFFFFFFEu) ? 1 : b;
}

// Transposes the 3x3 part, so m[1] lands in out[4], and scales the translation by 256. `out` needs
// 16 floats and must not overlap `m`, which is still being read while it is written.
void pc_mtx4x3_to_model16(const float* m, float* out) {
  for (int i = 0; i < 3; ++i) {
    out[4 * i] = m[i];
    out[4 * i + 1] = m[3 + i];
    out[4 * i + 2] = m[6 + i];
    out[4 * i + 3] = 0.0f;
  }
  out[12] = 256.0f * m[9];
  out[13] = 256.0f * m[10];
  out[14] = 256.0f * m[11];
  out[15] = 1.0f;
}

// Compares nine elements, each within 0.0001; a translation after them is not looked at.
int32_t pc_is_identity_3x3(const float* m) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (std::fabs(m[3 * r + c] - (r == c ? 1.0f : 0.0f)) > 1e-4f) return 0;
  return 1;
}
}
