// The ring both render queues are built on: at most three slots in flight,
// overtaken slots reported to the consumer, repeats, and every wait ending
// when the ring stops, whichever wait it is and however often it is tried.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tessel_frame_ring.h"

namespace {

using Tessel::FrameRing;
using Tessel::IdCounter;
using namespace std::chrono_literals;

// Runs `wait` on a thread, checks that it is still blocked after a while,
// then runs `unblock` and checks that the wait returns.
template <typename Wait, typename Unblock>
void expectBlocksUntil(Wait wait, Unblock unblock) {
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    wait();
    returned = true;
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(returned.load()) << "the wait returned before it was released";
  unblock();
  waiter.join();
  EXPECT_TRUE(returned.load());
}

TEST(FrameRing, ThreeSlotsInFlightTheFourthAdvanceWaitsForARelease) {
  FrameRing ring(0);
  EXPECT_TRUE(ring.advance());
  EXPECT_TRUE(ring.advance());
  EXPECT_TRUE(ring.advance());
  EXPECT_EQ(ring.writeCursor(), 3u);
  uint32_t slot = 9;
  bool newer = false;
  ASSERT_TRUE(ring.take(slot, newer));
  EXPECT_EQ(slot, 0u);
  EXPECT_TRUE(newer) << "two more slots are queued behind the first";
  // Taken is not released: the producer still waits.
  expectBlocksUntil([&] { EXPECT_TRUE(ring.advance()); }, [&] { ring.release(); });
  EXPECT_EQ(ring.writeCursor(), 0u);
}

TEST(FrameRing, TheWorkloadRingStartsWithItsBarrierBehindTheFirstSlot) {
  // The state fills the write slot while two handed-over slots wait.
  FrameRing ring(3);
  EXPECT_TRUE(ring.advance());
  EXPECT_TRUE(ring.advance());
  expectBlocksUntil([&] { EXPECT_TRUE(ring.advance()); }, [&] {
    uint32_t slot = 0;
    bool newer = false;
    ASSERT_TRUE(ring.take(slot, newer));
    ring.release();
  });
}

TEST(FrameRing, TheLastSlotIsTakenAgainAfterARepeat) {
  FrameRing ring(0);
  ASSERT_TRUE(ring.advance());
  uint32_t slot = 9;
  bool newer = true;
  ASSERT_TRUE(ring.take(slot, newer));
  EXPECT_EQ(slot, 0u);
  EXPECT_FALSE(newer);
  EXPECT_FALSE(ring.hasQueued());
  ring.repeatLast();
  EXPECT_TRUE(ring.hasQueued());
  ASSERT_TRUE(ring.take(slot, newer));
  EXPECT_EQ(slot, 0u);
}

TEST(FrameRing, StopEndsEveryWaitRepeatedly) {
  struct Case {
    const char* wait;
    uint32_t advancesFirst;
  };
  // The producer's wait on a full ring and the consumer's wait on an empty
  // one; each round is a fresh ring stopped while its thread waits.
  for (int round = 0; round < 20; round++) {
    for (const Case& c : {Case{"advance", 3}, Case{"take", 0}}) {
      FrameRing ring(0);
      for (uint32_t i = 0; i < c.advancesFirst; i++) ASSERT_TRUE(ring.advance());
      std::atomic<bool> result{true};
      std::thread waiter([&] {
        if (std::string(c.wait) == "advance") {
          result = ring.advance();
        } else {
          uint32_t slot = 0;
          bool newer = false;
          result = ring.take(slot, newer);
        }
      });
      if (round % 2 == 0) std::this_thread::sleep_for(1ms);
      ring.stop();
      waiter.join();
      EXPECT_FALSE(result.load()) << c.wait << " in round " << round;
      // Later waits return at once.
      EXPECT_FALSE(ring.advance());
    }
  }
}

TEST(IdCounter, WaitsForTheIdOrTheStop) {
  IdCounter counter;
  EXPECT_TRUE(counter.waitFor(0));
  expectBlocksUntil([&] { EXPECT_TRUE(counter.waitFor(2)); }, [&] {
    counter.publish(1);
    std::this_thread::sleep_for(5ms);
    counter.publish(2);
  });
  for (int round = 0; round < 20; round++) {
    IdCounter stopped;
    std::atomic<bool> reached{true};
    std::thread waiter([&] { reached = stopped.waitFor(7); });
    if (round % 2 == 0) std::this_thread::sleep_for(1ms);
    stopped.stop();
    waiter.join();
    EXPECT_FALSE(reached.load()) << "an id never produced is not reported as reached";
  }
}

}  // namespace
