/*
 * Fills the audio task block and passes it to the start hook; HW_TASK_STARTED then makes the next
 * hwYieldWait wait once, and further waits return at once until another start.
 */
#include "hw_task.h"

#include "hw_guest.h"
#include "hw_hooks.h"
#include "pc_hle_thread.h"

using namespace hwmem;

extern "C" {

void hwStartRSPTask(void) {
  const uint32_t count = u16(u32(HW_ACTIVE_COUNT_PTR));
  if (!count) return;
  // Clears the whole block so that fields not set below hold 0.
  for (uint32_t i = 0; i < 64; i += 4) put<uint32_t>(HW_OSTASK + i, 0);
  put<uint32_t>(HW_OSTASK + 0x00, 2);  // audio
  put<uint32_t>(HW_OSTASK + 0x08, 0x40001700u);
  put<uint32_t>(HW_OSTASK + 0x10, 0x40039A30u);
  put<uint32_t>(HW_OSTASK + 0x14, 4096);
  put<uint32_t>(HW_OSTASK + 0x18, 0x40047700u);
  put<uint32_t>(HW_OSTASK + 0x1C, 2048);
  put<uint32_t>(HW_OSTASK + 0x30, u32(HW_RECORD_TABLE_PTR));
  put<uint32_t>(HW_OSTASK + 0x34, count);  // records, not bytes
  hw_hook_start_task(HW_OSTASK);
  put<uint8_t>(HW_TASK_STARTED, 1);
}

void hwYieldWait(void) {
  if (!u8(HW_TASK_STARTED)) return;
  hw_hook_wait_task();
  osYieldThread();
  put<uint8_t>(HW_TASK_STARTED, 0);
}
}
