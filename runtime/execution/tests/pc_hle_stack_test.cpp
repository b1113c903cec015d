// Low stacks and fibers: every guest thread on its own pool slot with a guard
// page, the pool's limits, reaping of a finished fiber's stack, and the boot
// entry on a pool stack.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "pc_crash_report.h"
#include "pc_hle_lowstack.h"
#include "pc_hle_os.h"
#include "pc_hle_thread.h"
#include "pc_hle_token.h"
#include "support/fake_game.h"

namespace {

constexpr uint32_t kRecord = fake::kThreadBase;
uint32_t record(int i) { return kRecord + uint32_t(i) * fake::kThreadStride; }

struct Observed {
  uintptr_t local[PC_HLE_MAX_THREADS];
  bool aligned[PC_HLE_MAX_THREADS];
  int in_use_of_previous[PC_HLE_MAX_THREADS];
} g_seen;

void note_stack(void* arg) {
  const int i = int(reinterpret_cast<uintptr_t>(arg));
  alignas(16) volatile char probe[16] = {};
  g_seen.local[i] = reinterpret_cast<uintptr_t>(&probe[0]);
  g_seen.aligned[i] = (reinterpret_cast<uintptr_t>(&probe[0]) & 15) == 0;
  // The stack of the thread that ran before (and returned) must be free by now.
  g_seen.in_use_of_previous[i] = i > 0 ? pc_hle_low_stack_in_use(pc_hle_low_stack_index_of(g_seen.local[i - 1])) : -1;
}

void park_forever(void*) {
  osRecvMesg(fake::kQueueBase, 0, PC_OS_MESG_BLOCK);
}

void create_and_start(int i, void (*fn)(void*), int pri) {
  osCreateThread(record(i), i, reinterpret_cast<uintptr_t>(fn), uint32_t(i), 0, pri);
  osStartThread(record(i));
}

TEST(Stacks, FinishedFiberStackIsFreedOnceTheNextThreadRuns) {
  fake::Game game;
  // Decreasing priorities: each thread runs after the previous one returned.
  for (int i = 0; i < 3; ++i) create_and_start(i, note_stack, 30 - i);
  pc_hle_fiber_run();
  for (int i = 0; i < 3; ++i) {
    const int slot = pc_hle_low_stack_index_of(g_seen.local[i]);
    ASSERT_GE(slot, 0) << "thread " << i << " ran off the pool";
    // The first stack pointer is the slot top minus 32; the frame sits just below.
    const uintptr_t top = PC_LOW_STACK_POOL_BASE + uintptr_t(slot + 1) * PC_LOW_STACK_SLOT_SIZE;
    EXPECT_GT(g_seen.local[i], top - 0x1000);
    EXPECT_LT(g_seen.local[i], top - 32);
    EXPECT_TRUE(g_seen.aligned[i]) << "first entry must see an ABI-aligned stack";
  }
  EXPECT_EQ(g_seen.in_use_of_previous[1], 0);
  EXPECT_EQ(g_seen.in_use_of_previous[2], 0);
  for (int s = 0; s < PC_LOW_STACK_SLOTS; ++s) EXPECT_EQ(pc_hle_low_stack_in_use(s), 0) << "slot " << s;
}

TEST(Stacks, BootEntryRunsOnSlotZeroOfTheMainThread) {
  fake::Game game;
  static uintptr_t local;
  ASSERT_EQ(pc_hle_run_on_low_stack(+[] {
              volatile int here = 0;
              local = reinterpret_cast<uintptr_t>(&here);
            }),
            0);
  EXPECT_EQ(pc_hle_low_stack_index_of(local), 0);
  EXPECT_EQ(pc_hle_low_stack_in_use(0), 0);
}

TEST(Stacks, SixtyFourThreadsFillRegistryAndPool) {
  fake::Game game;
  game.add_queue(1);
  setenv("QAVO_VERBOSE", "1", 1);
  for (int i = 0; i < PC_HLE_MAX_THREADS; ++i) create_and_start(i, park_forever, 10);
  pc_hle_fiber_run();
  for (int s = 0; s < PC_LOW_STACK_SLOTS; ++s) EXPECT_EQ(pc_hle_low_stack_in_use(s), 1) << "slot " << s;
  EXPECT_EQ(pc_hle_threads_created(), 64u);
  EXPECT_EQ(pc_hle_threads_started(), 64u);
  // The 65th record: no slot can be recycled while every thread lives.
  testing::internal::CaptureStderr();
  create_and_start(PC_HLE_MAX_THREADS, park_forever, 10);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(pc_hle_slot_find(record(PC_HLE_MAX_THREADS)), nullptr);
  EXPECT_EQ(pc_hle_threads_created(), 64u);
  EXPECT_NE(err.find("NO ENTRY recorded"), std::string::npos) << err;
  // And nothing else may take a stack: the pool is exhausted.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(pc_hle_run_on_low_stack(+[] {}),
               "FATAL: exhausted <2 GiB host stack pool \\[0x20000000, 0x30000000\\)");
}

TEST(Stacks, SlotOfAnExitedThreadIsRecycledForANewRecord) {
  fake::Game game;
  for (int i = 0; i < PC_HLE_MAX_THREADS; ++i) create_and_start(i, +[](void*) {}, 10);
  pc_hle_fiber_run();
  static bool ran = false;
  create_and_start(PC_HLE_MAX_THREADS, +[](void*) { ran = true; }, 10);
  pc_thread_slot_t* slot = pc_hle_slot_find(record(PC_HLE_MAX_THREADS));
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(pc_hle_slot_index(slot), 0);  // the first slot that qualifies, in index order
  EXPECT_EQ(pc_hle_slot_find(record(0)), nullptr);
  pc_hle_fiber_run();
  EXPECT_TRUE(ran);
}

// Frames well under the guard's 4 KiB, so the first touch below the stack
// lands in the guard and not beyond it.
int recurse(int depth) {
  volatile char frame[512];
  frame[0] = char(depth);
  return depth > (1 << 30) ? frame[0] : recurse(depth + 1) + frame[0];
}

TEST(StacksDeathTest, OverrunHitsTheGuardPageAndTheReportNamesTheThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        fake::Game game;
        pc_crash_install();
        create_and_start(0, +[](void*) { recurse(0); }, 10);
        pc_hle_fiber_run();
      },
      "stack overflow in guest thread 0x80200000 \\(stack slot 0\\)");
}

}  // namespace
