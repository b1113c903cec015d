// The vertex passes driven from a workload on the software Vulkan device under
// the validation layer, checked against CPU transforms of the same vertices.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/vulkan_harness.h"
#include "tessel_rsp_processor.h"
#include "tessel_vertex_processor.h"

using namespace Tessel;

namespace {

// Matrices multiply row vectors, so the last row is the translation: (x, y, z, 1) becomes (3 - y,
// x - 1, 2z + 0.5, 1), a quarter turn about z with z doubled.
const float4x4 World = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 2, 0, 3, -1, 0.5f, 1};
// Clip w comes out as 0.25 * z + 4 of the world z, so it varies with the vertex and a pass that
// left out the divide by w would miss the expected positions.
const float4x4 ViewProj = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.5f, 0.25f, 0, 0, 1, 4};
const interop::RSPViewport Viewport = {{160, 120, 511}, {160, 120, 512}};

class VertexPasses : public facet_test::FacetVulkanTest {
 protected:
  // A fatal assertion in the base SetUp returns from that function alone, so the check stops here
  // before a device that was not made is used. The members then stay null, which the resets in
  // TearDown accept.
  void SetUp() override {
    FacetVulkanTest::SetUp();
    if (HasFatalFailure()) return;
    worker = std::make_unique<RenderWorker>(device.get(), "Vertex Passes", facet::RenderCommandListType::DIRECT);
    uploader = std::make_unique<BufferUploader>(device.get());
    transformUploader = std::make_unique<BufferUploader>(device.get());
    library = std::make_unique<ShaderLibrary>(false, false);
    library->setupCommonShaders(renderInterface.get(), device.get());
    workload = std::make_unique<Workload>();
    workload->begin(0);
    workload->drawData.worldTransforms.push_back(World);  // world index 1
    workload->drawData.viewports[0] = Viewport;  // the projection of view-projection 0
  }
  // Releases in the reverse order of SetUp, and before the base TearDown: left to the destructor,
  // these objects would outlive the base class's teardown although they were made from its device.
  void TearDown() override {
    workload.reset();
    library.reset();
    transformUploader.reset();
    uploader.reset();
    worker.reset();
    FacetVulkanTest::TearDown();
  }

  // Appends n vertices at distinct positions with world transform 1 and
  // vertex colours, as the state would publish them.
  void addVertices(uint32_t n) {
    DrawData& d = workload->drawData;
    for (uint32_t i = 0; i < n; i++) {
      // The vertex number is the count so far, read before the push below, so it carries on across
      // calls: addVertices(3) then addVertices(2) gives v = 0 to 4 and no position repeats.
      float v = float(d.worldIndices.size());
      d.positions.insert(d.positions.end(), {v, v * 0.5f - 3.0f, 1.0f + v * 0.25f});
      d.velocities.insert(d.velocities.end(), {0, 0, 0});
      d.texcoords.insert(d.texcoords.end(), {v, 2 * v});
      d.texcoordVelocities.insert(d.texcoordVelocities.end(), {0, 0});
      d.colors.insert(d.colors.end(), {uint8_t(v), 100, 200, 255});
      d.viewProjIndices.push_back(0);
      d.worldIndices.push_back(1);
      d.fogIndices.push_back(0);
      d.lightIndices.push_back(0);
      d.lightCounts.push_back(0);
      d.lookAtIndices.push_back(0);
    }
  }

  // Uploads the new draw data and the transforms, runs `process` of both
  // processors and records their passes.
  void runPasses(RSPProcessor& rsp, VertexProcessor* world) {
    // The order matters: the output buffers are updated before `process`, which writes them into
    // descriptor sets and fills the constants, and the passes are recorded after the upload copies
    // they read from.
    Workload& w = *workload;
    w.updateDrawDataRanges();
    w.uploadDrawData(worker.get(), uploader.get());
    const DrawData& d = w.drawData;
    auto transforms = [](const std::vector<float4x4>& m, BufferPair* pair) {
      // The upload keeps a pointer into the vector, so the vector must not grow or go away while
      // the upload is in use.
      BufferUploader::Upload u;
      u.data = m.data(), u.begin = 0, u.end = m.size(), u.stride = 64;
      u.bufferFlags = facet::RenderBufferFlag::STORAGE;
      u.bufferPair = pair;
      return u;
    };
    // Transforms go up whole on each call, unlike the draw data with its ranges. The
    // inverse-transpose and previous-frame buffers simply get the current world matrices; no
    // expectation here reads back normals or velocities.
    transformUploader->submit(worker.get(), {transforms(d.worldTransforms, &w.drawBuffers.worldTransformBuffer),
                                             transforms(viewProj, &w.drawBuffers.viewProjTransformBuffer),
                                             transforms(d.worldTransforms, &w.drawBuffers.invTWorldTransformBuffer),
                                             transforms(d.worldTransforms, &w.drawBuffers.prevWorldTransformBuffer)});
    w.updateOutputBuffers(worker.get());
    rsp.process({worker.get(), &d, &w.drawBuffers, &w.outputBuffers, 0.0f, 1.0f});
    if (world) world->process({worker.get(), &d, &w.drawBuffers, &w.outputBuffers, 1.0f, 0.0f});
    uploader->wait();
    transformUploader->wait();
    RenderWorkerExecution execution(worker.get());
    // Three separate loops, so that the barriers of both uploaders come before either one's
    // copies, and both copies before the closing barriers.
    for (BufferUploader* u : {uploader.get(), transformUploader.get()}) u->commandListBeforeBarriers(worker.get());
    for (BufferUploader* u : {uploader.get(), transformUploader.get()}) u->commandListCopyResources(worker.get());
    for (BufferUploader* u : {uploader.get(), transformUploader.get()}) u->commandListAfterBarriers(worker.get());
    rsp.recordCommandList(worker.get(), library.get(), &w.outputBuffers);
    if (world) world->recordCommandList(worker.get(), library.get(), &w.outputBuffers);
    w.nextDrawDataRanges();
  }

  // Expects at least `count` elements of 16 bytes in the buffer. The copy happens in the same
  // expression as the read, so a temporary returned by readBuffer is still alive.
  std::vector<float4> readFloat4(ComputedBuffer& b, uint32_t count) {
    std::vector<float4> values(count);
    std::memcpy(values.data(), readBuffer(b.buffer.get(), count * 16).data(), count * 16);
    return values;
  }

  // Dividing y by -w turns clip space's upward y into the screen's downward y, and the fourth
  // component keeps clip w. Vertex 0 at (0, -3, 1) has world position (6, -1, 2.5) and clip w
  // 4.625, so x = 6 / 4.625 * 160 + 160 = 367.57 and y = 1 / 4.625 * 120 + 120 = 145.95.
  float4 cpuScreen(uint32_t v) const {
    const DrawData& d = workload->drawData;
    float4 c = mul(mul(float4(d.positions[3 * v], d.positions[3 * v + 1], d.positions[3 * v + 2], 1), World), ViewProj);
    return {c.x / c.w * Viewport.scale.x + Viewport.translate.x, c.y / -c.w * Viewport.scale.y + Viewport.translate.y,
            c.z / c.w * Viewport.scale.z + Viewport.translate.z, c.w};
  }

  // The tolerance is relative above magnitude 1 and absolute below it: 367.57 may be off by about
  // 0.037, while 0.2 may be off by 0.0001.
  void expectNear(const float4& got, const float4& want, const char* what, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(got[i], want[i], 1e-4f * std::max(1.0f, std::fabs(want[i]))) << what << " vertex " << v << " [" << i << "]";
  }

  std::unique_ptr<RenderWorker> worker;
  std::unique_ptr<BufferUploader> uploader, transformUploader;
  std::unique_ptr<ShaderLibrary> library;
  std::unique_ptr<Workload> workload;
  // Uploaded by runPasses as the view-projection buffer; addVertices gives each vertex index 0,
  // this single entry.
  std::vector<float4x4> viewProj = {ViewProj};
};

TEST_F(VertexPasses, ScreenAndWorldPassesMatchTheCpuTransforms) {
  RSPProcessor rsp(device.get());
  VertexProcessor world(device.get());
  addVertices(65);  // one vertex past a full group
  runPasses(rsp, &world);
  EXPECT_EQ(rsp.processConstants.vertexStart, 0u);
  EXPECT_EQ(rsp.processConstants.vertexCount, 65u);
  // The group count rounds up in steps of 64, so the 65th vertex needs a second group.
  EXPECT_EQ(vertexGroupCount(64), 1u);
  EXPECT_EQ(vertexGroupCount(65), 2u);
  EXPECT_EQ(workload->outputBuffers.screenPosBuffer.computedSize, 65u * 16);
  EXPECT_EQ(workload->outputBuffers.screenTcBuffer.computedSize, 65u * 8);
  EXPECT_EQ(workload->outputBuffers.worldVelBuffer.computedSize, 65u * 16);

  std::vector<float4> screen = readFloat4(workload->outputBuffers.screenPosBuffer, 65);
  std::vector<float4> colors = readFloat4(workload->outputBuffers.screenColBuffer, 65);
  std::vector<float4> worldPos = readFloat4(workload->outputBuffers.worldPosBuffer, 65);
  const DrawData& d = workload->drawData;
  for (uint32_t v : {0u, 1u, 17u, 63u, 64u}) {  // both groups, the last vertex of the second
    expectNear(screen[v], cpuScreen(v), "screen position", v);
    // Colour bytes come out as floats over 255, so vertex 17 has red 17 / 255 = 0.0667.
    expectNear(colors[v], {float(v) / 255.0f, 100 / 255.0f, 200 / 255.0f, 1.0f}, "colour", v);
    expectNear(worldPos[v], mul(float4(d.positions[3 * v], d.positions[3 * v + 1], d.positions[3 * v + 2], 1), World),
               "world position", v);
  }
}

TEST_F(VertexPasses, LaterPassesTakeOnlyNewVerticesAndModifyRunsAlone) {
  RSPProcessor rsp(device.get());
  addVertices(3);
  runPasses(rsp, nullptr);
  // No vertex added: no screen pass, nothing advanced.
  runPasses(rsp, nullptr);
  // `process` still runs with nothing new and must set the count to 0, or the previous count of 3
  // would be left for recording.
  EXPECT_EQ(rsp.processConstants.vertexCount, 0u);
  EXPECT_EQ(workload->outputBuffers.screenPosBuffer.computedSize, 3u * 16);

  // A modify record with no new vertices still runs its pass: vertex 1 gets
  // depth 0x18000 / 65536.
  workload->drawData.modifyPositions.insert(workload->drawData.modifyPositions.end(), {1u << 1 | 1, 0x18000});
  runPasses(rsp, nullptr);
  // Counts records, not words: the two words appended above make one modify.
  EXPECT_EQ(rsp.modifyConstants.modifyCount, 1u);
  std::vector<float4> screen = readFloat4(workload->outputBuffers.screenPosBuffer, 3);
  expectNear(screen[0], cpuScreen(0), "untouched", 0);
  // The record's first word is 3, vertex index 1 above a low bit of 1; 0x18000 is 98304, and 98304
  // / 65536 = 1.5.
  EXPECT_NEAR(screen[1].z, 1.5f, 1e-5f);

  // Two more vertices are processed from where the outputs end; the first
  // three keep what the earlier pass wrote.
  addVertices(2);
  runPasses(rsp, nullptr);
  EXPECT_EQ(rsp.processConstants.vertexStart, 3u);
  EXPECT_EQ(rsp.processConstants.vertexCount, 2u);
  screen = readFloat4(workload->outputBuffers.screenPosBuffer, 5);
  EXPECT_NEAR(screen[1].z, 1.5f, 1e-5f) << "the modify pass runs again over the same record";
  expectNear(screen[4], cpuScreen(4), "new vertex", 4);

  // The workload thread starts over: every vertex is processed again.
  workload->resetRSPOutputBuffers();
  // No vertex was added, yet the count is 5: the reset rewinds the outputs and leaves the draw
  // data in place.
  runPasses(rsp, nullptr);
  EXPECT_EQ(rsp.processConstants.vertexStart, 0u);
  EXPECT_EQ(rsp.processConstants.vertexCount, 5u);
}

}  // namespace
