#include <cstdio>

#include "coldtbl_tex.h"
#include "drive_stage.h"
#include "engine_task.h"
#include "heap.h"
#include "mode.h"
#include "mode_display.h"
#include "mode_starter_thread.h"
#include "pc_cop0.h"
#include "pc_guestmem.h"
#include "pc_hle_os.h"
#include "pc_hle_os_guest.h"
#include "pc_hle_thread.h"
#include "pimgr.h"

namespace {
uint32_t ld(uint32_t a) { return pc_hle_guest_load32(a); }
void st(uint32_t a, uint32_t v) { pc_hle_guest_store32(a, v); }
uint8_t& byte_at(uint32_t a) { return *guest_ptr<uint8_t>(a); }

// The overlay code loaded whole below the top, mapped at its virtual
// address 128 KiB per TLB entry.
void overlay_load_whole() {
  const uint32_t span = (OVERLAY_BYTES + 0x1FFFFu) & ~0x1FFFFu;
  const uint32_t top = ld(MODE_TOP_CELL) - span;
  st(MODE_TOP_CELL, top);
  const uint32_t phys = top & 0x1FFFFFFFu;
  for (uint32_t k = 0; k < span / 0x20000u; ++k)
    osMapTLB(int32_t(1 + k), 0x1E000u, OVERLAY_VIRTUAL + 0x20000u * k, phys + 0x20000u * k,
             phys + 0x20000u * k + 0x10000u, -1);
  __osPiRawStartDma(0, OVERLAY_CART & 0x1FFFFFFFu, top, OVERLAY_BYTES);
  // The transfer takes virtual time; each look gives the other threads a turn.
  while (osPiGetStatus() & 3u) osYieldThread();
}

// Layout of `mode` and its heap; `rebuild` on a mode switch.
void layout_and_heap(uint32_t mode, bool rebuild) {
  const int32_t width = *guest_ptr<int16_t>(mode + MODE_WIDTH), height = *guest_ptr<int16_t>(mode + MODE_HEIGHT);
  const uint32_t top_area = (ld(mode + MODE_FLAGS) & MODE_FLAG_NO_TOP_AREA) ? 0 : 1;
  uint32_t heap_end = 0;
  const uint32_t reserved =
      fb_mode_cursor_reserve(MODE_RESERVATION, uint32_t(uintptr_t(&heap_end)), width, height, top_area);
  auto build = rebuild ? heap_region_reinit_and_reserve_descs : heap_region_init_reserve_desc_blocks;
  if (reserved)
    build(1, MODE_RESERVATION, HEAP_BASE, ld(LAYOUT_WORDS + 4 * LAYOUT_DEPTH));
  else
    build(0, 0, HEAP_BASE, heap_end);
}
}  // namespace

void mode_layout_and_heap(uint32_t mode, bool rebuild) { layout_and_heap(mode, rebuild); }

extern "C" {

uint32_t display_mode_latch_ff_screen_cfg_ptr_getter(void) {
  byte_at(BOOT_DISPLAY_OVERRIDE) = 255;
  return MODE_CONFIG;
}

void tv_boot_flag_latch_apply(void) {
  switch (ld(BOOT_TV_TYPE)) {
    case 1: byte_at(BOOT_TV_MODE) = 0; break;
    case 2: byte_at(BOOT_TV_MODE) = 2; break;
    case 0: byte_at(BOOT_TV_MODE) = 1; break;
    default: break;
  }
}

void mode_starter_boot_thread_entry(void*) {
  const uint32_t mode = display_mode_latch_ff_screen_cfg_ptr_getter();
  st(MODE_CURRENT_CELL, mode);
  const uint32_t flags = ld(mode + MODE_FLAGS);
  byte_at(MODE_PAGER_OWNS_TOP) = (flags & MODE_FLAG_OVERLAY_WHOLE) == 0;
  st(MODE_TOP_CELL, mode_ram_top(mode));
  if (flags & MODE_FLAG_OVERLAY_WHOLE) {
    overlay_load_whole();
  } else {
    exception_vector_install_entry();
    level_load_buffers_zero_init(mode);
  }
  layout_and_heap(mode, false);
  engine_task_roster_and_id_counter_zero();
  spawn_boot_asset_tasks();
  tv_boot_flag_latch_apply();
  // The renderer initialisation starts the texture cache through its hooks
  // and, without a video layer of the program's own, takes the frame-buffer
  // slots from this layout; a caller that installed hooks of its own keeps
  // them.
  if (!vi_mode_hooks()) {
    static ViModeHooks texture_cache_hooks{};
    coldtbl_fill_vi_hooks(&texture_cache_hooks);
    texture_cache_hooks.vi_mode_record_setup = mode_fb_slot_table_fill;
    vi_mode_set_hooks(&texture_cache_hooks);
  }
  // The heap lends a free frame buffer as its tertiary region.
  mode_display_install_heap_hooks();
  const ViModeArgs args = mode_video_args(mode);
  vi_mode_apply_with_coldtbl(&args);
  if (ld(mode + MODE_MAIN)) {
    const uint32_t task =
        engine_task_alloc(8, 8192, 10, uint32_t(uintptr_t(&mode_starter_task_entry_sndinit_dispatch)));
    if (task) engine_task_start(task);
    else std::fprintf(stderr, "[boot] the main engine task could not be created\n");
  }
  // The main task destroys this thread; until then it waits on a queue
  // nothing posts to.
  const uint32_t q = mode_starter_wait_queue();
  osCreateMesgQueue(q, q + 24, 1);
  for (;;) osRecvMesg(q, 0, PC_OS_MESG_BLOCK);
}
}
