// The link-time wrap of the post-seal step: the renderer learns the game's
// frame rate, the step runs, and with the legacy sealed-list hand-off on the
// sealed chain goes to the renderer at once. Kept out of the file that
// defines the step, since a wrap only redirects calls from other files.
#include "dl_frame.h"
#include "pc_door.h"
#include "pc_hle_token.h"

// The renderer bridge's frame-rate entry; absent in programs without it.
extern "C" void pc_gfx_set_game_refresh_rate(uint32_t hz) __attribute__((weak));

extern "C" {

void __real_frame_post_seal_gc(uint32_t interval);

int32_t __wrap_frame_post_seal_gc(uint32_t interval) {
  if (pc_gfx_set_game_refresh_rate) pc_gfx_set_game_refresh_rate(interval == 2 ? 30 : 60);
  __real_frame_post_seal_gc(interval);
  if (door_legacy_sealed_enabled() && pc_hle_virtual_inject_enabled() &&
      *reinterpret_cast<volatile uint8_t*>(uintptr_t(DL_FRAME_SEALED)))
    door_legacy_sealed_handoff();
  return 0;
}
}
