// Vertex groups, the vertex cache and the data stream. The microcode holds
// 32 transformed vertices: emitters reserve one load command per group,
// collect up to 32 vertices and patch the load when the group closes. Mesh
// groups look each vertex id up in a small cache first and send their bytes
// through the data stream, a chain of chunks that load commands with address
// 0 read in order; direct groups collect vertices straight into a data chunk.
#pragma once
#include <cstdint>

enum : uint32_t {
  // Vertex-group state.
  VG_LOAD_SLOT = 0x40050258u,
  VG_MARK_SLOT = 0x4005025Cu,
  VG_COLLECTION = 0x40050260u,
  VG_MASK = 0x40050264u,
  VG_HAS_MARK = 0x40050268u,  // u8
  VG_COUNT = 0x40050269u,     // u8
  VG_COMPACT = 0x4005026Bu,   // u8
  VG_STAGING = 0x4005026Cu,   // 32 x 8 bytes
  VG_MAX = 32,

  // Vertex cache.
  VC_ENTRIES = 0x40056C30u,      // 32 x {u16 id, u16 generation}
  VC_INDEX_TABLE = 0x40056CB0u,  // u32: byte per vertex id
  VC_GENERATION = 0x40056CB4u,   // u16
  VC_CURSOR = 0x40056CB6u,       // u8
  VC_INDEX_BYTES = 0x40056CB8u,  // u32

  // Data stream.
  DS_WRITE = 0x40050230u,   // u32 write pointer in the current chunk (0 = none open)
  DS_LEFT = 0x40050234u,    // u32 bytes left in it
  DS_TOTAL = 0x40050238u,   // u32 bytes written
  DS_HOLD = 0x4005023Cu,    // u32 hold buffer
  DS_HELD = 0x40050240u,    // u32 bytes held
  DS_LAST = 0x40050244u,    // u8 type of the last block written
  DS_HOLD_BYTES = 1024,

  DS_NONE = 0,
  DS_VERTICES = 1,
  DS_COLOURS = 2,
  DS_NORMALS = 3,
  DS_HELD_BLOCK = 4,

  // Mesh flags (RenderNode +8) read here.
  MESH_F_COMPACT = 0x100,
  MESH_F_NO_NORMALS = 0x100000,
};

// The corner batch's part when a vertex group must close in the middle of a
// primitive: flush the batch and open a new one at the cursor (installed by
// the triangle emitter; null: nothing).
using DlBatchReopen = uint32_t (*)(uint32_t cursor, uint32_t mesh, uint32_t limit_cell);
void dl_vertex_set_batch_reopen(DlBatchReopen fn);

extern "C" {
uint32_t dl_group_open_vertex_hash_reserve(uint32_t cursor, uint32_t mesh, uint32_t limit_cell);
// Slots (and staging addresses) for `count` vertex ids of one primitive.
uint32_t dl_vertex_slot_hash_lookup(uint32_t cursor, uint32_t* out_pointers, uint32_t* out_slots, uint32_t count,
                                    const uint16_t* ids, uint32_t mesh, uint32_t limit_cell);
// Misses among `ids`; each slot is the cached one or 255.
uint32_t dl_vertex_slot_hash_peek(uint32_t* out_slots, const uint16_t* ids, uint32_t count);
void dl_prim_group_flush(void);
uint32_t dl_prim_flush_then_group_open_vertex_hash_reserve(uint32_t cursor, uint32_t mesh, uint32_t limit_cell);

uint32_t dl_group_open_both_ctx(uint32_t cursor);
uint32_t dl_vertex_raw8_append(uint32_t cursor, uint32_t* out_slot, uint32_t vertex);
void vtx_flush(void);

uint32_t bump_vertex_cache_generation(void);
uint32_t advance_vertex_hash_cursor_and_clear_slot_gen(void);
void tex_hash_table_alloc_and_reset(uint32_t bytes);

// Opens the stream: its command at `slot`; returns the next slot.
uint32_t dl_second_ctx_chunk_append(uint32_t slot);
void dl_stream_chunk_copy(uint32_t source, uint32_t bytes, uint32_t type);
}
