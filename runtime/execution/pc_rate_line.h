// The rule for lines about something that can repeat every frame (a full
// queue, bad records in the game's data): the first five occurrences are
// printed, then every `every`-th, so one bad record cannot flood the log.
#pragma once
#include <atomic>
#include <cstdio>
#include <cstdint>

// Whether occurrence `n` (counted from 1) of a line is printed.
inline bool pc_rate_line(uint32_t n, uint32_t every = 100) { return n <= 5 || (every && n % every == 0); }

// Counts one more occurrence of the line `count` belongs to (one counter per
// line) and answers whether this one is printed.
inline bool pc_rate_line_count(std::atomic<uint32_t>& count, uint32_t every = 100) {
  return pc_rate_line(count.fetch_add(1, std::memory_order_relaxed) + 1, every);
}

// Prints a line to stderr under that rule; each place that writes one has
// its own count. Arguments as for fprintf.
#define PC_RATE_LINE(...)                                                  \
  do {                                                                     \
    static std::atomic<uint32_t> pc_rate_line_n_{0};                       \
    if (pc_rate_line_count(pc_rate_line_n_)) std::fprintf(stderr, __VA_ARGS__); \
  } while (0)
