// Render-to-RAM, windowless, on the software Vulkan device under the
// validation layer: a display list built with the test builder is walked by
// the interpreter into a workload, rendered synchronously and the displayed
// framebuffer written back into RDRAM; and which frames take that path.
#include <gtest/gtest.h>

#include <memory>

#include "dlist_commands.h"
#include "dlist_rdram.h"
#include "dlist_records.h"
#include "support/vulkan_harness.h"
#include "tessel_interpreter.h"
#include "tessel_render_to_ram.h"
#include "tessel_rsp.h"
#include "tessel_walk_settings.h"

using namespace Tessel;
namespace rdpc = dlist::rdp;

namespace {

constexpr uint32_t kColor = 0x200000, kDepth = 0x280000, W = 64, H = 48;

class RenderToRAMTest : public facet_test::FacetVulkanTest {
 protected:
  void SetUp() override {
    FacetVulkanTest::SetUp();
    if (HasFatalFailure()) return;
    resetWalkSettingsForTests();
    rdram = std::make_unique<dlist::Rdram>(dlist::kRdramWithViSize, 0x100000);
    state = std::make_unique<State>(RDRAMView(rdram->data(), rdram->size()), &miInterrupt, nullptr);
    state->setWorkloadSink(&sink);
    interp.setup(state.get());
    GBI* gbi = interp.manager.setupGBI(GBIUCode::F3DEX2);
    interp.currentGBI = gbi;
    state->setGBI(gbi);
    state->rsp().setGBI(gbi);

    worker = std::make_unique<RenderWorker>(device.get(), "Framebuffer Graphics", facet::RenderCommandListType::DIRECT);
    library = std::make_unique<ShaderLibrary>(false, false);
    library->setupCommonShaders(renderInterface.get(), device.get());
    library->setupMultisamplingShaders(renderInterface.get(), device.get(), facet::RenderMultisampling());
    framebuffers = std::make_unique<RenderFramebufferManager>(device.get());
    drawUploader = std::make_unique<BufferUploader>(device.get());
    RenderToRAM::Context context;
    context.worker = worker.get();
    context.shaderLibrary = library.get();
    context.targetManager = &targets;
    context.framebufferManager = framebuffers.get();
    context.pipelines = &pipelines;
    renderToRAM = std::make_unique<RenderToRAM>(context);
  }
  void TearDown() override {
    renderToRAM.reset();
    sink.workload.drawBuffers = DrawBuffers();
    sink.workload.outputBuffers = OutputBuffers();
    drawUploader.reset();
    framebuffers.reset();
    targets.destroyAll();
    library.reset();
    worker.reset();
    FacetVulkanTest::TearDown();
  }

  void showOnVI(uint32_t address) { dlist::writeViRegisters(*rdram, dlist::visibleFrame(address, W, H, 2)); }

  // Walks the list, closes the frame's last pair and renders the workload.
  void walkAndRender(const dlist::Commands& commands) {
    uint32_t a = dlist::placeCommands(*rdram, commands);
    const DisplayList* first = reinterpret_cast<const DisplayList*>(rdram->data() + a);
    interp.processDisplayLists(a, first, first + commands.size());
    state->flush();
    state->submitFramebufferPair(FramebufferPair::FlushReason::ProcessDisplayListsEnd);
    Workload& w = sink.workload;
    w.updateDrawDataRanges();
    w.uploadDrawData(worker.get(), drawUploader.get());
    renderToRAM->renderSynchronous(*state, w, {drawUploader.get()});
  }

  uint16_t pixel(uint32_t address, uint32_t x, uint32_t y) { return rdram->read16(address + 2 * (y * W + x)); }

  std::unique_ptr<dlist::Rdram> rdram;
  uint32_t miInterrupt = 0;
  std::unique_ptr<SingleWorkloadSink> sinkOwner = std::make_unique<SingleWorkloadSink>();
  SingleWorkloadSink& sink = *sinkOwner;
  std::unique_ptr<State> state;
  Interpreter interp;
  std::unique_ptr<RenderWorker> worker;
  std::unique_ptr<ShaderLibrary> library;
  RenderTargetManager targets;
  std::unique_ptr<RenderFramebufferManager> framebuffers;
  std::unique_ptr<BufferUploader> drawUploader;
  RasterPipelines pipelines;
  std::unique_ptr<RenderToRAM> renderToRAM;
};

TEST_F(RenderToRAMTest, FillRectangleReachesRDRAMExactly) {
  showOnVI(kColor);
  // The game's own bytes around the rectangle; the first frame reads them in.
  for (uint32_t y = 0; y < H; y++)
    for (uint32_t x = 0; x < W; x++) rdram->write16(kColor + 2 * (y * W + x), 0x003F);  // blue, alpha set
  const uint32_t red = 0xF801F801;
  walkAndRender({rdpc::setColorImage(0, 2, W, kColor), rdpc::setScissor(0, 0, 0, W * 4, H * 4),
                 rdpc::setOtherMode(3u << 20, 0), rdpc::setFillColor(red),
                 rdpc::fillRect(8 * 4, 4 * 4, 23 * 4, 11 * 4)});
  ASSERT_EQ(sink.workload.fbPairCount, 1u);
  EXPECT_TRUE(renderToRAM->chooseSynchronous(*state, sink.workload));
  EXPECT_EQ(renderToRAM->writeBacks, 1u);
  // Inside the rectangle: the fill colour; around it the bytes the game left.
  for (uint32_t y = 4; y < 12; y++)
    for (uint32_t x = 8; x < 24; x++) ASSERT_EQ(pixel(kColor, x, y), 0xF801) << x << "," << y;
  EXPECT_EQ(pixel(kColor, 7, 4), 0x003F);
  EXPECT_EQ(pixel(kColor, 24, 11), 0x003F);
  EXPECT_EQ(pixel(kColor, 8, 12), 0x003F);
  EXPECT_EQ(pixel(kColor, 8, 3), 0x003F);
}

TEST_F(RenderToRAMTest, FramebuffersTheVIDoesNotShowAreNeitherChosenNorWrittenBack) {
  showOnVI(kColor + 0x10000);  // another framebuffer is on screen
  walkAndRender({rdpc::setColorImage(0, 2, W, kColor), rdpc::setScissor(0, 0, 0, W * 4, H * 4),
                 rdpc::setOtherMode(3u << 20, 0), rdpc::setFillColor(0xF801F801),
                 rdpc::fillRect(0, 0, 15 * 4, 15 * 4)});
  EXPECT_FALSE(renderToRAM->chooseSynchronous(*state, sink.workload));
  EXPECT_EQ(renderToRAM->writeBacks, 0u);
  EXPECT_EQ(renderToRAM->refusedWriteBacks, 1u);
  EXPECT_EQ(pixel(kColor, 0, 0), 0u) << "RDRAM stays as the game's CPU left it";
}

TEST_F(RenderToRAMTest, FramesWithoutDrawsRenderNothing) {
  showOnVI(kColor);
  walkAndRender({rdpc::setColorImage(0, 2, W, kColor), rdpc::setScissor(0, 0, 0, W * 4, H * 4)});
  EXPECT_FALSE(renderToRAM->chooseSynchronous(*state, sink.workload));
  EXPECT_EQ(renderToRAM->writeBacks + renderToRAM->refusedWriteBacks, 0u);
  ASSERT_EQ(renderToRAM->lastSegments.size(), 1u);
}

TEST(RenderToRAMDecision, TheLiveVIFramebuffer) {
  dlist::Rdram rdram(dlist::kRdramWithViSize, 0x100000);
  RDRAMView view(rdram.data(), rdram.size());
  dlist::writeViRegisters(rdram, dlist::visibleFrame(0x100000, 320, 240, 2));
  EXPECT_TRUE(RenderToRAM::isLiveVIFramebuffer(view, 0x100000, 320));
  EXPECT_FALSE(RenderToRAM::isLiveVIFramebuffer(view, 0x100000 + 640, 320));
  EXPECT_FALSE(RenderToRAM::isLiveVIFramebuffer(view, 0x100000, 640));
  // A VI of width 0 shows nothing.
  dlist::ViRegisters blank = dlist::visibleFrame(0, 320, 240, 2);
  blank.width = 0;
  dlist::writeViRegisters(rdram, blank);
  EXPECT_FALSE(RenderToRAM::isLiveVIFramebuffer(view, 0, 0));
  // Registers past the end of the mapping read as zeros: no framebuffer shows.
  dlist::Rdram small(0x800000, 0x100000);
  RDRAMView smallView(small.data(), small.size());
  EXPECT_FALSE(RenderToRAM::isLiveVIFramebuffer(smallView, 0, 0));
  EXPECT_EQ(RenderToRAM::segmentCap(3000), 1u);
  EXPECT_EQ(RenderToRAM::segmentCap(32), 32u);
}

TEST(RenderToRAMSegments, CapsAndSynchronisationEndSegments) {
  auto plan = [](uint32_t pairs, uint32_t cap, bool copyWithGPU, bool firstNeedsSync) {
    Workload w;
    w.begin(0);
    adjustVector(w.fbPairs, pairs);
    w.fbPairCount = pairs;
    for (FramebufferPair& p : w.fbPairs) p.syncRequired = false;
    w.fbPairs[0].syncRequired = firstNeedsSync;
    return RenderToRAM::planSegments(w, cap, copyWithGPU);
  };
  using Segments = std::vector<std::pair<uint32_t, uint32_t>>;
  // Thousands of pairs with the default cap for such frames: one pair each.
  Segments many = plan(3000, RenderToRAM::segmentCap(3000), true, false);
  ASSERT_EQ(many.size(), 3000u);
  EXPECT_EQ(many.front(), (std::pair<uint32_t, uint32_t>{0, 1}));
  EXPECT_EQ(many.back(), (std::pair<uint32_t, uint32_t>{2999, 3000}));
  EXPECT_EQ(plan(3000, 0, true, false), (Segments{{0, 3000}}));
  EXPECT_EQ(plan(70, 32, true, false), (Segments{{0, 32}, {32, 64}, {64, 70}}));
  EXPECT_EQ(plan(3, 32, false, false), (Segments{{0, 1}, {1, 2}, {2, 3}}));
  // A first pair that needs synchronisation leaves an empty first segment,
  // which still records the frame's set-up.
  EXPECT_EQ(plan(2, 32, true, true), (Segments{{0, 0}, {0, 2}}));
}

}  // namespace
