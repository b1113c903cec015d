// The monotonic clock, time differences, the precise sleep and frame timers.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "tessel_profiling_timer.h"
#include "tessel_timer.h"

using namespace Tessel;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

namespace {

TEST(TesselTimer, DeltaTruncatesTowardZero) {
  const TimePoint end = Timer::current();
  EXPECT_EQ(Timer::deltaMicroseconds(end - nanoseconds(1999), end), 1);
  // A start later than the end gives a negative difference; rounding down would make this -2.
  EXPECT_EQ(Timer::deltaMicroseconds(end + nanoseconds(1999), end), -1);
  EXPECT_EQ(Timer::deltaMicroseconds(end - milliseconds(3), end), 3000);
  EXPECT_EQ(Timer::deltaMicroseconds(end, end), 0);
}

TEST(TesselTimer, ClockIsMonotonic) {
  static_assert(TimePoint::clock::is_steady);
  TimePoint last = Timer::current();
  for (int i = 0; i < 1000; ++i) {
    const TimePoint now = Timer::current();
    // Equal readings are allowed, since two calls may fall within one clock tick.
    EXPECT_GE(now, last);
    last = now;
  }
}

TEST(TesselTimer, PreciseSleepNeverReturnsEarly) {
  Timer::initialize();
  // A deadline already in the past must return without sleeping; the 2 ms limit leaves some room
  // for scheduling.
  const TimePoint past = Timer::current() - milliseconds(5);
  ElapsedTimer quick;
  Timer::preciseSleepUntil(past);
  EXPECT_LT(quick.elapsedMicroseconds(), 2000);
  // The rounds share this thread's sleep statistics, so later ones run with an estimate learnt in
  // the earlier ones.
  for (int i = 0; i < 3; ++i) {
    const TimePoint due = Timer::current() + milliseconds(10);
    Timer::preciseSleepUntil(due);
    EXPECT_GE(Timer::current(), due);
  }
}

TEST(TesselTimer, ElapsedTimerUnits) {
  ElapsedTimer t;
  // Moving the start back replaces a real wait of 1.5 s. The lower bounds are exact because the
  // clock only moves forward, while the upper bounds are loose to tolerate a slow machine.
  t.startTime = Timer::current() - milliseconds(1500);
  EXPECT_GE(t.elapsedMicroseconds(), 1500000);
  EXPECT_GE(t.elapsedMilliseconds(), 1500.0);
  EXPECT_LT(t.elapsedSeconds(), 60.0);
  EXPECT_GE(t.elapsedSeconds(), 1.5);
  t.reset();
  EXPECT_LT(t.elapsedSeconds(), 1.0);
}

TEST(TesselProfilingTimer, RingOfSamples) {
  ProfilingTimer t(3);
  // Four samples go into three slots: 4.0 wraps around and replaces 1.0 in slot 0, the next write
  // goes to slot 1, and the mean is (4 + 2 + 3) / 3 = 3.
  for (double ms : {1.0, 2.0, 3.0, 4.0}) t.log(ms);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t.data()[0], 4.0);
  EXPECT_EQ(t.data()[1], 2.0);
  EXPECT_EQ(t.data()[2], 3.0);
  EXPECT_EQ(t.index(), 1u);
  EXPECT_EQ(t.average(), 3.0);
  t.accumulatedMs = 7.0;
  t.log();
  EXPECT_EQ(t.data()[1], 7.0);
  t.clear();
  EXPECT_EQ(t.size(), 3u);
  EXPECT_EQ(t.index(), 0u);
  EXPECT_EQ(t.accumulatedMs, 0.0);
  EXPECT_EQ(t.average(), 0.0);
  EXPECT_TRUE(std::isnan(ProfilingTimer().average()));
  ProfilingTimer empty;
  empty.log(5.0);  // an empty history records nothing
  EXPECT_EQ(empty.index(), 0u);
  // Slot 2 does not exist in a history of two, so setCount has to move the index back to 0.
  t.historyIndex = 2;
  t.setCount(2);
  EXPECT_EQ(t.index(), 0u);
  EXPECT_EQ(t.size(), 2u);
}

TEST(TesselProfilingTimer, MeasuresStartEndAndRestarts) {
  ProfilingTimer t(4);
  t.logAndRestart();  // never started: about 0 ms
  EXPECT_LT(t.data()[0], 1.0);
  EXPECT_NE(t.startTime, TimePoint{});
  // Backdated by 20 ms, so the sample has a known minimum. The check after it shows that the start
  // moved on to the time of logging.
  t.startTime = Timer::current() - milliseconds(20);
  t.logAndRestart();
  EXPECT_GE(t.data()[1], 20.0);
  EXPECT_LT(Timer::deltaMicroseconds(t.startTime, Timer::current()), 20000);

  t.start();
  t.startTime -= milliseconds(3);
  t.end();
  EXPECT_EQ(t.startTime, TimePoint{});
  // The second pair adds to the first, so at least 3 + 2 = 5 ms must have accumulated.
  t.start();
  t.startTime -= milliseconds(2);
  t.end();
  EXPECT_GE(t.accumulatedMs, 5.0);
  EXPECT_LT(t.accumulatedMs, 1000.0);
  t.log();
  // log copies the accumulated time without clearing it; only the reset below brings it back to
  // zero.
  EXPECT_EQ(t.data()[2], t.accumulatedMs);
  t.reset();
  EXPECT_EQ(t.accumulatedMs, 0.0);
}

}  // namespace
