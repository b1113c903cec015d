// The RSP emulation as the layers below reach it when it is linked: the SP
// task start's default sinks are its decoder and DMA service, and the device
// service pass serves a pending RSP DMA with it unless the program installed
// a service of its own.
#include <gtest/gtest.h>

#include <cstring>

#include "pc_guestmem.h"
#include "pc_hle_spdma.h"
#include "pc_hle_svc.h"
#include "pc_hle_vtime.h"
#include "pc_run_state.h"
#include "pc_spdma.h"
#include "pc_spdma_dma.h"

namespace {

volatile uint32_t& reg(uint32_t a) { return *guest_ptr<volatile uint32_t>(a); }

int g_own_service_calls = 0;
void own_service() { ++g_own_service_calls; }

TEST(SpdmaWiring, DefaultSinksAreTheEmulation) {
  pc_sp_set_sinks(nullptr);
  EXPECT_NE(pc_sp_sinks().exec_audio_task, nullptr);
  EXPECT_EQ(pc_sp_sinks().spdma_service_pending, &pc_spdma_service_pending);
}

TEST(SpdmaWiring, ServicePassServesPendingRspDmaUnlessTheProgramHasItsOwn) {
  ASSERT_EQ(pc_guestmem_init(), 0);
  g_virtual_mode = 1;
  svc_reset_state(pc_hle_ticks_per_field());
  struct Case {
    bool own_hook;
    uint32_t reads_after, own_calls;  // the emulation's read count after the pass
  } const cases[] = {{false, 1, 0}, {true, 1, 1}};
  for (const Case& c : cases) {
    g_own_service_calls = 0;
    PcSvcHooks hooks{};
    if (c.own_hook) hooks.spdma_service_pending = own_service;
    svc_set_hooks(&hooks);
    for (uint32_t i = 0; i < 64; ++i) guest_ptr<uint8_t>(0x80200000u)[i] = uint8_t(i + (c.own_hook ? 100 : 1));
    std::memset(guest_ptr<void>(PC_DMEM_BASE + 0xFC0u), 0, 64);
    reg(PC_REG_SP_MEM_ADDR) = 0x04000FC0u;
    reg(PC_REG_SP_DRAM_ADDR) = 0x00200000u;
    reg(PC_REG_SP_RD_LEN) = 63;
    {
      PcSvcLock lock;
      poller_service_pass();
    }
    const bool served = !c.own_hook;
    EXPECT_EQ(pc_spdma_rd_count(), c.reads_after) << c.own_hook;
    EXPECT_EQ(g_own_service_calls, int(c.own_calls));
    EXPECT_EQ(guest_ptr<uint8_t>(PC_DMEM_BASE + 0xFC0u)[5], served ? 6 : 0);
    EXPECT_EQ(reg(PC_REG_SP_RD_LEN), served ? 0u : 63u);
    reg(PC_REG_SP_RD_LEN) = 0;
  }
}

}  // namespace
