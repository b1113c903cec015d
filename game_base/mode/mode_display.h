// What the base layer needs of the video layer's frame-buffer slot table:
// the size of one frame buffer and a free one for the heap's lent region,
// and the shown one for the reset handler's wipe. The mode starter also
// fills the table's buffers from its layout when no video layer has
// installed a record set-up of its own, so the slots exist in every program.
#pragma once
#include <cstdint>

#include "vi_mode.h"

enum : uint32_t {
  // `vi_frame_record_table` (guest memory of the video layer).
  VI_SLOT_ADDRESSES = 0x00,       // u32 x3
  VI_SLOT_DEFAULT_INTERVAL = 0x1E,  // i16
  VI_SLOT_MAX = 3,
  VI_SLOT_FREE = 0,
};

// Installs the heap's display hooks (frame size, free frame buffer).
void mode_display_install_heap_hooks(void);
// The slot table's buffers, count, free states and display intervals from
// a mode's frame-buffer list (the first part of the video layer's record
// set-up; no thread is started and no video mode is set here).
void mode_fb_slot_table_fill(const ViModeArgs& args, const uint8_t flag_bits[7], uint32_t reinit);

extern "C" {
// Bytes of one 16-bit frame buffer of the current screen record (0 before a
// video mode is applied).
uint32_t coldtbl_wh_frame_size_bytes(void);
// A free frame buffer's address: waits retrace by retrace until a slot is
// free; 0 at once when the table has no slots.
uint32_t vi_free_slot_wait_value(void);
// The shown frame buffer's address and the screen size (written to the
// three guest words), read back from the renderer into guest memory; answers
// the other slot's buffer, or 0 with nothing written when none is shown.
uint32_t vi_ready_slot_fetch(uint32_t fb_out, uint32_t width_out, uint32_t height_out);
}
