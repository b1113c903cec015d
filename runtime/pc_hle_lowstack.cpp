/*
 * Reserves the fixed 256 MiB range at 0x20000000; after one success, later calls return 0 at once.
 */
#include "pc_hle_lowstack.h"

#include <cstdio>

#include "plat_memory.h"

int pc_hle_reserve_low_stack_pool(void) {
  static bool reserved = false;
  if (reserved) return 0;
  const uintptr_t base = 0x20000000u;
  const size_t size = 0x10000000u;
  void* at = plat_mem_reserve(base, size);
  // A range placed elsewhere is released and counts as failure.
  if (at != reinterpret_cast<void*>(base)) {
    if (at) plat_mem_release(at, size);
    std::fprintf(stderr, "[pc_hle_thread] low stack pool reserve failed: %s\n", plat_error_text(plat_last_error()));
    return -1;
  }
  reserved = true;
  return 0;
}
