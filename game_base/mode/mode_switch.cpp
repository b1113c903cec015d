/*
 * Moves the running game to another mode record. The order matters: engine requests, display
 * frames and sound are drained or stopped before the memory is laid out anew, and the video
 * arguments are read only after the layout that supplies them.
 */
#include "dl_frame.h"
#include "engine_task.h"
#include "math_lib.h"
#include "mode.h"
#include "mode_links.h"
#include "mode_starter_thread.h"
#include "pc_cop0.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"

namespace {
uint32_t ld(uint32_t a) { return pc_hle_guest_load32(a); }
void st(uint32_t a, uint32_t v) { pc_hle_guest_store32(a, v); }
uint8_t ld8(uint32_t a) { return *guest_ptr<uint8_t>(a); }
constexpr uint32_t kMaxTasks = 256;  // a longer list is not the game's: the walk stops
}  // namespace

extern "C" void level_load_core_dispatch(uint32_t mode) {
  st(MODE_CURRENT_CELL, mode);
  // No request may be pending when the heap is rebuilt.
  uint32_t task = ld(ENGINE_TASK_ROSTER);
  for (uint32_t n = 0; task && n < kMaxTasks; ++n, task = ld(task + ENGINE_TASK_NEXT))
    while (queue_sync_acquire_gate(task)) {
    }
  present_barrier_and_frame_record_drain();
  if (snd_exit_if_active) snd_exit_if_active();
  // The top starts again from the new mode's RAM end before the pager carves it; otherwise the top
  // left by the boot stays in use.
  if (ld8(MODE_PAGER_OWNS_TOP)) {
    st(MODE_TOP_CELL, mode_ram_top(mode));
    const uint32_t mask = __osDisableInt();
    entry_point_init_pass();
    level_load_buffers_zero_init(mode);
    __osRestoreInt(mask);
  }
  mode_layout_and_heap(mode, true);
  const ViModeArgs args = mode_video_args(mode);
  vi_mode_reinit_with_coldtbl(&args);
  if (ld8(BOOT_SND_INITIALIZED) && ld8(mode + MODE_SND_VOICES)) mode_sound_start(mode, true);
}
