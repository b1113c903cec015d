// The framebuffer renderer's frame set-up on the software Vulkan device under
// the validation layer: texture indices for the frame's own textures, texture
// descriptors rewritten only when needed, the dummy targets, GPU tiles.
#include <gtest/gtest.h>

#include "support/vulkan_harness.h"
#include "tessel_framebuffer_renderer.h"

using namespace Tessel;

namespace {

// Holds a renderer, three small textures and a 64 x 32 render target that plays the tile copy.
// Most tests fill the renderer's texture lists by hand, which lets them choose versions and free
// slots without a texture cache.
class FrameSetup : public facet_test::FacetVulkanTest {
 protected:
  void SetUp() override {
    FacetVulkanTest::SetUp();
    if (HasFatalFailure()) return;
    worker = std::make_unique<RenderWorker>(device.get(), "Frame Setup", facet::RenderCommandListType::DIRECT);
    library = std::make_unique<ShaderLibrary>(false, false);
    library->samplerLibrary.linear.create(device.get(), facet::RenderFilter::LINEAR, false);
    library->samplerLibrary.nearest.create(device.get(), facet::RenderFilter::NEAREST, false);
    renderer = std::make_unique<FramebufferRenderer>(worker.get(), library.get());
    workload.begin(0);
    for (int i = 0; i < 3; i++) {
      textures.push_back(std::make_unique<Texture>());
      textures.back()->texture = device->createTexture(
          facet_test::texture2D(4, 4, facet::RenderFormat::R8G8B8A8_UNORM, facet::RenderTextureFlag::NONE));
    }
    tileTexture = device->createTexture(facet_test::texture2D(64, 32, facet::RenderFormat::R8G8B8A8_UNORM,
                                                              facet::RenderTextureFlag::RENDER_TARGET));
  }
  void TearDown() override {
    // The renderer's lists hold raw pointers to these textures, so it goes first; the library and
    // the worker it was built with follow, and the base class comes last.
    renderer.reset();
    tileTexture.reset();
    textures.clear();
    library.reset();
    worker.reset();
    FacetVulkanTest::TearDown();
  }

  // The texture list as the cache would hand it over: slots 0 and 2 hold
  // textures, slot 1 is free.
  void copyTextureList(uint32_t mapVersion, uint32_t version2 = 1) {
    // Sets the lists to the state at the start of a workload. A slot's version tells whether its
    // descriptor is out of date, so passing another version2 acts as a new texture in slot 2; the
    // free slot has version 0.
    renderer->textureVersions = {1, 0, version2};
    renderer->textures = {textures[0].get(), nullptr, textures[2].get()};
    renderer->replacementTextures = {nullptr, nullptr, textures[1].get()};
    // getTextureIndex uses up the free indices, so they are filled in again each time, just as the
    // frame's own views and barriers are cleared.
    renderer->freeTextureIndices = {1};
    renderer->textureCount = 3;
    renderer->textureMapVersion = mapVersion;
    renderer->dynamicTextureViews.clear();
    renderer->dynamicTextureBarriers.clear();
  }

  std::unique_ptr<RenderWorker> worker;
  std::unique_ptr<ShaderLibrary> library;
  std::unique_ptr<FramebufferRenderer> renderer;
  std::vector<std::unique_ptr<Texture>> textures;
  std::unique_ptr<facet::RenderTexture> tileTexture;
  Workload workload;
};

TEST_F(FrameSetup, FrameTexturesTakeFreeIndicesFirstThenExtendTheArray) {
  copyTextureList(1);
  FramebufferTileCopy copy{tileTexture.get(), 64, 32, 40, 20};
  EXPECT_EQ(renderer->getTextureIndex(copy), 1u) << "the cache's free slot";
  // Asking for the same copy again gives a new index, not the earlier one. The free list is empty
  // by now, so the index is the texture count, 3.
  EXPECT_EQ(renderer->getTextureIndex(copy), 3u) << "then past its last slot";
  EXPECT_EQ(renderer->getDestinationIndex(), 4u);
  // Three indices were handed out but only two views and barriers exist: getDestinationIndex
  // reserves an index without adding either.
  EXPECT_EQ(renderer->dynamicTextureViews.size(), 2u);
  EXPECT_EQ(renderer->dynamicTextureBarriers.size(), 2u);
  copyTextureList(1);  // the next workload starts over
  EXPECT_EQ(renderer->getTextureIndex(copy), 1u);
}

TEST_F(FrameSetup, TextureDescriptorsAreWrittenOnlyWhenTheirVersionChanges) {
  copyTextureList(1);
  // The first call writes slots 0 and 2; slot 1 has no texture and is not counted.
  renderer->endFramebuffers(worker.get(), &workload.drawBuffers, &workload.outputBuffers);
  EXPECT_EQ(renderer->textureDescriptorWrites, 2u);
  EXPECT_EQ(renderer->textureSetSize, 6u) << "half again of the needed size";

  // No change of the map: no cache texture, but the frame's own textures.
  copyTextureList(1);
  FramebufferTileCopy copy{tileTexture.get(), 64, 32, 40, 20};
  const uint32_t index = renderer->getTextureIndex(copy);
  renderer->endFramebuffers(worker.get(), &workload.drawBuffers, &workload.outputBuffers);
  EXPECT_EQ(renderer->textureDescriptorWrites, 1u);

  // A new map version rewrites the changed slot only, and the slot a frame
  // texture used (its version was forgotten).
  copyTextureList(2, 5);
  // Slot 2 went from version 1 to 5 and is written; slot 0 still has version 1 and is left alone.
  renderer->endFramebuffers(worker.get(), &workload.drawBuffers, &workload.outputBuffers);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(renderer->textureDescriptorWrites, 1u) << "slot 2; slot 1 is free";

  // Switching replacements off rebuilds every descriptor.
  copyTextureList(2, 5);
  // The map version and both slot versions are the same as in the call before, so the two writes,
  // slots 0 and 2, come from this flag alone.
  renderer->replacementsEnabled = true;
  renderer->endFramebuffers(worker.get(), &workload.drawBuffers, &workload.outputBuffers);
  EXPECT_EQ(renderer->textureDescriptorWrites, 2u);
  // Ends the upload work begun by endFramebuffers before TearDown destroys the renderer.
  renderer->waitForUploaders();
}

TEST_F(FrameSetup, TextureListsPastTheArrayBoundKeepOneSet) {
  // More slots than the array holds: the set is made once at the bound and
  // textures past it get no descriptor.
  renderer->textureVersions.assign(9000, 1);
  renderer->textures.assign(9000, nullptr);
  // The only texture lies past RasterTextureArrayCapacity, so the count of 0 writes below shows
  // that it was passed over and not written outside the set.
  renderer->textures[8999] = textures[0].get();
  renderer->replacementTextures.assign(9000, nullptr);
  renderer->textureCount = 9000;
  renderer->textureMapVersion = 1;
  renderer->endFramebuffers(worker.get(), &workload.drawBuffers, &workload.outputBuffers);
  EXPECT_EQ(renderer->textureSetSize, RasterTextureArrayCapacity);
  EXPECT_EQ(renderer->textureDescriptorWrites, 0u);
  const FramebufferRendererDescriptorTextureSet* set = renderer->textureSet.get();
  renderer->endFramebuffers(worker.get(), &workload.drawBuffers, &workload.outputBuffers);
  // The same address means the set was kept. Measuring its size against the 9000 slots instead of
  // the bound would rebuild it on every call.
  EXPECT_EQ(renderer->textureSet.get(), set);
  renderer->waitForUploaders();
}

TEST_F(FrameSetup, DummiesAreRecreatedAfterAMultisamplingChange) {
  facet::RenderMultisampling one;
  // The two middle arguments go into the frame parameters: true becomes viewUbershaders 1 and 0.5
  // the dither noise strength.
  renderer->resetFramebuffers(worker.get(), true, 0.5f, one);
  ASSERT_NE(renderer->colorDummyTexture, nullptr);
  ASSERT_NE(renderer->depthDummyTexture, nullptr);
  EXPECT_EQ(renderer->frameParams.viewUbershaders, 1u);
  EXPECT_EQ(renderer->frameParams.ditherNoiseStrength, 0.5f);
  {
    RenderWorkerExecution execution(worker.get());
    renderer->recordSetup(worker.get(), {}, nullptr, nullptr, &workload.outputBuffers);
  }
  // recordSetup is what marks the dummies ready, once it has recorded their first transition.
  EXPECT_TRUE(renderer->colorDummyReady && renderer->depthDummyReady);
  renderer->updateMultisampling();
  EXPECT_EQ(renderer->colorDummyTexture, nullptr);
  renderer->resetFramebuffers(worker.get(), false, 1.0f, one);
  // The dummies are new textures here, so flags left over from the old ones would make the next
  // set-up skip a transition they need.
  EXPECT_FALSE(renderer->colorDummyReady || renderer->depthDummyReady) << "transitioned again by the next set-up";
  {
    RenderWorkerExecution execution(worker.get());
    renderer->recordSetup(worker.get(), {}, nullptr, nullptr, &workload.outputBuffers);
  }
  renderer->advanceFrame();
  // Two resets and two set-ups have run, but only advanceFrame moves the frame count.
  EXPECT_EQ(renderer->frameParams.frameCount, 1u);
}

TEST_F(FrameSetup, GPUTilesFromTheCacheAndFromFramebufferCopies) {
  copyTextureList(1);
  std::vector<DrawCallTile> tiles(4);
  tiles[0].valid = false;                  // skipped
  tiles[1].valid = true;                   // from the cache (none here: slot 0, identity scale)
  tiles[2].valid = true, tiles[2].tileCopyUsed = true, tiles[2].tmemHashOrID = 7;
  tiles[2].sampleWidth = 20, tiles[2].sampleHeight = 10;
  tiles[3].valid = true, tiles[3].tileCopyUsed = true, tiles[3].tmemHashOrID = 99;  // copy gone
  std::vector<ShaderElement::GPUTile> gpu(4);
  // 1234 marks a tile that was never written, and 0xC0 stands for flag bits set earlier, which
  // createGPUTiles must keep.
  for (ShaderElement::GPUTile& g : gpu) g.flags = 0xC0, g.textureIndex = 1234;
  TileCopyMap copies;
  // The key 7 is the id in tile 2. The texture is allocated at 64 x 32, of which 40 x 20 is used.
  copies[7] = {tileTexture.get(), 64, 32, 40, 20, true, false, {1, 0}, {63, 31}};
  renderer->createGPUTiles(tiles.data(), 4, gpu.data(), copies, nullptr, 0);
  EXPECT_EQ(gpu[0].textureIndex, 1234u);
  EXPECT_EQ(gpu[1].textureIndex, 0u);
  EXPECT_EQ(gpu[1].flags, 0xC0u);
  // Without a cache texture the tile gets slot 0 and a mask of all ones, which leaves texel
  // coordinates unchanged.
  EXPECT_EQ(gpu[1].texelMask.x, 0xFFFFFFFFu);
  EXPECT_EQ(gpu[2].textureIndex, 1u);
  // The scale is used width over sampled width, 40 / 20 = 2, while textureDimensions takes the
  // allocated 64.
  EXPECT_EQ(gpu[2].tcScale.x, 2.0f);
  EXPECT_EQ(gpu[2].ulScale.x, 2.0f);
  EXPECT_EQ(gpu[2].ulScale.y, 1.0f);
  EXPECT_EQ(gpu[2].textureDimensions.x, 64.0f);
  EXPECT_EQ(gpu[2].texelMask.x, 63u);
  EXPECT_EQ(gpu[2].flags, 0xC0u | 7u) << "not reinterpreted: bits 0 to 2 set";
  EXPECT_EQ(gpu[3].textureIndex, 1234u) << "an unknown copy leaves its tile alone";
}

TEST_F(FrameSetup, TilesOfEvictedTexturesSampleTheEmptySlot) {
  std::unique_ptr<RenderWorker> copyWorker =
      std::make_unique<RenderWorker>(device.get(), "Texture Copy", facet::RenderCommandListType::COPY);
  ShaderLibrary cacheLibrary(false, false);
  auto cache = std::make_unique<TextureCache>(worker.get(), copyWorker.get(), 1, &cacheLibrary);
  auto* decoded = new Texture();
  decoded->texture = device->createTexture(
      facet_test::texture2D(16, 8, facet::RenderFormat::R8G8B8A8_UNORM, facet::RenderTextureFlag::NONE));
  decoded->width = 16, decoded->height = 8;
  // Only tmem is set and texture stays empty; this is the case that ends with bit 3 (value 8) in
  // the tile's flags.
  auto* raw = new Texture();  // kept as raw TMEM bytes
  raw->tmem = device->createTexture(
      facet_test::texture2D(4, 1, facet::RenderFormat::R8_UINT, facet::RenderTextureFlag::NONE));
  raw->width = 4, raw->height = 1;
  {
    // The map is filled under its mutex, and the block releases the lock before the renderer reads
    // the cache.
    std::lock_guard<std::mutex> lock(cache->textureMapMutex);
    cache->textureMap.add(0xAA, 0, decoded);
    cache->textureMap.add(0xBB, 0, raw);
  }
  std::vector<DrawCallTile> tiles(3);
  for (DrawCallTile& t : tiles) t.valid = true;
  tiles[0].tmemHashOrID = 0xAA, tiles[1].tmemHashOrID = 0xBB, tiles[2].tmemHashOrID = 0xCC;  // 0xCC was evicted
  std::vector<ShaderElement::GPUTile> gpu(3);
  // Brings the cache's two textures into the renderer's lists, in the order they were added: 0xAA
  // at index 0 and 0xBB at index 1.
  renderer->updateTextureCache(cache.get());
  EXPECT_EQ(renderer->textureCount, 2u);
  renderer->createGPUTiles(tiles.data(), 3, gpu.data(), {}, cache.get(), 1);
  EXPECT_EQ(gpu[0].textureIndex, 0u);
  EXPECT_EQ(gpu[0].textureDimensions.x, 16.0f);
  EXPECT_EQ(gpu[0].flags & 8, 0u);
  EXPECT_EQ(gpu[1].textureIndex, 1u);
  EXPECT_EQ(gpu[1].flags & 8, 8u) << "raw TMEM is decoded by the raster program";
  EXPECT_EQ(gpu[2].textureIndex, 0u) << "an evicted texture samples the first slot";
  EXPECT_EQ(gpu[2].tcScale.x, 1.0f);
  EXPECT_EQ(gpu[2].flags, 0u);
  renderer->endFramebuffers(worker.get(), &workload.drawBuffers, &workload.outputBuffers);
  EXPECT_EQ(renderer->textureDescriptorWrites, 2u) << "the decoded texture and the raw TMEM one";
  renderer->waitForUploaders();
  // The renderer points at textures of this local cache, so it must go before the cache and cannot
  // wait for TearDown, whose own reset then finds it empty. The cache in turn goes before the copy
  // worker it was given.
  renderer.reset();
  cache.reset();
  copyWorker.reset();
}

}  // namespace
