// A texture cache on the software Vulkan device under the validation layer,
// with its two workers and the shader library, and a read-back of what the
// cache decoded.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "support/vulkan_harness.h"
#include "tessel_render_worker.h"
#include "tessel_shader_library.h"
#include "tessel_texture_cache.h"

namespace tessel_test {

class TextureCacheTest : public facet_test::FacetVulkanTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The RGBA8 texels of a decoded cache texture, as R + G << 8 + B << 16 + A << 24.
  std::vector<uint32_t> readDecoded(Tessel::Texture* texture);
  // The RGBA8 texels of mip `mip` (`width` x `height`) of `texture`, which
  // returns to the shader-read layout.
  std::vector<uint32_t> readTexels(facet::RenderTexture* texture, uint32_t mip, uint32_t width, uint32_t height);
  // The bytes of a texture's raw TMEM texture.
  std::vector<uint8_t> readTMEM(Tessel::Texture* texture);
  // The texture cached under `hash`, or null; not counted as a use.
  Tessel::Texture* cached(uint64_t hash);

  std::unique_ptr<Tessel::ShaderLibrary> library;
  std::unique_ptr<Tessel::RenderWorker> directWorker;
  std::unique_ptr<Tessel::RenderWorker> copyWorker;
  std::unique_ptr<Tessel::TextureCache> cache;
  std::unique_ptr<facet::RenderCommandQueue> readQueue;
};

}  // namespace tessel_test
