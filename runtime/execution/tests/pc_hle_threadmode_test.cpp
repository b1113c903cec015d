// Thread mode: one host thread per guest thread under the same token rules.
// The ordering cases of the fiber tests must give the same traces; the lease
// watchdog lets others run beside a holder that spins without scheduling points.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "pc_hle_sched_cases.h"
#include "pc_hle_thread.h"
#include "pc_hle_token.h"
#include "support/fake_game.h"

namespace {

using fake::Op;

void thread_mode() { setenv("QAVO_FIBERS", "0", 1); }

std::vector<sched_cases::Case> thread_mode_cases() {
  const char* picked[] = {"equal_priority_runs_in_start_order",
                          "equal_priority_yields_alternate",
                          "starting_a_higher_thread_preempts_the_starter",
                          "one_slot_lock_hands_over_to_a_higher_waiter_before_send_returns",
                          "send_to_a_lower_waiter_returns_first",
                          "destroyed_waiter_is_never_woken",
                          "self_destroy_with_zero_runs_on_until_its_next_park",
                          "priority_zero_yielder_is_never_picked_again",
                          "nonblocking_polls_give_way_every_fourth_miss"};
  std::vector<sched_cases::Case> out;
  for (const sched_cases::Case& c : sched_cases::cases())
    for (const char* name : picked)
      if (std::string(c.name) == name) out.push_back(c);
  return out;
}

class ThreadModeOrdering : public ::testing::TestWithParam<sched_cases::Case> {};

TEST_P(ThreadModeOrdering, SameTraceAsFibers) {
  thread_mode();
  ASSERT_EQ(pc_hle_fiber_mode_active(), 0);
  ASSERT_EQ(pc_hle_thread_mode_active(), 1);
  const sched_cases::Case& c = GetParam();
  fake::Game game;
  sched_cases::build(game, c);
  game.run_threads(c.start_order);
  EXPECT_EQ(game.text(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Threads, ThreadModeOrdering, ::testing::ValuesIn(thread_mode_cases()),
                         [](const ::testing::TestParamInfo<sched_cases::Case>& info) { return info.param.name; });

TEST(ThreadMode, PingPongAdvancesOneTickPerGrantOnPoolStacks) {
  thread_mode();
  fake::Game game;
  const sched_cases::Case c = sched_cases::ping_pong();
  sched_cases::build(game, c);
  game.run_threads(c.start_order);
  EXPECT_EQ(game.text(), c.expected);
}

void wait_for(const fake::Game& game, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (game.text().find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

struct LeaseCase {
  const char* mode;  // QAVO_REVOKE_MODE, or null for the default
  uint64_t revocations;
  const char* line;  // expected on stderr, or null
};

void PrintTo(const LeaseCase& c, std::ostream* os) { *os << (c.mode ? c.mode : "default"); }

size_t position(const std::string& text, const std::string& piece) {
  const size_t at = text.find(piece);
  EXPECT_NE(at, std::string::npos) << "no " << piece << " in: " << text;
  return at;
}

class LeaseWatchdog : public ::testing::TestWithParam<LeaseCase> {};

// S spins, with no scheduling point, on a flag that only B sets. Once the
// watchdog revokes S's lease, B is granted and runs beside S, sets the flag,
// and both finish; S takes the token again at its next scheduling point.
// Without a revocation nobody runs beside the spinner.
TEST_P(LeaseWatchdog, OthersRunBesideARevokedSpinner) {
  const LeaseCase& c = GetParam();
  thread_mode();
  if (c.mode) setenv("QAVO_REVOKE_MODE", c.mode, 1);
  fake::Game game;
  game.add_thread({"S", 10, {{Op::kLog, 0, 0, 0, "spinning"}, {Op::kSpinFlag}, {Op::kLog, 0, 0, 0, "spun"},
                             {Op::kSpinCount, 1}, {Op::kLog, 0, 0, 0, "after"}}});
  game.add_thread({"B", 10, {{Op::kLog, 0, 0, 0, "b"}, {Op::kSetFlag}}});
  testing::internal::CaptureStderr();
  std::thread run([&] { game.run_threads({0, 1}); });
  wait_for(game, "S:spinning");
  for (int field = 0; field < 70; ++field) pc_hle_token_on_vi_field(1);  // the device poller's driver fields
  EXPECT_EQ(pc_hle_token_counters().revoke, c.revocations);
  if (c.revocations == 0) {
    EXPECT_EQ(game.text(), "S:spinning");  // nobody runs beside a spinner that keeps its lease
  } else {
    wait_for(game, "S:end");
    EXPECT_NE(game.text().find("S:end"), std::string::npos) << "the spinner never finished: " << game.text();
  }
  fake::release_spinners();  // ends the spin where nothing else could
  run.join();
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string text = game.text();
  if (c.revocations) {
    EXPECT_LT(position(text, "B:b"), position(text, "S:spun")) << "B ran beside the spinner and released it";
  } else {
    // Released from outside, S gives way at its first scheduling point (a new field has begun).
    EXPECT_EQ(text, "S:spinning S:spun B:b B:end S:after S:end");
  }
  EXPECT_LT(position(text, "S:spun"), position(text, "S:after"));
  position(text, "B:end");
  // Granted again after its scheduling point, the spinner holds a lease of its own.
  EXPECT_EQ(pc_hle_slot_find(game.thread_va(0))->revoke_field, 0u);
  if (c.line)
    EXPECT_NE(err.find(c.line), std::string::npos) << err;
  else
    EXPECT_EQ(err.find("LEASE REVOKED"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(Modes, LeaseWatchdog,
                         ::testing::Values(LeaseCase{nullptr, 1, "LEASE REVOKED (driverfield) from 0x80200000 pri=10"},
                                           LeaseCase{"episode", 0, nullptr},
                                           LeaseCase{"field", 1, "LEASE REVOKED from 0x80200000 pri=10"}),
                         [](const ::testing::TestParamInfo<LeaseCase>& info) {
                           return std::string(info.param.mode ? info.param.mode : "default");
                         });

}  // namespace
