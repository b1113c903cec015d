// `osEPiRawStartDma`, alone in its file so the runtime's wrap catches every call.
#include "osevent.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"
#include "pimgr.h"

extern "C" int32_t osEPiRawStartDma(uint32_t handle, int32_t direction, uint32_t cart, uint32_t ram, uint32_t size) {
  pimgr_wait_idle();
  const uint8_t* h = guest_ptr<uint8_t>(handle);
  const uint32_t domain = h[OS_PI_HANDLE_DOMAIN] & 1u;
  // Remembers whose timing the domain's registers hold, so only differing fields are rewritten.
  // With 0, no handle yet, the four are written without reading c.
  const uint32_t current = __osCurrentHandle[domain];
  if (current != handle) {
    const uint8_t* c = guest_ptr<uint8_t>(current);
    const uint32_t regs = domain ? OS_PI_REG_DOM2_LATENCY : OS_PI_REG_DOM1_LATENCY;
    // Listed in register order, since entry i goes to regs + 4 * i.
    static const uint32_t kFields[4] = {OS_PI_HANDLE_LATENCY, OS_PI_HANDLE_PULSE, OS_PI_HANDLE_PAGE_SIZE,
                                        OS_PI_HANDLE_RELEASE};
    for (int i = 0; i < 4; ++i)
      if (!current || c[kFields[i]] != h[kFields[i]]) pc_hle_guest_store32(regs + 4u * i, h[kFields[i]]);
    __osCurrentHandle[domain] = handle;
  }
  pc_hle_guest_store32(OS_PI_REG_DRAM, osVirtualToPhysical(ram));
  pc_hle_guest_store32(OS_PI_REG_CART, (cart | pc_hle_guest_load32(handle + OS_PI_HANDLE_BASE)) & 0x1FFFFFFFu);
  if (direction == 0) {
    // The length register takes the size less one, and writing it starts the transfer, so the
    // addresses must be set before.
    pc_hle_guest_store32(OS_PI_REG_WR_LEN, size - 1);
  } else if (direction == 1) {
    pc_hle_guest_store32(OS_PI_REG_RD_LEN, size - 1);
  } else {
    // No length was written, so nothing starts, though the timing and address registers have
    // already changed.
    return -1;
  }
  return 0;
}
