/*
 * Builds a texture cache with its workers and shader library on the test device, and copies GPU
 * textures into CPU vectors for comparison. The three read functions share one sequence on
 * readQueue: move the texture to the copy-source layout, copy it into a readback buffer, return it
 * to the shader-read layout, then read the buffer. They need a SetUp that ran to its end, since
 * the queue is created last.
 */
#include "support/texture_cache_test.h"

#include <algorithm>
#include <cstring>

namespace tessel_test {

using facet::RenderFormat;
using facet::RenderTextureLayout;

void TextureCacheTest::SetUp() {
  FacetVulkanTest::SetUp();
  // A fatal failure in the base SetUp returns from that function alone, so it has to be checked
  // here before the device is used.
  if (HasFatalFailure()) return;
  library = std::make_unique<Tessel::ShaderLibrary>(false, false);
  library->setupCommonShaders(renderInterface.get(), device.get());
  directWorker = std::make_unique<Tessel::RenderWorker>(device.get(), "Texture Direct",
                                                        facet::RenderCommandListType::DIRECT);
  copyWorker = std::make_unique<Tessel::RenderWorker>(device.get(), "Texture Copy", facet::RenderCommandListType::COPY);
  // The cache is given bare pointers to the workers and the library, while this fixture keeps
  // ownership of them.
  cache = std::make_unique<Tessel::TextureCache>(directWorker.get(), copyWorker.get(), 1, library.get());
  readQueue = device->createCommandQueue(facet::RenderCommandListType::DIRECT);
}

void TextureCacheTest::TearDown() {
  // Runs against the order of creation: the cache goes before the workers and library it was
  // given, and the base class comes last because all of these were made with its device. Resetting
  // a null pointer does nothing, so this also works after SetUp returned early.
  readQueue.reset();
  cache.reset();
  copyWorker.reset();
  directWorker.reset();
  library.reset();
  FacetVulkanTest::TearDown();
}


std::vector<uint32_t> TextureCacheTest::readDecoded(Tessel::Texture* texture) {
  // Widened before multiplying so the product is computed in 64 bits; 64 x 32 texels take 8192
  // bytes.
  const uint64_t size = uint64_t(texture->width) * texture->height * 4;
  std::unique_ptr<facet::RenderBuffer> readback = createBuffer(size, facet::RenderHeapType::READBACK);
  submitAndWait(readQueue.get(), [&](facet::RenderCommandList* list) {
    facet::RenderTextureBarrier toCopy = {texture->texture.get(), RenderTextureLayout::COPY_SOURCE};
    list->barriers(facet::RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
    list->copyTextureRegion(facet_test::footprintLocation(readback.get(), RenderFormat::R8G8B8A8_UNORM, texture->width,
                                                          texture->height, texture->width),
                            facet_test::subresourceLocation(texture->texture.get()), 0, 0, 0, nullptr);
    // Recorded in the same submission as the copy, so a second read finds the texture in the
    // layout the first one left.
    facet::RenderTextureBarrier back = {texture->texture.get(), RenderTextureLayout::SHADER_READ};
    list->barriers(facet::RenderBarrierStage::COMPUTE, nullptr, 0, &back, 1);
  });
  const std::vector<uint8_t> bytes = readBuffer(readback.get(), size_t(size));
  std::vector<uint32_t> texels(size / 4);
  // The bytes lie as R, G, B, A, so on a little-endian host R lands in the low byte of each value.
  std::memcpy(texels.data(), bytes.data(), bytes.size());
  return texels;
}

// Takes the size of the mip itself, not of level 0: mip 2 of a 16 x 8 texture is read as 4 x 2.
std::vector<uint32_t> TextureCacheTest::readTexels(facet::RenderTexture* texture, uint32_t mip, uint32_t width,
                                                   uint32_t height) {
  const uint64_t size = uint64_t(width) * height * 4;
  std::unique_ptr<facet::RenderBuffer> readback = createBuffer(size, facet::RenderHeapType::READBACK);
  submitAndWait(readQueue.get(), [&](facet::RenderCommandList* list) {
    facet::RenderTextureBarrier toCopy = {texture, RenderTextureLayout::COPY_SOURCE};
    list->barriers(facet::RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
    list->copyTextureRegion(
        facet_test::footprintLocation(readback.get(), RenderFormat::R8G8B8A8_UNORM, width, height, width),
        facet_test::subresourceLocation(texture, mip), 0, 0, 0, nullptr);
    facet::RenderTextureBarrier back = {texture, RenderTextureLayout::SHADER_READ};
    list->barriers(facet::RenderBarrierStage::COMPUTE, nullptr, 0, &back, 1);
  });
  const std::vector<uint8_t> bytes = readBuffer(readback.get(), size_t(size));
  std::vector<uint32_t> texels(size / 4);
  std::memcpy(texels.data(), bytes.data(), bytes.size());
  return texels;
}

std::vector<uint8_t> TextureCacheTest::readTMEM(Tessel::Texture* texture) {
  // One R8 texel is one byte, so the data is copied as a single row. An empty bytesTMEM still
  // gives a width of 1, which avoids a zero-sized buffer and copy.
  const uint32_t width = std::max<uint32_t>(uint32_t(texture->bytesTMEM.size()), 1);
  std::unique_ptr<facet::RenderBuffer> readback = createBuffer(width, facet::RenderHeapType::READBACK);
  submitAndWait(readQueue.get(), [&](facet::RenderCommandList* list) {
    facet::RenderTextureBarrier toCopy = {texture->tmem.get(), RenderTextureLayout::COPY_SOURCE};
    list->barriers(facet::RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
    list->copyTextureRegion(facet_test::footprintLocation(readback.get(), RenderFormat::R8_UINT, width, 1, width),
                            facet_test::subresourceLocation(texture->tmem.get()), 0, 0, 0, nullptr);
    facet::RenderTextureBarrier back = {texture->tmem.get(), RenderTextureLayout::SHADER_READ};
    list->barriers(facet::RenderBarrierStage::COMPUTE, nullptr, 0, &back, 1);
  });
  return readBuffer(readback.get(), width);
}

// The lock covers the lookup, not later use of the returned pointer.
Tessel::Texture* TextureCacheTest::cached(uint64_t hash) {
  // Read without marking a use, so the tests' eviction frames stay exact.
  std::lock_guard<std::mutex> lock(cache->textureMapMutex);
  auto found = cache->textureMap.slotOfHash.find(hash);
  return found == cache->textureMap.slotOfHash.end() ? nullptr : cache->textureMap.get(found->second);
}

}  // namespace tessel_test
