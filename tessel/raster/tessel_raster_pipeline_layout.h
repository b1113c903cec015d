// The pipeline layout every raster pipeline shares: a 32-byte push block for
// the vertex and pixel stages, set 0 the common set, sets 1 and 2 the texture
// array (as textures and as raw TMEM), set 3 the framebuffer's set.
#pragma once

#include <memory>

#include "facet.h"
#include "facet_builders.h"
#include "tessel_sampler_library.h"

namespace Tessel {

constexpr uint32_t RasterPushConstantSize = 32;

// Fills `builder` with the raster layout; `raytracing` is the device's
// ray-tracing capability, which adds the common set's acceleration structure.
void describeRasterPipelineLayout(facet::RenderPipelineLayoutBuilder& builder, const SamplerLibrary& samplers,
                                  bool raytracing);

// A new raster pipeline layout made with `device`.
std::unique_ptr<facet::RenderPipelineLayout> createRasterPipelineLayout(facet::RenderDevice* device,
                                                                        const SamplerLibrary& samplers);

}  // namespace Tessel
