// Host clocks, sleeps and small CPU helpers.
#pragma once
#include <cstdint>

struct PlatTime {
  int64_t sec;
  int64_t nsec;
};
PlatTime plat_time_monotonic();
PlatTime plat_time_realtime();
uint64_t plat_time_monotonic_ns();
// Sleeps until an absolute monotonic time (nanoseconds).
void plat_sleep_until_ns(uint64_t monotonic_ns);
void plat_sleep_us(uint64_t us);
void plat_cpu_pause();
uint64_t plat_cpu_timestamp();
void plat_thread_yield();
