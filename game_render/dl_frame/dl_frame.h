// The frame cycle's frame-level steps: wait for the previous frame's
// dispatch, frame start (release the parity's chains, clear the per-frame
// tables, age the texture cache), consume into the frame's main chain, seal
// (letterbox bars, full sync, end) and the post-seal hand-over (wait for the
// task, drain in-flight batches, the game's seal hook, schedule the drawn
// buffer, flip the parity). Also the drain before a mode change.
#pragma once
#include <cstdint>

enum : uint32_t {
  DL_FRAME_IN_PROGRESS = 0x40050E8Cu,
  DL_FRAME_PRESENT_PENDING = 0x40050E8Fu,
  DL_FRAME_TASK_IN_FLIGHT = 0x40050E90u,
  DL_FRAME_SEALED = 0x40050E93u,
  DL_CURSOR_SNAPSHOT = 0x40054230u,    // `dl_cursor_snapshot`: slot reserved by the last consume
  DL_FRAME_FIRST_CMD = 0x400503D0u,    // `dl_cursor_snapshot_w`: the frame's first command
  DL_SETUP_LIST = 0x40045960u,         // the game's static set-up list
  DL_SEAL_HOOK = 0x40046730u,          // guest function word, 0 = none
  DL_RESET_HALT_FLAG = 0x400503E0u,    // `g_vi_reset_halt_flag` (u8)
  DL_SEG_BUCKETS = 0x40053A80u,        // `g_dl_seg_buckets`
  DL_SEG_BUCKET_BYTES = 1536,
  DL_SEGMENT_COUNT = 0x4004F5C8u,      // `dl_segment_count` (i16)
  DL_SAVED_XFORM_PARENT = 0x40056CCAu,  // i16
  DL_XFORM_STATE = 0x40056CC8u,         // `te4_state_cell_p` (i16)
  DL_XFORM_RECORDS = 0x400503D4u,       // `xform_rec_array_base_pp`: 48-byte transform records
  DL_XFORM_COUNT = 0x4004F5D0u,         // `g_dl_xform_rec_counter`
  DL_RING_WRITE_CURSOR = 0x400542D0u,   // `ring_write_cursor`: next packed matrix of the frame
  DL_BUCKET_NODE_COUNT = 0x4004D568u,   // `child_link_frame_count`: translucent lists filed
  DL_LIGHT_RING_CURSOR = 0x40050E08u,   // `child_link_cursor`: next lighting matrix
  DL_LIGHT_RING_COUNT = 0x4004F5CCu,    // `child_link_ring_count`
};

// The frame cycle's neighbours: the video layer and the texture cache.
// Each owner installs its entries; a null entry does nothing.
struct DlFrameHooks {
  void (*dc0_lock_round)();           // wait for one retrace
  void (*wait_task_done)();           // receive the graphics task's completion
  void (*wait_present_barrier)();     // receive the frame's RDP-done message
  void (*present_head_barrier)();     // the claimed buffer becomes drawn
  void (*frame_record_table_scan)(uint32_t interval);  // schedule the drawn buffer (255 = default)
  int32_t (*all_buffers_free_or_shown)();
  void (*coldtbl_age_pump)();          // age the texture cache one frame
};
void dl_frame_set_hooks(const DlFrameHooks* hooks);
// The segment writer's part of each consume: the view segments' records,
// buckets and layers, written at the main cursor (installed by the segment
// writer when it begins its first segment; null: none).
void dl_frame_set_segment_consumer(void (*consume)());

extern "C" {
// Per-frame counters without fixed guest addresses.
extern uint32_t frame_seg_counter;
extern uint32_t g_dl_renderer_table_cursor;
extern uint32_t g_dl_fb_patch_cmd_count;
extern uint32_t g_dl_segment_stack_count;
extern uint32_t g_dl_transform_counter;
extern uint32_t g_dl_light_chunk_tier0;
extern uint32_t g_dl_child_link_buffer;  // the parity's child-link buffer
extern uint32_t g_dl_stamp_counter;
extern uint32_t g_dl_vertex_hash_clear_cursor;
// End of the parity's matrix ring (one packed matrix per transform record of
// the mode); 0 when the mode gave no rings.
extern uint32_t g_dl_matrix_ring_end;
// 1 when the matrix ring has room for one more packed matrix.
int32_t dl_matrix_ring_room(void);  // the vertex-cache slot cleared last

// Waits until the previous frame went to the video thread, marks a frame in
// progress and gives the heap's borrowed frame buffer back.
void dc0_retry_wait(void);
void ring_cursor_zeroer(void);
void dl_frame_consume(void);
void frame_counter_reset(void);
// The per-group counters and the bucket block, without a consume.
void stamp_index_reset(void);
void dl_frame_seal(void);
// `interval`: 2 when the physics rate is below 60 per second, else 1.
void frame_post_seal_gc(uint32_t interval);
void present_barrier_and_frame_record_drain(void);
}
