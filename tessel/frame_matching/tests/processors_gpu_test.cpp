// The uploads of matching and of the processors on the software Vulkan
// device under the validation layer: vertex deltas and interpolated world
// transforms reach the workload's GPU buffers.
#include <gtest/gtest.h>

#include <cstring>

#include "support/frame_fixture.h"
#include "support/vulkan_harness.h"
#include "tessel_frame_processor.h"

using namespace Tessel;
using namespace Tessel::test;

namespace {

// Runs matching and transform processing of two hand-built game frames against a real device, then
// reads the resulting buffers back. Two uploaders take part: the fixture's own receives what
// matching produces, and the processor's receives the transforms. Each must be waited on before
// copy() records its transfers, and only after that does readElement() find the values in the
// default buffers.
class ProcessorsGPU : public facet_test::FacetVulkanTest {
 protected:
  void SetUp() override {
    FacetVulkanTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the worker would be built on a device that may not exist.
    if (HasFatalFailure()) return;
    worker = std::make_unique<RenderWorker>(device.get(), "Workload Graphics", facet::RenderCommandListType::DIRECT);
    uploader = std::make_unique<BufferUploader>(device.get());
    frames = std::make_unique<TwoFrames>();
  }
  void TearDown() override {
    // Released in reverse order of creation, so whatever was set up with the worker or device goes
    // before it.
    processor.reset();
    frames.reset();
    uploader.reset();
    worker.reset();
    FacetVulkanTest::TearDown();
  }
  // Records and runs the copies of every uploader given.
  void copy(std::initializer_list<BufferUploader*> uploaders) {
    RenderWorkerExecution execution(worker.get());
    for (BufferUploader* u : uploaders) u->commandListBeforeBarriers(worker.get());
    for (BufferUploader* u : uploaders) u->commandListCopyResources(worker.get());
    for (BufferUploader* u : uploaders) u->commandListAfterBarriers(worker.get());
  }
  template <typename T>
  T readElement(BufferPair& pair, size_t index) {
    EXPECT_NE(pair.defaultBuffer, nullptr);
    // EXPECT_NE does not stop the test, so a zero value is returned instead of dereferencing null.
    if (!pair.defaultBuffer) return T{};
    // Reads from the buffer's start through the wanted element: index 1 of a float4x4 fetches 128
    // bytes and keeps the last 64.
    const std::vector<uint8_t> bytes = readBuffer(pair.defaultBuffer.get(), (index + 1) * sizeof(T));
    T value;
    std::memcpy(&value, bytes.data() + index * sizeof(T), sizeof(T));
    return value;
  }
  std::unique_ptr<RenderWorker> worker;
  std::unique_ptr<BufferUploader> uploader;
  std::unique_ptr<TwoFrames> frames;
  std::unique_ptr<TransformProcessor> processor;
};

TEST_F(ProcessorsGPU, DeltasAndInterpolatedTransformsReachTheBuffers) {
  TwoFrames& f = *frames;
  WorkloadBuilder prev(f.queue[0]), next(f.queue[1]);
  // The matrix moves from x = 0 to 10 while the local vertices move from y = 0 to 2, which keeps
  // transform interpolation and vertex deltas distinguishable.
  for (auto [b, x, y] : {std::tuple{&prev, 0.0f, 0.0f}, std::tuple{&next, 10.0f, 2.0f}}) {
    GroupSpec object;
    object.vertex = 1;
    const uint32_t p = b->projection(Projection::Type::Perspective,
                                     b->camera(float4x4::identity(), perspective(), b->group({})));
    const uint32_t t = b->world(translation(x, 0, -5), b->group(object), {{0, y, 0}, {1, y, 0}});
    b->draw(p, uint16_t(t), uint16_t(t));
  }
  const uint32_t p = 0, n = 1;
  f.previous.set(f.queue, &p, 1);
  f.current.set(f.queue, &n, 1);
  f.current.match(worker.get(), f.queue, f.previous, uploader.get(), f.deltasUploaded, f.tilesModified,
                  f.lookAtsModified);
  ASSERT_TRUE(f.deltasUploaded);
  uploader->wait();

  processor = std::make_unique<TransformProcessor>();
  processor->setup(worker.get());
  FrameProcessParams params;
  params.worker = worker.get();
  params.workloads = f.queue;
  params.currentFrame = &f.current;
  params.previousFrame = &f.previous;
  params.weight = 0.5f;
  params.previousWeight = 0.0f;
  processor->process(params);
  processor->upload(params);
  processor->uploader()->wait();
  copy({uploader.get(), processor->uploader()});

  DrawBuffers& buffers = f.queue[1].drawBuffers;
  // Velocities are three floats per vertex, so float 1 is the first vertex's y and float 4 the
  // second's.
  EXPECT_EQ(readElement<float>(buffers.velocityBuffer, 1), 2.0f);  // y of the first vertex moved by 2
  EXPECT_EQ(readElement<float>(buffers.velocityBuffer, 4), 2.0f);
  EXPECT_EQ(buffers.velocityBuffer.formattedViews.size(), 1u);
  // Halfway from 0 to 10 gives 5; the previous weight of 0 gives 0, and the inverse of the drawn
  // matrix translates by -5.
  EXPECT_EQ(readElement<float4x4>(buffers.worldTransformBuffer, 1)[3][0], 5.0f);
  EXPECT_EQ(readElement<float4x4>(buffers.prevWorldTransformBuffer, 1)[3][0], 0.0f);
  EXPECT_EQ(readElement<float4x4>(buffers.invTWorldTransformBuffer, 1)[3][0], -5.0f);
  // Nothing moved in texture coordinates, so nothing was sent for them.
  EXPECT_EQ(buffers.texcoordVelocityBuffer.defaultBuffer, nullptr);
}

}  // namespace
