// The workload thread without a GPU: workloads handed over in order, ids
// published, a configuration taken up, and the queue's end never hanging in
// any of its waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "tessel_workload_queue.h"

namespace {

using namespace Tessel;
using namespace std::chrono_literals;

// Records the workloads it renders; can hold the thread inside a frame.
class RecordingRenderer : public WorkloadFrameRenderer {
 public:
  void renderFrame(const Frame& frame) override {
    std::unique_lock<std::mutex> lock(mutex);
    rendered.push_back(frame.workload->workloadId);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [&] { return !hold; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    hold = false;
    changed.notify_all();
  }
  void waitEntered() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return entered; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<uint64_t> rendered;
  bool hold = false;
  bool entered = false;
};

void handOver(WorkloadQueue& queue, uint64_t id) {
  Workload& w = queue.currentWorkload();
  w.workloadId = id;
  w.viRate = 60;
  ASSERT_TRUE(queue.advanceToNextWorkload());
  queue.currentWorkload().begin(id);
}

TEST(WorkloadQueue, RendersEveryWorkloadInOrderAndPublishesItsId) {
  SharedQueueResources shared;
  shared.userConfig.idleWorkActive = false;
  RecordingRenderer renderer;
  {
    WorkloadQueue queue;
    queue.setFrameRenderer(&renderer);
    WorkloadQueue::External ext;
    ext.sharedResources = &shared;
    queue.setup(ext);
    for (uint64_t id = 1; id <= 6; id++) handOver(queue, id);
    queue.waitForWorkloadId(6);
    EXPECT_EQ(queue.lastWorkloadId(), 6u);
  }
  EXPECT_EQ(renderer.rendered, (std::vector<uint64_t>{1, 2, 3, 4, 5, 6}));
  std::lock_guard<std::mutex> lock(shared.configMutex);
  EXPECT_TRUE(shared.configApplied) << "the first workload takes up the configuration";
  EXPECT_FALSE(shared.newConfig);
}

TEST(WorkloadQueue, EndingTheQueueReleasesAProducerWaitingForASlot) {
  for (int round = 0; round < 5; round++) {
    SharedQueueResources shared;
    shared.userConfig.idleWorkActive = false;
    RecordingRenderer renderer;
    renderer.hold = true;
    auto queue = std::make_unique<WorkloadQueue>();
    queue->setFrameRenderer(&renderer);
    WorkloadQueue::External ext;
    ext.sharedResources = &shared;
    queue->setup(ext);
    handOver(*queue, 1);
    renderer.waitEntered();
    // The thread holds workload 1; one more fits, then the state waits.
    handOver(*queue, 2);
    std::atomic<bool> advanced{true};
    // The producer reaches the queue through its own address: the ender
    // clears the owning pointer before the destructor runs, and a producer
    // that starts late must still find the queue (which then refuses at
    // once). The queue lives until the frame in hand is released, which is
    // after the producer has left it. (A waiter for a workload id is released
    // only as the destructor ends, so it cannot safely be in here; the ring's
    // own tests show a stop releasing one.)
    WorkloadQueue* q = queue.get();
    std::atomic<bool> started{false};
    std::thread producer([&, q] {
      started = true;
      advanced = q->advanceToNextWorkload();
    });
    while (!started.load()) std::this_thread::yield();
    std::this_thread::sleep_for(10ms);
    // The end stops the ring while the thread still holds workload 1, so
    // only the stop can release the producer; the end then waits for the
    // frame in hand.
    std::thread ender([&] { queue.reset(); });
    producer.join();
    EXPECT_FALSE(advanced.load()) << "round " << round;
    renderer.release();
    ender.join();
  }
}

}  // namespace
