/*
 * Applies a name, a priority or a sleep to the calling thread through the platform layer, turning
 * priorities into levels from -3 to 2.
 */
#include "tessel_thread.h"

#include "plat_thread.h"
#include "plat_time.h"
#include "tessel_utf8.h"

namespace Tessel {

void Thread::setCurrentThreadName(const std::string& name) {
  // Runs first, so a malformed name throws before the host is called and the old name stays.
  win32::Utf8ToUtf16(name);  // refuses what a wide-character host would
  plat_thread_set_name(name.c_str());
}

void Thread::setCurrentThreadPriority(Priority priority) {
  int level = 0;
  switch (priority) {
    case Priority::Idle: level = -3; break;
    case Priority::Lowest: level = -2; break;
    case Priority::BelowNormal: level = -1; break;
    case Priority::Normal: level = 0; break;
    case Priority::AboveNormal: level = 1; break;
    case Priority::Highest: level = 2; break;
  }
  plat_thread_set_priority(level);
}

// Widened before multiplying: 4294968 ms times 1000 no longer fits in 32 bits.
void Thread::sleepMilliseconds(uint32_t milliseconds) { plat_sleep_us(uint64_t(milliseconds) * 1000u); }

}  // namespace Tessel
