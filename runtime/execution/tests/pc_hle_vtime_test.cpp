// Virtual time rules that need no running threads: the ticks-per-field rule,
// the forced field, CPU charging and COUNT on the host clock.
#include <gtest/gtest.h>

#include <cstdlib>

#include "pc_cop0.h"
#include "pc_hle_token.h"
#include "pc_hle_vtime.h"
#include "plat_time.h"

namespace {

// Only a leading positive number counts: "7x" gives 7, while null, empty, zero, negative and
// non-numeric text fall back to 15625.
TEST(VirtualTimeRules, TicksPerFieldText) {
  const struct {
    const char* text;
    uint64_t expected;
  } cases[] = {{nullptr, 15625}, {"", 15625}, {"0", 15625}, {"-5", 15625}, {"abc", 15625}, {"1000", 1000}, {"7x", 7}};
  for (const auto& c : cases) EXPECT_EQ(pc_hle_ticks_per_field_parse(c.text), c.expected) << (c.text ? c.text : "null");
}

// The result is the number of the field being left, the start tick divided by 15625: 31251 gives
// 2, and the tick moves on to 3 * 15625 = 46875. A tick already on a boundary still moves a whole
// field.
TEST(VirtualTimeRules, ForcedFieldMovesToTheNextBoundary) {
  const struct {
    uint64_t from, to, result;
  } cases[] = {{31250, 46875, 2}, {31251, 46875, 2}, {46875, 62500, 3}};
  for (const auto& c : cases) {
    pc_hle_virtual_tick_set(c.from);
    EXPECT_EQ(pc_hle_virtual_force_field(), c.result) << c.from;
    EXPECT_EQ(pc_hle_virtual_tick(), c.to) << c.from;
  }
}

TEST(VirtualTimeRules, ForcedFieldPreservingKeepsThePositionInTheField) {
  setenv("QAVO_FORCE_PRESERVE", "1", 1);
  // One field is added without rounding, 31251 + 15625 = 46876, so the tick stays 1 past a
  // boundary.
  pc_hle_virtual_tick_set(31251);
  EXPECT_EQ(pc_hle_virtual_force_field(), 1u);
  EXPECT_EQ(pc_hle_virtual_tick(), 46876u);
}

// 125 cycles make one tick and the rest goes back through the caller's remainder: 1010 + 120 =
// 1130 cycles give 9 ticks and leave 5.
TEST(VirtualTimeRules, CpuChargeDividesCyclesAndCarriesTheRest) {
  const struct {
    uint64_t cycles, remainder_in, pending, remainder_out;
  } cases[] = {{1000, 0, 8, 0}, {1010, 0, 8, 10}, {1010, 120, 9, 5}, {100, 0, 0, 100}};
  for (const auto& c : cases) {
    pc_hle_cpucharge_set_pending(0);
    uint64_t rem = c.remainder_in;
    pc_hle_cpucharge_on_yield(5000, 5000 + c.cycles, &rem);
    EXPECT_EQ(pc_hle_cpucharge_pending(), c.pending) << c.cycles;
    EXPECT_EQ(rem, c.remainder_out) << c.cycles;
  }
  // The owed ticks move into virtual time at the next flush, once.
  pc_hle_virtual_tick_set(100);
  pc_hle_cpucharge_set_pending(8);
  EXPECT_EQ(pc_hle_cpucharge_flush(), 8u);
  EXPECT_EQ(pc_hle_virtual_tick(), 108u);
  EXPECT_EQ(pc_hle_cpucharge_flush(), 0u);
}

TEST(VirtualTimeRules, NoChargeAtOrAboveTheCap) {
  pc_hle_virtual_tick_set(9000000);
  pc_hle_cpucharge_set_pending(0);
  uint64_t rem = 50;
  // A stretch of 100000 cycles charges nothing, and the 50 carried in are dropped with it.
  pc_hle_cpucharge_on_yield(0, 100000, &rem);
  EXPECT_EQ(pc_hle_cpucharge_pending(), 0u);
  EXPECT_EQ(rem, 0u);
}

TEST(VirtualTimeRules, CountFollowsTheHostClockWithoutVirtualMode) {
  pc_hle_set_virtual_inject(0);
  const uint64_t t0 = plat_time_monotonic_ns();
  const uint64_t c0 = osGetCount();
  plat_sleep_us(1000);
  const uint64_t c1 = osGetCount();
  const uint64_t t1 = plat_time_monotonic_ns();
  const double expected = double(t1 - t0) / 1000.0 * 46.875;  // 46.875 counts per microsecond
  // Both COUNT reads lie between the two clock reads, so the clock span bounds them from above,
  // with 100 counts of slack. The sleep of 1 ms is worth 46875 counts.
  EXPECT_GE(c1 - c0, 46875u * 9 / 10);
  EXPECT_LE(double(c1 - c0), expected + 100.0);
  EXPECT_EQ(pc_hle_virtual_tick(), 0u);  // no virtual time involved
}

TEST(VirtualTimeRules, AudioRegistrationIsTakenOnce) {
  uint64_t tick = 0;
  EXPECT_EQ(pc_hle_ai_reg_take(&tick), 0);
  pc_hle_ai_reg_record(777, 0x600, 0x00123450);
  EXPECT_EQ(pc_hle_ai_reg_take(&tick), 1);
  EXPECT_EQ(tick, 777u);
  // The registration is gone after one take, but its length and address stay readable.
  EXPECT_EQ(pc_hle_ai_reg_take(nullptr), 0);
  EXPECT_EQ(pc_hle_ai_reg_last_len(), 0x600u);
  EXPECT_EQ(pc_hle_ai_reg_last_addr(), 0x00123450u);
}

}  // namespace
