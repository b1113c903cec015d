/*
 * Opens, extends, closes and hands over each frame's display list, with the state between steps
 * kept in guest flag bytes and cells. DL_CURSOR_SNAPSHOT holds a reserved end slot that the next
 * consume turns into a jump, or that the seal overwrites with the closing commands. The parity
 * byte picks one of two sets of buffers and flips at the hand-over. The video layer is reached
 * through optional hooks, each tested before its call.
 */
#include "dl_frame.h"

#include <cstring>
#include <initializer_list>

#include "dl_arena.h"
#include "coldtbl_tex.h"
#include "dl_clear_pass.h"
#include "dl_vertex.h"
#include "dl_chunk.h"
#include "heap.h"
#include "pc_hle_os_guest.h"
#include "pc_hle_thread_registry.h"
#include "pc_hle_token.h"
#include "pc_loader_fncheck.h"
#include "vi_mode.h"
#include "vi_settings.h"

namespace {

// Only the pointer is kept, so the installed table has to stay alive for as long as frames run.
const DlFrameHooks* g_hooks = nullptr;
void (*g_segment_consumer)() = nullptr;

uint8_t& byte_at(uint32_t a) { return *reinterpret_cast<uint8_t*>(uintptr_t(a)); }
uint32_t ld(uint32_t a) { return pc_hle_guest_load32(a); }
void st(uint32_t a, uint32_t v) { pc_hle_guest_store32(a, v); }

uint32_t cursor_cell() { return dl_cell(dl_write_cursor_ptr); }
uint32_t watermark_cell() { return dl_cell(dl_capacity_watermark); }
void put(const DlCommand& c) { dl_cmd_put(cursor_cell(), watermark_cell(), c); }

void letterbox() {
  const uint32_t bar = rect_supply_tbl_pp;
  if (!bar) return;
  const uint32_t w = uint32_t(*reinterpret_cast<int16_t*>(uintptr_t(VI_SCREEN_RECORD + VI_SCREEN_WIDTH)));
  const uint32_t h = uint32_t(*reinterpret_cast<int16_t*>(uintptr_t(VI_SCREEN_RECORD + VI_SCREEN_HEIGHT)));
  put(dl_cmd_pipe_sync());
  put(dl_cmd_other_mode(true, 3, 29, 0x0F0A4000u));
  put(dl_cmd_other_mode(false, 20, 2, 0x00300000u));
  put(dl_cmd_fill_colour(0x00010001u));
  // Each no-op and fill rectangle stay together in one chunk.
  const DlCommand top = dl_cmd_fill_rect(0, 0, (w - 1) << 2, bar << 2);
  // Coordinates are in quarter pixels and the far corner is inclusive: for a 320 by 240 screen and
  // a bar of 8, this one runs from y 928 to 956 and from x 0 to 1276.
  const DlCommand bottom = dl_cmd_fill_rect(0, (h - bar) << 2, (w - 1) << 2, (h - 1) << 2);
  for (const DlCommand& rect : {top, bottom}) {
    const uint32_t pair[4] = {0, 0, rect.words[0], rect.words[1]};
    dl_cmd_write(cursor_cell(), watermark_cell(), pair, 4);
  }
}

}  // namespace

void dl_frame_set_hooks(const DlFrameHooks* hooks) { g_hooks = hooks; }
void dl_frame_set_segment_consumer(void (*consume)()) { g_segment_consumer = consume; }

extern "C" {

uint32_t frame_seg_counter = 0;
uint32_t g_dl_renderer_table_cursor = 0;
uint32_t g_dl_fb_patch_cmd_count = 0;
uint32_t g_dl_segment_stack_count = 0;
uint32_t g_dl_transform_counter = 0;
uint32_t g_dl_light_chunk_tier0 = 0;
uint32_t g_dl_child_link_buffer = 0;
uint32_t g_dl_stamp_counter = 0;
uint32_t g_dl_vertex_hash_clear_cursor = 0;
uint32_t g_dl_matrix_ring_end = 0;

int32_t dl_matrix_ring_room(void) {
  // A ring end of 0 means no limit is known and counts as room. Otherwise an exact fit is
  // accepted: a cursor 64 bytes before the end gives 1, a cursor at the end gives 0.
  return !g_dl_matrix_ring_end || ld(DL_RING_WRITE_CURSOR) + 64 <= g_dl_matrix_ring_end ? 1 : 0;
}

void dc0_retry_wait(void) {
  // The flag is read anew on every round. It is set in frame_post_seal_gc and has to be cleared
  // elsewhere while this loop waits or yields.
  while (byte_at(DL_FRAME_SEALED)) {
    if (!g_hooks || !g_hooks->dc0_lock_round) {
      pc_hle_token_yield_for_event();  // no video layer: let the clock run until dispatch
      continue;
    }
    g_hooks->dc0_lock_round();
  }
  byte_at(DL_FRAME_IN_PROGRESS) = 1;
  // The heap's per-frame region lives in a borrowed frame buffer: each frame
  // gives it back, so the video layer can take the buffer again.
  heap_tertiary_region_ptr_zero();
}

void ring_cursor_zeroer(void) {
  const int16_t* screen = reinterpret_cast<int16_t*>(uintptr_t(VI_SCREEN_RECORD));
  g_dl_segment_rect[0] = 0;
  g_dl_segment_rect[1] = 0;
  // The rectangle is inclusive, so a width of 320 gives a right edge of 319.
  g_dl_segment_rect[2] = screen[0] - 1;
  g_dl_segment_rect[3] = screen[1] - 1;
  st(DL_ARENA_OWNER, uint32_t(pc_hle_running_thread()));
  // Zero makes the first consume of the frame record its start and call the set-up list. A slot
  // left from the previous frame would have the new chunk linked onto the old list instead.
  st(DL_CURSOR_SNAPSHOT, 0);
  cblift_guarded_deref_host();
  const uint32_t parity = byte_at(DL_FRAME_PARITY) & 1u;
  g_dl_child_link_buffer = g_child_link_buffers[parity];
  if (g_matrix_rings) {
    st(DL_RING_WRITE_CURSOR, ld(g_matrix_rings + 4 * parity));
    // One 64-byte matrix per transform record: 100 records put the end 6400 bytes past the ring's
    // start.
    g_dl_matrix_ring_end = ld(g_matrix_rings + 4 * parity) + 64 * g_transform_record_count;
  }
  st(DL_LIGHT_RING_CURSOR, g_dl_child_link_buffer);
  st(DL_LIGHT_RING_COUNT, 0);
  st(DL_BUCKET_NODE_COUNT, 0);
  frame_seg_counter = 0;
  *reinterpret_cast<int16_t*>(uintptr_t(DL_SEGMENT_COUNT)) = 0;
  g_dl_renderer_table_cursor = 0;
  g_dl_stamp_counter = 0;
  g_dl_fb_patch_cmd_count = 0;
  g_dl_segment_stack_count = 0;
  std::memset(reinterpret_cast<void*>(uintptr_t(DL_SEG_BUCKETS)), 0, DL_SEG_BUCKET_BYTES);
  g_dl_transform_counter = 0;
  st(DL_XFORM_RECORDS, g_transform_records);
  st(DL_XFORM_COUNT, 0);
  *reinterpret_cast<int16_t*>(uintptr_t(DL_SAVED_XFORM_PARENT)) = -1;
  *reinterpret_cast<int16_t*>(uintptr_t(DL_XFORM_STATE)) = -1;
  g_dl_light_chunk_tier0 = 0;
  // An installed hook replaces the direct call, so the texture cache ages once per frame either
  // way.
  if (g_hooks && g_hooks->coldtbl_age_pump)
    g_hooks->coldtbl_age_pump();
  else
    coldtbl_age_pump();
}

// Each call starts a new chunk and links it to what the frame already holds, so a frame may
// consume several times and still form one list.
void dl_frame_consume(void) {
  const uint32_t first = dl_alloc_chunk_out(watermark_cell());
  const uint32_t reserved = ld(DL_CURSOR_SNAPSHOT);
  if (reserved) {
    // This is the jump opcode, written over the end command the previous consume left in its slot,
    // so the list runs on instead of stopping there.
    st(reserved, 0x07000000u);
    st(reserved + 4, first - DL_CHUNK_SLOTS);
  } else {
    st(DL_FRAME_FIRST_CMD, first);
    put(dl_cmd_call(DL_SETUP_LIST));
  }
  // Runs after the link or the set-up call is written and before the new end slot is reserved, so
  // the segment commands land between the two.
  if (g_segment_consumer) g_segment_consumer();
  // The reserved slot ends the list until the next consume or the seal
  // writes over it.
  const uint32_t slot = dl_cmd_reserve(cursor_cell(), watermark_cell(), 8);
  st(DL_CURSOR_SNAPSHOT, slot);
  // The cursor is set to the slot for the placeholder and then explicitly 8 bytes past it, so
  // later writes leave the placeholder in place.
  dl_write_cursor_ptr = slot;
  dl_cmd_end_placeholder(cursor_cell());
  dl_write_cursor_ptr = slot + 8;
}

// Transform records, the matrix and light cursors, the patch list and the reserved slot are left
// alone, since they go on through the whole frame.
void stamp_index_reset(void) {
  frame_seg_counter = 0;
  *reinterpret_cast<int16_t*>(uintptr_t(DL_SEGMENT_COUNT)) = 0;
  g_dl_renderer_table_cursor = 0;
  g_dl_stamp_counter = 0;
  st(DL_BUCKET_NODE_COUNT, 0);
  std::memset(reinterpret_cast<void*>(uintptr_t(DL_SEG_BUCKETS)), 0, DL_SEG_BUCKET_BYTES);
}

void frame_counter_reset(void) {
  // The consume has to come first: the segment consumer writes out the buckets that the reset
  // clears.
  dl_frame_consume();
  stamp_index_reset();
}

void dl_frame_seal(void) {
  dl_frame_consume();
  // Moves the cursor back onto the placeholder end, so the bars, the full sync and the real end
  // overwrite it. Written after it, they would never be reached.
  dl_write_cursor_ptr = ld(DL_CURSOR_SNAPSHOT);
  letterbox();
  put(dl_cmd_full_sync());
  put(dl_cmd_end());
}

void frame_post_seal_gc(uint32_t interval) {
  // The flag is cleared only after the wait returns, and the drawn-buffer step follows the task's
  // completion. Draining the in-flight batches comes after both.
  if (byte_at(DL_FRAME_TASK_IN_FLIGHT)) {
    if (g_hooks && g_hooks->wait_task_done) g_hooks->wait_task_done();
    byte_at(DL_FRAME_TASK_IN_FLIGHT) = 0;
    if (g_hooks && g_hooks->present_head_barrier) g_hooks->present_head_barrier();
  }
  dl_inflight_batch_freelist_drain();
  if (const uint32_t hook = ld(DL_SEAL_HOOK)) {
    if (auto* fn = pc_guest_function<void()>(hook, "frame seal hook")) fn();
  }
  const uint32_t parity = byte_at(DL_FRAME_PARITY) & 1u;
  // A parity without a main list has nothing to dispatch: the pending flags are dropped and the
  // frame is not marked sealed, so the next dc0_retry_wait does not wait for it.
  if (ld(DL_PARITY_MAIN_HEADS + 4 * parity)) {
    if (byte_at(DL_FRAME_PRESENT_PENDING)) {
      if (g_hooks && g_hooks->wait_present_barrier) g_hooks->wait_present_barrier();
      byte_at(DL_FRAME_PRESENT_PENDING) = 0;
    }
    if (g_hooks && g_hooks->frame_record_table_scan) g_hooks->frame_record_table_scan(interval);
    // Set after the buffer has been scheduled; from here on dc0_retry_wait holds the next frame
    // until the flag is cleared.
    byte_at(DL_FRAME_SEALED) = 1;
  } else {
    byte_at(DL_FRAME_PRESENT_PENDING) = 0;
    byte_at(DL_FRAME_TASK_IN_FLIGHT) = 0;
    if (g_hooks && g_hooks->frame_record_table_scan) g_hooks->frame_record_table_scan(interval);
  }
  // The reset handler holds the game here; waiting is a scheduling point so
  // the handler (and the clock) can run.
  while (byte_at(DL_RESET_HALT_FLAG)) pc_hle_token_yield_for_event();
  // Flipped only after the seal hook and the scheduling, which therefore still see the finished
  // frame's parity.
  byte_at(DL_FRAME_PARITY) = uint8_t(parity ^ 1u);
  g_dl_vertex_hash_clear_cursor = advance_vertex_hash_cursor_and_clear_slot_gen();
}

void present_barrier_and_frame_record_drain(void) {
  if (byte_at(DL_FRAME_TASK_IN_FLIGHT)) {
    if (g_hooks && g_hooks->wait_task_done) g_hooks->wait_task_done();
    byte_at(DL_FRAME_TASK_IN_FLIGHT) = 0;
  }
  if (byte_at(DL_FRAME_PRESENT_PENDING)) {
    if (g_hooks && g_hooks->wait_present_barrier) g_hooks->wait_present_barrier();
    byte_at(DL_FRAME_PRESENT_PENDING) = 0;
  }
  if (g_hooks && g_hooks->present_head_barrier) g_hooks->present_head_barrier();
  if (g_hooks && g_hooks->frame_record_table_scan) g_hooks->frame_record_table_scan(255);
  // Without the buffer query hook the loop is skipped. With it, each round waits through the lock
  // hook or yields, so other threads can release the buffers.
  while (g_hooks && g_hooks->all_buffers_free_or_shown && !g_hooks->all_buffers_free_or_shown()) {
    if (g_hooks->dc0_lock_round)
      g_hooks->dc0_lock_round();
    else
      pc_hle_token_yield_for_event();
  }
  byte_at(DL_FRAME_IN_PROGRESS) = 0;
}
}
