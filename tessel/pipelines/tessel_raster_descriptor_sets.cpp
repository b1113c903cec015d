/*
 * Lists the bindings of the raster descriptor sets in a fixed order and, where a device is given,
 * creates the sets from them. The same code serves both pipeline layouts and the sets that are
 * written for drawing, which keeps their bindings in agreement. The positions returned while
 * adding are what later writes use, so the order of the calls matters as well as the binding
 * numbers.
 */
#include "tessel_raster_descriptor_sets.h"

#include <algorithm>

namespace Tessel {

using Kind = facet::RenderDescriptorRangeType;

FramebufferRendererDescriptorCommonSet::FramebufferRendererDescriptorCommonSet(const SamplerLibrary& samplers,
                                                                               bool raytracing,
                                                                               facet::RenderDevice* device) {
  builder.begin();
  FrParams = builder.addRange(Kind::CONSTANT_BUFFER, 1);
  instanceRDPParams = builder.addRange(Kind::STRUCTURED_BUFFER, 2);
  RDPTiles = builder.addRange(Kind::STRUCTURED_BUFFER, 3);
  GPUTiles = builder.addRange(Kind::STRUCTURED_BUFFER, 4);
  instanceRenderIndices = builder.addRange(Kind::STRUCTURED_BUFFER, 5);
  DynamicRenderParams = builder.addRange(Kind::STRUCTURED_BUFFER, 6);
  // Two sets of nine samplers take bindings 7 to 15 for linear and 16 to 24 for nearest.
  uint32_t binding = 7;
  for (const SamplerSet* set : {&samplers.linear, &samplers.nearest}) {
    // The border sampler of each set is not part of the raster set.
    const facet::RenderSampler* nine[] = {set->wrapWrap.get(),   set->wrapMirror.get(),  set->wrapClamp.get(),
                                          set->mirrorWrap.get(), set->mirrorMirror.get(), set->mirrorClamp.get(),
                                          set->clampWrap.get(),  set->clampMirror.get(),  set->clampClamp.get()};
    for (const facet::RenderSampler* sampler : nine) builder.addImmutableSampler(binding++, &sampler, 1);
  }
  RtParams = builder.addRange(Kind::CONSTANT_BUFFER, 25);
  // The positions kept in members are all taken before this optional entry, so its presence shifts
  // none of them.
  if (raytracing) builder.addRange(Kind::ACCELERATION_STRUCTURE, 26);
  // The counter carries on from loop to loop: 27 to 35, 36 to 40, 41 to 44, then 45 to 66.
  for (binding = 27; binding <= 35; ++binding) builder.addRange(Kind::BYTE_ADDRESS_BUFFER, binding);
  for (; binding <= 40; ++binding) builder.addRange(Kind::STRUCTURED_BUFFER, binding);
  for (; binding <= 44; ++binding) builder.addRange(Kind::READ_WRITE_FORMATTED_BUFFER, binding);
  for (; binding <= 66; ++binding) builder.addRange(Kind::READ_WRITE_TEXTURE, binding);
  builder.addRange(Kind::TEXTURE, 67);
  builder.end();
  if (device != nullptr) descriptorSet = builder.create(device);
}

void FramebufferRendererDescriptorTextureSet::describe(facet::RenderDescriptorSetBuilder& builder,
                                                       uint32_t allocatedSize) {
  builder.begin();
  builder.addRange(Kind::TEXTURE, 0, RasterTextureArrayCapacity);
  // The range is declared at full capacity, while the set gets the smaller count: 100 stays 100,
  // and 10000 becomes 8192.
  builder.end(true, std::min(allocatedSize, RasterTextureArrayCapacity));
}

FramebufferRendererDescriptorTextureSet::FramebufferRendererDescriptorTextureSet(facet::RenderDevice* device,
                                                                                 uint32_t allocatedSize) {
  describe(builder, allocatedSize);
  // The texture array is the sole range, so its position is 0.
  gTextures = 0;
  descriptorSet = builder.create(device);
}

void describeRasterFramebufferSet(facet::RenderDescriptorSetBuilder& builder) {
  builder.begin();
  builder.addRange(Kind::CONSTANT_BUFFER, 0);
  builder.addRange(Kind::TEXTURE, 1);
  builder.addRange(Kind::TEXTURE, 2);
  builder.end();
}

}  // namespace Tessel
