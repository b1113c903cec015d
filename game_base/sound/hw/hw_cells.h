// The sound hardware layer's guest cells and record layouts: the voice
// objects, the studio cells and the lookup tables the game image supplies.
// Mixer records and studio structures themselves are laid out once, by the
// runtime's decoder (pc_audio_record.h); this header names where the sound
// system keeps them.
#pragma once
#include <cstdint>

#include "pc_audio_record.h"

enum : uint32_t {
  // Hooks and the audio daemon.
  HW_HOOKS = 0x4005BA98u,                // `zyt_hw_hooks`: u32 x8
  HW_DAEMON_RATE = 0x4005BA84u,          // `zyt_daem_frq`: the output rate the AI accepted
  HW_AI_24_BUFFER_MODE = 0x4005BA88u,    // `audio_voice_count_is_24_flag`
  HW_AI_BUFFER_COUNT = 0x4005BAB8u,      // u16 `audio_voice_count_h`: AI buffers, not voices
  HW_AI_BUFFER_INDEX = 0x4005BABAu,      // u16 `zyt_hw_ai_buf_idx`
  HW_AI_BUFFERS = 0x4005BAC0u,           // u32 x24 `audio_voice_dma_buffer_ptrs`
  HW_AI_PAUSED = 0x4005BA4Du,            // u8 `zyt_hw_ai_paused`
  HW_CRIT_QUEUE = 0x4005BA30u,           // `global_crit_section_mutex`
  HW_IRQ_LEVEL = 0x40046750u,            // `hwIrqLevel`

  // Record tables and the write cursors.
  HW_SAL_FRAME = 0x4005BA4Cu,            // u8 `salFrame`: table being filled
  HW_SAL_AUX_FRAME = 0x4005BA90u,        // u8 `salAuxFrame`: output half written this frame
  HW_ACTIVE_COUNT_PTR = 0x4005BA60u,     // `active_ctr_ptr_pp`: address of the selected u16 count
  HW_RECORD_TABLE_PTR = 0x4005BA7Cu,     // `voice_rec_tbl_pp`: the selected table
  HW_RECORD_TABLES = 0x40065BC8u,        // `voice_rec_src_tbl_pp`: u32 x2
  HW_RECORD_COUNTS = 0x40065BD0u,        // `zyt_hw_cnt_tab`: u16 x2
  HW_WRITE_CURSOR = 0x4005BA78u,         // `zyt_hw_cur_buf_ptr`
  HW_LINE_CURSOR = 0x4005BA80u,          // `zyt_hw_cur_buf_aligned`

  // Studios.
  HW_STUDIO_COUNT = 0x4005F6B8u,         // u32: studios in use (at most 4)
  HW_STUDIO_HEAD = 0x40065C14u,          // u8 x4 first voice (0xFF: none)
  HW_STUDIO_STATE = 0x40065C18u,         // u8 x4: 0 inactive, 1 without volume, 2 with volume
  HW_STUDIO_INPUT_TABLES = 0x40065C20u,  // u32 x8 `zyt_hw_studio_voice_bufs` [studio + 4 x salFrame]
  HW_STUDIO_INPUT_DESCS = 0x40065C40u,   // u32 [4][4] `zyt_hw_cb_tab`
  HW_STUDIO_INPUT_MASK = 0x40065C80u,    // u8 x4 `zyt_hw_cb_mask`
  HW_STUDIO_REMOVED_MASK = 0x40065C84u,  // u8 x4 `zyt_hw_cb_rem_mask`
  HW_STUDIO_OUTPUT_TABLE = 0x40065C88u,  // `zyt_hw_studio_vols`
  HW_STUDIO_INPUT_STATES = 0x40065C90u,  // u32 x4 `zyt_hw_studio_aux_bufs`
  HW_STUDIO_STATES = 0x40065BE0u,        // u32 x4 `zyt_hw_studio_mix_bufs`
  HW_SURROUND_CARRY = 0x40065BF0u,       // `mixer_scratch_pp`
  HW_STUDIO_EFFECTS = 0x4005BA50u,       // u32 x4 `zyt_hw_studio_bufs` (0: none)
  HW_STUDIO_DELAY_POS = 0x4005BB28u,     // u32 x4 `zyt_hw_studio_sample_pos`
  HW_OSTASK = 0x40065B80u,               // `zyt_hw_ostask`
  HW_TASK_STARTED = 0x40065BC0u,         // u8 `zyt_hw_task_started`
  HW_MIX_SENTINEL = 0x40065C10u,         // u16 `mix_stopped_sentinel_h`
  HW_VOICE_SLOTS_LEFT = 0x40065C12u,     // i16 `voice_slots_left_h`: frames still owed to a frame-done wait
  HW_FRAMES_PER_TICK = 0x40065C0Cu,      // `voice_cycle_count_w`
  HW_FRAMES_COUNTDOWN = 0x40065C08u,     // `voice_disp_countdown_w`
  HW_TICK_SAMPLES = 0x4005F6B0u,         // `mix_tscale_num_w`
  HW_PRE_UPDATE_CB = 0x4005BA70u,
  HW_POST_UPDATE_CB = 0x4005BA6Cu,

  // Sample DMA.
  HW_RSP_BUSY = 0x40065B2Cu,             // u8 `zyt_hw_rsp_busy`
  HW_RSP_DONE_QUEUE = 0x40065B10u,       // `zyt_hw_rsp_done_msgq`
  HW_DMA_LIST = 0x4005BA8Cu,             // `voice_rt_tbl_pp`: 12-byte entries
  HW_DMA_COUNT = 0x4005BA66u,            // u16 `voice_rec_count_h`: entries queued this update

  // Cells the game keeps at addresses of its own choosing; placed here in the
  // sound system's block clear of its fixed cells.
  HW_VOICE_OBJECTS = 0x40064500u,        // `obj_rec_tbl_pp`
  HW_VOICE_OBJECT_COUNT = 0x40064504u,   // u16 `voice_obj_count_h`
  HW_RECORD_LIMIT = 0x40064506u,         // u16 `active_ctr_limit_h`: records one table holds
  HW_TICK_BUDGET = 0x40064508u,          // u16 `per_tick_audio_budget_h`
  HW_DMA_CURSOR = 0x4006450Cu,           // `voice_rt_walk_ptr_w`
  HW_DMA_LINE_CURSOR = 0x40064510u,      // `audio_sample_cache_block_ptr`
  HW_STUDIO_BASES = 0x40064520u,         // u32 x4 `zyt_hw_studio_bases`: delay lines
  HW_STUDIO_LENS = 0x40064530u,          // u32 x4 `zyt_hw_studio_lens`: their lengths in samples
  HW_STUDIO_ENDED = 0x40064540u,         // u32 x4 ended-voice masks of the frame being built
  HW_SYNTH_RATE = 0x40064550u,           // `mix_tscale_den_w`: the synthesiser's output rate
  HW_DMA_CAPACITY = 0x40064554u,         // entries the DMA list holds
  HW_BLOCK_ENTRIES = 0x40064560u,        // `audio_blk_tbl_pp`: 20-byte entries
  HW_BLOCK_BUFS = 0x40064564u,           // `audio_blk_buf_pp`: 256-byte blocks
  HW_BLOCK_USED = 0x40064568u,           // `audio_node_list_head_pp`
  HW_BLOCK_FREE = 0x4006456Cu,           // `audio_node_alloc_cursor_pp`
  HW_BLOCK_COUNT = 0x40064570u,          // `zyt_hw_sample_cache_num`
  HW_STREAM_ENTRIES = 0x40064574u,       // `zyt_strm_blk_tbl`: 24-byte entries
  HW_STREAM_BUFS = 0x40064578u,          // `zyt_strm_blk_buf`: 1536-byte blocks
  HW_STREAM_LRU = 0x4006457Cu,           // `ctrl_blk_free_head_pp`: least recently used
  HW_STREAM_MRU = 0x40064580u,           // `ctrl_blk_free_tail_pp`: most recently used
  HW_STREAM_UNUSED = 0x40064584u,        // `ctrl_blk_alloc_cursor_pp`: next never-used entry
  HW_STREAM_COUNT = 0x40064588u,         // entries of the stream cache
  HW_SYNTH_INFO = 0x40064590u,           // `synth_global_info_block`: u32 rate, u32 4097
  HW_DAEMON_COMMAND = 0x40064598u,       // u8 `zyt_daem_msg`: the command each AI event carries
  HW_DAEMON_STACK = 0x4006459Cu,         // `audiod_tcb_spbase_w`
  HW_DAEMON_THREAD = 0x40065900u,        // `zyt_daem_tcb`
  HW_DAEMON_QUEUE = 0x40065AC0u,         // `zyt_daem_mq`: 4 messages
  HW_DAEMON_QUEUE_BUF = 0x40065AD8u,     // `zyt_daem_mq_buf`
  HW_CACHES_TABLE = 0x400475D0u,         // `hw_caches_table`: u16 stream blocks per voice by cache mode
  HW_HOOK_TABLE = 0x400475F0u,           // `hw_hooks_fn_table`: the game's hook words

  // Lookup tables of the game image.
  HW_VOLUME_CURVE = 0x40046B60u,         // `zyt_hw_pitch_tab`: f32 x129, the volume curve
  HW_PAN_CURVE = 0x40046D64u,            // `audio_pan_gain_lookup_table`: f32 x4
  HW_PITCH_UP = 0x40046760u,             // `snd_pitch_float_table`: f32 x128, notes at or above the root
  HW_PITCH_DOWN = 0x40046960u,           // `snd_pitch_float_table_first`: f32 x128, notes below it
  HW_PITCH_TABLE_ENTRIES = 128,
};

// Hook slots of `zyt_hw_hooks`.
enum : uint32_t {
  HW_HOOK_START_TASK = 0,
  HW_HOOK_WAIT_TASK = 1,
  HW_HOOK_REGISTER_UPDATE = 2,
  HW_HOOK_FRAME_RUNNER = 3,
  HW_HOOK_START_DMA = 4,
  HW_HOOK_TRANSLATE = 5,
  HW_HOOK_ALLOC = 6,
  HW_HOOK_FREE = 7,
};

enum : uint32_t { HW_MAX_STUDIOS = 4, HW_MAX_VOICES = 32, HW_NONE = 0xFF };

// `HwVoiceObject`: 96 bytes per voice.
enum : uint32_t {
  HW_VOICE_BYTES = 96,
  HWV_POSITION = 0,        // f64 source position in samples
  HWV_STATE = 8,           // u8: 0 idle, 1 started this frame, 2 playing
  HWV_KEY_HELD = 9,        // u8
  HWV_FLAGS = 10,          // u16: bit 0 streamed
  HWV_PUBLISHED = 12,      // u32
  HWV_PUBLISHED_PREV = 16, // u32 (what hwGetPos returns)
  HWV_CURRENT_VOL = 20,    // i16 x4: left, right, surround, send
  HWV_ATTACK = 28,         // u16 ms
  HWV_DECAY = 30,          // u16 ms
  HWV_SUSTAIN = 32,        // f32 0..1
  HWV_RELEASE = 36,        // u16 ms
  HWV_PITCH = 38,          // u16 4.12
  HWV_SAMPLE = 40,         // u32 data (ADPCM: the book; frames 256 bytes later)
  HWV_LENGTH = 44,
  HWV_LOOP_START = 48,
  HWV_LOOP_LENGTH = 52,
  HWV_TAIL = 56,
  HWV_TARGET_VOL = 60,     // i16 x4
  HWV_ENV_LEVEL = 68,      // f32
  HWV_ENV_TIME = 72,       // u32 16.16 ms in the current phase
  HWV_ENV_TARGET = 76,     // f32
  HWV_ENV_START = 80,      // f32
  HWV_ENV_LENGTH = 84,     // u16 ms
  HWV_ENV_PHASE = 86,      // u8: 0 attack, 1 decay, 2 sustain, 3 release
  HWV_FORMAT = 87,         // u8: 0 PCM16, 3 ADPCM
  HWV_ORDINAL = 88,        // u8 sub-record ordinal given this frame
  HWV_STUDIO_LEFT = 89,    // u8 (0xFF: none pending)
  HWV_STUDIO = 90,         // u8 (0xFF: none)
  HWV_NEXT = 91,           // u8 (0xFF: end)
  HWV_PREV = 92,           // u8 (0xFF: head)
};

enum : uint8_t { HW_PHASE_ATTACK = 0, HW_PHASE_DECAY = 1, HW_PHASE_SUSTAIN = 2, HW_PHASE_RELEASE = 3 };
enum : uint8_t { HW_FORMAT_PCM16 = 0, HW_FORMAT_ADPCM = 3 };
