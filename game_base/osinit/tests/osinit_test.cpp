// The console start-up routine on guest memory.
#include <gtest/gtest.h>

#include "osevent.h"
#include "osinit.h"
#include "pc_cop0.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"
#include "pimgr.h"

namespace {

TEST(OsInitialize, ClockRatePifNmiBufferAndViClock) {
  ASSERT_EQ(pc_guestmem_init(), 0);
  pc_hle_guest_store32(OS_ROM_BASE_CELL, 0xB0000000u);
  pc_hle_guest_store32(0xB0000004u, 0x0000000Fu);  // the ROM header's clock word: below 16, the old rate stays
  pc_hle_guest_store32(0xBFC007FCu, 0x1);
  pc_hle_guest_store32(OS_RESET_TYPE, 0);
  pc_hle_guest_store32(OS_APP_NMI_BUFFER + 60, 0xFFFFFFFFu);
  pc_hle_guest_store32(OS_TV_TYPE, 0);
  __osExceptionPreamble[0] = 0x3C1A8000u;
  osClockRate = 62500000;
  osInitialize();
  EXPECT_EQ(osClockRate, 62500000u * 3 / 4);
  EXPECT_EQ(pc_hle_guest_load32(0xBFC007FCu), 0x9u);  // bit 3 set
  EXPECT_EQ(pc_hle_guest_load32(OS_APP_NMI_BUFFER + 60), 0u);  // cold reset: cleared
  EXPECT_EQ(osViClock, 49656530u);
  EXPECT_EQ(pc_hle_guest_load32(0x80000180u), 0x3C1A8000u);
  EXPECT_EQ(__osFinalrom, 1u);
  EXPECT_TRUE(__osGetSR() & 0x20000000u);
  EXPECT_EQ(pc_hle_fcr31_peek(), 0x01000800u);

  pc_hle_guest_store32(0xB0000004u, 0x0371C00Fu);  // low 4 bits cleared, times 3/4
  pc_hle_guest_store32(OS_RESET_TYPE, 1);
  pc_hle_guest_store32(OS_APP_NMI_BUFFER, 0x12345678u);
  pc_hle_guest_store32(OS_TV_TYPE, 2);
  osInitialize();
  EXPECT_EQ(osClockRate, uint64_t(0x0371C000u) * 3 / 4);
  EXPECT_EQ(pc_hle_guest_load32(OS_APP_NMI_BUFFER), 0x12345678u);  // warm reset: kept
  EXPECT_EQ(osViClock, 48628316u);
}

}  // namespace
