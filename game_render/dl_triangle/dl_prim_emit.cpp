// Primitives of a mesh record: culling changes, fans, and the triangle or
// quad command with its vertices, corners, normals, colours and texture words.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "coldtbl_tex.h"
#include "dl_arena.h"
#include "dl_chunk.h"
#include "dl_triangle.h"
#include "dl_vertex.h"
#include "dl_guest_span.h"
#include "pc_hle_os_guest.h"
#include "pc_rate_line.h"
#include "vi_settings.h"

namespace {

uint8_t& u8(uint32_t a) { return *reinterpret_cast<uint8_t*>(uintptr_t(a)); }
uint16_t ld16(uint32_t a) { return *reinterpret_cast<uint16_t*>(uintptr_t(a)); }
int16_t ldi16(uint32_t a) { return int16_t(ld16(a)); }
float ldf(uint32_t a) { return *reinterpret_cast<float*>(uintptr_t(a)); }
uint32_t ld(uint32_t a) { return pc_hle_guest_load32(a); }
void st(uint32_t a, uint32_t v) { pc_hle_guest_store32(a, v); }

// Mesh data comes from the level and model files: an index that leads
// outside guest memory skips the primitive.
bool in_guest(uint32_t a, uint32_t bytes) { return dl_guest_span_ok(a, bytes); }
// Callers write `return refuse(...), cursor`, so the false result is dropped and the unchanged
// cursor is returned.
bool refuse(uint32_t mesh, const char* what, uint32_t index) {
  PC_RATE_LINE("[dl_triangle] mesh 0x%08x: %s %u lies outside guest memory; the primitive is skipped\n",
                 mesh, what, index);
  return false;
}

struct Normal {
  int8_t x, y, z;
};

// If both format bits are set, float vertices win over the 6-byte ones.
uint32_t vertex_stride(uint32_t flags) {
  return (flags & MESH_F_FLOAT_VERTICES) ? 12 : (flags & MESH_F_SHORT_VERTICES) ? 6 : 8;
}
// The signed byte format is tested first here and in normal_at. The two must agree, or the index
// would be scaled by the wrong stride.
uint32_t normal_stride(uint32_t mesh) {
  if (ld(mesh + 12) & MESH_R_S8_NORMALS) return 3;
  return (ld(mesh + 8) & MESH_F_FLOAT_NORMALS) ? 12 : 8;
}

Normal normal_at(uint32_t mesh, uint32_t index) {
  const uint32_t a = ld(mesh + MESH_NORMAL_ARRAY) + index * normal_stride(mesh);
  if (ld(mesh + 12) & MESH_R_S8_NORMALS)
    return {clamp_n8(int8_t(u8(a))), clamp_n8(int8_t(u8(a + 1))), clamp_n8(int8_t(u8(a + 2)))};
  // Floats become 8.8 in the upper half of a word, which clamp_s8 shifts back down: 0.5 gives 128
  // and ends as 64.
  if (ld(mesh + 8) & MESH_F_FLOAT_NORMALS)
    return {clamp_s8(int32_t(256.0f * ldf(a)) << 16), clamp_s8(int32_t(256.0f * ldf(a + 4)) << 16),
            clamp_s8(int32_t(256.0f * ldf(a + 8)) << 16)};
  return {clamp_n16(ldi16(a)), clamp_n16(ldi16(a + 2)), clamp_n16(ldi16(a + 4))};
}

uint32_t packed(const Normal& n, uint32_t slot) {
  return uint32_t(uint8_t(n.x)) << 24 | uint32_t(uint8_t(n.y)) << 16 | uint32_t(uint8_t(n.z)) << 8 | (slot * 8 & 0xFF);
}
void put_entry(uint32_t at, const Normal& n, uint32_t slot) {
  u8(at) = uint8_t(n.x);
  u8(at + 1) = uint8_t(n.y);
  u8(at + 2) = uint8_t(n.z);
  u8(at + 3) = uint8_t(slot * 8);
}

// One primitive's arrays, per vertex.
struct Corners {
  // k is 3 or 4, and entries past it stay zero. Normals, colours and texture coordinates are kept
  // as addresses and read only when the flags call for them.
  uint32_t k;
  uint16_t ids[4];
  uint32_t normals[4];  // addresses of the u16 normal indices
  uint32_t colours[4];  // addresses of RGBA
  uint32_t tex[4];      // addresses of s, t
};

// Writes one triangle or quad. The index checks run before anything is stored, so a refused
// primitive leaves the cursor, the vertex group and the corner batch as they were.
uint32_t emit(uint32_t cursor, uint32_t flags, uint32_t material, const Corners& v, uint32_t mesh,
              uint32_t limit_cell, uint32_t fan_byte) {
  const uint32_t k = v.k;
  const bool quad = k == 4;
  const uint32_t mflags = ld(mesh + 8), rflags = ld(mesh + 12);
  const bool has_normals = !(mflags & MESH_F_NO_NORMALS);
  // Bounds of what the record's indices reach.
  const uint32_t vstride = vertex_stride(mflags);
  for (uint32_t i = 0; i < k; ++i) {
    // The top bit of an id marks the corner for the mask and is not part of the index, so it is
    // stripped before each address is formed.
    const uint32_t id = v.ids[i] & 0x7FFFu;
    if (!in_guest(ld(mesh + MESH_VERTICES) + id * vstride, vstride)) return refuse(mesh, "vertex", id), cursor;
    if (has_normals && (flags & PRIM_F_NORMALS)) {
      const uint32_t n = ld16(v.normals[(flags & PRIM_F_VERTEX_NORMALS) ? i : 0]);
      if (!in_guest(ld(mesh + MESH_NORMAL_ARRAY) + n * normal_stride(mesh), normal_stride(mesh)))
        return refuse(mesh, "normal", n), cursor;
    }
  }
  // 1. Slots in the vertex group.
  uint32_t slots[4], pointers[4];
  // This has to come before the corners are claimed. A vertex group that closes here reopens the
  // corner batch through the installed hook, which would make an earlier corner count stale.
  cursor = dl_vertex_slot_hash_lookup(cursor, pointers, slots, k, v.ids, mesh, limit_cell);
  // 2. Corners.
  const uint32_t taken = (flags & (PRIM_F_VERTEX_COLOURS | PRIM_F_VERTEX_NORMALS)) ? k : 1;
  // A primitive's corners may not be split over two batches. With 61 taken, three more just reach
  // 64; with 62 the batch is flushed first, and the count read on the next line is then 0.
  if (u8(CB_CORNERS) + taken > CB_MAX) cursor = othermode_flag22e_assign_wrapper(cursor, mesh, limit_cell);
  const uint32_t h = u8(CB_CORNERS);
  uint32_t c[4];
  if (taken == k) {
    // Corners are named by byte offset, four per corner even when the stored entries are smaller.
    // Starting at 61, a triangle gets 244, 248 and 252, and its fourth offset repeats the first.
    c[0] = 4 * h, c[1] = 4 * h + 4, c[2] = 4 * h + 8, c[3] = quad ? 4 * h + 12 : 4 * h;
  } else {
    c[0] = c[1] = c[2] = c[3] = 4 * h;
  }
  u8(CB_CORNERS) = uint8_t(h + taken);
  // 3. Normal entries and the marked-corner mask.
  const bool one_byte = rflags & MESH_R_BYTE_NORMALS;
  uint32_t entry[4] = {};
  if (has_normals)
    for (uint32_t i = 0; i < taken; ++i) {
      entry[i] = ld(CB_NORMAL_LIST) + (one_byte ? h + i : 4 * (h + i));
      // Corner 35 sets bit 3 of the second mask word. When the primitive shares one corner, only
      // its first vertex is looked at.
      if ((v.ids[i] & 0x8000u) && u8(CB_MASKS_ON)) {
        const uint32_t corner = h + i;
        st(CB_MASK + 4 * (corner / 32), ld(CB_MASK + 4 * (corner / 32)) | 1u << (corner % 32));
      }
    }
  // 4. Vertex data.
  const uint32_t vertices = ld(mesh + MESH_VERTICES);
  for (uint32_t i = 0; i < k; ++i) {
    const uint32_t id = v.ids[i] & 0x7FFFu, src = vertices + id * vstride;
    // A compact group collects vertex indices, not coordinates, in slot order.
    if (u8(VG_COMPACT)) {
      *reinterpret_cast<uint16_t*>(uintptr_t(ld(VG_COLLECTION) + 2 * slots[i])) = uint16_t(id);
    } else if (mflags & MESH_F_FLOAT_VERTICES) {
      // Float coordinates are stored as 8.8, so 1.5 becomes 384.
      for (uint32_t j = 0; j < 3; ++j)
        *reinterpret_cast<int16_t*>(uintptr_t(pointers[i] + 2 * j)) = int16_t(int32_t(ldf(src + 4 * j) * 256.0f));
    } else {
      std::memcpy(reinterpret_cast<void*>(uintptr_t(pointers[i])), reinterpret_cast<void*>(uintptr_t(src)),
                  (mflags & MESH_F_SHORT_VERTICES) ? 6 : 8);
    }
  }
  // 5. Normals.
  Normal first{};
  const bool normals = has_normals && (flags & PRIM_F_NORMALS);
  // Kept apart because it serves both the shared corner entries and the texture direction words
  // below.
  if (normals) first = normal_at(mesh, ld16(v.normals[0]));
  if (has_normals) {
    if (!one_byte && (flags & PRIM_F_NORMALS)) {
      // Corners taken for vertex colours alone still need an entry each, so the first normal is
      // repeated with each corner's own slot.
      for (uint32_t i = 0; i < taken; ++i) {
        if (flags & PRIM_F_VERTEX_NORMALS)
          put_entry(entry[i], normal_at(mesh, ld16(v.normals[i])), slots[i]);
        else if (i == 0 || (flags & PRIM_F_VERTEX_COLOURS))
          put_entry(entry[i], first, slots[i]);
      }
    } else {
      // One-byte entries hold just the vertex slot times 8. 0xFF stands for no normal and cannot
      // be mistaken for a slot, as it is not a multiple of 8. Four-byte entries without normals
      // also come here and have only their first byte written.
      for (uint32_t i = 0; i < taken; ++i) u8(entry[i]) = (flags & PRIM_F_NORMALS) ? uint8_t(slots[i] * 8) : 0xFF;
    }
  }
  // 6. The command.
  const int32_t rec = texmat_record_of(material);
  // A material without a record gets zero flags, which selects plain texture coordinates.
  const uint32_t tflags = rec >= 0 ? ld(coldtbl_record(uint32_t(rec)) + TEX_REC_FLAGS) : 0;
  const bool textured = flags & PRIM_F_TEXTURED;
  uint32_t w[8] = {};
  w[0] = (quad ? 0xB4000400u : 0xBF000000u) | (fan_byte & 0xFF);
  if (textured) w[0] |= (tflags & TEX_F_COORD_SCALE) ? DL_TRI_DIRECTIONS : DL_TRI_TEXCOORDS;
  auto off = [&](uint32_t i) { return dl_vertex_address(slots[i]); };
  w[1] = off(0) << 16 | off(1);
  // The fourth corner goes in the top byte, ahead of the first three.
  w[2] = (c[3] & 0xFF) << 24 | (c[0] & 0xFF) << 16 | (c[1] & 0xFF) << 8 | (c[2] & 0xFF);
  w[3] = off(2) << 16 | off(quad ? 3 : 0);
  // 7. Texture words.
  if (textured) {
    const uint32_t r = rec >= 0 ? coldtbl_record(uint32_t(rec)) : 0;
    // Without a record the size is taken as 1 x 1, so the scaled coordinates below come out as 0.
    const int32_t W = r ? u8(r + TEX_REC_WIDTH) : 1, H = r ? u8(r + TEX_REC_HEIGHT) : 1;
    for (uint32_t i = 0; i < k; ++i) {
      // For these textures the words carry normals as directions instead of s and t. Corners
      // without a normal of their own use the first one.
      if (tflags & TEX_F_COORD_SCALE) {
        const Normal n = (flags & PRIM_F_VERTEX_NORMALS) && normals ? normal_at(mesh, ld16(v.normals[i])) : first;
        w[4 + i] = packed(n, slots[i]);
      } else if (tflags & 0x2000) {
        w[4 + i] = uint32_t(ld16(v.tex[i])) << 16 | ld16(v.tex[i] + 2);
      } else {
        // Coordinates are scaled by the size less one. For 32 x 16, (4096, 2048) gives 31 x 4096 /
        // 128 = 992 and 15 x 2048 / 128 = 240. s is read as signed, t as unsigned.
        const int32_t s = (W - 1) * ldi16(v.tex[i]) / 128, t = (H - 1) * int32_t(ld16(v.tex[i] + 2)) / 128;
        w[4 + i] = uint32_t(s) << 16 | (uint32_t(t) & 0xFFFF);
      }
    }
  }
  // A textured triangle also takes eight words; the last stays zero as padding.
  const uint32_t words = textured ? 8 : 4;
  uint32_t at = cursor;
  // The command's words must be consecutive, so it moves whole into a new chunk when it does not
  // fit.
  if (at + 4 * words > ld(limit_cell)) {
    st(at, 0xB5000000u);
    st(at + 4, 0);
    at = dl_chunk_new(limit_cell);
  }
  for (uint32_t i = 0; i < words; ++i) st(at + 4 * i, w[i]);
  cursor = at + 4 * words;
  // 8. Colours.
  const uint32_t list = ld(CB_COLOUR_LIST);
  // Matches the number of corners claimed above, so every corner offset in the command has a
  // colour behind it. Corners taken only for normals repeat the first colour.
  const uint32_t colour_count = (flags & PRIM_F_VERTEX_COLOURS) ? k : (flags & PRIM_F_VERTEX_NORMALS) ? k : 1;
  for (uint32_t i = 0; i < colour_count && h + i < CB_MAX; ++i) {
    const uint32_t src = v.colours[(flags & PRIM_F_VERTEX_COLOURS) ? i : 0];
    if (u8(CB_TWO_BYTE)) {
      // Packs red, green and blue as 5, 6 and 5 bits and drops alpha; white becomes 0xFFFF.
      const uint32_t rgb = (u8(src) >> 3) << 11 | (u8(src + 1) >> 2) << 5 | u8(src + 2) >> 3;
      *reinterpret_cast<uint16_t*>(uintptr_t(list + 2 * (h + i))) = uint16_t(rgb);
    } else {
      std::memcpy(reinterpret_cast<void*>(uintptr_t(list + 4 * (h + i))), reinterpret_cast<void*>(uintptr_t(src)), 4);
      if (!(flags & PRIM_F_OWN_ALPHA)) u8(list + 4 * (h + i) + 3) = 0xFF;
    }
  }
  return cursor;
}

// The layout word holds 6-bit offsets counted in words from the start of the record: a field of 3
// means byte 12, and the farthest reach is 252 bytes.
uint32_t array(uint32_t primitive, uint32_t shift) { return primitive + 4 * ((ld(primitive + PRIM_LAYOUT) >> shift) & 0x3F); }

}  // namespace

extern "C" {

// Only the low 16 bits count, so 0x10064 is read as 100 and gives 50. The shift rounds down,
// turning -3 into -2.
int8_t clamp_n16(int32_t v) {
  const int32_t s = int16_t(v & 0xFFFF);
  if (s >= 256) return 127;
  if (s < -256) return -128;
  return int8_t(s >> 1);
}
// Doubles the value inside -63 to 63 and saturates outside: 63 gives 126, 64 gives 127 and -64
// gives -128.
int8_t clamp_n8(int32_t v) {
  if (v >= 64) return 127;
  if (v < -63) return -128;
  return int8_t(v * 2);
}
int8_t clamp_s8(int32_t v) { return clamp_n16(v >> 16); }

// Emits state changes first and then the geometry, and returns the cursor, which may by then be in
// another chunk. The caller must pass the same flags cell for successive primitives for the
// culling comparison to hold.
uint32_t dl_mesh_prim_emit(uint32_t cursor, uint32_t primitive, uint32_t mesh, uint32_t prev_flags_cell,
                           uint32_t limit_cell) {
  const uint32_t flags = ld(primitive + PRIM_FLAGS);
  auto put = [&](uint32_t w0, uint32_t w1) {
    if (cursor >= ld(limit_cell)) {
      st(cursor, 0xB5000000u);
      st(cursor + 4, 0);
      cursor = dl_chunk_new(limit_cell);
    }
    st(cursor, w0);
    st(cursor + 4, w1);
    cursor += 8;
  };
  const uint32_t prev = ld(prev_flags_cell);
  // A culling command is written only when the bit differs from the previous primitive's, so a run
  // with equal culling costs nothing extra.
  if ((flags ^ prev) & PRIM_F_NO_CULL) {
    if (flags & PRIM_F_NO_CULL)
      put(0xB6000000u, 0xFFFFDFFFu);
    else
      put(0xB7000000u, 0x00002000u);
  }
  st(prev_flags_cell, flags);
  const uint32_t ids = array(primitive, 18), normals = array(primitive, 6), colours = array(primitive, 12),
                 tex = array(primitive, 0);
  // The alpha of the record's first colour goes into the low byte of the colour command.
  if ((flags & PRIM_F_OWN_ALPHA) && u8(VI_TEX_ALT_FLAG) && !(ld(mesh + 8) & 0x10000)) put(0xFA008800u, u8(colours + 3));
  const uint32_t material = ld16(primitive + PRIM_MATERIAL);
  auto corners = [&](std::initializer_list<uint32_t> vs, bool vertex_normals) {
    Corners c{uint32_t(vs.size()), {}, {}, {}, {}};
    uint32_t i = 0;
    for (uint32_t vtx : vs) {
      c.ids[i] = ld16(ids + 2 * vtx);
      // Unless a value is given per vertex, each corner points at the first element, as the array
      // may hold no more than that.
      c.normals[i] = normals + 2 * (vertex_normals ? vtx : 0);
      c.colours[i] = colours + 4 * ((flags & PRIM_F_VERTEX_COLOURS) ? vtx : 0);
      c.tex[i] = tex + 4 * vtx;
      ++i;
    }
    return c;
  };
  if (!(flags & PRIM_F_FAN)) {
    const bool q = flags & PRIM_F_QUAD;
    const Corners c = q ? corners({0, 1, 2, 3}, true) : corners({0, 1, 2}, true);
    return emit(cursor, flags, material, c, mesh, limit_cell, 0);
  }
  const uint32_t n = u8(primitive + PRIM_FAN);
  // 0x60 is PRIM_F_NORMALS and PRIM_F_VERTEX_NORMALS together; with only one of them the fan uses
  // the first normal index throughout.
  const bool fan_normals = (flags & 0x60) == 0x60;
  // Two fan triangles go into each quad around vertex 0. Five triangles become quads 0 1 2 3 and 0
  // 3 4 5, and the odd one left is 0 5 6.
  for (uint32_t q = 0; q < n / 2; ++q) {
    const Corners c = corners({0, 2 * q + 1, 2 * q + 2, 2 * q + 3}, fan_normals);
    // The first quad carries the number of the fan's commands that follow it: 2 for five
    // triangles, 1 for four. The cursor is threaded through, since any call may move to a new
    // chunk.
    cursor = emit(cursor, flags | PRIM_F_QUAD, material, c, mesh, limit_cell, q == 0 ? ((n + 1) >> 1) - 1 : 0);
  }
  if (n & 1) cursor = emit(cursor, flags & ~PRIM_F_QUAD, material, corners({0, n, n + 1}, fan_normals), mesh, limit_cell, 0);
  return cursor;
}
}
