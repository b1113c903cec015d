// Names, priorities and sleeps of the calling thread.
#pragma once

#include <cstdint>
#include <string>

namespace Tessel {

class Thread {
 public:
  enum class Priority : uint32_t {
    Idle = 0,
    Lowest = 1,
    BelowNormal = 2,
    Normal = 3,
    AboveNormal = 4,
    Highest = 5,
  };

  // Names the calling thread for debuggers. The name must be valid UTF-8
  // (else the conversion's exception propagates); the host keeps its first
  // 15 bytes.
  static void setCurrentThreadName(const std::string& name);
  // Best effort, unreported. Any value outside the table sets Normal. On
  // this host an unprivileged thread can lower its priority but not raise
  // it again.
  static void setCurrentThreadPriority(Priority priority);
  static void sleepMilliseconds(uint32_t milliseconds);
};

}  // namespace Tessel
