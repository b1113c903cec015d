// The shown frame buffer for the reset handler's wipe. A file of its own: a
// program that brings its own video layer defines it instead.
#include "mode_display.h"

#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"

// The renderer bridge's read-back; absent in programs without it.
int pc_gfx_readback_fb_to_rdram(uint32_t front, uint32_t back, uint32_t width, uint32_t height)
    __attribute__((weak));

extern "C" uint32_t vi_ready_slot_fetch(uint32_t fb_out, uint32_t width_out, uint32_t height_out) {
  const uint8_t* t = guest_ptr<uint8_t>(VI_FRAME_RECORD_TABLE);
  const uint32_t n = t[VI_SLOT_COUNT] > VI_SLOT_MAX ? VI_SLOT_MAX : t[VI_SLOT_COUNT];
  for (uint32_t i = 0; i < n; ++i) {
    if (t[VI_SLOT_STATES + i] != VI_SLOT_SHOWN) continue;
    const uint32_t shown = pc_hle_guest_load32(VI_FRAME_RECORD_TABLE + VI_SLOT_ADDRESSES + 4 * i);
    const uint32_t other = pc_hle_guest_load32(VI_FRAME_RECORD_TABLE + VI_SLOT_ADDRESSES + 4 * ((i + 1) % n));
    const int32_t w = *guest_ptr<int16_t>(VI_SCREEN_RECORD + VI_SCREEN_WIDTH);
    const int32_t h = *guest_ptr<int16_t>(VI_SCREEN_RECORD + VI_SCREEN_HEIGHT);
    pc_hle_guest_store32(fb_out, shown);
    pc_hle_guest_store32(width_out, uint32_t(w));
    pc_hle_guest_store32(height_out, uint32_t(h));
    // The renderer's picture of the shown buffer replaces what the CPU left.
    if (pc_gfx_readback_fb_to_rdram) pc_gfx_readback_fb_to_rdram(shown, other, uint32_t(w), uint32_t(h));
    return other;
  }
  return 0;
}
