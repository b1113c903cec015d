// Corner batches: open, flush into the data stream, reopen.
#include "dl_arena.h"
#include "dl_triangle.h"
#include "dl_vertex.h"
#include "pc_hle_os_guest.h"

namespace {

uint8_t& u8(uint32_t a) { return *reinterpret_cast<uint8_t*>(uintptr_t(a)); }
uint32_t ld(uint32_t a) { return pc_hle_guest_load32(a); }
void st(uint32_t a, uint32_t v) { pc_hle_guest_store32(a, v); }

// A load's length byte for `bytes` (none for an empty list).
uint32_t len(uint32_t bytes) { return bytes ? (((bytes + 7) & 0x1F8) - 1) & 0xFF : 0; }

}  // namespace

void dl_triangle_install(void) { dl_vertex_set_batch_reopen(othermode_flag22e_assign_wrapper); }

extern "C" {

// Reserves the load commands before the corner count is known; the flush fills them in later. A
// batch takes one slot for colours, two with normals, and four when the two mask words are needed
// as well.
uint32_t cblift_guarded_assign_site(uint32_t cursor, uint32_t mesh, uint32_t limit_cell, uint32_t two_byte) {
  // While a batch is open, a vertex group that closes mid-primitive reopens it.
  dl_triangle_install();
  u8(CB_CORNERS) = 0;
  u8(CB_MASKS_ON) = 0;
  u8(CB_TWO_BYTE) = two_byte ? 1 : 0;
  st(CB_COLOUR_LIST, CB_COLOURS);
  uint32_t slots = 1;
  if (ld(mesh + 8) & MESH_F_NO_NORMALS) {
    st(CB_NORMAL_LIST, 0);
  } else {
    st(CB_NORMAL_LIST, CB_NORMALS);
    slots = 2;
    // Both bits of 0x102 have to be set; either one alone leaves the masks off.
    if ((ld(mesh + 12) & 0x102) == 0x102) {
      slots = 4;
      u8(CB_MASKS_ON) = 1;
      st(CB_MASK, 0);
      st(CB_MASK + 4, 0);
    }
  }
  // The flush steps through the slots 8 bytes at a time, so they must all lie in one chunk. If
  // they do not fit, a link command ends this chunk and the slots start in the next.
  if (cursor + 8 * slots > ld(limit_cell)) {
    st(cursor, 0xB5000000u);
    st(cursor + 4, 0);
    cursor = dl_chunk_new(limit_cell);
  }
  st(CB_FIRST_SLOT, cursor);
  return cursor + 8 * slots;
}

// The patches must match the slots reserved at opening in number and order: masks, normals,
// colours. Three corners with 4-byte colours make 12 bytes, rounded up to 16, so the length byte
// is 15.
void dl_matrix_cmd_pair_emit(uint32_t mesh) {
  const uint32_t a = u8(CB_CORNERS), two = u8(CB_TWO_BYTE);
  const uint32_t colour_bytes = a * (two ? 2 : 4);
  uint32_t slot = ld(CB_FIRST_SLOT);
  auto patch = [&slot](uint32_t w0, uint32_t w1) {
    st(slot, w0);
    st(slot + 4, w1);
    slot += 8;
  };
  if (ld(CB_NORMAL_LIST)) {
    if (u8(CB_MASKS_ON)) {
      patch(0xBC0005B0u, ld(CB_MASK));
      patch(0xBC0005B4u, ld(CB_MASK + 4));
    }
    const bool one_byte = ld(mesh + 12) & MESH_R_BYTE_NORMALS;
    const uint32_t normal_bytes = one_byte ? a : 4 * a;
    dl_stream_chunk_copy(CB_NORMALS, normal_bytes, DS_NORMALS);
    patch(0x01038000u | len(normal_bytes), 0);
    dl_stream_chunk_copy(CB_COLOURS, colour_bytes, DS_COLOURS);
    const uint32_t w0 = one_byte ? (two ? 0x01E48000u : 0x01648000u) : (two ? 0x01A48000u : 0x01248000u);
    patch(w0 | len(colour_bytes), a << 24);
  } else {
    dl_stream_chunk_copy(CB_COLOURS, colour_bytes, DS_COLOURS);
    // Without normals the corner count carries 0x80, so three corners give 0x83 in the top byte.
    patch((two ? 0x01A48000u : 0x01248000u) | len(colour_bytes), (a | 0x80) << 24);
  }
}

// The reopened batch keeps the colour size of the one just flushed.
uint32_t othermode_flag22e_assign_wrapper(uint32_t cursor, uint32_t mesh, uint32_t limit_cell) {
  dl_matrix_cmd_pair_emit(mesh);
  return cblift_guarded_assign_site(cursor, mesh, limit_cell, u8(CB_TWO_BYTE));
}
}
