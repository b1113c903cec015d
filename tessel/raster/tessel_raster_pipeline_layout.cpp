/*
 * Describes the raster pipeline layout and, in a second step, creates it on a device. The
 * description needs only the samplers and a ray-tracing flag, which the creating function reads
 * from the device's capabilities.
 */
#include "tessel_raster_pipeline_layout.h"

#include "tessel_raster_descriptor_sets.h"

namespace Tessel {

void describeRasterPipelineLayout(facet::RenderPipelineLayoutBuilder& builder, const SamplerLibrary& samplers,
                                  bool raytracing) {
  builder.begin(false, true);
  builder.addPushConstant(0, 0, RasterPushConstantSize,
                          facet::RenderShaderStageFlag::VERTEX | facet::RenderShaderStageFlag::PIXEL);
  // Only the descriptions: no device, so no sets are made.
  const FramebufferRendererDescriptorCommonSet common(samplers, raytracing);
  // The order of these calls gives the sets their numbers: common 0, textures 1, TMEM 2,
  // framebuffer 3. Shaders bind by number, so a set moved or inserted here shifts those after it.
  builder.addDescriptorSet(common.builder.descriptorSetDesc);
  facet::RenderDescriptorSetBuilder textures;
  FramebufferRendererDescriptorTextureSet::describe(textures, RasterTextureArrayCapacity);
  // One description serves both sets, so they always have the same array capacity.
  builder.addDescriptorSet(textures.descriptorSetDesc);  // gTextures
  builder.addDescriptorSet(textures.descriptorSetDesc);  // gTMEM
  facet::RenderDescriptorSetBuilder framebuffer;
  describeRasterFramebufferSet(framebuffer);
  builder.addDescriptorSet(framebuffer.descriptorSetDesc);
  builder.end();
}

std::unique_ptr<facet::RenderPipelineLayout> createRasterPipelineLayout(facet::RenderDevice* device,
                                                                        const SamplerLibrary& samplers) {
  facet::RenderPipelineLayoutBuilder builder;
  describeRasterPipelineLayout(builder, samplers, device->getCapabilities().raytracing);
  return builder.create(device);
}

}  // namespace Tessel
