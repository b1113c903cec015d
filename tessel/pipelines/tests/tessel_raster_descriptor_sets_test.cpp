// The raster descriptor sets: numbering, positions and the optional
// acceleration structure.
#include <gtest/gtest.h>

#include "support/gpu_program_test.h"
#include "tessel_raster_descriptor_sets.h"

using Kind = facet::RenderDescriptorRangeType;
using Tessel::FramebufferRendererDescriptorCommonSet;

// Nothing is drawn here. The fixture supplies the sampler library and the device that the sets are
// built from.
class RasterDescriptorSets : public tessel_test::GpuProgramTest {};

// Two numberings are checked: members such as RtParams hold a position in descriptorRanges, while
// the binding field holds the number used by shaders. From position 6 up to the acceleration
// structure the binding is the position plus one, as with RtParams at 24 and 25.
TEST_F(RasterDescriptorSets, CommonSetNumbersItsBindingsWithOrWithoutRayTracing) {
  for (bool raytracing : {true, false}) {
    const FramebufferRendererDescriptorCommonSet set(library->samplerLibrary, raytracing);
    const facet::RenderDescriptorSetDesc& desc = set.builder.descriptorSetDesc;
    ASSERT_EQ(desc.descriptorRangesCount, raytracing ? 67u : 66u);
    EXPECT_EQ(set.FrParams, 0u);
    EXPECT_EQ(set.DynamicRenderParams, 5u);
    EXPECT_EQ(set.RtParams, 24u);
    EXPECT_EQ(desc.descriptorRanges[set.RtParams].binding, 25u);
    // Eighteen immutable samplers: linear then nearest, no border sampler.
    EXPECT_EQ(desc.descriptorRanges[6].binding, 7u);
    // Three address modes on two axes make nine samplers per filter, so linear fills positions 6
    // to 14 and nearest 15 to 23. Comparing pointers shows that the set refers to the library's
    // own sampler objects.
    EXPECT_EQ(desc.descriptorRanges[6].immutableSampler[0], library->samplerLibrary.linear.wrapWrap.get());
    EXPECT_EQ(desc.descriptorRanges[14].immutableSampler[0], library->samplerLibrary.linear.clampClamp.get());
    EXPECT_EQ(desc.descriptorRanges[15].immutableSampler[0], library->samplerLibrary.nearest.wrapWrap.get());
    EXPECT_EQ(desc.descriptorRanges[23].binding, 24u);
    // Without an acceleration structure the later bindings keep their numbers and move down one position.
    const uint32_t next = set.RtParams + 1;
    EXPECT_EQ(desc.descriptorRanges[next].type, raytracing ? Kind::ACCELERATION_STRUCTURE : Kind::BYTE_ADDRESS_BUFFER);
    EXPECT_EQ(desc.descriptorRanges[next].binding, raytracing ? 26u : 27u);
    // The last binding is 67 in both cases, at position 66 with ray tracing and 65 without,
    // because number 26 is left unused rather than closed up.
    EXPECT_EQ(desc.descriptorRanges[desc.descriptorRangesCount - 1].binding, 67u);
    EXPECT_EQ(desc.descriptorRanges[desc.descriptorRangesCount - 1].type, Kind::TEXTURE);
    // No device was passed, so just the layout description exists.
    EXPECT_EQ(set.descriptorSet, nullptr);
  }
}

TEST_F(RasterDescriptorSets, SetsAreCreatedWithADevice) {
  // The ray tracing flag follows the device, so the acceleration structure range is requested only
  // where it is supported.
  const FramebufferRendererDescriptorCommonSet common(library->samplerLibrary, device->getCapabilities().raytracing,
                                                      device.get());
  EXPECT_NE(common.descriptorSet, nullptr);
  const Tessel::FramebufferRendererDescriptorTextureSet textures(device.get(), 64);
  EXPECT_NE(textures.descriptorSet, nullptr);
  EXPECT_TRUE(textures.builder.descriptorSetDesc.lastRangeIsBoundless);
  EXPECT_EQ(textures.builder.descriptorSetDesc.boundlessRangeSize, 64u);
  // A request above the capacity is cut down to it, whereas the 64 above is kept as asked.
  const Tessel::FramebufferRendererDescriptorTextureSet clamped(device.get(), 100000);
  EXPECT_EQ(clamped.builder.descriptorSetDesc.boundlessRangeSize, Tessel::RasterTextureArrayCapacity);
}
