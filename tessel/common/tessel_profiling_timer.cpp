/*
 * Collects measured time in accumulatedMs and writes samples into a ring of fixed length. Pairs of
 * start and end add up until log stores the sum and reset clears it, while logAndRestart does the
 * whole cycle in one call. A default startTime marks a timer that is not running.
 */
#include "tessel_profiling_timer.h"

namespace Tessel {

ProfilingTimer::ProfilingTimer(uint64_t count) : history(count, 0.0) {}

void ProfilingTimer::setCount(uint64_t count) {
  history.assign(count, 0.0);
  if (historyIndex >= count) historyIndex = 0;
}

void ProfilingTimer::start() { startTime = Timer::current(); }

void ProfilingTimer::end() {
  // Needs a start before it: a default startTime would add the whole time since the clock's epoch.
  accumulatedMs += double(Timer::deltaMicroseconds(startTime, Timer::current())) / 1000.0;
  startTime = TimePoint{};
}

void ProfilingTimer::reset() { accumulatedMs = 0.0; }

void ProfilingTimer::log() { log(accumulatedMs); }

void ProfilingTimer::log(double milliseconds) {
  if (history.empty()) return;
  history[historyIndex] = milliseconds;
  // With three slots, slot 2 is followed by (2 + 1) % 3 = 0, where the oldest sample is
  // overwritten next.
  historyIndex = uint32_t((historyIndex + 1) % history.size());
}

void ProfilingTimer::logAndRestart() {
  if (startTime == TimePoint{}) {
    accumulatedMs = 0.0;
    startTime = Timer::current();
  }
  const double sample = double(Timer::deltaMicroseconds(startTime, Timer::current())) / 1000.0 + accumulatedMs;
  log(sample);
  accumulatedMs = 0.0;
  startTime = Timer::current();
}

double ProfilingTimer::average() const {
  double sum = 0.0;
  for (double sample : history) sum += sample;
  return sum / double(history.size());
}

void ProfilingTimer::clear() {
  for (double& sample : history) sample = 0.0;
  historyIndex = 0;
  accumulatedMs = 0.0;
}

}  // namespace Tessel
