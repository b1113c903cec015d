// Fiber-mode scheduling: the pick rule on a table of small casts, determinism
// of whole runs, and how virtual time moves while threads run and wait.
#include <gtest/gtest.h>

#include "pc_cop0.h"
#include "pc_hle_os.h"
#include "pc_hle_sched_cases.h"
#include "pc_hle_thread.h"
#include "pc_hle_token.h"
#include "pc_hle_vtime.h"
#include "support/fake_game.h"

namespace {

using fake::Op;

class Ordering : public ::testing::TestWithParam<sched_cases::Case> {};

TEST_P(Ordering, TraceFollowsThePickRule) {
  const sched_cases::Case& c = GetParam();
  fake::Game game;
  sched_cases::build(game, c);
  game.run_fibers(c.start_order);
  EXPECT_EQ(game.text(), c.expected);
  EXPECT_EQ(pc_hle_in_fiber_loop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Fibers, Ordering,
                         ::testing::ValuesIn([] {
                           std::vector<sched_cases::Case> all = sched_cases::cases();
                           all.push_back(sched_cases::ping_pong());
                           return all;
                         }()),
                         [](const ::testing::TestParamInfo<sched_cases::Case>& info) { return info.param.name; });

TEST(Ordering, DestroyedWaiterLeavesTheMessageInTheQueue) {
  fake::Game game;
  const int q = game.add_queue(1);
  game.add_thread({"W", 20, {{Op::kRecv, q, 1}}});
  game.add_thread({"D", 10, {{Op::kDestroy, 0}, {Op::kSend, q, 5, 0}}});
  game.run_fibers({0, 1});
  EXPECT_EQ(int32_t(pc_hle_guest_load32(game.queue_va(q) + PC_MQ_VALID)), 1);
}

// A cast that exercises fields, polls, yields and hand-overs; run twice in one
// process the second run must repeat the first exactly, ticks included.
std::vector<fake::Event> run_busy_cast() {
  fake::Game game;
  const int retrace = game.add_queue(4);
  const int work = game.add_queue(2);
  game.add_thread({"vsync", 30,
                   {{Op::kRecv, retrace, 1}, {Op::kTick}, {Op::kSend, work, 1, 1}, {Op::kLoop, 0, 6}}});
  game.add_thread({"worker", 20,
                   {{Op::kRecv, work, 1}, {Op::kSpinCount, 300}, {Op::kTick}, {Op::kYield}, {Op::kLoop, 0, 6}}});
  game.add_thread({"poller", 20, {{Op::kRecv, work, 0}, {Op::kTick}, {Op::kLoop, 0, 40}}});
  game.add_thread({"idle", 1, {{Op::kYield}, {Op::kLoop, 0, 100}}});
  game.install_fields(8, retrace);
  game.run_fibers({3, 2, 1, 0});
  return game.events();
}

TEST(Determinism, SameGameSameTraceBitForBit) {
  const std::vector<fake::Event> first = run_busy_cast();
  const size_t n = first.size();
  ASSERT_GT(n, 50u);
  const std::vector<fake::Event> both = run_busy_cast();  // appends to the same log
  ASSERT_EQ(both.size(), 2 * n);
  // The second run starts later in virtual time; compare ticks relative to each run's start.
  auto relative = [](const fake::Event& e, uint64_t base) {
    std::string what = e.what;
    if (what.rfind("tick=", 0) == 0) what = "tick=+" + std::to_string(std::stoull(what.substr(5)) - base);
    return fake::Event{e.tick - base, e.thread, what};
  };
  const uint64_t base1 = first.front().tick, base2 = both[n].tick;
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(relative(both[i], base1), relative(both[n + i], base2)) << "event " << i;
}

TEST(VirtualTime, CountReadsCostOneTickEach) {
  fake::Game game;
  static uint64_t c1, c2, t1, t2;
  game.add_thread({"A", 10, {}});
  osCreateThread(game.thread_va(0), 0,
                 reinterpret_cast<uintptr_t>(+[](void*) {
                   c1 = osGetCount();
                   t1 = pc_hle_virtual_tick();
                   c2 = osGetCount();
                   t2 = pc_hle_virtual_tick();
                 }),
                 0, 0, 10);
  osStartThread(game.thread_va(0));
  pc_hle_fiber_run();
  EXPECT_EQ(t2, t1 + 1);
  EXPECT_EQ(c1, t1 * 50);
  EXPECT_EQ(c2 - c1, 50u);
  // Outside the token nothing bumps: two reads agree.
  EXPECT_EQ(pc_hle_count(), pc_hle_count());
}

TEST(VirtualTime, LoneYieldsMakeExactlyOneField) {
  fake::Game game;
  game.add_thread({"Y", 10, {{Op::kTick}, {Op::kYield}, {Op::kLoop, 1, 15625}, {Op::kTick}}});
  game.run_fibers({0});
  const auto& ev = game.events();
  ASSERT_EQ(ev[1].what.rfind("tick=", 0), 0u);
  const uint64_t before = std::stoull(ev[1].what.substr(5));
  const uint64_t after = std::stoull(ev[ev.size() - 2].what.substr(5));
  EXPECT_EQ(after - before, 15625u);
}

TEST(VirtualTime, NothingRunnableJumpsToTheNextField) {
  fake::Game game;
  const int retrace = game.add_queue(4);
  game.add_thread({"V", 10, {{Op::kRecv, retrace, 1}, {Op::kTick}, {Op::kLoop, 0, 3}}});
  game.install_fields(4, retrace);
  game.run_fibers({0});
  // Each field's message wakes V one grant (one tick) after the boundary; the
  // fourth field reaches the target and ends the run.
  EXPECT_EQ(game.text(), "V:recv=1 V:tick=15626 V:recv=2 V:tick=31251 V:recv=3 V:tick=46876 V:end");
  EXPECT_EQ(game.fields(), 4u);
}

TEST(VirtualTime, FieldWaitOnImplausibleQueueEndsAtTheNextField) {
  fake::Game game;
  const int bad = game.add_queue(1);
  pc_hle_guest_store32(game.queue_va(bad) + PC_MQ_MSG_ARRAY, 0);  // no message array: not a queue
  game.add_thread({"W", 10, {{Op::kPark, int(game.queue_va(bad))}, {Op::kTick}}});
  game.install_fields(2, -1);
  game.run_fibers({0});
  EXPECT_EQ(game.text(), "W:unparked W:tick=15626 W:end");
}

TEST(VirtualTime, HolderKeepsItsFieldThenGivesWayToAnEqualThread) {
  fake::Game game;
  // S spins with scheduling points and serves the fields itself, as the DMA
  // wraps do; E waits runnable at the same priority.
  game.add_thread({"S", 10, {{Op::kSpinCount, 100}, {Op::kServe}, {Op::kLoop, 0, 400}, {Op::kLog, 0, 0, 0, "s"}}});
  game.add_thread({"E", 10, {{Op::kTick}}});
  game.install_fields(4, -1);
  game.run_fibers({0, 1});
  const auto& ev = game.events();
  size_t e = 0;
  while (e < ev.size() && ev[e].thread != "E") ++e;
  ASSERT_LT(e, ev.size());
  const uint64_t tick = std::stoull(ev[e].what.substr(5));
  EXPECT_GE(tick, 15625u);         // not before the field changed
  EXPECT_LT(tick, 15625u + 202u);  // at the holder's first scheduling point after it
}

TEST(VirtualTime, RunEndsWhenEverythingWaitsAndNoEventRemains) {
  fake::Game game;
  const int q = game.add_queue(1);
  game.add_thread({"A", 10, {{Op::kRecv, q, 1}}});
  game.add_thread({"B", 10, {{Op::kRecv, q, 1}}});
  game.run_fibers({0, 1});
  EXPECT_EQ(game.text(), "");
  EXPECT_EQ(pc_hle_token_quiescent(), 1);
}

}  // namespace
