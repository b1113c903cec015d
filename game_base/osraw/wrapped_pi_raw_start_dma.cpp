// `__osPiRawStartDma`, alone in its file so the runtime's wrap catches every call.
#include "osevent.h"
#include "pc_hle_os_guest.h"
#include "pimgr.h"

extern "C" int32_t __osPiRawStartDma(int32_t direction, uint32_t cart, uint32_t ram, uint32_t size) {
  pimgr_wait_idle();
  pc_hle_guest_store32(OS_PI_REG_DRAM, osVirtualToPhysical(ram));
  pc_hle_guest_store32(OS_PI_REG_CART, (cart | pc_hle_guest_load32(OS_ROM_BASE_CELL)) & 0x1FFFFFFFu);
  if (direction == 0) {
    pc_hle_guest_store32(OS_PI_REG_WR_LEN, size - 1);
  } else if (direction == 1) {
    pc_hle_guest_store32(OS_PI_REG_RD_LEN, size - 1);
  } else {
    return -1;
  }
  return 0;
}
