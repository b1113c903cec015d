// The 64DD disk-drive routines of the library. No drive exists in this
// system and nothing raises its interrupt: the handle can be initialised,
// and the interrupt service finds no drive.
#include <cstring>

#include "pc_cop0.h"
#include "pc_hle_os.h"
#include "pc_hle_os_guest.h"
#include "pimgr.h"

namespace {
uint32_t addr(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }
}  // namespace

extern "C" {

uint32_t osLeoDiskInit(void) {
  const uint32_t h = addr(LeoDiskHandle);
  LeoDiskHandle[OS_PI_HANDLE_TYPE] = 2;
  LeoDiskHandle[OS_PI_HANDLE_LATENCY] = 3;
  LeoDiskHandle[OS_PI_HANDLE_PAGE_SIZE] = 6;
  LeoDiskHandle[OS_PI_HANDLE_RELEASE] = 2;
  LeoDiskHandle[OS_PI_HANDLE_PULSE] = 6;
  LeoDiskHandle[OS_PI_HANDLE_DOMAIN] = 1;
  pc_hle_guest_store32(h + OS_PI_HANDLE_BASE, 0xA5000000u);
  pc_hle_guest_store32(h + OS_PI_HANDLE_SPEED, 0);
  std::memset(LeoDiskHandle + OS_PI_HANDLE_TRANSFER, 0, 96);
  pc_hle_guest_store32(OS_PI_REG_DOM2_LATENCY, 3);
  pc_hle_guest_store32(OS_PI_REG_DOM2_LATENCY + 4, 6);
  pc_hle_guest_store32(OS_PI_REG_DOM2_LATENCY + 8, 6);
  pc_hle_guest_store32(OS_PI_REG_DOM2_LATENCY + 12, 2);
  const uint32_t saved = __osDisableInt();
  pc_hle_guest_store32(h + OS_PI_HANDLE_NEXT, __osPiTable);
  __osPiTable = h;
  __osDiskHandle = h;
  __osRestoreInt(saved);
  return h;
}

// The drive's interrupt: with no drive there is never a transfer to advance.
int32_t __osLeoInterrupt(void) { return 0; }
void __osLeoResume(void) {}
void __osLeoAbnormalResume(void) {}

}  // extern "C"
