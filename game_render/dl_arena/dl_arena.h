// The chunk arena: every display-list chunk of the game comes from one block
// cut into 264-byte chunks at renderer start-up. Writers take chunks one at a
// time into chains kept per lane (the frame's drawing thread is lane 0, any
// other writer lane 1) and per frame parity; whole chains go back to the free
// list once the frame that used them has been drawn. The free list changes
// only under the recursive chunk lock.
//
// An arena still empty after the texture cache gave back what it could is a
// broken invariant (every writer relies on a chunk): the program stops with a
// line naming the arena's size.
#pragma once
#include <cstdint>

#include "dl_chunk.h"

enum : uint32_t {
  DL_ARENA_FREELIST = 0x4004D57Cu,        // `dl_arena_freelist_pp`
  DL_FREE_CHUNK_COUNT = 0x40056C24u,      // `dl_free_chunk_count_w` (i32)
  DL_LOCK_QUEUE = 0x40056C00u,            // `resource_mgr_port`: one-message queue
  DL_LOCK_MESSAGE = 0x40056C18u,          // its message slot
  DL_LOCK_DEPTH = 0x40056C1Cu,            // `dl_mutex_recursion_count` (u8)
  DL_LOCK_OWNER = 0x40056C20u,            // `dl_mutex_owner_tcb_w`
  DL_ARENA_OWNER = 0x40050E80u,           // `dl_arena_owner`: lane 0's thread
  DL_FRAME_PARITY = 0x40050E8Bu,          // u8
  DL_PARITY_MAIN_HEADS = 0x4004D588u,     // `g_dl_parity_chunk_heads` u32[2]
  DL_PARITY_MAIN_TAILS = 0x40050DC8u,     // `g_dl_parity_chunk_tails` u32[2]
  DL_PARITY_POOL_A_HEADS = 0x40050370u,   // `dl_parity_pool_a_head_ptrs` u32[2]
  DL_PARITY_POOL_A_TAILS = 0x40050EF8u,   // `g_dl_parity_pool_a_tails` u32[2]
  DL_PARITY_POOL_B_HEADS = 0x400503B0u,   // `dl_parity_pool_b_head_ptrs` u32[2]
  DL_LANE_MAIN_HEAD_CELLS = 0x4004D5C0u,  // `g_dl_lane_head_ptr_slots` u32[2]
  DL_LANE_MAIN_TAIL_CELLS = 0x40050DC0u,  // `g_dl_lane_tail_ptr_slots` u32[2]
  DL_LANE_POOL_A_HEAD_CELLS = 0x400503C0u,  // `dl_lane_a_chunk_head_ptrs` u32[2]
  DL_LANE_POOL_A_TAIL_CELLS = 0x40050EF0u,  // `g_dl_pool_a_lane_tail_ptr_slots` u32[2]
  DL_LANE_POOL_B_HEAD_CELLS = 0x400503C8u,  // `dl_lane_b_chunk_head_ptrs` u32[2]
  DL_INFLIGHT_HEAD = 0x40056CC0u,         // `inflight_rec_list_head_pp`
  DL_INFLIGHT_TAIL = 0x40056CC4u,         // `inflight_rec_list_tail_pp`

  // In-flight batch record (520 bytes from the heap).
  DL_INFLIGHT_NEXT = 0,
  DL_INFLIGHT_COUNT = 4,
  DL_INFLIGHT_FIRST = 8,     // u32[64]
  DL_INFLIGHT_SECOND = 264,  // u32[64]
  DL_INFLIGHT_BYTES = 520,
  DL_INFLIGHT_CAPACITY = 64,
};

// The texture cache's part in an empty arena: reclaims the oldest
// unreferenced texture instance (its sub-list chunks return to the free list)
// and answers nonzero, or 0 when nothing could be reclaimed. The texture
// cache installs it; null means nothing to reclaim.
using DlArenaReclaimHook = int32_t (*)();
void dl_arena_set_reclaim_hook(DlArenaReclaimHook hook);

extern "C" {
// Builds the free list over bytes / 264 chunks of `block` in address order and
// clears the per-parity chains.
void dl_chunk_arena_init(uint32_t block, uint32_t bytes);
// Creates the chunk lock (one slot, unlocked) and clears depth and owner.
void coldtbl_ctrl_block_init(void);
// The recursive chunk lock.
void dl_chunk_lock_acquire(void);
void dl_chunk_lock_release(void);

// A free chunk's base (its words as they were); stops the program when the
// arena stays empty after the texture cache's reclaim.
uint32_t dl_chunk_pop(void);
// A chunk appended to the running thread's lane main chain; base + 256 goes to
// `watermark_cell`; returns base + 8.
uint32_t dl_chunk_new(uint32_t watermark_cell);
// The same, also setting `dl_write_cursor_ptr` to base + 8.
uint32_t dl_alloc_chunk_out(uint32_t watermark_cell);
// The same, returning the address of the `dl_write_cursor_ptr` cell.
uint32_t dl_alloc_chunk_glob(uint32_t watermark_cell);
// A chunk appended at the tail of the lane's pool A chain (data streams).
uint32_t append_dl_chunk_to_lane_list_and_return_cmds(void);
// A chunk pushed at the head of the lane's pool B chain (light records).
uint32_t dl_chunk_pop_head_link_return_cmds(void);

// The lane of the running thread: 0 for `dl_arena_owner`, else 1.
uint32_t dl_lane_of_running_thread(void);
// Points the running thread's lane cells at the current parity's chains.
void dl_parity_buffer_set_activate(void);
// Frame start: returns the current parity's chains to the free list, clears
// their heads, re-activates the lane.
void cblift_guarded_deref_host(void);

// Returns a chain (linked through next) to the free list; null does nothing.
// The caller holds the chunk lock.
void dl_freelist_prepend_chain(uint32_t chain);
void dl_inflight_freelist_prepend_chain(uint32_t chain);
void free_list_pair_unlink(uint32_t chain);

// In-flight batches: two chain heads kept until the frame's task finished.
// 1, or 0 when the heap has no room for a new record (the chains then stay
// with their owner).
int32_t dl_inflight_batch_add(uint32_t first_chain, uint32_t second_chain);
void dl_inflight_batch_freelist_drain(void);
void reset_inflight_record_list(void);

// Bytes free in the arena.
uint32_t coldtbl_record_bytes_total(void);
}

// The end-of-chunk rule: the address at which a command of `bytes` bytes
// goes. When it would reach past slot 30 of the current chunk, a continuation
// is written at the cursor and the command goes to the first slot of a new
// chunk of the running thread's lane. Only the cursor cell is read here; the
// caller advances it past the command.
uint32_t dl_cmd_reserve(uint32_t cursor_cell, uint32_t watermark_cell, uint32_t bytes);
// Writes `count` words at the cursor (after the rule above) and advances it.
void dl_cmd_write(uint32_t cursor_cell, uint32_t watermark_cell, const uint32_t* words, uint32_t count);
// The same for one encoded command.
void dl_cmd_put(uint32_t cursor_cell, uint32_t watermark_cell, const DlCommand& command);
// Stores an end command at the cursor without advancing it.
void dl_cmd_end_placeholder(uint32_t cursor_cell);
