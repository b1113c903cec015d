// The renderer's clock, time differences and a precise sleep.
//
// Every time point comes from the monotonic clock, so pacing, timeouts and
// measurements do not jump when the wall clock is changed.
#pragma once

#include <chrono>
#include <cstdint>

namespace Tessel {

// Nanoseconds of the monotonic clock; a default-constructed point (0) means
// "not set".
using TimePoint = std::chrono::steady_clock::time_point;

class Timer {
 public:
  // Nothing to prepare; kept so that start-up reads the same on every host.
  static void initialize();
  static TimePoint current();
  // (end - start) in microseconds, truncated toward zero.
  static int64_t deltaMicroseconds(TimePoint start, TimePoint end);
  // Returns once the clock has reached `until`: sleeps in 0.1 ms steps while
  // more than the expected cost of one step remains, then spins. The cost
  // of a step is learnt per calling thread.
  static void preciseSleepUntil(TimePoint until);
};

// The time since construction or the last reset.
class ElapsedTimer {
 public:
  ElapsedTimer();
  void reset();
  int64_t elapsedMicroseconds() const;
  double elapsedMilliseconds() const;
  double elapsedSeconds() const;

  TimePoint startTime;
};

}  // namespace Tessel
