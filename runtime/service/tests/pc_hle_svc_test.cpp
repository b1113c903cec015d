// The device service pass in virtual time: retrace, OS timers, deferred
// posts, SI, AI, SP completion, the boot gate and the next-event rule.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "pc_joybus.h"
#include "pc_pi_dma.h"
#include "support/device_fixture.h"

using devtest::DeviceConsole;

namespace {

constexpr uint64_t kTpf = PC_DEFAULT_TICKS_PER_FIELD;
constexpr uint64_t kCountsPerTick = 50;  // CPU counts per virtual tick

// Runs one pass at each given tick and returns what the queue received at each.
std::vector<std::vector<uint32_t>> passes_at(DeviceConsole& c, uint32_t mq, std::initializer_list<uint64_t> ticks) {
  std::vector<std::vector<uint32_t>> got;
  for (uint64_t t : ticks) {
    DeviceConsole::at_tick(t);
    poller_service_pass();
    got.push_back(c.drain(mq));
  }
  return got;
}

using Msgs = std::vector<uint32_t>;

}  // namespace

TEST(PcHleSvc, RetraceEveryFieldOrEveryNth) {
  struct Case { uint16_t retrace; std::vector<int> posts; } cases[] = {
      {1, {1, 1, 1, 1, 1, 1}},
      {0, {1, 1, 1, 1, 1, 1}},  // 0 is taken as 1
      {2, {0, 1, 0, 1, 0, 1}},
      {3, {0, 0, 1, 0, 0, 1}},
  };
  for (const auto& k : cases) {
    DeviceConsole c(true);
    pc_hle_virtual_tick_set(0);
    svc_reset_state(kTpf);
    const uint32_t mq = c.queue(1, 8);
    c.video_mode(k.retrace, mq, 0x7E7E);
    std::vector<int> posts;
    for (uint64_t f = 1; f <= 6; ++f) {
      DeviceConsole::at_tick(f * kTpf);
      poller_service_pass();
      posts.push_back(static_cast<int>(c.drain(mq).size()));
    }
    EXPECT_EQ(posts, k.posts) << "retrace count " << k.retrace;
    EXPECT_EQ(g_vi_ticks.load(), 6u);
  }
}

TEST(PcHleSvc, FieldsAdvanceWithoutVideoModeButNothingIsDelivered) {
  DeviceConsole c(true);
  const uint32_t mq = c.queue(1, 8);
  passes_at(c, mq, {kTpf, 2 * kTpf - 1, 2 * kTpf});
  EXPECT_EQ(g_vi_ticks.load(), 0u);
  EXPECT_EQ(g_next_field_tick, 3 * kTpf) << "one field per pass; the field ticks still advance";
  c.video_mode(1, mq, 5);
  EXPECT_EQ(passes_at(c, mq, {3 * kTpf})[0], Msgs{5});
}

// Passes happen at fields; a timer due between two fields fires at the first
// pass at or after its time, periodic timers come back, equal expiries fire
// together.
TEST(PcHleSvc, TimersFireAtFirstPassAtOrAfterTheirTime) {
  DeviceConsole c(true);
  const uint32_t mq = c.queue(1, 16);
  const uint64_t field = kCountsPerTick * kTpf;
  c.timer(0, field * 3 / 2, 0, mq, 0xA);  // 1.5 fields after the count starts
  c.timer(1, field * 3 / 2, 0, mq, 0xB);  // the same expiry
  c.timer(2, field * 2, field, mq, 0xC);  // periodic, one field apart
  // The first pass that finds timers only starts the count; the time a timer
  // overshoots its value is not carried to the next one in the list.
  const auto got = passes_at(c, mq, {kTpf, 2 * kTpf, 3 * kTpf, 4 * kTpf, 5 * kTpf});
  EXPECT_EQ(got[0], Msgs{});
  EXPECT_EQ(got[1], Msgs{});
  EXPECT_EQ(got[2], (Msgs{0xA, 0xB})) << "due mid-field: fired at the next pass";
  EXPECT_EQ(got[3], Msgs{0xC});
  EXPECT_EQ(got[4], Msgs{0xC}) << "re-inserted with its interval";
  EXPECT_EQ(pc_hle_guest_load32(devtest::kTimerArea), 0u) << "an expired one-shot is unlinked";
}

TEST(PcHleSvc, ImplausibleTimerStopsTheWalk) {
  DeviceConsole c(true);
  const uint32_t mq = c.queue(1, 8);
  passes_at(c, mq, {kTpf});
  const uint32_t t = c.timer(0, 1, 0, mq, 0xA);
  pc_hle_guest_store32(t, 0x30000010u);  // its next link points into the excluded range
  testing::internal::CaptureStderr();
  const auto got = passes_at(c, mq, {2 * kTpf, 3 * kTpf, 4 * kTpf});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(got[0], Msgs{});
  EXPECT_NE(err.find("[padpresent] OSTimer walk REFUSED implausible node 0x30000010"), std::string::npos);
  EXPECT_EQ(err.find("REFUSED", err.find("REFUSED") + 1), std::string::npos) << "printed once";
}

// A full queue in virtual mode: the message is held and arrives at the first
// pass after the game made room; the list holds 16 and drops duplicates.
TEST(PcHleSvc, DeferredPostsWaitForRoom) {
  DeviceConsole c(true);
  const uint32_t full = c.queue(1, 1);
  osSendMesg(full, 1, PC_OS_MESG_NOBLOCK);
  svc_post(full, 2);
  svc_post(full, 2);  // duplicate of a waiting post
  svc_post(0x40000000u + 0x7000, 3);  // not a queue record (capacity 0): held too
  EXPECT_EQ(svc_pending_count(), 2);
  DeviceConsole::at_tick(100);
  poller_service_pass();
  EXPECT_EQ(c.drain(full), Msgs{1}) << "still full at the pass";
  poller_service_pass();
  EXPECT_EQ(c.drain(full), Msgs{2});
  EXPECT_EQ(svc_pending_count(), 1);

  for (uint32_t i = 0; i < 15; ++i) svc_post(full + 0x1000, 100 + i);
  EXPECT_EQ(svc_pending_count(), PC_SVC_PENDING_CAP);
  testing::internal::CaptureStderr();
  svc_post(full + 0x1000, 999);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("svc_post PENDING OVERFLOW"), std::string::npos);
  EXPECT_EQ(svc_pending_count(), PC_SVC_PENDING_CAP);
}

TEST(PcHleSvc, DeferredDeliveryUsesSwapRemoval) {
  DeviceConsole c(true);
  const uint32_t a = c.queue(1, 1), b = c.queue(2, 1), d = c.queue(3, 1);
  for (uint32_t q : {a, b, d}) osSendMesg(q, 0, PC_OS_MESG_NOBLOCK);
  svc_post(a, 0xA);
  svc_post(b, 0xB);
  svc_post(d, 0xD);
  c.drain(a);
  svc_drain_pending();
  ASSERT_EQ(svc_pending_count(), 2);
  uint32_t mq, msg;
  svc_pending_get(0, &mq, &msg);
  EXPECT_EQ(msg, 0xDu) << "the last entry moves into the freed slot";
  EXPECT_EQ(c.drain(a), Msgs{0xA});
}

TEST(PcHleSvc, WallClockModeSendsWithoutDeferring) {
  DeviceConsole c(false);
  const uint32_t full = c.queue(1, 1);
  osSendMesg(full, 1, PC_OS_MESG_NOBLOCK);
  svc_post(full, 2);
  EXPECT_EQ(svc_pending_count(), 0);
  EXPECT_EQ(c.drain(full), Msgs{1});
}

TEST(PcHleSvc, SiExchangeServesBuffersAndReposts) {
  DeviceConsole c(true);
  setenv("QAVO_PC_CONFIG", "off", 1);
  setenv("QAVO_EEPROM_PATH", "off", 1);
  setenv("QAVO_PAK_PATH", "off", 1);
  const uint32_t si = c.queue(1, 4);
  c.set_event(PC_OS_EVENT_SI, si, 0x51);
  const uint8_t status[] = {0xFF, 0x01, 0x03, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE};
  std::memcpy(guest_ptr<void>(PC_OS_CONT_PIF_RAM), status, sizeof status);
  pc_hle_guest_store32(PC_REG_SI_PIF_RD64B, PC_PIF_RAM_PHYS);
  DeviceConsole::at_tick(1000);
  poller_service_pass();
  EXPECT_EQ(guest_ptr<uint8_t>(PC_OS_CONT_PIF_RAM)[4], 0x05) << "the controller block was executed";
  EXPECT_EQ(pc_hle_guest_load32(PC_REG_SI_PIF_RD64B), 0u);
  EXPECT_EQ(g_si_unblock, 1u);
  // Re-posts within three fields, spaced 1024 ticks, only into an empty queue.
  EXPECT_EQ(c.drain(si), Msgs{0x51});
  const auto got = passes_at(c, si, {1500, 2024, 2500, 1000 + 3 * kTpf});
  EXPECT_EQ(got[0], Msgs{});
  EXPECT_EQ(got[1], Msgs{0x51});
  EXPECT_EQ(got[2], Msgs{});
  EXPECT_EQ(got[3], Msgs{}) << "the window has closed";
}

TEST(PcHleSvc, AudioBufferCompletesAfterItsPlayTime) {
  DeviceConsole c(true);
  const uint32_t ai = c.queue(1, 4);
  c.set_event(PC_OS_EVENT_AI, ai, 0xA1);
  struct Case { uint32_t dac; uint32_t len; uint64_t ticks; } cases[] = {
      {0, 3000, kTpf / 4},            // no rate ever known: a quarter field
      {1521, 2, kTpf / 4},            // 3 bytes or less: a quarter field
      {1521, 3072, (3072ull * kTpf * 15 + 31985 / 2) / 31985},  // 768 stereo samples at 48681818 / 1522 Hz
  };
  uint64_t tick = 10;
  for (const auto& k : cases) {
    pc_hle_guest_store32(PC_REG_AI_DACRATE, k.dac);
    pc_hle_guest_store32(PC_REG_AI_DRAM_ADDR, 0x00300000u);
    pc_hle_guest_store32(PC_REG_AI_LEN, k.len);
    DeviceConsole::at_tick(tick);
    poller_service_pass();
    EXPECT_EQ(g_ai_due_tick, tick + k.ticks) << "len " << k.len;
    EXPECT_NE(pc_hle_guest_load32(PC_REG_AI_STATUS) & 0x80000000u, 0u);
    EXPECT_EQ(passes_at(c, ai, {tick + k.ticks - 1})[0], Msgs{});
    EXPECT_EQ(passes_at(c, ai, {tick + k.ticks})[0], Msgs{0xA1});
    EXPECT_EQ(pc_hle_guest_load32(PC_REG_AI_STATUS) & 0x80000000u, 0u);
    tick += 2 * k.ticks;
  }
  EXPECT_EQ(g_ai_kicks, 3u);
  EXPECT_EQ(g_ai_posts, 3u);
}

TEST(PcHleSvc, BoundarySwitchHoldsMidFieldCompletions) {
  setenv("QAVO_DELIV_BOUNDARY", "1", 1);
  DeviceConsole c(true);
  const uint32_t sp = c.queue(1, 4);
  c.set_event(PC_OS_EVENT_SP, sp, 0x5A);
  c.set_event(PC_OS_EVENT_DP, sp, 0xD9);
  g_sp_due_tick = kTpf / 2;
  g_sp_armed = 1;
  const auto got = passes_at(c, sp, {kTpf / 2, kTpf});
  EXPECT_EQ(got[0], Msgs{});
  EXPECT_EQ(got[1], (Msgs{0x5A, 0xD9})) << "SP then DP, at the field boundary";
  EXPECT_EQ(pc_hle_guest_load32(PC_REG_SP_STATUS) & 0x21Fu, 0x203u);
  EXPECT_EQ(g_sp_armed, 0);
}

TEST(PcHleSvc, BootGateReleasesAfterSixtyFields) {
  DeviceConsole c(true);
  volatile uint8_t* gate = guest_ptr<uint8_t>(PC_BOOT_GATE_FLAG);
  *gate = 1;
  DeviceConsole::at_tick(100);
  poller_service_pass();
  EXPECT_EQ(g_gate_due_tick, 100 + 60 * kTpf);
  EXPECT_EQ(svc_compute_next_event(), kTpf) << "the next field comes first";
  DeviceConsole::at_tick(100 + 60 * kTpf - 1);
  poller_service_pass();
  EXPECT_EQ(*gate, 1);
  DeviceConsole::at_tick(100 + 60 * kTpf);
  poller_service_pass();
  EXPECT_EQ(*gate, 0);
  EXPECT_EQ(g_gate_due_tick, 0u);
}

TEST(PcHleSvc, NextEventIsTheEarliestDue) {
  DeviceConsole c(true);
  g_next_field_tick = 9000;
  EXPECT_EQ(svc_compute_next_event(), 9000u);
  g_sp_due_tick = 8000;
  EXPECT_EQ(svc_compute_next_event(), 8000u);
  g_ai_due_tick = 7000;
  g_gate_due_tick = 7500;
  EXPECT_EQ(svc_compute_next_event(), 7000u);
  g_gate_due_tick = 6000;
  EXPECT_EQ(svc_compute_next_event(), 6000u);
  pc_hle_guest_store32(PC_REG_PI_DRAM_ADDR, 0x00100000u);
  pc_hle_guest_store32(PC_REG_PI_CART_ADDR, 0x10000000u);
  pc_hle_guest_store32(PC_REG_PI_WR_LEN, 1);
  service_pi_dma_locked();  // due at tick 0 + 1
  EXPECT_EQ(g_next_pass_tick, 1u);
  EXPECT_EQ(pc_ai_predict_pass_tick(), 1u);
  EXPECT_EQ(pc_virtual_service_due(), 0);
  DeviceConsole::at_tick(1);
  EXPECT_EQ(pc_virtual_service_due(), 1);
}

TEST(PcHleSvc, WallClockFieldsCountPassesAndPostPreNmi) {
  DeviceConsole c(false);
  const uint32_t vi = c.queue(1, 8), nmi = c.queue(2, 8);
  c.video_mode(1, vi, 0x11);
  c.set_event(PC_OS_EVENT_PRENMI, nmi, 0xE);
  for (int i = 0; i < 82; ++i) poller_service_pass();
  EXPECT_EQ(g_vi_ticks.load(), 0u);
  poller_service_pass();
  EXPECT_EQ(g_vi_ticks.load(), 1u) << "one field every 83 passes";
  EXPECT_EQ(c.drain(vi), Msgs{0x11});
  EXPECT_EQ(c.drain(nmi), Msgs{0xE});
}
