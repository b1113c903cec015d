// The idle thread on the software Vulkan device under validation: it
// dispatches its tiny compute pass only while the configuration the workload
// thread took up asks for idle work.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "support/vulkan_harness.h"
#include "tessel_workload_queue.h"

namespace {

using namespace Tessel;
using namespace std::chrono_literals;

class WorkloadIdle : public facet_test::FacetVulkanTest {
 protected:
  void SetUp() override {
    FacetVulkanTest::SetUp();
    if (HasFatalFailure()) return;
    worker = std::make_unique<RenderWorker>(device.get(), "Workload Graphics", facet::RenderCommandListType::DIRECT);
    library = std::make_unique<ShaderLibrary>(false, false);
    library->setupCommonShaders(renderInterface.get(), device.get());
  }
  void TearDown() override {
    queue.reset();
    library.reset();
    worker.reset();
    FacetVulkanTest::TearDown();
  }
  // Publishes a configuration and hands over one workload that takes it up.
  void takeUp(bool idleWork, uint64_t id) {
    {
      std::lock_guard<std::mutex> lock(shared.configMutex);
      shared.userConfig.idleWorkActive = idleWork;
      shared.newConfig = true;
      shared.discardRenderTargets = false;
    }
    queue->currentWorkload().workloadId = id;
    ASSERT_TRUE(queue->advanceToNextWorkload());
    queue->waitForWorkloadId(id);
    queue->waitForIdle();
  }
  uint64_t dispatchesOver(std::chrono::milliseconds span) {
    const uint64_t before = queue->idleDispatches.load();
    std::this_thread::sleep_for(span);
    return queue->idleDispatches.load() - before;
  }

  std::unique_ptr<RenderWorker> worker;
  std::unique_ptr<ShaderLibrary> library;
  SharedQueueResources shared;
  std::unique_ptr<WorkloadQueue> queue;
};

TEST_F(WorkloadIdle, DispatchesOnlyWhileTheConfigurationAsksForIdleWork) {
  ASSERT_TRUE(library->idle.built());
  queue = std::make_unique<WorkloadQueue>();
  WorkloadQueue::External ext;
  ext.device = device.get();
  ext.workerGraphics = worker.get();
  ext.sharedResources = &shared;
  ext.shaderLibrary = library.get();
  queue->setup(ext);
  EXPECT_EQ(dispatchesOver(30ms), 0u) << "off until a configuration asks for it";
  takeUp(true, 1);
  EXPECT_GT(dispatchesOver(100ms), 0u);
  takeUp(false, 2);
  // A dispatch in hand may still finish, and a loaded machine may be slow to
  // run the thread that takes the change up: the dispatches must stop within
  // a second.
  bool stopped = false;
  for (int window = 0; window < 20 && !stopped; window++) stopped = dispatchesOver(50ms) == 0;
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(facet_test::ValidationLog::take().empty());
}

}  // namespace
