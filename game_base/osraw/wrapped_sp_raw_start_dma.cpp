// `__osSpRawStartDma`, alone in its file so the runtime's wrap catches every call.
#include "osevent.h"
#include "pc_hle_os_guest.h"
#include "sptask.h"

extern "C" int32_t __osSpRawStartDma(int32_t direction, uint32_t rsp_addr, uint32_t ram_addr, uint32_t size) {
  if (__osSpDeviceBusy()) return -1;
  pc_hle_guest_store32(OS_SP_MEM_ADDR, rsp_addr);
  pc_hle_guest_store32(OS_SP_DRAM_ADDR, osVirtualToPhysical(ram_addr));
  pc_hle_guest_store32(direction == 1 ? OS_SP_RD_LEN : OS_SP_WR_LEN, size - 1);
  return 0;
}
