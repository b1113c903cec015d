// The descriptor sets every raster draw binds: set 0 the common set of
// frame-wide and per-draw buffers and samplers, sets 1 and 2 the one texture
// array under its 2-D and 1-D views, set 3 the framebuffer's own set. Built
// with a device to make the sets the renderer writes, or without one only to
// describe a pipeline layout. Entries are written by their position in the
// order of addition, which the members below keep.
#pragma once

#include <cstdint>

#include "facet.h"
#include "facet_builders.h"
#include "tessel_sampler_library.h"

namespace Tessel {

constexpr uint32_t RasterCommonSetIndex = 0;
constexpr uint32_t RasterTextureSetIndex = 1;
constexpr uint32_t RasterTMEMSetIndex = 2;
constexpr uint32_t RasterFramebufferSetIndex = 3;
// The largest texture array of sets 1 and 2.
constexpr uint32_t RasterTextureArrayCapacity = 8192;

struct FramebufferRendererDescriptorCommonSet : facet::RenderDescriptorSetBase {
  uint32_t FrParams = 0;
  uint32_t instanceRDPParams = 0;
  uint32_t RDPTiles = 0;
  uint32_t GPUTiles = 0;
  uint32_t instanceRenderIndices = 0;
  uint32_t DynamicRenderParams = 0;
  uint32_t RtParams = 0;

  // Bindings 1 to 6 the buffers, 7 to 24 the first nine samplers of the
  // linear and then the nearest set, 25 to 67 the ray-traced views' bindings
  // that no pipeline here writes (binding 26, the acceleration structure, only
  // when `raytracing`). Without `device` only the description is made.
  FramebufferRendererDescriptorCommonSet(const SamplerLibrary& samplers, bool raytracing,
                                         facet::RenderDevice* device = nullptr);
};

struct FramebufferRendererDescriptorTextureSet : facet::RenderDescriptorSetBase {
  uint32_t gTextures = 0;

  // One texture range at binding 0, variable-sized up to the array capacity;
  // `allocatedSize` of them exist in the set (clamped to the capacity).
  FramebufferRendererDescriptorTextureSet(facet::RenderDevice* device, uint32_t allocatedSize);

  // The set's description without a device (for pipeline layouts).
  static void describe(facet::RenderDescriptorSetBuilder& builder, uint32_t allocatedSize);
};

// Set 3: 0 the framebuffer parameters, 1 the colour image, 2 the depth image.
void describeRasterFramebufferSet(facet::RenderDescriptorSetBuilder& builder);

}  // namespace Tessel
