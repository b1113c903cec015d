// The audio daemon on the real scheduler and device service in fiber mode:
// it sizes the AI ring by rate and mode, and re-arms the next buffer at
// every AI event until it is paused.
#include <gtest/gtest.h>

#include <cstring>

#include "game_console.h"
#include "hw_guest.h"
#include "hw_hooks.h"
#include "hw_init.h"
#include "osevent.h"
#include "osevent_cells.h"
#include "pc_hle_os_mesg.h"
#include "pc_loader_fnptr.h"
#include "pc_loader_hostsyms.h"
#include "sptask_cells.h"

namespace {

using namespace hwmem;
uint32_t g_heap = 0;
constexpr uint32_t kHooks = 0x80230000u, kRate = 0x80230040u, kQueue = 0x80230100u, kTimer = 0x80230200u;

}  // namespace

extern "C" __attribute__((used, noinline)) uint32_t dmtest_alloc(uint32_t size, uint32_t) {
  const uint32_t a = (g_heap + 127) & ~127u;
  g_heap = a + size;
  return a;
}
extern "C" __attribute__((used, noinline)) void dmtest_nothing(uint32_t) {}

namespace {

PcSvcHooks timers() {
  PcSvcHooks h{};
  h.timer_list_cell = uint32_t(uintptr_t(&__osTimerList));
  h.insert_timer = [](uint32_t t) { __osInsertTimer(t); };
  return h;
}

// Sleeps the calling guest thread for `ms` of virtual time.
void sleep_ms(uint32_t ms) {
  osCreateMesgQueue(kQueue, kQueue + 0x40, 1);
  osSetTimer(kTimer, uint64_t(46875) * ms, 0, kQueue, 1);
  osRecvMesg(kQueue, 0, PC_OS_MESG_BLOCK);
}

struct Case {
  uint32_t rate, flags;
  uint16_t buffers;
};

// One case per process: the daemon thread lives until the process ends.
class AudioDaemon : public ::testing::TestWithParam<Case> {};

TEST_P(AudioDaemon, RingSizeAndReArming) {
  const Case c = GetParam();
  {
    PcSvcHooks hooks = timers();
    gametest::Console console(&hooks);
    pc_fnptr_table_reset();
    const PcHostSymbols host = pc_loader_host_symbols();
    pc_fnptr_join(0x40001000u, "dmtest_alloc", host);
    pc_fnptr_join(0x40001100u, "dmtest_nothing", host);
    pc_fnptr_join(0x40001200u, "hwDaemonThread", host);
    pc_fnptr_table_sort();
    for (uint32_t i = 0; i < 8; ++i) put(kHooks + 4 * i, uint32_t(uintptr_t(&dmtest_nothing)));
    put(kHooks + 4 * 6, uint32_t(uintptr_t(&dmtest_alloc)));
    g_heap = 0x80400000u;
    put<uint32_t>(OS_VI_CLOCK_CELL, 48681812u);
    put<uint32_t>(HW_STUDIO_COUNT, 1);
    __osTimerServicesInit();
    uint16_t index_running = 0, index_paused = 0;
    console.run([&] {
      hwSetHooks(kHooks);
      put(kRate, c.rate);
      hwInit(kRate, 4, 0, c.flags);
      sleep_ms(1);
      EXPECT_EQ(u16(HW_AI_BUFFER_COUNT), c.buffers) << c.rate;
      // Each buffer lasts 192 frames: about 6 ms at 32 kHz, 12 at 16 kHz;
      // 30 ms stay inside every ring.
      sleep_ms(30);
      index_running = u16(HW_AI_BUFFER_INDEX);
      hwSetActive();
      sleep_ms(60);
      index_paused = u16(HW_AI_BUFFER_INDEX);
    });
    EXPECT_NE(u32(kRate), 0u);
    EXPECT_EQ(u32(HW_DAEMON_RATE), u32(kRate)) << "the rate the AI accepted";
    const uint32_t expected = 31 * u32(kRate) / 192 / 1000;
    // The AI holds one buffer playing and one queued, so the index runs up to two ahead.
    EXPECT_GE(index_running, expected) << c.rate;
    EXPECT_LE(index_running, expected + 2) << c.rate;
    EXPECT_LE(index_paused, index_running + 1) << "paused: no more buffers given";
    const uint32_t ai = u32(OS_AI_DRAM_ADDR);
    EXPECT_NE(ai, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, AudioDaemon,
                         ::testing::Values(Case{32000, 0, 16}, Case{22050, 0, 8}, Case{32000, 1u << 20, 24},
                                           Case{16000, 1u << 20, 12}));

}  // namespace

namespace {

// Without a daemon the layer only sets the AI rate: no ring, no buffer given.
TEST(AudioDaemonless, InitExSetsTheRateOnly) {
  PcSvcHooks hooks = timers();
  gametest::Console console(&hooks);
  pc_fnptr_table_reset();
  pc_fnptr_join(0x40001000u, "dmtest_alloc", pc_loader_host_symbols());
  pc_fnptr_join(0x40001100u, "dmtest_nothing", pc_loader_host_symbols());
  pc_fnptr_table_sort();
  for (uint32_t i = 0; i < 8; ++i) put(kHooks + 4 * i, uint32_t(uintptr_t(&dmtest_nothing)));
  put(kHooks + 4 * 6, uint32_t(uintptr_t(&dmtest_alloc)));
  g_heap = 0x80400000u;
  put<uint32_t>(OS_VI_CLOCK_CELL, 48681812u);
  put<uint32_t>(HW_STUDIO_COUNT, 1);
  put<uint16_t>(HW_AI_BUFFER_COUNT, 0);
  __osTimerServicesInit();
  console.run([&] {
    hwSetHooks(kHooks);
    put<uint32_t>(kRate, 32000);
    hwInitEx(kRate, 4, 0, 1u << 20);
    sleep_ms(20);
  });
  EXPECT_EQ(u32(kRate), 32006u) << "the rate the AI accepted";
  EXPECT_EQ(u32(HW_DAEMON_RATE), 32006u);
  EXPECT_EQ(u32(HW_AI_24_BUFFER_MODE), 1u);
  EXPECT_EQ(u16(HW_AI_BUFFER_COUNT), 0) << "no daemon, no ring";
  EXPECT_EQ(u32(OS_AI_DRAM_ADDR), 0u);
  EXPECT_EQ(u16(HW_TICK_BUDGET), uint16_t(32006.0f / 25.0f / 192.0f) + 1) << "24-buffer mode budgets for 1/25 s";
}

}  // namespace
