// The raw DMA starts: they only write the device registers. They sit alone
// in this file so the program's link-time wraps catch every call to them.
#include "fake_os.h"
#include "pc_hle_os_guest.h"
#include "pc_pi_dma.h"

extern "C" int32_t __osPiRawStartDma(int32_t direction, uint32_t cart, uint32_t dram, uint32_t length) {
  if (pc_hle_guest_load32(PC_REG_PI_STATUS) & 3u) return -1;
  pc_hle_guest_store32(PC_REG_PI_DRAM_ADDR, dram & 0x1FFFFFFFu);
  pc_hle_guest_store32(PC_REG_PI_CART_ADDR, cart);
  pc_hle_guest_store32(direction == 0 ? PC_REG_PI_WR_LEN : PC_REG_PI_RD_LEN, length - 1);
  return 0;
}

extern "C" int32_t osEPiRawStartDma(uint32_t, int32_t direction, uint32_t cart, uint32_t dram, uint32_t length) {
  return __osPiRawStartDma(direction, cart, dram, length);
}

extern "C" int32_t __osSiRawStartDma(int32_t direction, uint32_t buffer) {
  pc_hle_guest_store32(0xA4800000u, buffer & 0x1FFFFFFFu);  // SI DRAM address
  pc_hle_guest_store32(direction == 0 ? PC_REG_SI_PIF_RD64B : PC_REG_SI_PIF_WR64B, PC_PIF_RAM_PHYS);
  return 0;
}
