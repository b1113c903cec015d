/*
 * Takes the machine from the runtime's entry to a running boot thread. The entry installs the
 * device hooks, clears the game's data, sets up the hardware and OS values, and starts the thread
 * last. The clear comes before the set-up so that it cannot wipe what the set-up stores.
 */
#include <cstring>
#include <initializer_list>

#include "boot.h"
#include "controller.h"
#include "mode.h"
#include "osevent.h"
#include "osinit.h"
#include "pc_cop0.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"
#include "pc_hle_os_libc.h"
#include "pc_hle_thread.h"
#include "pimgr.h"

namespace {
alignas(16) uint8_t g_boot_thread[432];
alignas(16) uint8_t g_reset_thread[432];
uint32_t ld(uint32_t a) { return pc_hle_guest_load32(a); }
}  // namespace

// Records are passed as 32-bit addresses, so they must lie in the low 4 GiB.
uint32_t boot_thread_record(void) { return uint32_t(uintptr_t(g_boot_thread)); }
uint32_t boot_reset_thread_record(void) { return uint32_t(uintptr_t(g_reset_thread)); }

extern "C" {

void boot_devinit_latches_and_vi_period_seed(void) {
  pc_hle_guest_store32(BOOT_FINALROM, 1);
  __osSetSR(__osGetSR() | 0x20000000u);
  __osSetFpcCsr(0x01000800u);
  uint32_t pif = 0;
  while (__osSiRawReadIo(BOOT_PIF_STATUS, &pif) != 0) {
  }
  while (__osSiRawWriteIo(BOOT_PIF_STATUS, pif | 8u) != 0) {
  }
  for (uint32_t vector : {0x80000080u, 0x80000100u, 0x80000180u})
    std::memcpy(guest_ptr<void>(vector), __osExceptionPreamble, sizeof __osExceptionPreamble);
  // The handlers were written as data; both caches must agree before they are executed. 0x190
  // bytes reach 16 past the last vector.
  osWritebackDCache(0x80000000u, BOOT_EXCEPTION_VECTORS_BYTES);
  osInvalICache(0x80000000u, BOOT_EXCEPTION_VECTORS_BYTES);
  // The cartridge header's clock rate, when it gives one.
  uint32_t header = 0;
  __osPiRawReadIo(4, &header);
  // The low four bits are ignored. Without a header rate, 62500000 gives 46875000 counts per
  // second.
  const uint64_t clock = (header & ~0xFu) ? (header & ~0xFu) : BOOT_DEFAULT_CLOCK;
  const uint64_t count_rate = clock * 3 / 4;
  std::memcpy(guest_ptr<void>(BOOT_COUNT_PER_SECOND), &count_rate, 8);
  if (ld(BOOT_RESET_TYPE) == 0) std::memset(guest_ptr<void>(OS_APP_NMI_BUFFER), 0, 64);
  const uint32_t tv = ld(BOOT_TV_TYPE);
  pc_hle_guest_store32(BOOT_VI_PERIOD_SEED, tv == 0 ? 49656530u : tv == 2 ? 48628316u : 48681812u);
}

void boot_config_zero_and_aux_pump_spawn(void) {
  boot_service_hooks_install();
  boot_bss_clear(guest_ptr<void>(GAME_BSS), GAME_BSS_BYTES);
  boot_devinit_latches_and_vi_period_seed();
  osCreateThread(boot_thread_record(), 0, uint32_t(uintptr_t(&boot_threads_spawn_then_yield_loop)), 0, 0,
                 BOOT_THREAD_PRI);
  osStartThread(boot_thread_record());
}
}
