// Draw-call translation: where rectangles, scissors and viewports land on a
// target that may be wider and finer than the N64 picture, which game calls
// become which instances, and the test-Z bookkeeping. The renderer's GPU
// objects live on the software Vulkan device; nothing is drawn.
#include <gtest/gtest.h>

#include <cmath>

#include "support/vulkan_harness.h"
#include "tessel_framebuffer_renderer.h"

using namespace Tessel;

namespace {

// The origin value for "not anchored to a side"; rectangles that carry it are squeezed about the
// centre of the picture.
constexpr uint16_t None = 2048;

// FixedRect holds quarter pixels, so pixel 10 is stored as 40.
FixedRect pixels(int32_t l, int32_t t, int32_t r, int32_t b) { return FixedRect(l * 4, t * 4, r * 4, b * 4); }

TEST(RectConversion, AnchorsScalesAndSnaps) {
  struct Case {
    const char* what;
    FixedRect rect;
    float2 scale;
    float t, K;
    int32_t misalignment;
    uint16_t lo, ro;
    facet::RenderRect want;
  } cases[] = {
      {"identity", pixels(10, 20, 50, 60), {1, 1}, 1, 0, 0, None, None, {10, 20, 50, 60}},
      {"doubled", pixels(10, 20, 50, 60), {2, 2}, 1, 0, 0, None, None, {20, 40, 100, 120}},
      // Squeezed to 75 % around the centre (160) when there is no origin.
      {"squeezed about the centre", pixels(0, 0, 320, 240), {1, 1}, 0.75f, 0, 7, None, None, {40, 0, 280, 240}},
      // Anchored at the left edge with full weight: the left edge stays.
      {"left anchor", pixels(0, 0, 100, 10), {1, 1}, 0.75f, 1, 0, 0, 0, {0, 0, 75, 10}},
      // Anchors snap to whole vertical-scale steps and lose the misalignment.
      {"snapped", pixels(11, 0, 101, 10), {3, 3}, 1, 0, 1, 0, 0, {32, 0, 302, 30}},
      // A scale below 0.5 snaps in steps of 1, not 0.
      {"small scale", pixels(10, 0, 100, 10), {0.25f, 0.25f}, 1, 0, 0, 0, 0, {2, 0, 25, 3}},
      {"null", FixedRect(), {1, 1}, 1, 0, 0, None, None, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // The squeeze t acts on x only: in the centred row 0 to 320 becomes 160 - 120 = 40 to 160 +
    // 120 = 280 while the height stays 240, and the misalignment of 7 has no effect without an
    // origin. In the snapped row 11 * 3 = 33 less the misalignment of 1 gives 32.
    facet::RenderRect r = convertFixedRect(c.rect, c.scale, 320, c.t, c.K, c.misalignment, c.lo, c.ro);
    EXPECT_EQ(r.left, c.want.left) << c.what;
    EXPECT_EQ(r.top, c.want.top) << c.what;
    EXPECT_EQ(r.right, c.want.right) << c.what;
    EXPECT_EQ(r.bottom, c.want.bottom) << c.what;
  }
  // Doubled, the picture is 640 wide with its centre at 320; squeezed to 0.75 it is 480 wide, so
  // it starts at 320 - 240 = 80. The height is only doubled.
  facet::RenderViewport v = convertViewportRect(pixels(0, 0, 320, 240), {2, 2}, 320, 0.75f, 0, 0, None, None);
  EXPECT_EQ(v.x, 80.0f);
  EXPECT_EQ(v.width, 480.0f);
  EXPECT_EQ(v.height, 480.0f);
  // The same small scale as in the table: a snap step of 0 would show up here as a NaN or an
  // infinity.
  v = convertViewportRect(pixels(10, 0, 100, 10), {0.25f, 0.25f}, 320, 1, 0, 0, 0, 0);
  EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.width));
}

TEST(RectConversion, FullScreenPairsTakeTheTargetAspect) {
  // The stretch for a full-screen pair is target over source, (16/9) / (4/3) = 4/3; a pair that
  // does not count as full screen keeps 1.
  const float source = 4.0f / 3.0f, target = 16.0f / 9.0f;
  struct Case {
    const char* what;
    FixedRect scissor;
    uint32_t fbWidth, fbHeight;
    uint2 vi;
    float want;
  } cases[] = {
      {"4:3 pair", pixels(0, 0, 320, 240), 320, 240, {320, 240}, 4.0f / 3.0f},
      {"a 16:9 strip is no full screen", pixels(0, 0, 320, 180), 320, 240, {0, 0}, 1.0f},
      {"matches the framebuffer's own shape", pixels(0, 0, 320, 160), 320, 160, {0, 0}, 4.0f / 3.0f},
      {"nearly all of the VI's framebuffer", pixels(0, 0, 300, 200), 320, 0, {320, 240}, 4.0f / 3.0f},
      {"narrow framebuffer, own shape only", pixels(0, 0, 200, 100), 200, 100, {200, 100}, 1.0f},
      {"narrow framebuffer at the source aspect", pixels(0, 0, 200, 150), 200, 100, {0, 0}, 4.0f / 3.0f},
      {"no scissor", FixedRect(), 320, 240, {320, 240}, 1.0f},
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(pairAspectScale(c.scissor, c.fbWidth, c.fbHeight, c.vi, source, target), c.want) << c.what;
}

// Holds a renderer, a 320 x 240 colour and depth target and a workload with one framebuffer pair.
// A test adds game calls to the pair, runs addFramebuffer and reads the resulting instances from
// the renderer, so no command list is needed.
class Translation : public facet_test::FacetVulkanTest {
 protected:
  void SetUp() override {
    FacetVulkanTest::SetUp();
    // A fatal failure in the base set-up only returns from that function, so without this check
    // the lines below would go on with a device that may not exist.
    if (HasFatalFailure()) return;
    worker = std::make_unique<RenderWorker>(device.get(), "Translation", facet::RenderCommandListType::DIRECT);
    library = std::make_unique<ShaderLibrary>(false, false);
    library->samplerLibrary.linear.create(device.get(), facet::RenderFilter::LINEAR, false);
    library->samplerLibrary.nearest.create(device.get(), facet::RenderFilter::NEAREST, false);
    renderer = std::make_unique<FramebufferRenderer>(worker.get(), library.get());
    facet::RenderMultisampling one;
    color = std::make_unique<RenderTarget>(0x100000, Framebuffer::Type::Color, one, false);
    color->setupColor(worker.get(), 320, 240);
    depth = std::make_unique<RenderTarget>(0x200000, Framebuffer::Type::Depth, one, false);
    depth->setupDepth(worker.get(), 320, 240);
    storage.setup(device.get(), RenderFramebufferKey(), color.get(), depth.get());
    for (size_t i = 0; i < pipelines.uber.size(); i++)
      pipelines.uber[i] = reinterpret_cast<const facet::RenderPipeline*>(&tokens[i]);
    workload.begin(0);
    // The pair's addresses and width match the two targets made above.
    workload.addFramebufferPair(0x100000, 0, 2, 320, 0x200000);
    renderer->resetFramebuffers(worker.get(), false, 1.0f, one);
  }
  void TearDown() override {
    // Users go before what they use: the storage was built from the two targets, the renderer from
    // the library and the worker, and all of them from the device that the base class tears down
    // last.
    storage = RenderFramebufferStorage();
    renderer.reset();
    depth.reset();
    color.reset();
    library.reset();
    worker.reset();
    FacetVulkanTest::TearDown();
  }

  FramebufferPair& pair() { return workload.fbPairs[0]; }
  // A rectangle call is two triangles with a rect set. All four origins are None, so by default
  // nothing is anchored to a side of the screen.
  GameCall rectangle(FixedRect rect, FixedRect scissor) {
    GameCall g;
    g.callDesc.rect = rect;
    g.callDesc.scissorRect = scissor;
    g.callDesc.triangleCount = 2;
    g.callDesc.rectLeftOrigin = g.callDesc.rectRightOrigin = None;
    g.callDesc.scissorLeftOrigin = g.callDesc.scissorRightOrigin = None;
    return g;
  }
  // Describes a target of the N64's own size, which tests then widen or limit. The pointers lead
  // to the fixture's members, so a change to the pipelines or the workload after this call is
  // still seen by the next addFramebuffer.
  FramebufferRenderer::DrawParams params() {
    FramebufferRenderer::DrawParams p;
    p.worker = worker.get();
    p.fbStorage = &storage;
    p.curWorkload = &workload;
    p.fbWidth = 320, p.fbHeight = 240;
    p.targetWidth = 320, p.targetHeight = 240;
    p.pipelines = &pipelines;
    return p;
  }

  std::unique_ptr<RenderWorker> worker;
  std::unique_ptr<ShaderLibrary> library;
  std::unique_ptr<FramebufferRenderer> renderer;
  std::unique_ptr<RenderTarget> color, depth;
  RenderFramebufferStorage storage;
  RasterPipelines pipelines;
  // One byte for each entry of pipelines.uber, since SetUp indexes both with the same i.
  char tokens[8] = {};
  Workload workload;
};

TEST_F(Translation, WidescreenSqueezesPartialRectanglesAndStretchesBackgrounds) {
  pair().scissorRect = pixels(0, 0, 320, 240);
  pair().changeProjection(0, Projection::Type::Rectangle);
  pair().addGameCall(rectangle(pixels(0, 0, 320, 240), pixels(0, 0, 320, 240)));  // background
  pair().addGameCall(rectangle(pixels(100, 50, 220, 150), pixels(0, 0, 320, 240)));  // a panel
  FramebufferRenderer::DrawParams p = params();
  // The target is 427 / 320 = 1.334 times as wide but no taller, so keeping the N64 shape takes a
  // squeeze of (4/3) / (16/9) = 0.75.
  p.targetWidth = 427;
  p.resolutionScale = {427.0f / 320.0f, 1.0f};
  p.aspectRatioTarget = 16.0f / 9.0f;
  renderer->addFramebuffer(p);
  ASSERT_EQ(renderer->instances.size(), 2u);
  const InstanceDrawCall& background = renderer->instances[0];
  const InstanceDrawCall& panel = renderer->instances[1];
  EXPECT_EQ(background.type, InstanceDrawCall::Type::Rectangle);
  // The scale is a share of the target's width: squeezed like the panel, the background would come
  // out at 0.75.
  EXPECT_NEAR(background.screenScale.x, 1.0f, 1e-5f) << "the background fills the wider target";
  // The panel keeps its N64 aspect: 120 px at 427/320 per pixel, squeezed by 0.75.
  const float J = 427.0f;
  // 120 * 0.75 = 90, times 427 / 320 is 120.09, so the panel covers about 120 of the 427 target
  // pixels, as many as it had on the N64.
  EXPECT_NEAR(panel.screenScale.x * J, std::roundf(120 * 0.75f * J / 320), 1.0f);
  // The panel's middle, (100 + 220) / 2 = 160, is the middle of the 320-pixel picture, so a
  // squeeze about the centre leaves it there; the tolerance allows for pixel rounding.
  EXPECT_NEAR(panel.screenOffset.x, 1.0f / J, 0.01f) << "centred on the target";
  EXPECT_EQ(renderer->framebuffers[0].viewport.width, J);
  ASSERT_EQ(renderer->framebuffers[0].rasterScenes.size(), 1u);
  EXPECT_EQ(renderer->renderIndices.size(), 2u);
  // The ubershader pipeline for the other mode: no depth.
  EXPECT_EQ(panel.pipeline, pipelines.uber[0]);
}

TEST_F(Translation, GameCallLimitAndPipelinesByOtherMode) {
  pair().scissorRect = pixels(0, 0, 320, 240);
  pair().changeProjection(0, Projection::Type::Rectangle);
  GameCall zBuffered = rectangle(pixels(0, 0, 10, 10), pixels(0, 0, 320, 240));
  zBuffered.callDesc.otherModeL = 0x30 | 0x100;  // Z_CMP, Z_UPD, coverage add
  pair().addGameCall(zBuffered);
  GameCall copy = zBuffered;
  copy.callDesc.otherModeH = 2u << 20;  // copy mode never uses depth
  pair().addGameCall(copy);
  GameCall decal = zBuffered;
  decal.callDesc.otherModeL = 0x30 | 0x100 | 0xC00;  // decal: writes depth but tests none
  pair().addGameCall(decal);

  FramebufferRenderer::DrawParams p = params();
  // With a limit of 0 the framebuffer still gets its record, but the record has no scene and no
  // instance.
  p.maxGameCall = 0;
  renderer->addFramebuffer(p);
  EXPECT_TRUE(renderer->instances.empty());
  EXPECT_TRUE(renderer->framebuffers[0].rasterScenes.empty());

  // Starts the batch over, so the next framebuffer takes record 0 again and the instance counts
  // below begin at zero.
  renderer->resetFramebuffers(worker.get(), false, 1.0f, facet::RenderMultisampling());
  p.maxGameCall = 2;
  const facet::RenderPipeline* special = reinterpret_cast<const facet::RenderPipeline*>(&tokens[7]);
  // A null result means no specialised shader is ready, and the call falls back to an ubershader.
  // The value 7, set on the second call alone, marks the one call that gets a specialised
  // pipeline.
  pipelines.specialized = [&](const ShaderDescription& d) { return d.omH == 7 ? special : nullptr; };
  pair().projections[0].gameCalls[1].shaderDesc.omH = 7;
  renderer->addFramebuffer(p);
  ASSERT_EQ(renderer->instances.size(), 2u) << "the limit stops inside the projection";
  // The index is a sum of bits: 1 for the depth test, 2 for the depth write, 4 for coverage add.
  // This call has all three; the copy call below keeps only 4, and the decal call drops the test
  // and gets 2 + 4 = 6.
  EXPECT_EQ(renderer->instances[0].pipeline, pipelines.uber[1 + 2 + 4]);
  EXPECT_EQ(renderer->instances[1].pipeline, special) << "a ready specialised shader wins";

  renderer->resetFramebuffers(worker.get(), false, 1.0f, facet::RenderMultisampling());
  p.maxGameCall = UINT32_MAX;
  // The callback is still set and would still return a pipeline for the second call, so uber[4]
  // below shows that this flag overrides it.
  p.ubershadersOnly = true;
  renderer->addFramebuffer(p);
  ASSERT_EQ(renderer->instances.size(), 3u);
  EXPECT_EQ(renderer->instances[1].pipeline, pipelines.uber[4]);
  EXPECT_EQ(renderer->instances[2].pipeline, pipelines.uber[2 + 4]);
}

TEST_F(Translation, TestZBlocksTakeTheirIndicesFromTheTestZOutput) {
  DrawData& d = workload.drawData;
  // Centre (160, 120) with half sizes 160 and 120 covers x 0 to 320 and y 0 to 240, the bounds
  // checked on the first scissor at the end.
  d.viewports[0] = {{160, 120, 511}, {160, 120, 512}};
  d.viewportOrigins[0] = None;
  pair().scissorRect = pixels(0, 0, 320, 240);
  pair().changeProjection(0, Projection::Type::Perspective);
  // Adds one call. A testZ of 1 opens a block and 2 closes it, both without triangles; 0 is a
  // plain draw, which belongs to the block if one is open. faceStart counts indices, three to a
  // triangle.
  auto triangles = [&](uint32_t faceStart, uint32_t count, uint8_t testZ) {
    GameCall g;
    g.callDesc.scissorRect = pixels(0, 0, 320, 240);
    g.callDesc.scissorLeftOrigin = g.callDesc.scissorRightOrigin = None;
    g.callDesc.triangleCount = count;
    g.callDesc.vertexTestZMode = testZ;
    g.callDesc.vertexTestZIndex = 9;
    g.rspFaceStart = faceStart;
    pair().addGameCall(g);
  };
  triangles(0, 4, 0);    // an ordinary draw
  triangles(12, 0, 1);   // begin
  triangles(12, 2, 0);   // 6 indices into the output at 0
  triangles(18, 1, 0);   // 3 more at 6
  triangles(0, 0, 2);    // end
  triangles(30, 0, 1);   // a second block starts where the first ended
  triangles(30, 1, 0);
  renderer->addFramebuffer(params());
  const std::vector<InstanceDrawCall>& in = renderer->instances;
  // Each of the seven calls yields one instance, the end marker included, so instance numbers
  // match call numbers.
  ASSERT_EQ(in.size(), 7u);
  EXPECT_EQ(in[0].type, InstanceDrawCall::Type::IndexedTriangles);
  EXPECT_EQ(in[0].vertexStart, 0u);
  EXPECT_EQ(in[0].flags & 1, 0u);
  EXPECT_EQ(in[1].type, InstanceDrawCall::Type::VertexTestZ);
  EXPECT_EQ(in[1].testZ.srcIndexStart, 15u);
  EXPECT_EQ(in[1].testZ.vertexIndex, 9u);
  // The begin instance covers the draws that follow it in the block: 2 * 3 + 1 * 3 = 9 indices.
  EXPECT_EQ(in[1].testZ.indexCount, 9u);
  EXPECT_EQ(in[2].vertexStart, 0u);
  EXPECT_EQ(in[3].vertexStart, 6u);
  // Bit 0 tells that the draw takes its indices from the test-Z output; vertexStart then counts
  // from the start of that output and not from faceStart, so this draw has 6 and not 18.
  EXPECT_EQ(in[3].flags & 1, 1u);
  EXPECT_EQ(in[4].type, InstanceDrawCall::Type::None);
  // Output positions run on across blocks: the first block filled 0 to 8, so the second writes
  // from 9 and its draw reads from there, even though no end call closes it.
  EXPECT_EQ(in[5].testZ.dstIndexStart, 9u);
  EXPECT_EQ(in[6].vertexStart, 9u);
  // The viewport bounds the scissors of its triangles.
  EXPECT_EQ(in[0].scissor.right, 320);
  EXPECT_EQ(in[0].scissor.bottom, 240);
}

TEST_F(Translation, ProjectionsWithoutScissorAreSkippedAndFramebufferRecordsAreReused) {
  pair().scissorRect = pixels(0, 0, 320, 240);
  pair().changeProjection(0, Projection::Type::Rectangle);
  pair().addGameCall(rectangle(pixels(0, 0, 10, 10), FixedRect()));  // no scissor: the projection has none
  renderer->addFramebuffer(params());
  EXPECT_TRUE(renderer->instances.empty());
  // A framebuffer without instances still takes up a record, so the second call makes a second
  // one.
  renderer->addFramebuffer(params());
  EXPECT_EQ(renderer->framebufferCount, 2u);
  EXPECT_EQ(renderer->framebuffers.size(), 2u);
  renderer->resetFramebuffers(worker.get(), false, 1.0f, facet::RenderMultisampling());
  renderer->addFramebuffer(params());
  // Only one framebuffer was added since the reset, yet the vector still has two:
  // framebufferCount, not the vector's size, tells how many records are in use.
  EXPECT_EQ(renderer->framebuffers.size(), 2u) << "records are kept across batches";
}

}  // namespace
