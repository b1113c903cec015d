/*
 * Guards the sound system with a message queue used as a lock, either counted through a nesting
 * level or taken directly.
 */
#include "hw_crit.h"

#include "engine_task.h"
#include "hw_guest.h"
#include "pc_hle_os_mesg.h"

using namespace hwmem;

extern "C" {

void hwInitSyncQueue(void) {
  msgq_sync_init_pair(HW_CRIT_QUEUE);
  put<int32_t>(HW_IRQ_LEVEL, 0);
}

void hwDisableIrq(void) {
  const int32_t level = get<int32_t>(HW_IRQ_LEVEL);
  if (level == 0) osRecvMesg(HW_CRIT_QUEUE, 0, PC_OS_MESG_BLOCK);
  put<int32_t>(HW_IRQ_LEVEL, level + 1);
}

// Only the call that brings the level back to 0 posts the message; surplus calls do nothing.
void hwEnableIrq(void) {
  const int32_t level = get<int32_t>(HW_IRQ_LEVEL);
  if (level <= 0) return;
  put<int32_t>(HW_IRQ_LEVEL, level - 1);
  if (level == 1) osSendMesg(HW_CRIT_QUEUE, 0, PC_OS_MESG_NOBLOCK);
}

void hwIRQEnterCritical(void) { osRecvMesg(HW_CRIT_QUEUE, 0, PC_OS_MESG_BLOCK); }
void hwIRQLeaveCritical(void) { osSendMesg(HW_CRIT_QUEUE, 0, PC_OS_MESG_NOBLOCK); }
}
