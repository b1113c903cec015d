// Triangle and quad emission for mesh records: each primitive becomes one
// triangle (0xBF) or two-triangle (0xB4) command naming its vertices by slot
// in the current vertex group and its per-corner colours and normals by
// offset in the current corner batch. A batch collects up to 64 corners;
// its flush sends the normal and colour lists through the data stream and
// patches the loads reserved when it opened.
#pragma once
#include <cstdint>

enum : uint32_t {
  // Corner batch.
  CB_COLOURS = 0x40050018u,      // 256 bytes
  CB_NORMALS = 0x40050118u,      // 256 bytes
  CB_FIRST_SLOT = 0x40050218u,
  CB_COLOUR_LIST = 0x4005021Cu,
  CB_NORMAL_LIST = 0x40050220u,  // 0 without normals
  CB_MASK = 0x40050224u,         // 2 x u32
  CB_MASKS_ON = 0x4005022Cu,     // u8
  CB_CORNERS = 0x4005022Du,      // u8
  CB_TWO_BYTE = 0x4005022Eu,     // u8 `g_dl_othermode_sel_flag`
  CB_MAX = 64,

  // Primitive record.
  PRIM_FLAGS = 0,
  PRIM_LAYOUT = 4,
  PRIM_MATERIAL = 8,  // u16 TexId
  PRIM_FAN = 10,      // u8 triangles of a fan
  PRIM_F_OWN_ALPHA = 0x2,
  PRIM_F_TEXTURED = 0x4,
  PRIM_F_QUAD = 0x8,
  PRIM_F_VERTEX_COLOURS = 0x10,
  PRIM_F_VERTEX_NORMALS = 0x20,
  PRIM_F_NORMALS = 0x40,
  PRIM_F_NO_CULL = 0x80,
  PRIM_F_FAN = 0x800,

  // Mesh flags (+8) and render flags (+12).
  MESH_F_FLOAT_VERTICES = 0x1,
  MESH_F_FLOAT_NORMALS = 0x2,
  MESH_F_SHORT_VERTICES = 0x80,
  MESH_R_BYTE_NORMALS = 0x4,
  MESH_R_S8_NORMALS = 0x80,
  MESH_VERTICES = 36,
  MESH_NORMAL_ARRAY = 40,
};

extern "C" {
uint32_t cblift_guarded_assign_site(uint32_t cursor, uint32_t mesh, uint32_t limit_cell, uint32_t two_byte);
void dl_matrix_cmd_pair_emit(uint32_t mesh);
uint32_t othermode_flag22e_assign_wrapper(uint32_t cursor, uint32_t mesh, uint32_t limit_cell);
// One primitive record (fans split into quads and a triangle);
// `prev_flags_cell` holds the previous primitive's flags.
uint32_t dl_mesh_prim_emit(uint32_t cursor, uint32_t primitive, uint32_t mesh, uint32_t prev_flags_cell,
                           uint32_t limit_cell);

// Normal components to signed bytes: from 8.8, from s8 in 1/64, from n << 16.
int8_t clamp_n16(int32_t v);
int8_t clamp_n8(int32_t v);
int8_t clamp_s8(int32_t v);
}

// Installs the batch reopen the vertex groups call when they close mid-primitive.
void dl_triangle_install(void);
