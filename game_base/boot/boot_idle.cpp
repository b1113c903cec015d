/*
 * Creates the video manager first, blanks the screen, then starts the reset handler and the mode
 * starter. Priority 0 lets both, at 127 and 9, run ahead of the endless yield loop.
 */
#include "boot.h"
#include "mode.h"
#include "mode_starter_thread.h"
#include "pc_hle_thread.h"
#include "vimgr.h"

// The boot thread starts the system threads and becomes the idle thread.
extern "C" void boot_threads_spawn_then_yield_loop(void*) {
  osCreateViManager(BOOT_VI_MANAGER_PRI);
  osViBlack(1);
  osCreateThread(boot_reset_thread_record(), 3, uint32_t(uintptr_t(&vi_retrace_boot_gate_release_thread_entry)), 0, 0,
                 BOOT_RESET_PRI);
  osStartThread(boot_reset_thread_record());
  osCreateThread(mode_starter_thread(), 4, uint32_t(uintptr_t(&mode_starter_boot_thread_entry)), 0, 0,
                 BOOT_MODE_STARTER_PRI);
  osStartThread(mode_starter_thread());
  for (;;) osYieldThread();
}
