// Registry rules seen from the OS calls, and the registry's save-state blob.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "pc_hle_os.h"
#include "pc_hle_thread.h"
#include "pc_hle_token.h"
#include "pc_hle_vtime.h"
#include "support/fake_game.h"

namespace {

using fake::Op;

TEST(Registry, PriorityOfUnknownRecordsAndLateRegistration) {
  fake::Game game;
  setenv("QAVO_VERBOSE", "1", 1);
  const uint32_t record = game.thread_va(5);
  EXPECT_EQ(osGetThreadPri(record), 0);
  osSetThreadPri(record, 42);  // registers the record, with no entry
  EXPECT_EQ(osGetThreadPri(record), 42);
  testing::internal::CaptureStderr();
  osStartThread(record);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("os_start_thread 0x80200a00: NO ENTRY recorded (create not called?)"), std::string::npos) << err;
  EXPECT_EQ(pc_hle_threads_started(), 0u);
}

TEST(Registry, DestroyedThreadIsNotRespawnedAndAnExitedOneIs) {
  fake::Game game;
  game.add_thread({"A", 10, {{Op::kLog, 0, 0, 0, "a"}}});
  game.add_thread({"D", 10, {}});
  game.create(0);
  game.create(1);
  game.start(0);
  pc_hle_fiber_run();
  game.start(0);  // exited: started again with a fresh stack
  osDestroyThread(game.thread_va(1));
  game.start(1);  // destroyed before it ran: stays dead
  pc_hle_fiber_run();
  EXPECT_EQ(game.text(), "A:a A:end A:a A:end");
  EXPECT_EQ(pc_hle_threads_started(), 2u);
}

// Save at one point, run on, load: the run after the load repeats what
// followed the save, in the same order and at the same ticks.
TEST(RegistryState, LoadRestoresPickOrderAndVirtualTime) {
  fake::Game game;
  const int qa = game.add_queue(1), qb = game.add_queue(1), never = game.add_queue(1);
  game.add_thread({"S", 50, {{Op::kLog, 0, 0, 0, "saving"}, {Op::kSaveState}, {Op::kRecv, never, 1}}});
  game.add_thread({"A", 10, {{Op::kSend, qb, 1, 1}, {Op::kRecv, qa, 1}, {Op::kTick}, {Op::kLoop, 0, 2}, {Op::kLoadState}}});
  game.add_thread({"B", 10, {{Op::kRecv, qb, 1}, {Op::kTick}, {Op::kSend, qa, 2, 1}, {Op::kLoop, 0, 2}}});
  game.add_thread({"C", 5, {{Op::kYield}, {Op::kTick}}});
  game.install_state_service();
  game.run_fibers({0, 1, 2, 3});
  EXPECT_EQ(game.state_results(), 0);
  const std::string once =
      "A:send1=0 B:recv=1 B:tick=4 B:send2=0 A:recv=2 A:tick=5 A:send1=0 B:recv=1 B:tick=6 B:send2=0 B:end A:recv=2 "
      "A:tick=7 A:end";
  EXPECT_EQ(game.text(), "S:saving " + once + " " + once + " C:yielded C:tick=9 C:end");
}

TEST(RegistryState, RefusesBlobsThatDoNotFit) {
  fake::Game game;
  static void* blob = nullptr;
  static size_t size = 0;
  static int results[6];
  game.add_thread({"S", 10, {}});
  // The checks run inside the fiber loop, from a thread of the fake game.
  osCreateThread(game.thread_va(0), 0, reinterpret_cast<uintptr_t>(+[](void*) {
                   ASSERT_EQ(pc_hle_thread_state_save(&blob, &size), 0);
                   std::vector<uint8_t> bad(static_cast<uint8_t*>(blob), static_cast<uint8_t*>(blob) + size);
                   auto poke = [&](size_t at, uint32_t v) {
                     std::vector<uint8_t> b = bad;
                     std::memcpy(b.data() + at, &v, 4);
                     return pc_hle_thread_state_load(b.data(), b.size());
                   };
                   results[0] = pc_hle_thread_state_load(bad.data(), 1767);
                   results[1] = poke(0, 65);           // slots claimed
                   results[2] = poke(28, 65);          // segments
                   results[3] = poke(1768 + 288, 31);  // the context-size constant
                   results[4] = pc_hle_thread_state_load(bad.data(), bad.size() - 1);  // last segment cut short
                   results[5] = poke(1768 + 552 + 4, 0);  // segment starting inside the guard
                 }),
                 0, 0, 10);
  osStartThread(game.thread_va(0));
  const uint64_t tick = pc_hle_virtual_tick();
  pc_hle_fiber_run();
  for (int r : results) EXPECT_EQ(r, -1);
  EXPECT_EQ(pc_hle_virtual_tick(), tick + 1);  // nothing was loaded
  std::free(blob);
  EXPECT_EQ(pc_hle_thread_state_save(&blob, &size), -1);  // outside the fiber loop
}

}  // namespace
