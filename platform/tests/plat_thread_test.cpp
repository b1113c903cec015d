/*
 * Starts real threads and checks where they run, what they are called and how joining behaves.
 * Each thread gets a pointer to an object in the test's own frame, so a successful join must come
 * before that object is read or goes away.
 */
#include "plat_thread.h"

#include "plat_memory.h"
#include "plat_time.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

struct StackProbe {
  uintptr_t sp = 0;
  char name[32] = {};
};

void probe(void* p) {
  auto* out = static_cast<StackProbe*>(p);
  // The frame address is a point inside the running stack, enough to tell whether the given memory
  // is in use.
  out->sp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  pthread_getname_np(pthread_self(), out->name, sizeof out->name);
}

TEST(PlatThread, RunsOnTheGivenStackWithItsNameCut) {
  const size_t size = 256 * 1024;
  void* stack = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(stack, MAP_FAILED);
  StackProbe seen;
  PlatThread* t = plat_thread_start(probe, &seen, stack, size, "a-thread-name-longer-than-15");
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(plat_thread_join(t, 0));
  const auto lo = reinterpret_cast<uintptr_t>(stack);
  EXPECT_GE(seen.sp, lo);
  EXPECT_LT(seen.sp, lo + size);
  // Linux keeps 16 bytes for a thread name including the ending zero, so 15 characters remain.
  EXPECT_STREQ(seen.name, "a-thread-name-l");
  munmap(stack, size);
}

TEST(PlatThread, AStackBelowTheMinimumIsRefused) {
  alignas(16) static char tiny[256];
  EXPECT_EQ(plat_thread_start(probe, nullptr, tiny, sizeof tiny, "tiny"), nullptr);
  EXPECT_EQ(plat_last_error(), static_cast<unsigned long>(EINVAL));
}

void wait_for_release(void* p) {
  auto* release = static_cast<std::atomic<bool>*>(p);
  while (!release->load()) plat_sleep_us(1000);
}

TEST(PlatThread, TimedJoinTimesOutThenSucceeds) {
  std::atomic<bool> release{false};
  PlatThread* t = plat_thread_start(wait_for_release, &release, nullptr, 0, "waiter");
  ASSERT_NE(t, nullptr);
  const uint64_t start = plat_time_monotonic_ns();
  // A join that times out leaves the thread joinable; the same handle is used again below.
  EXPECT_FALSE(plat_thread_join(t, 50));
  // 50 ms x 1,000,000 = 50,000,000 ns.
  EXPECT_GE(plat_time_monotonic_ns() - start, 50u * 1000000u);
  release = true;
  EXPECT_TRUE(plat_thread_join(t, 5000));
}

}  // namespace
