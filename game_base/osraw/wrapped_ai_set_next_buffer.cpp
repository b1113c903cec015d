// `osAiSetNextBuffer`, alone in its file so the runtime's wrap catches every call.
#include "osevent.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"
#include "sptask.h"

extern "C" int32_t osAiSetNextBuffer(uint32_t buffer, uint32_t size) {
  uint8_t& flag = *guest_ptr<uint8_t>(OS_AI_HW_BUG_FLAG);
  uint32_t address = buffer;
  if (flag) address -= 0x2000u;
  flag = ((buffer + size) & 0x1FFFu) == 0 ? 1 : 0;
  if (__osAiDeviceBusy()) return -1;
  pc_hle_guest_store32(OS_AI_DRAM_ADDR, osVirtualToPhysical(address));
  pc_hle_guest_store32(OS_AI_LEN, size);
  return 0;
}
