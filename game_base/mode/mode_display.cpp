/*
 * Fills the frame-buffer slot table from a mode's buffer list and answers the heap's two questions
 * about it: how large a frame buffer is and which one is free. The heap gets both answers through
 * the installed hooks. The search takes the video layer's mutex where its hooks supply one; the
 * fill takes no lock. The table has to be filled first, as a zero count ends the search at once
 * with 0.
 */
#include "mode_display.h"

#include "heap.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"
#include "pc_hle_token.h"

namespace {

uint8_t* table_bytes() { return guest_ptr<uint8_t>(VI_FRAME_RECORD_TABLE); }

// The slot count as the table holds it, bounded by the table's room.
uint32_t slot_count() {
  const uint32_t n = table_bytes()[VI_SLOT_COUNT];
  return n > VI_SLOT_MAX ? VI_SLOT_MAX : n;
}

void lock_table() {
  const ViModeHooks* h = vi_mode_hooks();
  if (h && h->vi_mutex_acquire) h->vi_mutex_acquire();
}
void unlock_table() {
  const ViModeHooks* h = vi_mode_hooks();
  if (h && h->vi_mutex_release) h->vi_mutex_release();
}

}  // namespace

void mode_display_install_heap_hooks(void) {
  static const HeapDisplayHooks hooks = {coldtbl_wh_frame_size_bytes, vi_free_slot_wait_value};
  heap_set_display_hooks(&hooks);
}

void mode_fb_slot_table_fill(const ViModeArgs& args, const uint8_t*, uint32_t) {
  uint8_t* t = table_bytes();
  // A zero third word means two buffers: the count becomes 2 and the third slot's address is
  // stored as 0.
  const uint32_t third = pc_hle_guest_load32(args.fb_list + 8);
  const uint32_t count = third ? 3 : 2;
  for (uint32_t i = 0; i < VI_SLOT_MAX; ++i) {
    pc_hle_guest_store32(VI_FRAME_RECORD_TABLE + VI_SLOT_ADDRESSES + 4 * i,
                         i < count ? pc_hle_guest_load32(args.fb_list + 4 * i) : 0);
    t[VI_SLOT_STATES + i] = VI_SLOT_FREE;
    *guest_ptr<int16_t>(VI_FRAME_RECORD_TABLE + VI_SLOT_INTERVALS + 2 * i) = int16_t(args.default_interval);
  }
  t[VI_SLOT_COUNT] = uint8_t(count);
  *guest_ptr<int16_t>(VI_FRAME_RECORD_TABLE + VI_SLOT_FIELDS_SHOWN) = 0;
  *guest_ptr<int16_t>(VI_FRAME_RECORD_TABLE + VI_SLOT_DEFAULT_INTERVAL) = int16_t(args.default_interval);
}

extern "C" {

uint32_t coldtbl_wh_frame_size_bytes(void) {
  const int32_t w = *guest_ptr<int16_t>(VI_SCREEN_RECORD + VI_SCREEN_WIDTH);
  const int32_t h = *guest_ptr<int16_t>(VI_SCREEN_RECORD + VI_SCREEN_HEIGHT);
  return w > 0 && h > 0 ? uint32_t(w) * uint32_t(h) * 2 : 0;
}

uint32_t vi_free_slot_wait_value(void) {
  for (;;) {
    lock_table();
    const uint32_t n = slot_count();
    uint32_t found = 0;
    for (uint32_t i = 0; i < n && !found; ++i)
      if (table_bytes()[VI_SLOT_STATES + i] == VI_SLOT_FREE)
        found = pc_hle_guest_load32(VI_FRAME_RECORD_TABLE + VI_SLOT_ADDRESSES + 4 * i);
    // The lock is dropped before the wait, so another thread can take it to free a slot. The slot
    // found stays marked free: nothing is claimed here.
    unlock_table();
    if (found || n == 0) return found;
    const ViModeHooks* h = vi_mode_hooks();
    if (h && h->dc0_lock_round)
      h->dc0_lock_round();
    else
      pc_hle_token_yield_for_event();
  }
}

}  // extern "C"
