// Raster-scene recording on the software Vulkan device under the validation
// layer: vertices through the screen-space pass, then a framebuffer whose
// scenes hold vertex test-Z blocks, which switch the depth target to reading
// in the middle of the render pass and rewrite the block's indices.
#include <gtest/gtest.h>

#include <cstring>

#include "support/vulkan_harness.h"
#include "tessel_framebuffer_renderer.h"

using namespace Tessel;

namespace {

// Holds by hand what a frame needs: a 64 x 48 colour and depth target joined in one framebuffer
// storage, a workload, and the passes and uploaders that feed it. A test fills the workload's draw
// data and records it on `worker`.
class SceneRecording : public facet_test::FacetVulkanTest {
 protected:
  void SetUp() override {
    FacetVulkanTest::SetUp();
    // The base's setup can fail an assertion, and the lines below need its device. TearDown still
    // runs in that case; resetting the empty pointers does nothing.
    if (HasFatalFailure()) return;
    worker = std::make_unique<RenderWorker>(device.get(), "Scene Recording", facet::RenderCommandListType::DIRECT);
    library = std::make_unique<ShaderLibrary>(false, false);
    library->setupCommonShaders(renderInterface.get(), device.get());
    library->setupMultisamplingShaders(renderInterface.get(), device.get(), facet::RenderMultisampling());
    renderer = std::make_unique<FramebufferRenderer>(worker.get(), library.get());
    rsp = std::make_unique<RSPProcessor>(device.get());
    uploader = std::make_unique<BufferUploader>(device.get());
    transformUploader = std::make_unique<BufferUploader>(device.get());
    facet::RenderMultisampling one;
    color = std::make_unique<RenderTarget>(0x100000, Framebuffer::Type::Color, one, false);
    color->setupColor(worker.get(), 64, 48);
    depth = std::make_unique<RenderTarget>(0x200000, Framebuffer::Type::Depth, one, false);
    depth->setupDepth(worker.get(), 64, 48);
    storage.setup(device.get(), RenderFramebufferKey(), color.get(), depth.get());
    workload = std::make_unique<Workload>();
    workload->begin(0);
  }
  // gtest destroys the fixture's members only after TearDown, so what was made on the device is
  // released here, ahead of the base's TearDown. The framebuffer storage goes before the two
  // targets it was set up with, and the worker goes last.
  void TearDown() override {
    workload.reset();
    storage = RenderFramebufferStorage();
    depth.reset();
    color.reset();
    transformUploader.reset();
    uploader.reset();
    rsp.reset();
    renderer.reset();
    library.reset();
    worker.reset();
    FacetVulkanTest::TearDown();
  }

  std::unique_ptr<RenderWorker> worker;
  std::unique_ptr<ShaderLibrary> library;
  std::unique_ptr<FramebufferRenderer> renderer;
  std::unique_ptr<RSPProcessor> rsp;
  std::unique_ptr<BufferUploader> uploader, transformUploader;
  std::unique_ptr<RenderTarget> color, depth;
  RenderFramebufferStorage storage;
  std::unique_ptr<Workload> workload;
  // Stays default-constructed: the renderer gets its address, but no raster pipelines are built,
  // and the test checks indices and flags instead of pixels.
  RasterPipelines pipelines;
};

TEST_F(SceneRecording, TestZBlocksKeepVisibleTrianglesAndCollapseHiddenOnes) {
  DrawData& d = workload->drawData;
  // Screen z = clip z * 0.25 + 0.5: vertex 0 lies at 0.5, in front of the
  // cleared depth (1.0); vertex 1 at 1.25, behind it.
  d.viewports[0] = {{32, 24, 0.25f}, {32, 24, 0.5f}};
  const float positions[4][3] = {{0, 0, 0}, {0, 0, 3}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}};
  // Each vertex adds one entry to every per-vertex array, which keeps them parallel; with index 0
  // throughout, all four vertices share the first matrices.
  for (const auto& p : positions) {
    d.positions.insert(d.positions.end(), p, p + 3);
    d.velocities.insert(d.velocities.end(), {0, 0, 0});
    d.texcoords.insert(d.texcoords.end(), {0, 0});
    d.texcoordVelocities.insert(d.texcoordVelocities.end(), {0, 0});
    d.colors.insert(d.colors.end(), {255, 255, 255, 255});
    d.viewProjIndices.push_back(0), d.worldIndices.push_back(0), d.fogIndices.push_back(0);
    d.lightIndices.push_back(0), d.lightCounts.push_back(0), d.lookAtIndices.push_back(0);
  }
  // Each block: the test triangle, then the block's own triangle.
  d.faceIndices = {0, 0, 0, 2, 3, 0, 1, 1, 1, 3, 2, 0};
  // Two blocks with one triangle of their own each make 2 * 3 rewritten indices; the test
  // triangles are not counted.
  workload->testZIndexCount = 6;

  // The two addresses are those the colour and depth targets were created with in SetUp.
  workload->addFramebufferPair(0x100000, 0, 2, 64, 0x200000);
  FramebufferPair& pair = workload->currentFramebufferPair();
  // Scissor coordinates are in quarter pixels, so 64 x 48 becomes 256 x 192.
  pair.scissorRect = FixedRect(0, 0, 64 * 4, 48 * 4);
  pair.changeProjection(0, Projection::Type::Perspective);
  // Mode 1 opens a block and names the vertex to test, 0 is a plain draw inside it, and 2 closes
  // it without triangles. `faceStart` counts indices, so a block's own triangle starts 3 after its
  // test triangle.
  auto call = [&](uint32_t faceStart, uint32_t triangles, uint8_t testZ, uint32_t vertex) {
    GameCall g;
    g.callDesc.scissorRect = pair.scissorRect;
    g.callDesc.triangleCount = triangles;
    g.callDesc.vertexTestZMode = testZ;
    g.callDesc.vertexTestZIndex = vertex;
    g.callDesc.otherModeL = 0x30;  // reads and writes depth
    g.rspFaceStart = faceStart;
    pair.addGameCall(g);
  };
  call(0, 1, 1, 0), call(3, 1, 0, 0), call(0, 0, 2, 0);
  call(6, 1, 1, 1), call(9, 1, 0, 0), call(0, 0, 2, 0);

  workload->updateDrawDataRanges();
  workload->uploadDrawData(worker.get(), uploader.get());
  BufferUploader::Upload transforms;
  transforms.data = d.worldTransforms.data(), transforms.begin = 0, transforms.end = 1, transforms.stride = 64;
  transforms.bufferFlags = facet::RenderBufferFlag::STORAGE;
  transforms.bufferPair = &workload->drawBuffers.worldTransformBuffer;
  // Copies the range, stride and flags, so only the source and the destination pair differ.
  BufferUploader::Upload viewProj = transforms;
  viewProj.data = d.viewProjTransforms.data();
  viewProj.bufferPair = &workload->drawBuffers.viewProjTransformBuffer;
  // A second uploader is needed because submit replaces the batch an uploader keeps: reusing the
  // first would drop the draw data's barriers and copies from the recording.
  transformUploader->submit(worker.get(), {transforms, viewProj});
  workload->updateOutputBuffers(worker.get());
  rsp->process({worker.get(), &d, &workload->drawBuffers, &workload->outputBuffers, 0.0f, 1.0f});

  renderer->resetFramebuffers(worker.get(), false, 1.0f, facet::RenderMultisampling());
  FramebufferRenderer::DrawParams p;
  p.worker = worker.get();
  p.fbStorage = &storage;
  p.curWorkload = workload.get();
  p.fbPairIndex = workload->currentFramebufferPairIndex();
  p.fbWidth = 64, p.fbHeight = 48, p.targetWidth = 64, p.targetHeight = 48;
  p.pipelines = &pipelines;
  renderer->addFramebuffer(p);
  // One instance is expected for each of the six game calls, including the two that close a block
  // and draw nothing.
  ASSERT_EQ(renderer->instances.size(), 6u);
  renderer->endFramebuffers(worker.get(), &workload->drawBuffers, &workload->outputBuffers);
  uploader->wait();
  transformUploader->wait();
  {
    // The end of this scope submits the list and waits for the GPU, so the checks below read
    // finished results.
    RenderWorkerExecution execution(worker.get());
    // Must precede the scene: the vertex tests compare against this cleared depth.
    depth->clearDepthTarget(worker.get());
    renderer->recordSetup(worker.get(), {uploader.get(), transformUploader.get()}, rsp.get(), nullptr,
                          &workload->outputBuffers);
    renderer->recordFramebuffer(worker.get(), 0);
    renderer->waitForUploaders();
  }
  EXPECT_TRUE(color->resolvedTextureDirty) << "the scene marks its targets for a resolve";
  uint32_t indices[6];
  std::memcpy(indices, readBuffer(workload->outputBuffers.testZIndexBuffer.buffer.get(), 24).data(), 24);
  // Block one keeps its own indices 2, 3, 0 because vertex 0 passes at 0.5. Block two held 3, 2,
  // 0, but vertex 1 fails at 1.25, so all three become 1: a triangle without area, which draws
  // nothing.
  const uint32_t want[6] = {2, 3, 0, 1, 1, 1};
  for (int i = 0; i < 6; i++) EXPECT_EQ(indices[i], want[i]) << i;
}

}  // namespace
