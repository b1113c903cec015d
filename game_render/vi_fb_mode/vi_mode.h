// Video-mode application: when the mode starter applies a video mode, the
// renderer is (re)initialised from the mode's configuration (screen record,
// flag cells, texture-state and stamp tables, transform records, clear and
// fog defaults, the graphics task's output buffer, the texture cache, the
// chunk arena, statistics and hash tables, child-link buffers).
#pragma once
#include <cstdint>

enum : uint32_t {
  VI_SCREEN_RECORD = 0x40050E30u,  // `coldtbl_ptr`
  VI_SCREEN_WIDTH = 0,             // i16
  VI_SCREEN_HEIGHT = 2,            // i16
  VI_SCREEN_ASPECT = 4,            // f32 pixel-aspect multiplier
  VI_SCREEN_ASPECT_HEIGHT = 8,     // i16
  VI_SCREEN_DEPTH_BUFFER = 12,     // u32, 0 = none
  VI_SCREEN_RANGE_START = 16,      // u32 memory range of the mode
  VI_SCREEN_RANGE_END = 20,

  VI_VIEWPORT = 0x40056BF0u,            // `g_dl_viewport`: i16 scale x, y, z, 0, translation x, y, z, 0
  VI_FRAME_SEALED = 0x40050E93u,        // u8
  VI_COORD_SCALE_FLAGS = 0x40050E59u,   // two u8
  VI_RENDER_CLASS_DEFAULT = 0x40050E50u,  // u8
  VI_RENDER_CLASS = 0x40050E51u,          // u8
  VI_COMMIT_GENERATION = 0x40050E84u,     // `commit_generation_counter`
  VI_STAMP_KEY_COUNT = 0x40050EA0u,       // stamp keys: texture-state count + 1
  VI_GFX_TASK = 0x400466D0u,              // the graphics OSTask
  VI_TASK_OUTPUT_BUFF = 40,
  VI_TASK_OUTPUT_BUFF_END = 44,

  VI_TEX_STATE_ENTRY = 20,
  VI_TRANSFORM_RECORD = 48,
  VI_STATS_ENTRY = 8,
  VI_CHILD_LINK_BYTES = 2048,
  VI_WORK_BUFFER_BYTES = 4736,
  VI_VERTEX_HASH_ENTRIES = 32,
};

// A mode's configuration, as the mode starter passes it.
struct ViModeArgs {
  uint32_t width, height, extra0, extra1;  // the two vertical extras add to the aspect height
  uint32_t fb_list;                        // frame-buffer address list
  uint32_t depth_buffer;
  uint32_t arena_block, arena_bytes;
  uint32_t matrix_rings;  // the parity pair of matrix rings
  uint32_t range_start, range_size;
  uint32_t gfx_output, gfx_output_size;
  uint32_t mode_flags;
  uint32_t default_interval;
  uint32_t tex_state_count, tex_record_count, tex_hash_bytes, stats_count, transform_count, tex_node_count;
};

// What the renderer initialisation calls in its neighbours: the video layer
// (mode records, frame-buffer cycle, retrace wait), the frame cycle's drain
// and the texture cache. Each owner installs its entries; a null entry is
// skipped with nothing done.
struct ViModeHooks {
  void (*mix_tweak_word_pair_zero)();
  void (*vi_mode_record_setup)(const ViModeArgs& args, const uint8_t flag_bits[7], uint32_t reinit);
  void (*fb_display_mode_reinit_cycle)();
  void (*dc0_lock_round)();  // one retrace
  void (*present_barrier_and_frame_record_drain)();
  void (*coldtbl_init)(uint32_t records, uint32_t palettes, uint32_t nodes);  // texture cache start-up
  void (*coldtbl_init_ids)(uint32_t ids);                                    // texture ids, one per texture state
  uint32_t (*tex_desc_relay)(const char* name);                              // default material texture
  void (*vi_mutex_acquire)();  // the video mutex over the frame-buffer slot table
  void (*vi_mutex_release)();
};
void vi_mode_set_hooks(const ViModeHooks* hooks);
const ViModeHooks* vi_mode_hooks();

extern "C" {
// Tables of the renderer, heap blocks (0 before the first initialisation).
extern uint32_t g_tex_state_table;
extern uint32_t g_stamp_heads[2];  // u32 per texture-state entry + 1
extern uint32_t g_stamp_tags[2];   // u8 per texture-state entry + 1
extern uint32_t g_stamp_group_count;
extern uint8_t g_stamp_tag;
extern uint32_t g_transform_records;
extern uint32_t g_transform_record_count;
extern uint32_t g_matrix_rings;  // u32 ring base per frame parity
extern uint32_t g_emit_stats_table;
extern uint32_t g_dl_emit_stat_count;  // cells of the emission statistics table
extern uint32_t g_tex_hash_table;  // the vertex cache's index table
extern uint32_t g_child_link_buffers[2];
extern int32_t g_prev_retrace_stamp;
extern uint32_t g_vi_coldtbl_work_buf_ptr;
extern uint8_t g_vi_mode_flag_bytes[7];  // mode flag bits 2-8, one byte each

// Frame timing cells the video layer keeps up to date.
extern uint32_t g_vi_retrace_stamp;     // time of the latest retrace
extern uint32_t g_vi_ticks_per_frame;   // time units per video frame
extern float g_vi_frame_time_sample;    // the mode's frame-time sample, in milliseconds
extern uint32_t g_frame_time_delta;     // last latched delta

// The frame-buffer slot table of the video layer, as the ratios read it.
enum : uint32_t {
  VI_FRAME_RECORD_TABLE = 0x40058F58u,
  VI_SLOT_COUNT = 0x0C,       // u8
  VI_SLOT_STATES = 0x0D,      // u8 per slot; 5 = shown
  VI_SLOT_INTERVALS = 0x16,   // i16 per slot
  VI_SLOT_FIELDS_SHOWN = 0x1C,  // i16
  VI_SLOT_SHOWN = 5,
};

// At each dispatch: the delta since the previous dispatch (0 for the first).
void frame_time_delta_latch(void);
// Frames since the last dispatch, plus the time the shown buffer still has.
float vi_count_timing_ratio_delta(void);
// out[0] = frame-time sample in seconds; out[1] = the ratio above while a
// frame waits for dispatch, else the last delta in frames.
void sample_frame_time_ratios(float out[2]);

void vi_mode_apply_with_coldtbl(const ViModeArgs* args);
void vi_mode_reinit_with_coldtbl(const ViModeArgs* args);
void coldtbl_init_caller(const ViModeArgs* args);
}
