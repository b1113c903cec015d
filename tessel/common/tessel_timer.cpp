/*
 * Reads the steady clock, measures differences on it and sleeps up to a deadline. The precise
 * sleep combines short system sleeps with a final spin, and each thread keeps its own statistics
 * on how long a short sleep takes. ElapsedTimer builds on the same clock and difference functions.
 */
#include "tessel_timer.h"

#include <cmath>

#include "plat_time.h"

namespace Tessel {

namespace {

// What one short sleep costs on this thread, learnt with Welford's online
// variance over the steps seen so far.
struct SleepStatistics {
  double fixedSleepEstimate = 1e-4;
  double mean = 1e-4;
  double m2 = 0.0;
  // Starts at 1, counting the initial mean as a sample, so the division by n below is never by
  // zero.
  uint64_t fixedSleepTotalCount = 1;
};

thread_local SleepStatistics sleepStatistics;

double secondsBetween(TimePoint a, TimePoint b) {
  return double(std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count()) / 1e9;
}

}  // namespace

void Timer::initialize() {}

TimePoint Timer::current() { return std::chrono::steady_clock::now(); }

int64_t Timer::deltaMicroseconds(TimePoint start, TimePoint end) {
  // Integer division drops the fraction: 1999 ns gives 1 and -1999 ns gives -1.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count() / 1000;
}

void Timer::preciseSleepUntil(TimePoint until) {
  SleepStatistics& st = sleepStatistics;
  const TimePoint now = current();
  if (until < now) return;
  double remaining = secondsBetween(now, until);
  TimePoint last = current();
  // The estimate is the mean plus two standard deviations, so another sleep is taken only when it
  // will probably end before the deadline.
  while (remaining > st.fixedSleepEstimate) {
    plat_sleep_us(100);
    const TimePoint t = current();
    const double observed = secondsBetween(last, t);
    last = t;
    // A step of 2 ms or more was a preemption, not the cost of a sleep.
    if (observed < 0.002) {
      // For a first step of 0.3 ms, n is 1, delta 0.2 ms and the new mean 0.2 ms; the estimate
      // becomes 0.2 + 2 * 0.141, about 0.48 ms.
      const uint64_t n = st.fixedSleepTotalCount;
      st.fixedSleepTotalCount = n + 1;
      const double delta = observed - st.mean;
      st.mean += delta / double(n + 1);
      st.m2 += delta * (observed - st.mean);
      st.fixedSleepEstimate = st.mean + 2.0 * std::sqrt(st.m2 / double(n));
    }
    // Long steps are subtracted too, since that time has passed; a negative remainder simply ends
    // the loop.
    remaining -= observed;
  }
  while (current() < until) plat_cpu_pause();
}

ElapsedTimer::ElapsedTimer() : startTime(Timer::current()) {}

void ElapsedTimer::reset() { startTime = Timer::current(); }

int64_t ElapsedTimer::elapsedMicroseconds() const { return Timer::deltaMicroseconds(startTime, Timer::current()); }

double ElapsedTimer::elapsedMilliseconds() const { return double(elapsedMicroseconds()) / 1000.0; }

double ElapsedTimer::elapsedSeconds() const { return double(elapsedMicroseconds()) / 1000000.0; }

}  // namespace Tessel
