// `__osSiRawStartDma`, alone in its file so the runtime's wrap catches every call.
#include "controller.h"
#include "osevent.h"
#include "pc_hle_os_guest.h"

extern "C" int32_t __osSiRawStartDma(int32_t direction, uint32_t buffer) {
  if (__osSiDeviceBusy()) return -1;
  pc_hle_guest_store32(OS_SI_REG_DRAM, osVirtualToPhysical(buffer));
  pc_hle_guest_store32(direction == 1 ? OS_SI_REG_PIF_WR64B : OS_SI_REG_PIF_RD64B, OS_PIF_RAM_PHYS);
  return 0;
}
