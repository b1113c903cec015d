// SP status emulation, task dispatch and the hand-off door.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "pc_door.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"
#include "pc_hle_spdma.h"
#include "pc_hle_svc.h"
#include "pc_hle_vtime.h"
#include "pc_run_state.h"

// The wrapped OS routines: this test links no game, so it brings its own.
extern "C" void __real___osSpSetStatus(uint32_t value) { pc_hle_guest_store32(PC_REG_SP_STATUS, value); }
extern "C" int32_t __real___osSpRawStartDma(int32_t, uint32_t, uint32_t, uint32_t) { return 0; }

namespace {

std::vector<std::pair<uint32_t, uint32_t>> g_lists;
std::mutex g_gate_mu;
std::condition_variable g_gate_cv;
bool g_gate_open = true, g_in_sink = false;

void capture(uint32_t phys, uint32_t len) {
  std::unique_lock<std::mutex> lock(g_gate_mu);
  g_in_sink = true;
  g_gate_cv.notify_all();
  g_gate_cv.wait(lock, [] { return g_gate_open; });
  g_lists.push_back({phys, len});
}

void install(bool virtual_mode) {
  ASSERT_EQ(pc_guestmem_init(), 0);
  g_virtual_mode = virtual_mode;
  g_run = 1;
  svc_reset_state(pc_hle_ticks_per_field());
  const PcSpTaskSinks sinks{capture, nullptr, nullptr};
  pc_sp_set_sinks(&sinks);
  g_lists.clear();
}

void put_task(uint32_t type, uint32_t data_ptr) {
  pc_hle_guest_store32(PC_OSTASK_ADDR + PC_OSTASK_TYPE, type);
  pc_hle_guest_store32(uint32_t(PC_OSTASK_ADDR) + PC_OSTASK_DATA_PTR, data_ptr);
}

TEST(SpStatus, SetAndClearTable) {
  struct Case {
    uint32_t before, flags, after;
  } cases[] = {
      {0x001, 0x001, 0x000},  // clear halt
      {0x000, 0x002, 0x001},  // set halt
      {0x000, 0x003, 0x001},  // both: the set wins
      {0x002, 0x004, 0x000},  // clear broke
      {0x01C, 0x000, 0x000},  // DMA busy / full / IO full always clear
      {0x000, 0x040, 0x020},  {0x020, 0x020, 0x000},  // single step
      {0x000, 0x100, 0x040},  {0x040, 0x080, 0x000},  // interrupt on break
      {0x000, 0x400, 0x080},  {0x080, 0x200, 0x000},  // signal 0 (yield request)
      {0x000, 0x1000, 0x100}, {0x100, 0x800, 0x000},  // signal 1
      {0x000, 0x4000, 0x200}, {0x200, 0x2000, 0x000}, // signal 2
      {0x203, 0x018, 0x203},  // interrupt clear / set change nothing
      {0x001, 0x2B00, 0x041}, // the task load's write
      {0x041, 0x125, 0x040},  // the task start's write
  };
  for (const Case& c : cases) EXPECT_EQ(pc_sp_status_apply(c.before, c.flags), c.after) << std::hex << c.flags;
}

TEST(SpStatus, StartDispatchesAndSetsTheDueTick) {
  install(true);
  pc_hle_guest_store32(PC_REG_SP_STATUS, 1);
  put_task(1, 0x80345678u);
  const uint64_t t0 = pc_hle_virtual_tick();
  __wrap___osSpSetStatus(0x400);  // a yield request starts nothing
  EXPECT_TRUE(g_lists.empty());
  EXPECT_EQ(pc_hle_guest_load32(PC_REG_SP_STATUS), 0x81u);
  __wrap___osSpSetStatus(0x125);
  ASSERT_EQ(g_lists.size(), 1u);
  EXPECT_EQ(g_lists[0], (std::pair<uint32_t, uint32_t>{0x00345678u, 0u}));
  EXPECT_EQ(g_sp_due_tick, t0 + pc_hle_ticks_per_field() / 8);
  EXPECT_EQ(g_sp_tasks, 1u);
  // No display list: the DP range is handed over instead.
  put_task(1, 0);
  pc_hle_guest_store32(PC_REG_DPC_START, 0x00200000u);
  pc_hle_guest_store32(PC_REG_DPC_END, 0x00200100u);
  __wrap___osSpSetStatus(0x1);
  ASSERT_EQ(g_lists.size(), 2u);
  EXPECT_EQ(g_lists[1], (std::pair<uint32_t, uint32_t>{0x00200000u, 0x100u}));
  // An unknown type with nothing to draw is counted and completed.
  pc_hle_guest_store32(PC_REG_DPC_END, 0x00200000u);
  put_task(7, 0x80100000u);
  __wrap___osSpSetStatus(0x1);
  EXPECT_EQ(g_lists.size(), 2u);
  EXPECT_EQ(g_sp_tasks, 3u);
}

TEST(SpStatus, WallClockModeDispatchesAndStoresTheRawFlags) {
  install(false);
  put_task(1, 0x80345678u);
  __wrap___osSpSetStatus(0x2B00);  // the load's write: no start
  EXPECT_TRUE(g_lists.empty());
  EXPECT_EQ(pc_hle_guest_load32(PC_REG_SP_STATUS), 0x2B00u);
  __wrap___osSpSetStatus(0x125);
  ASSERT_EQ(g_lists.size(), 1u);
  EXPECT_EQ(g_lists[0].first, 0x00345678u);
  EXPECT_EQ(pc_hle_guest_load32(PC_REG_SP_STATUS), 0x125u);  // the pass watches the raw value
  EXPECT_EQ(g_sp_due_tick, uint64_t(PC_TICK_NEVER));
}

TEST(SpStatus, DueDivisorFromTheSwitch) {
  setenv("QAVO_SP_DUE_DIV", "4", 1);
  install(true);
  put_task(1, 0x80100000u);
  const uint64_t t0 = pc_hle_virtual_tick();
  __wrap___osSpSetStatus(0x1);
  EXPECT_EQ(g_sp_due_tick, t0 + pc_hle_ticks_per_field() / 4);
}

TEST(SpStatus, DueDivisorBelowOneIsTheDefault) {
  setenv("QAVO_SP_DUE_DIV", "0", 1);
  EXPECT_EQ(pc_sp_due_div(), 8u);
}

TEST(SpStatus, RawDmaCopyIsBounded) {
  ASSERT_EQ(pc_guestmem_init(), 0);
  for (uint32_t i = 0; i < 64; ++i) guest_ptr<uint8_t>(0x80100000u)[i] = uint8_t(i + 1);
  EXPECT_EQ(pc_sp_raw_dma_copy(1, 0x04000FC0u, 0x00100000u, 64), 1);
  EXPECT_EQ(guest_ptr<uint8_t>(PC_DMEM_BASE + 0xFC0)[63], 64);
  EXPECT_EQ(pc_sp_raw_dma_copy(1, 0x04001000u, 0x007FFFF0u, 0x20), 0);  // past RDRAM
  EXPECT_EQ(pc_sp_raw_dma_copy(1, 0x04001F00u, 0x00100000u, 0x200), 0);  // past IMEM
  EXPECT_EQ(pc_sp_raw_dma_copy(1, 0x04000000u, 0xFFFFFFF0u, 0x20), 0);  // wraps
}

// Seventeen lists while the worker is busy with one.
std::vector<uint32_t> door_overflow() {
  install(false);
  g_gate_open = false;
  g_in_sink = false;
  EXPECT_EQ(door_worker_start(), 0);
  door_enqueue({0x1000, 0, 0, 0, 0});
  {
    std::unique_lock<std::mutex> lock(g_gate_mu);
    g_gate_cv.wait(lock, [] { return g_in_sink; });
  }
  for (uint32_t i = 1; i <= 17; ++i) door_enqueue({0x1000 + i, 0, 0, 0, 0});
  EXPECT_EQ(g_door_dropped.load(), 1u);
  {
    std::lock_guard<std::mutex> lock(g_gate_mu);
    g_gate_open = true;
  }
  g_gate_cv.notify_all();
  for (int i = 0; i < 2000 && g_lists.size() < 17; ++i) usleep(1000);
  door_worker_stop();
  std::vector<uint32_t> got;
  for (const auto& l : g_lists) got.push_back(l.first - 0x1000);
  return got;
}

TEST(Door, FullQueueDropsTheOldest) {
  setenv("QAVO_DOOR_DROPOLDEST", "1", 1);
  const std::vector<uint32_t> got = door_overflow();
  ASSERT_EQ(got.size(), 17u);
  EXPECT_EQ(got[0], 0u);
  EXPECT_EQ(got[1], 2u);  // the first queued one was lost
  EXPECT_EQ(got[16], 17u);
}

TEST(Door, FullQueueDropsTheNewestWithoutDropOldest) {
  setenv("QAVO_DOOR_DROPOLDEST", "0", 1);
  const std::vector<uint32_t> got = door_overflow();
  ASSERT_EQ(got.size(), 17u);
  EXPECT_EQ(got[1], 1u);
  EXPECT_EQ(got[16], 16u);  // the seventeenth was lost
}

TEST(Door, SealedChainWalkIsBounded) {
  install(true);
  // Three chunks; the last links back to the head.
  const uint32_t a = 0x80400000u, b = 0x80400200u, c = 0x80400400u;
  pc_hle_guest_store32(a, b);
  pc_hle_guest_store32(b, c);
  pc_hle_guest_store32(c, a);
  EXPECT_EQ(door_chain_count(a), 3u);
  pc_hle_guest_store32(c, 0x90000000u);  // a link outside the first 16 MiB of KSEG0 ends the walk
  EXPECT_EQ(door_chain_count(a), 3u);
  pc_hle_guest_store32(c, c);  // a chunk linking to itself: the cap ends it
  EXPECT_EQ(door_chain_count(a), uint32_t(PC_DOOR_CHAIN_CAP));
  EXPECT_EQ(door_chain_count(0x40000000u), 0u);
  // Span mode 0: one submission of the given length at the first commands.
  pc_hle_guest_store32(c, 0);
  door_submit_sealed(a, 3, 3 * 256);
  ASSERT_EQ(g_lists.size(), 1u);
  EXPECT_EQ(g_lists[0], (std::pair<uint32_t, uint32_t>{(a + 8) & 0x1FFFFFFFu, 768u}));
  EXPECT_EQ(dl_door_n.load(), 1u);
}

}  // namespace

namespace {

// The game's chunk chain for the current parity, three chunks.
uint32_t put_chain() {
  const uint32_t a = 0x80400000u, b = 0x80400200u, c = 0x80400400u;
  pc_hle_guest_store32(a, b);
  pc_hle_guest_store32(b, c);
  pc_hle_guest_store32(c, 0);
  *guest_ptr<uint8_t>(PC_DL_PARITY_BYTE) = 1;
  pc_hle_guest_store32(PC_DL_PARITY_HEADS + 4, a);
  return a;
}

TEST(Door, LegacySealedHandOffOfTheCurrentParity) {
  setenv("QAVO_LEGACY_SEALED_DOOR", "1", 1);
  install(false);
  const uint32_t head = put_chain();
  // Wall-clock trigger: the sealed byte going from 0 to set.
  *guest_ptr<uint8_t>(PC_DL_FRAME_SEALED) = 0;
  door_legacy_sealed_poll();
  EXPECT_TRUE(g_lists.empty());
  *guest_ptr<uint8_t>(PC_DL_FRAME_SEALED) = 1;
  door_legacy_sealed_poll();
  door_legacy_sealed_poll();  // still set: no second hand-off
  ASSERT_EQ(g_lists.size(), 1u);
  EXPECT_EQ(g_lists[0], (std::pair<uint32_t, uint32_t>{(head + 8) & 0x1FFFFFFFu, 3u * 256}));
  EXPECT_EQ(g_stomp_door_nchunk.load(), 3u);
  EXPECT_EQ(g_stomp_walk_active.load(), 0u);
}

TEST(Door, SpanModeTwoSubmitsChunkByChunk) {
  setenv("QAVO_DOOR_SPANMODE", "2", 1);
  install(false);
  const uint32_t head = put_chain();
  door_submit_sealed(head, 3, 768);
  ASSERT_EQ(g_lists.size(), 3u);
  EXPECT_EQ(g_lists[2], (std::pair<uint32_t, uint32_t>{(0x80400400u + 8) & 0x1FFFFFFFu, 256u}));
}

TEST(Door, SpanModeThreeCopiesIntoTheStagingArea) {
  setenv("QAVO_DOOR_SPANMODE", "3", 1);
  install(false);
  const uint32_t head = put_chain();
  for (int k = 0; k < 3; ++k) pc_hle_guest_store32(0x80400008u + 0x200u * k, 0xB8000000u + k);
  door_submit_sealed(head, 3, 768);
  ASSERT_EQ(g_lists.size(), 1u);
  EXPECT_EQ(g_lists[0], (std::pair<uint32_t, uint32_t>{0x00300000u, 768u}));
  EXPECT_EQ(pc_hle_guest_load32(PC_DOOR_STAGING + 512), 0xB8000002u);
}

}  // namespace
