// The game's boot: the entry the runtime calls on a low stack (the game's
// zero-initialised data cleared, the OS initialised, the boot thread
// started), the boot thread that starts the video manager, the reset
// handler and the mode starter and then idles, and the reset handler with
// its wipe of the frame buffers at a pre-NMI.
#pragma once
#include <cstdint>

extern "C" {
void boot_config_zero_and_aux_pump_spawn(void);
void boot_devinit_latches_and_vi_period_seed(void);
void boot_threads_spawn_then_yield_loop(void* arg);
void vi_retrace_boot_gate_release_thread_entry(void* arg);
}

enum : uint32_t {
  BOOT_PIF_STATUS = 0x1FC007FCu,
  BOOT_EXCEPTION_VECTORS_BYTES = 0x190,
  BOOT_DEFAULT_CLOCK = 62500000u,
  BOOT_THREAD_PRI = 0,
  BOOT_VI_MANAGER_PRI = 254,
  BOOT_RESET_PRI = 127,
  BOOT_MODE_STARTER_PRI = 9,
};

// Connects the runtime's device service to the OS library.
void boot_service_hooks_install(void);
// The OS thread records of the boot and reset threads.
uint32_t boot_thread_record(void);
uint32_t boot_reset_thread_record(void);
