// The render-to-RAM test fixture: guest RDRAM with the VI registers, a
// renderer state walked by the interpreter, the state's GPU side (targets,
// framebuffer operations, texture cache) on the software Vulkan device, and
// what full sync does before render-to-RAM, so a display list built with the
// test builder is rendered synchronously and written back into RDRAM.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

#include "dlist_commands.h"
#include "dlist_rdram.h"
#include "dlist_records.h"
#include "support/vulkan_harness.h"
#include "tessel_framebuffer_operations.h"
#include "tessel_interpreter.h"
#include "tessel_raster_shader_uber.h"
#include "tessel_rdp.h"
#include "tessel_render_to_ram.h"
#include "tessel_rsp.h"
#include "tessel_texture_manager.h"
#include "tessel_walk_settings.h"

namespace render_to_ram_test {

using namespace Tessel;
namespace rdpc = dlist::rdp;

// What full sync gives each game call before the frame is drawn: its first
// face index in the RSP or the RDP stream, its shader description with the
// render flags this test's draws use, and its RDP and render parameters.
inline void sealRenderParameters(Workload& w) {
  DrawData& d = w.drawData;
  uint32_t rsp = 0, rdp = 0;
  for (uint32_t i = 0; i < w.fbPairCount; i++) {
    FramebufferPair& pair = w.fbPairs[i];
    for (uint32_t j = 0; j < pair.projectionCount; j++) {
      Projection& proj = pair.projections[j];
      for (uint32_t k = 0; k < proj.gameCallCount; k++) {
        GameCall& call = proj.gameCalls[k];
        const DrawCall& c = call.callDesc;
        const bool viewport = proj.usesViewport();
        uint32_t& counter = viewport ? rsp : rdp;
        (viewport ? call.rspFaceStart : call.rdpFaceStart) = counter;
        counter += 3 * c.triangleCount;
        uint32_t flags = proj.type == Projection::Type::Rectangle ? 1 : 0;
        if (!viewport || c.NoN) flags |= 2;
        if (viewport && (c.geometryMode & c.cullBothMask)) flags |= 4;
        if (!viewport || (c.geometryMode & c.shadingSmoothMask)) flags |= 8;
        if (c.tileCount != 0) {
          const interop::RDPTile& t = d.rdpTiles[c.tileIndex];
          flags |= (1u << 17) | (t.cms & 3) << 9 | (t.cmt & 3) << 11 | (t.sampling & 15) << 19;
        }
        call.shaderDesc = {c.combineL, c.combineH, c.otherModeL, c.otherModeH, flags};
        const uint32_t words[5] = {c.combineL, c.combineH, c.otherModeL, c.otherModeH, flags};
        const uint8_t* params = reinterpret_cast<const uint8_t*>(words);
        d.renderParams.insert(d.renderParams.end(), params, params + 20);
        const uint8_t* block = reinterpret_cast<const uint8_t*>(c.primColor);
        d.rdpParams.insert(d.rdpParams.end(), block, block + 128);
      }
    }
  }
}

constexpr uint32_t kColor = 0x200000, kDepth = 0x280000, W = 64, H = 48;

// Two RGBA5551 pixels whose colour channels differ by at most one step.
inline bool near5551(uint16_t got, uint16_t want) {
  for (int shift : {11, 6, 1})
    if (std::abs(int((got >> shift) & 31) - int((want >> shift) & 31)) > 1) return false;
  return true;
}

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
    copyWorker = std::make_unique<RenderWorker>(device.get(), "Texture Copy", facet::RenderCommandListType::COPY);
    // The cache's upload thread records its decode passes on a worker of its
    // own: sharing the framebuffer worker would record on one command list
    // from two threads.
    textureWorker = std::make_unique<RenderWorker>(device.get(), "Texture Direct", facet::RenderCommandListType::DIRECT);
    textureCache = std::make_unique<TextureCache>(textureWorker.get(), copyWorker.get(), 1, library.get());
    operations = std::make_unique<FramebufferOperations>(state->framebufferManager);
    RenderToRAM::Context context;
    context.worker = worker.get();
    context.shaderLibrary = library.get();
    context.targetManager = &targets;
    context.framebufferManager = framebuffers.get();
    context.pipelines = &pipelines;
    context.textureCache = textureCache.get();
    context.framebufferOperations = operations.get();
    renderToRAM = std::make_unique<RenderToRAM>(context);
  }
  void TearDown() override {
    renderToRAM.reset();
    operations.reset();
    ubershader.reset();
    textureCache.reset();
    copyWorker.reset();
    textureWorker.reset();
    sinkOwner.reset();  // the workload's GPU buffers go before the device
    drawUploader.reset();
    framebuffers.reset();
    targets.destroyAll();
    library.reset();
    worker.reset();
    FacetVulkanTest::TearDown();
  }

  // The raster pipelines, for the tests that draw more than fills (building
  // them takes a while on the software driver).
  void buildUbershader() {
    ubershader = std::make_unique<RasterShaderUber>(device.get(), facet::RenderShaderFormat::SPIRV,
                                                    facet::RenderMultisampling(), *library, 4);
    ubershader->waitForPipelineCreation();
    pipelines = rasterPipelinesOf(*ubershader);
  }

  void showOnVI(uint32_t address) { dlist::writeViRegisters(*rdram, dlist::visibleFrame(address, W, H, 2)); }

  // Walks the list, closes the frame's last pair and renders the workload.
  void walkAndRender(const dlist::Commands& commands) {
    walk(commands);
    render();
  }

  // Walks the list into the workload and closes the frame's last pair.
  void walk(const dlist::Commands& commands) {
    uint32_t a = dlist::placeCommands(*rdram, commands);
    const DisplayList* first = reinterpret_cast<const DisplayList*>(rdram->data() + a);
    interp.processDisplayLists(a, first, first + commands.size());
    state->flush();
    state->submitFramebufferPair(FramebufferPair::FlushReason::ProcessDisplayListsEnd);
    Workload& w = sink.workload;
    // Full sync replays the frame's TMEM loads and hands each tile's texels
    // to the texture cache.
    for (const LoadOperation& op : w.drawData.loadOperations) {
      if (op.type == LoadOperation::Type::Tile) state->rdp().loadTileOperation(op.tile, op.texture, false);
      else if (op.type == LoadOperation::Type::Block) state->rdp().loadBlockOperation(op.tile, op.texture, false);
      else state->rdp().loadTLUTOperation(op.tile, op.texture, false);
    }
    TextureManagerState tmem;
    tmem.tmem = state->rdp().TMEM;
    for (DrawCallTile& tile : w.drawData.drawCallTiles) {
      if (tile.valid && !tile.tileCopyUsed)
        tile.tmemHashOrID = textureManager.uploadTexture(tmem, tile.loadTile, *textureCache, 0, tile.sampleWidth,
                                                         tile.sampleHeight, tile.tlutType);
    }
  }

  // What full sync does after the walk, up to the synchronous rendering.
  void render() {
    Workload& w = sink.workload;
    sealRenderParameters(w);
    w.updateDrawDataRanges();
    w.uploadDrawData(worker.get(), drawUploader.get());
    renderToRAM->renderSynchronous(*state, w, {drawUploader.get()});
  }

  // What the end of full sync does before the game's next frame is walked.
  void nextFrame() {
    sink.workload.begin(++frame);
    state->framebufferManager.clearUsedTileCopies();
    state->framebufferManager.resetTracking();
  }

  // Every pixel of a W x H image at `address` set to `value`, as the game's CPU writes it.
  void fillImage(uint32_t address, uint16_t value) {
    for (uint32_t y = 0; y < H; y++)
      for (uint32_t x = 0; x < W; x++) rdram->writeImage16(address + 2 * (y * W + x), value);
  }

  // A framebuffer pixel as the game's CPU reads it: at its own address, most
  // significant byte first.
  uint16_t pixel(uint32_t address, uint32_t x, uint32_t y) { return rdram->readImage16(address + 2 * (y * W + x)); }

  std::unique_ptr<dlist::Rdram> rdram;
  uint32_t miInterrupt = 0;
  uint64_t frame = 0;
  std::unique_ptr<SingleWorkloadSink> sinkOwner = std::make_unique<SingleWorkloadSink>();
  SingleWorkloadSink& sink = *sinkOwner;
  std::unique_ptr<State> state;
  Interpreter interp;
  std::unique_ptr<RenderWorker> worker;
  std::unique_ptr<ShaderLibrary> library;
  RenderTargetManager targets;
  std::unique_ptr<RenderFramebufferManager> framebuffers;
  std::unique_ptr<BufferUploader> drawUploader;
  std::unique_ptr<RenderWorker> copyWorker;
  std::unique_ptr<RenderWorker> textureWorker;
  std::unique_ptr<TextureCache> textureCache;
  TextureManager textureManager;
  std::unique_ptr<RasterShaderUber> ubershader;
  RasterPipelines pipelines;
  std::unique_ptr<FramebufferOperations> operations;
  std::unique_ptr<RenderToRAM> renderToRAM;
};

}  // namespace render_to_ram_test
