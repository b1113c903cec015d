/*
 * Gives each test a queue and a shader library with the common records built, and moves texels
 * between CPU memory and textures. Helpers record through `run`, which waits for the GPU, so
 * results can be read as soon as it returns. Texture layouts are not tracked: an upload ends in
 * shader-read, a draw in colour-write and a readback in copy-source, and the next use must start
 * with its own barrier.
 */
#include "support/gpu_program_test.h"

#include <cstring>

namespace tessel_test {

namespace RenderBarrierStage = facet::RenderBarrierStage;
using facet::RenderTextureLayout;

void GpuProgramTest::SetUp() {
  FacetVulkanTest::SetUp();
  // A fatal assertion in the base set-up returns only from that function, so it has to be checked
  // here before the device is used.
  if (HasFatalFailure()) return;
  queue = device->createCommandQueue(facet::RenderCommandListType::DIRECT);
  // No HDR, so textureCopy draws to 8-bit RGBA targets. The multisampling set-up is not run, and
  // its records stay empty.
  library = std::make_unique<Tessel::ShaderLibrary>(false, false);
  library->setupCommonShaders(renderInterface.get(), device.get());
}

void GpuProgramTest::TearDown() {
  // Buffers, library and queue were made from the device, so they are released before the base
  // class tears down.
  keptBuffers.clear();
  library.reset();
  queue.reset();
  FacetVulkanTest::TearDown();
}

std::unique_ptr<facet::RenderTexture> GpuProgramTest::uploadTexture(facet::RenderTextureDimension dimension,
                                                                    uint32_t width, uint32_t height,
                                                                    facet::RenderFormat format,
                                                                    const std::vector<uint8_t>& bytes,
                                                                    uint32_t bytesPerTexel, uint32_t flags) {
  facet::RenderTextureDesc desc = facet_test::texture2D(width, height, format, flags);
  desc.dimension = dimension;
  std::unique_ptr<facet::RenderTexture> texture = device->createTexture(desc);
  // Widened to 64 bits before multiplying, so a large size does not overflow. The buffer stays in
  // keptBuffers until TearDown.
  keptBuffers.push_back(createBuffer(uint64_t(width) * height * bytesPerTexel, facet::RenderHeapType::UPLOAD));
  facet::RenderBuffer* upload = keptBuffers.back().get();
  writeBuffer(upload, bytes.data(), bytes.size());
  run([&](facet::RenderCommandList* list) {
    facet::RenderTextureBarrier toCopy = {texture.get(), RenderTextureLayout::COPY_DEST};
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
    // The last footprint argument is the row length in texels; equal to the width, it means rows
    // without padding.
    list->copyTextureRegion(facet_test::subresourceLocation(texture.get()),
                            facet_test::footprintLocation(upload, format, width, height, width), 0, 0, 0, nullptr);
    facet::RenderTextureBarrier toRead = {texture.get(), RenderTextureLayout::SHADER_READ};
    list->barriers(RenderBarrierStage::COMPUTE | RenderBarrierStage::GRAPHICS, nullptr, 0, &toRead, 1);
  });
  return texture;
}

std::vector<uint8_t> GpuProgramTest::readTexture(facet::RenderTexture* texture, uint32_t width, uint32_t height,
                                                 facet::RenderFormat format, uint32_t bytesPerTexel) {
  const uint64_t size = uint64_t(width) * height * bytesPerTexel;
  std::unique_ptr<facet::RenderBuffer> readback = createBuffer(size, facet::RenderHeapType::READBACK);
  run([&](facet::RenderCommandList* list) {
    // The texture must already hold its result. It is left in the copy-source layout.
    facet::RenderTextureBarrier toCopy = {texture, RenderTextureLayout::COPY_SOURCE};
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
    list->copyTextureRegion(facet_test::footprintLocation(readback.get(), format, width, height, width),
                            facet_test::subresourceLocation(texture), 0, 0, 0, nullptr);
  });
  return readBuffer(readback.get(), size_t(size));
}

void GpuProgramTest::drawFullScreen(facet::RenderCommandList* list, const Tessel::PipelineRecord& record,
                                    facet::RenderTexture* target, facet::RenderFramebuffer* framebuffer,
                                    uint32_t width, uint32_t height, facet::RenderDescriptorSet* set,
                                    const void* push, uint32_t pushSize) {
  facet::RenderTextureBarrier toDraw = {target, RenderTextureLayout::COLOR_WRITE};
  list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toDraw, 1);
  list->setFramebuffer(framebuffer);
  const facet::RenderViewport viewport = {0.0f, 0.0f, float(width), float(height), 0.0f, 1.0f};
  const facet::RenderRect scissor = {0, 0, int32_t(width), int32_t(height)};
  list->setViewports(&viewport, 1);
  list->setScissors(&scissor, 1);
  list->setPipeline(record.pipeline.get());
  list->setGraphicsPipelineLayout(record.pipelineLayout.get());
  if (pushSize > 0) list->setGraphicsPushConstants(0, push, 0, pushSize);
  list->setGraphicsDescriptorSet(set, 0);
  // Three vertices with no vertex buffer bound: the vertex shader makes the triangle from the
  // vertex index.
  list->drawInstanced(3, 1, 0, 0);
}

}  // namespace tessel_test
