// A shader library on the software Vulkan device under the validation layer,
// with helpers that upload inputs, run one program and read its output back.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "support/vulkan_harness.h"
#include "tessel_shader_library.h"

namespace tessel_test {

class GpuProgramTest : public facet_test::FacetVulkanTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A sampled texture holding `bytes` (rows of width texels, no padding).
  std::unique_ptr<facet::RenderTexture> uploadTexture(facet::RenderTextureDimension dimension, uint32_t width,
                                                      uint32_t height, facet::RenderFormat format,
                                                      const std::vector<uint8_t>& bytes, uint32_t bytesPerTexel,
                                                      uint32_t flags = 0);
  // The texels of `texture` (level 0) as tightly packed rows.
  std::vector<uint8_t> readTexture(facet::RenderTexture* texture, uint32_t width, uint32_t height,
                                   facet::RenderFormat format, uint32_t bytesPerTexel);

  // Records `record` on the direct queue, submits and waits.
  template <typename Record>
  void run(Record record) {
    submitAndWait(queue.get(), record);
  }

  // Draws the full-screen triangle of `record` into `target` (in colour-write
  // layout afterwards) with `set` as set 0 and `push` as the push block.
  void drawFullScreen(facet::RenderCommandList* list, const Tessel::PipelineRecord& record,
                      facet::RenderTexture* target, facet::RenderFramebuffer* framebuffer, uint32_t width,
                      uint32_t height, facet::RenderDescriptorSet* set, const void* push, uint32_t pushSize);

  std::unique_ptr<facet::RenderCommandQueue> queue;
  std::unique_ptr<Tessel::ShaderLibrary> library;
  std::vector<std::unique_ptr<facet::RenderBuffer>> keptBuffers;
};

}  // namespace tessel_test
