// The time one activity takes per frame, kept for the last N frames.
#pragma once

#include <cstdint>
#include <vector>

#include "tessel_timer.h"

namespace Tessel {

class ProfilingTimer {
 public:
  // An empty history.
  ProfilingTimer() = default;
  // `count` zero samples, nothing accumulated, not running.
  explicit ProfilingTimer(uint64_t count);

  // The history becomes `count` zero samples; the write slot stays unless it
  // would fall outside the new history, and then starts over at 0.
  void setCount(uint64_t count);
  // Starts a measurement.
  void start();
  // Adds the time since `start` to the frame's accumulated time.
  void end();
  // Forgets the accumulated time.
  void reset();
  // Records the accumulated time (or `milliseconds`) as the next sample.
  // Nothing is recorded into an empty history.
  void log();
  void log(double milliseconds);
  // Records the time since the last restart plus the accumulated time and
  // starts the next measurement at once.
  void logAndRestart();

  // Slot of the next sample; the oldest sample lies there.
  uint32_t index() const { return historyIndex; }
  uint64_t size() const { return history.size(); }
  // The samples in slot order, in milliseconds.
  const double* data() const { return history.data(); }
  // Mean of all samples, zeros included (NaN for an empty history).
  double average() const;
  // Zeroes every sample and the accumulated time; the length stays.
  void clear();

  std::vector<double> history;
  uint32_t historyIndex = 0;
  double accumulatedMs = 0.0;
  TimePoint startTime{};
};

}  // namespace Tessel
