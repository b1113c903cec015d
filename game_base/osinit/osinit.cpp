/*
 * Runs the console's start-up steps in one pass: control registers, PIF status, exception vectors,
 * then the clock globals that the timer code defines.
 */
#include "osinit.h"

#include <cstring>
#include <initializer_list>

#include "controller.h"
#include "osevent.h"
#include "pc_cop0.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"
#include "pimgr.h"

uint32_t __osFinalrom = 0;
uint32_t __osExceptionPreamble[4] = {0, 0, 0, 0};

extern "C" void osInitialize(void) {
  __osFinalrom = 1;
  __osSetSR(__osGetSR() | 0x20000000u);
  __osSetFpcCsr(0x01000800u);
  enum : uint32_t { kPifStatus = 0x1FC007FCu };
  uint32_t pif = 0;
  // Retried until it succeeds, because the write below must keep the other status bits while
  // setting bit 3.
  while (__osSiRawReadIo(kPifStatus, &pif) != 0) {
  }
  while (__osSiRawWriteIo(kPifStatus, pif | 8u) != 0) {
  }
  for (uint32_t vector : {0x80000000u, 0x80000080u, 0x80000100u, 0x80000180u})
    std::memcpy(guest_ptr<void>(vector), __osExceptionPreamble, sizeof __osExceptionPreamble);
  osMapTLBRdb();
  uint32_t word = 0;
  __osPiRawReadIo(4, &word);
  // 0x0371C00F is used as 0x0371C000; a word below 16 keeps the current rate.
  const uint64_t rate = word >= 16 ? uint64_t(word & ~0xFu) : osClockRate;
  osClockRate = rate * 3 / 4;
  if (pc_hle_guest_load32(OS_RESET_TYPE) == 0) std::memset(guest_ptr<void>(OS_APP_NMI_BUFFER), 0, 64);
  const uint32_t tv = pc_hle_guest_load32(OS_TV_TYPE);
  osViClock = tv == 0 ? 49656530u : (tv == 2 ? 48628316u : 48681812u);
}
