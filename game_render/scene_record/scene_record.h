// Render records of the scene: how a built list is filed with the view
// segment (opaque lists as segment records, translucent lists in 64 depth
// buckets, each with the matrices the consume loads before calling it),
// cached lists that outlive the frame, the matrix identities the renderer
// uses to follow matrices from frame to frame, and the mesh emitter.
#pragma once
#include <cstdint>

#include "dl_frame.h"

enum : uint32_t {
  // RenderNode.
  RN_NEXT = 0,
  RN_LINK = 4,
  RN_FLAGS = 8,
  RN_RENDER_FLAGS = 12,
  RN_LIGHTS = 16,
  RN_COLOUR = 20,
  RN_SCISSOR = 24,
  RN_GREY = 28,
  RN_BUCKET = 29,        // u8 fixed depth bucket (flag 0x1000)
  RN_LIGHT_PARENT = 30,  // i16
  RN_PAYLOAD = 32,
  RN_KIND_WORD = 36,
  RN_NORMALS = 40,
  RN_STATE = 44,         // u16
  RN_ROW = 46,           // u16 texture-cache row head
  RN_GENERATION = 48,
  RN_OPAQUE = 52,
  RN_TRANSLUCENT = 56,
  RN_CACHED_MAIN = 60,
  RN_CACHED_STREAM = 64,
  RN_BYTES = 68,

  RN_F_LINK = 0x4,
  RN_F_CACHED = 0x8,
  RN_F_BUILT = 0x10,
  RN_F_LIGHTING_MATRIX = 0x2000,
  RN_F_FIXED_BUCKET = 0x1000,
  RN_R_NO_DEPTH_SORT = 0x2000,
  RN_R_PARENT_MATRIX = 0x2,
  RN_R_SIBLING_MATRIX = 0x100,
  RN_R_MODULATE_GROUPS = 0x200,

  // Frame tables.
  DL_SEG_RECORDS = 0x4004D5C8u,       // `g_dl_seg_records`: 16 bytes each
  DL_SEG_RECORD_CAPACITY = 512,
  DL_BUCKET_NODES = 0x4004F5D8u,      // `child_link_walk_entries`: 20 bytes each
  DL_BUCKET_NODE_CAPACITY = 128,
  DL_DEPTH_BUCKETS = 64,
  DL_CUR_MATRIX = 0x40050DBCu,         // `g_dl_cur_rsp_mtx_ptr`
  DL_PARENT_MATRIX = 0x400503DCu,      // `g_dl_parent_rsp_mtx_ptr`
  DL_LIGHT_RING_CAPACITY = 32,         // lighting matrices per frame (the 2048-byte child-link buffer)
  DL_MESH_COLOUR_MODE = 0x40050E59u,   // 2-byte colours for opaque mesh lists
};

extern "C" {
// Per-lane tail cells of a record's private chains.
extern uint32_t dl_renderer_table_second[2];
extern uint32_t dl_renderer_table_first[2];
// The segment's reduced projection (coordinate-scale mode), packed by segment begin.
extern uint32_t bucket_ring_cursor;

// Files `list` of `node` with the current segment (see the unit).
void child_link_walk(uint32_t node, uint32_t list, const float* view, uint32_t translucent, uint32_t owner);
// For a record with cached lists: its own chains take the lane's chunks.
void dl_cached_list_prologue(uint32_t node);
// Gives a record's cached lists back once the frame in flight is drawn.
void desc_chunk_list_append(uint32_t node);

uint32_t pc_mix_ostra_mtx_id(uint32_t segment, uint32_t key);
void pc_mtx4x3_to_model16(const float* m, float* out16);
int32_t pc_is_identity_3x3(const float* m);

// The mesh emitter: sorts the primitives by material and builds the opaque
// and translucent lists; `do_register` files them with `owner` (0: the node).
void tile_stream_emit(const float* view, uint32_t node, uint32_t do_register, uint32_t owner);
void stamp_bucket_writer(uint32_t node, uint32_t* opaque, uint32_t* translucent);
}

enum : uint32_t {
  DL_PERSPECTIVE_BLOCK = 0x40056BA0u,  // `matrix_scale_diagonal_block`: 16 floats
  DL_PACKED_PROJECTION = 0x40056BE0u,  // `packed_proj_mtx_handle_w`: the segment's packed projection
  DL_CAMREL_SCRATCH = 0x40056CE0u,     // 4x3 scratch of camera-relative nodes
  DL_TE4_CURSOR = 0x40056CD4u,         // `te4_cursor`: the render node being dispatched
  DL_PRIM_DEPTH_CELL = 0x40053660u,    // `g_dl_prim_depth_word`
  RN_F_SPRITE_LIST = 0x40000000u,
  RN_F_MODEL = 0x200,
  RN_F_BILLBOARD = 0x800,
  RN_F_NO_NORMALS = 0x100000,
  RN_R_UNLIT = 0x8,
  RN_R_CAMERA_RELATIVE = 0x1000,
  SCENE_MAX_DEPTH = 32,  // model-matrix tags stop below this depth
};

// Host-side walk state: the model-matrix stack and whether tagging is on.
extern "C" {
extern float g_pc_world_stack[SCENE_MAX_DEPTH][12];
extern int32_t g_pc_world_depth;
extern uint32_t g_pc_seg_cam_slot;
extern int32_t g_pc_seg_split_active;

// Walks a sibling list of scene nodes (see the unit); `inverse` may be null.
void scene_node_meshpart_xform_walk(uint32_t nodes, const float* view_matrix, const float* inverse, uint32_t view);
void matrix_invert_scale_rsp_pack(uint32_t mesh_part, const float* view_matrix, const float* inverse,
                                  float* out_view, float* out_inverse);
void thng_build_dispatch(const float* view_matrix, uint32_t node);
void thng_record_builder_dispatch(const float* view_matrix, uint32_t node, uint32_t owner);
void record_emit_driver(uint32_t node);

// The model, billboard and sprite-list emitters.
void hob_model_dl_emit(const float* view_matrix, uint32_t node);
void actor_node_builder(const float* view_matrix, uint32_t node);
void bucket_record_emit(const float* view_matrix, uint32_t node);
}
