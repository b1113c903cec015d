// The workload's GPU buffers on the software Vulkan device under the
// validation layer: output buffers grow by half again, and the new parts of
// the draw-data arrays reach their slots through the buffer uploader.
#include <gtest/gtest.h>

#include <cstring>

#include "support/vulkan_harness.h"
#include "tessel_workload.h"

using namespace Tessel;

namespace {

// Owns a worker, an uploader and an already begun workload for each test, all built on the base
// fixture's device.
class WorkloadGPU : public facet_test::FacetVulkanTest {
 protected:
  void SetUp() override {
    FacetVulkanTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the code below would go on with a device that may not have been created.
    if (HasFatalFailure()) return;
    worker = std::make_unique<RenderWorker>(device.get(), "Workload Graphics", facet::RenderCommandListType::DIRECT);
    uploader = std::make_unique<BufferUploader>(device.get());
    workload = std::make_unique<Workload>();
    workload->begin(0);
  }
  void TearDown() override {
    // Released in reverse order of creation and before the base TearDown. Left to the destructor,
    // these members would outlive whatever the base tears down.
    workload.reset();
    uploader.reset();
    worker.reset();
    FacetVulkanTest::TearDown();
  }
  std::unique_ptr<RenderWorker> worker;
  std::unique_ptr<BufferUploader> uploader;
  std::unique_ptr<Workload> workload;
};

// One workload runs through the cases in order, so each starts from the sizes the last one left.
// 1000 vertices need 16000 bytes at 16 bytes each; half again is 24000, rounded up to 94 blocks of
// 256, or 24064. 1400 vertices need 22400 and still fit. 1600 need 25600, which does not fit, so
// the buffer grows to 38400.
TEST_F(WorkloadGPU, OutputBuffersGrowOnlyWhenTooSmall) {
  struct Case {
    uint32_t vertices;
    uint64_t allocated16, allocated8;
  } cases[] = {{1000, 24064, 12032}, {1400, 24064, 12032}, {1600, 38400, 19200}};
  for (const Case& c : cases) {
    workload->drawData.worldIndices.assign(c.vertices, 0);
    workload->updateOutputBuffers(worker.get());
    EXPECT_EQ(workload->outputBuffers.screenPosBuffer.allocatedSize, c.allocated16) << c.vertices;
    EXPECT_EQ(workload->outputBuffers.screenTcBuffer.allocatedSize, c.allocated8) << c.vertices;
    EXPECT_NE(workload->outputBuffers.worldVelBuffer.buffer, nullptr);
  }
  EXPECT_EQ(workload->outputBuffers.testZIndexBuffer.buffer, nullptr);  // no test-Z indices asked for
}

TEST_F(WorkloadGPU, DrawDataReachesItsSlotsAndOnlyNewPartsMove) {
  workload->drawData.positions = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f};
  workload->drawData.faceIndices = {0, 1, 0};
  // The ranges must be updated after the arrays are filled, since the upload takes the new parts
  // from them.
  workload->updateDrawDataRanges();
  workload->uploadDrawData(worker.get(), uploader.get());
  uploader->wait();
  {
    // The block ends the execution object's life before the buffer is read back below. The copies
    // sit between the two barrier steps.
    RenderWorkerExecution execution(worker.get());
    uploader->commandListBeforeBarriers(worker.get());
    uploader->commandListCopyResources(worker.get());
    uploader->commandListAfterBarriers(worker.get());
  }
  BufferPair& positions = workload->drawBuffers.positionBuffer;
  ASSERT_NE(positions.defaultBuffer, nullptr);
  // Six floats of 4 bytes make 24; the buffer may be larger.
  EXPECT_GE(positions.allocatedSize, 24u);
  EXPECT_EQ(positions.formattedViews.size(), 1u);
  std::vector<uint8_t> bytes = readBuffer(positions.defaultBuffer.get(), 24);
  float read[6];
  std::memcpy(read, bytes.data(), 24);
  EXPECT_EQ(read[5], 6.0f);
  EXPECT_NE(workload->drawBuffers.faceIndexBuffer.defaultBuffer, nullptr);  // face indices
  EXPECT_EQ(workload->drawBuffers.unusedBuffer.defaultBuffer, nullptr);  // slot 14 is never filled

  // Moving to the next ranges without adding data leaves each one empty, so a second upload would
  // have nothing to copy.
  workload->nextDrawDataRanges();
  for (const DrawDataUpload& u : workload->drawDataUploads(false)) EXPECT_EQ(u.first, u.second);
}

}  // namespace
