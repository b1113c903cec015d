// Events, timers, time and address conversion; the timers expire through
// the real device service in fiber mode.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "game_console.h"
#include "osevent.h"
#include "pc_cop0.h"
#include "pc_guestmem.h"
#include "pc_hle_os.h"
#include "pc_hle_os_guest.h"
#include "pc_hle_vtime.h"

namespace {

constexpr uint32_t kQueue = 0x80300000u, kArray = 0x80300100u, kTimers = 0x80301000u;

uint64_t value(uint32_t t) {
  uint64_t v;
  std::memcpy(&v, guest_ptr<void>(t + OS_TIMER_VALUE), 8);
  return v;
}
uint32_t head() { return __osTimerList; }
uint32_t next(uint32_t t) { return pc_hle_guest_load32(t + OS_TIMER_NEXT); }

PcSvcHooks timer_hooks() {
  PcSvcHooks h{};
  h.timer_list_cell = uint32_t(uintptr_t(&__osTimerList));
  h.insert_timer = [](uint32_t t) { __osInsertTimer(t); };
  return h;
}

TEST(OsTimers, ListKeepsRelativeValuesAndExpiresInOrder) {
  const PcSvcHooks hooks = timer_hooks();
  gametest::Console console(&hooks);
  __osTimerServicesInit();
  std::vector<uint32_t> got;
  uint64_t first = 0, second = 0;
  console.run([&] {
    osCreateMesgQueue(kQueue, kArray, 4);
    osSetTimer(kTimers + 0x40, 150 * 1000, 0, kQueue, 2);
    osSetTimer(kTimers, 100 * 1000, 0, kQueue, 1);
    first = value(kTimers);
    second = value(kTimers + 0x40);
    for (int i = 0; i < 2; ++i) {
      uint64_t cell = 0;
      osRecvMesg(kQueue, uint32_t(uintptr_t(&cell)), PC_OS_MESG_BLOCK);
      got.push_back(uint32_t(cell));
    }
  });
  EXPECT_EQ(first, 100u * 1000);
  EXPECT_EQ(second, 50u * 1000);  // relative to the timer before it
  EXPECT_EQ(got, (std::vector<uint32_t>{1, 2}));
}

TEST(OsTimers, InsertRulesAndTheLibraryHandler) {
  ASSERT_EQ(pc_guestmem_init(), 0);
  __osTimerServicesInit();
  EXPECT_EQ(next(head()), head());
  const uint32_t a = kTimers, b = kTimers + 0x40, c = kTimers + 0x80;
  osSetTimer(a, 300, 0, kQueue, 1);
  osSetTimer(b, 300, 0, kQueue, 2);   // an equal value goes in front
  osSetTimer(c, 0, 700, kQueue, 3);   // periodic, countdown 0: starts with its interval
  EXPECT_EQ(next(head()), b);
  EXPECT_EQ(next(b), a);
  EXPECT_EQ(value(a), 0u);
  EXPECT_EQ(next(a), c);
  EXPECT_EQ(value(c), 400u);
  EXPECT_EQ(pc_hle_get_compare(), uint32_t(pc_hle_count()) + 300);  // the first timer's interrupt

  // The library's own handler: 500 counts have passed since the set-up.
  osCreateMesgQueue(kQueue, kArray, 8);
  pc_hle_guest_store32(OS_TIMER_COUNTER, uint32_t(pc_hle_count()) - 500);
  __osTimerInterrupt();
  std::vector<uint32_t> got;
  while (pc_hle_guest_load32(kQueue + PC_MQ_VALID)) {
    osRecvMesg(kQueue, 0x80302000u, PC_OS_MESG_NOBLOCK);
    got.push_back(pc_hle_guest_load32(0x80302000u));
  }
  EXPECT_EQ(got, (std::vector<uint32_t>{2, 1}));
  EXPECT_EQ(next(head()), c);
  EXPECT_EQ(value(c), 400u);  // the surplus of the first expiry is not carried on
}

TEST(OsTime, TimeMaskAndAddressConversion) {
  ASSERT_EQ(pc_guestmem_init(), 0);
  osSetTime(0x100000000ull);
  EXPECT_EQ(osGetTime(), 0x100000000ull + uint32_t(pc_hle_count()));
  pc_hle_guest_store32(OS_GLOBAL_INT_MASK, 0x3FFF01u);
  __osResetGlobalIntMask(0xFFFFFFFFu);
  EXPECT_EQ(pc_hle_guest_load32(OS_GLOBAL_INT_MASK), 0x401u & 0x3FFF01u);  // 0x401 stays
  __osSetGlobalIntMask(0x800);
  EXPECT_EQ(pc_hle_guest_load32(OS_GLOBAL_INT_MASK), 0xC01u);

  struct Case {
    uint32_t in, out;
  } cases[] = {{0x80123456u, 0x00123456u}, {0xA0123456u, 0x00123456u}, {0xBFFFFFFFu, 0x1FFFFFFFu},
               {0x4006AD50u, 0x4006AD50u}, {0x20001000u, 0x20001000u}, {0x00123456u, 0xFFFFFFFFu},
               {0xC0000000u, 0xFFFFFFFFu}};
  for (const Case& c : cases) EXPECT_EQ(osVirtualToPhysical(c.in), c.out) << std::hex << c.in;

  osSetEventMesg(OS_EVENT_SI, 0x80300000u, 0x55);
  EXPECT_EQ(pc_hle_guest_load32(OS_EVENT_STATE_TAB + 8 * 5), 0x80300000u);
  EXPECT_EQ(pc_hle_guest_load32(OS_EVENT_STATE_TAB + 8 * 5 + 4), 0x55u);
  osSetEventMesg(15, 0x80300000u, 0x66);  // past the table: ignored
  EXPECT_EQ(pc_hle_guest_load32(OS_EVENT_STATE_TAB + 8 * 15), 0u);
}

}  // namespace

namespace {

// The time goes on past 2^32 counts (91.6 s of virtual time) instead of
// starting again from the time last set.
TEST(OsTime, TimeKeepsCountingPastThirtyTwoBits) {
  ASSERT_EQ(pc_guestmem_init(), 0);
  osSetTime(5);
  const uint64_t before = osGetTime();
  pc_hle_virtual_tick_set(pc_hle_virtual_tick() + 100 * pc_hle_ticks_per_field());  // 100 fields on
  const uint64_t later = osGetTime();
  EXPECT_GT(later, before);
  pc_hle_virtual_tick_set(pc_hle_virtual_tick() + 6000 * pc_hle_ticks_per_field());  // past 2^32 counts
  const uint64_t past = osGetTime();
  ASSERT_GE(pc_hle_count(), 1ull << 32);
  EXPECT_GT(past, later);
  EXPECT_EQ(past, 5 + pc_hle_count());
}

}  // namespace
