/*
 * Reads the host clocks and sleeps to absolute deadlines on the monotonic clock, which setting the
 * wall clock does not move; a relative sleep is first turned into such a deadline.
 */
#include "plat_time.h"

#include <sched.h>
#include <time.h>
#include <x86intrin.h>

static PlatTime from_clock(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return {ts.tv_sec, ts.tv_nsec};
}

PlatTime plat_time_monotonic() { return from_clock(CLOCK_MONOTONIC); }
PlatTime plat_time_realtime() { return from_clock(CLOCK_REALTIME); }

uint64_t plat_time_monotonic_ns() {
  PlatTime t = plat_time_monotonic();
  return uint64_t(t.sec) * 1000000000ull + uint64_t(t.nsec);
}

void plat_sleep_until_ns(uint64_t monotonic_ns) {
  timespec due{time_t(monotonic_ns / 1000000000ull), long(monotonic_ns % 1000000000ull)};
  // An interrupted sleep starts again with the same deadline, so signals do not lengthen it.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) != 0) {
  }
}

void plat_sleep_us(uint64_t us) { plat_sleep_until_ns(plat_time_monotonic_ns() + us * 1000ull); }
void plat_cpu_pause() { _mm_pause(); }
uint64_t plat_cpu_timestamp() { return __rdtsc(); }
void plat_thread_yield() { sched_yield(); }
