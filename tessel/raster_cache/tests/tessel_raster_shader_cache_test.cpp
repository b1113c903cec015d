/*
 * Exercises the cache's threading without a graphics device by giving it a builder that can be
 * held shut. A test submits descriptions, waits until builds have started, checks what the cache
 * reports while they are held, then opens the gate and compares the recorded hashes with what
 * should have been built. The gate makes "in flight" and "queued" states that a test can hold for
 * as long as it needs. Each builder is declared before the cache that calls it, so the cache's
 * threads are joined before the builder is destroyed.
 */
#include "tessel_raster_shader_cache.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <future>

namespace {

using Tessel::RasterShaderCache;
using Tessel::ShaderDescription;
using Tessel::RasterShader;

// Different n give different words, and the same n repeats a description exactly. The last value
// is 0 for n from 0 to 7 and 8 for n = 9.
ShaderDescription description(uint32_t n) { return {n, n * 3, n * 5, 1u << 20, n & 8}; }

// Builds placeholder shaders once its gate is open, and records what it
// built and on which kind of thread.
class GatedBuilder {
 public:
  explicit GatedBuilder(bool open) : open(open) {}

  RasterShaderCache::ShaderBuilder function() {
    // The returned function refers to this object, which must therefore outlive the cache's
    // threads.
    return [this](const ShaderDescription& d) { return build(d); };
  }

  void openGate() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    // One condition variable serves both the gate and waitForStarted, so each change wakes all
    // waiters and each tests its own condition.
    condition.notify_all();
  }

  bool waitForStarted(uint32_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    // Counts builds that have begun, finished or not. The time limit turns a build that never
    // starts into a failed assertion.
    return condition.wait_for(lock, std::chrono::seconds(30), [&] { return started >= count; });
  }

  std::vector<uint64_t> builtHashes() {
    std::lock_guard<std::mutex> lock(mutex);
    return built;
  }

  // Written under the mutex but read directly by the test, which is sound once waitForAll has
  // returned, because no build is running then.
  std::string threadName;
  int threadNice = 0;

 private:
  std::unique_ptr<RasterShader> build(const ShaderDescription& d) {
    std::unique_lock<std::mutex> lock(mutex);
    // Linux limits thread names to 16 bytes with the terminator, so "Tessel Shader" fits whole.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    threadName = name;
    errno = 0;
    // Linux keeps a nice value per thread, so passing the thread id reads the priority of this
    // compilation thread and not that of the main one.
    threadNice = getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)));
    // Counted before the wait at the gate, so a test can know that a build is being held. The wait
    // releases the mutex, which lets a second thread enter and be held too.
    ++started;
    condition.notify_all();
    condition.wait(lock, [&] { return open; });
    // Recorded after the gate, so the list holds finished builds in the order they finished; a
    // held build is absent.
    built.push_back(d.hash());
    // The null device and pipeline are enough here, as the tests read nothing but the description.
    return std::make_unique<RasterShader>(d, nullptr, nullptr);
  }

  std::mutex mutex;
  std::condition_variable condition;
  bool open;
  uint32_t started = 0;
  std::vector<uint64_t> built;
};

// Polls `done` until it holds or 30 s pass.
template <typename F>
bool eventually(F done) {
  // Tests poll the shader count with this where queued work must complete; waitForAll would drop
  // that work instead.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(RasterShaderCache, SpecialisesEachDescriptionOnceUntilDestroyAll) {
  GatedBuilder builder(true);
  // A single compilation thread takes descriptions in the order submitted, which makes the order
  // of the hashes below predictable.
  RasterShaderCache cache(1, 1, builder.function());
  cache.submit(description(1));
  cache.submit(description(1));
  cache.submit(description(2));
  ASSERT_TRUE(eventually([&] { return cache.shaderCount() == 2; }));
  cache.waitForAll();
  EXPECT_EQ(builder.builtHashes(), (std::vector<uint64_t>{description(1).hash(), description(2).hash()}));
  ASSERT_NE(cache.getGPUShader(description(2)), nullptr);
  EXPECT_EQ(cache.getGPUShader(description(2))->description.hash(), description(2).hash());
  // Specialised on an idle-priority thread of its own name.
  EXPECT_EQ(builder.threadName, "Tessel Shader");
  // 19 is the highest nice value on Linux, that is, the lowest priority.
  EXPECT_EQ(builder.threadNice, 19);

  cache.submit(description(1));  // still submitted: ignored
  cache.waitForAll();
  EXPECT_EQ(builder.builtHashes().size(), 2u);

  cache.destroyAll();
  EXPECT_EQ(cache.shaderCount(), 0u);
  EXPECT_EQ(cache.getGPUShader(description(1)), nullptr);
  cache.submit(description(1));
  ASSERT_TRUE(eventually([&] { return cache.shaderCount() == 1; }));
  // Forgetting the hash lets description 1 be built a second time, so the total goes from 2 to 3.
  EXPECT_EQ(builder.builtHashes().size(), 3u);
}

TEST(RasterShaderCache, NoShaderUntilItIsBuilt) {
  GatedBuilder builder(false);
  RasterShaderCache cache(1, 1, builder.function());
  cache.submit(description(1));
  cache.submit(description(2));
  // With one thread and a closed gate, description 1 is now held in the builder and 2 cannot leave
  // the queue.
  ASSERT_TRUE(builder.waitForStarted(1));
  EXPECT_EQ(cache.getGPUShader(description(1)), nullptr);  // being built
  EXPECT_EQ(cache.getGPUShader(description(2)), nullptr);  // queued
  EXPECT_EQ(cache.getGPUShader(description(3)), nullptr);  // never submitted
  EXPECT_EQ(cache.shaderCount(), 0u);
  builder.openGate();
  ASSERT_TRUE(eventually([&] { return cache.shaderCount() == 2; }));
  EXPECT_NE(cache.getGPUShader(description(1)), nullptr);
}

TEST(RasterShaderCache, WaitForAllDropsTheQueueAndWaitsForShadersInFlight) {
  GatedBuilder builder(false);
  RasterShaderCache cache(1, 1, builder.function());
  for (uint32_t i = 1; i <= 4; ++i) cache.submit(description(i));
  ASSERT_TRUE(builder.waitForStarted(1));
  auto waited = std::async(std::launch::async, [&] { cache.waitForAll(); });
  // A timeout is the expected result: waitForAll must block while description 1 is held. The pause
  // also lets it clear the queue before the gate opens, so that the thread does not go on to
  // description 2.
  EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  builder.openGate();
  ASSERT_EQ(waited.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // Description 1 was in flight and is stored; 2, 3 and 4 were dropped from the queue.
  EXPECT_EQ(cache.shaderCount(), 1u);
  // The dropped descriptions stay submitted; a new one is the next built.
  cache.submit(description(2));
  cache.submit(description(9));
  ASSERT_TRUE(eventually([&] { return cache.shaderCount() == 2; }));
  EXPECT_EQ(builder.builtHashes(), (std::vector<uint64_t>{description(1).hash(), description(9).hash()}));
}

TEST(RasterShaderCache, ShutdownWhileCompilingFinishesOnlyTheShadersInFlight) {
  GatedBuilder builder(false);
  auto cache = std::make_unique<RasterShaderCache>(2, 1, builder.function());
  for (uint32_t i = 1; i <= 6; ++i) cache->submit(description(i));
  // Makes sure each of the two threads holds a description, which leaves four in the queue for the
  // destructor to drop.
  ASSERT_TRUE(builder.waitForStarted(2));
  auto destroyed = std::async(std::launch::async, [&] { cache.reset(); });
  // The destructor is expected to be stuck joining the held threads until the gate opens.
  EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  builder.openGate();
  ASSERT_EQ(destroyed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(builder.builtHashes().size(), 2u);
}

TEST(RasterShaderCache, ShutdownOfAnIdleCacheReturns) {
  for (uint32_t threads : {1u, 4u, 8u}) {
    GatedBuilder builder(true);
    auto destroyed = std::async(std::launch::async, [&] {
      RasterShaderCache cache(threads, 1, builder.function());
      // Covers threads that may not have reached their first wait yet, with the shutdown following
      // at once.
      cache.waitForAll();
    });
    ASSERT_EQ(destroyed.wait_for(std::chrono::seconds(30)), std::future_status::ready) << threads;
  }
}

TEST(RasterShaderCache, ThreadCountsFollowTheHost) {
  struct Case {
    uint32_t hardware, compilation, pipeline;
  };
  // 2 and 3 sit at the edges of the two rules: 2 / 2 and 3 - 2 both give 1. At 4 both give 2, and
  // at 16 they part into 8 and 14.
  const Case cases[] = {{1, 1, 1}, {2, 1, 1}, {3, 1, 1}, {4, 2, 2}, {16, 8, 14}};
  for (const Case& c : cases) {
    EXPECT_EQ(RasterShaderCache::compilationThreadCountFor(c.hardware), c.compilation) << c.hardware;
    EXPECT_EQ(RasterShaderCache::pipelineThreadCountFor(c.hardware), c.pipeline) << c.hardware;
  }
}

}  // namespace
