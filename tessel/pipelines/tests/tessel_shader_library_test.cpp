// The shader library's samplers and fixed pipelines on the software Vulkan
// device under the validation layer.
#include <gtest/gtest.h>

#include <limits>

#include "support/gpu_program_test.h"
#include "tessel_sampler_library.h"

using facet::RenderFilter;
using facet::RenderTextureAddressMode;
using Tessel::PipelineRecord;
using Tessel::SamplerSet;
using Tessel::ShaderLibrary;

// The description is built without a device. MIRROR for U and CLAMP for V differ so that swapped
// axes would show, and NEAREST is passed to prove that the mip filter stays linear whatever the
// texel filter is.
TEST(SamplerDescription, EverySamplerFiltersMipsLinearlyWithANegativeBias) {
  for (bool anisotropy : {false, true}) {
    const facet::RenderSamplerDesc d = SamplerSet::describe(RenderFilter::NEAREST, anisotropy,
                                                            RenderTextureAddressMode::MIRROR,
                                                            RenderTextureAddressMode::CLAMP);
    EXPECT_EQ(d.minFilter, RenderFilter::NEAREST);
    EXPECT_EQ(d.magFilter, RenderFilter::NEAREST);
    EXPECT_EQ(d.mipmapMode, facet::RenderMipmapMode::LINEAR);
    EXPECT_EQ(d.addressU, RenderTextureAddressMode::MIRROR);
    EXPECT_EQ(d.addressV, RenderTextureAddressMode::CLAMP);
    EXPECT_EQ(d.addressW, RenderTextureAddressMode::CLAMP);
    EXPECT_EQ(d.mipLODBias, -0.25f);
    // The limit stays at 16 even when anisotropy is off; only the enable flag follows the
    // argument.
    EXPECT_EQ(d.maxAnisotropy, 16u);
    EXPECT_EQ(d.anisotropyEnabled, anisotropy);
    EXPECT_FALSE(d.comparisonEnabled);
    EXPECT_EQ(d.comparisonFunc, facet::RenderComparisonFunction::NEVER);
    EXPECT_EQ(d.borderColor, facet::RenderBorderColor::OPAQUE_BLACK);
    EXPECT_EQ(d.minLOD, 0.0f);
    // The largest float leaves the mip level without an upper limit, so the texture's own mip
    // count decides.
    EXPECT_EQ(d.maxLOD, std::numeric_limits<float>::max());
  }
}

// The flag picks the format: true gives 64 bits per texel, false gives 32, both normalised to [0,
// 1].
TEST(ColorBufferFormat, HDRTargetsHaveSixteenBitsPerChannel) {
  EXPECT_EQ(Tessel::colorBufferFormat(true), facet::RenderFormat::R16G16B16A16_UNORM);
  EXPECT_EQ(Tessel::colorBufferFormat(false), facet::RenderFormat::R8G8B8A8_UNORM);
}

class ShaderLibraryOnVulkan : public tessel_test::GpuProgramTest {};

// The fixture's library is already set up, so the test only inspects it. A handle or record left
// empty by the setup shows up here by name or sampler.
TEST_F(ShaderLibraryOnVulkan, BuildsSamplersAndTheRecordsOfEveryEmbeddedProgram) {
  const SamplerSet* sets[] = {&library->samplerLibrary.linear, &library->samplerLibrary.nearest};
  for (const SamplerSet* set : sets) {
    // Pointers to the owning handles are listed because a unique_ptr cannot be copied, and the
    // library must keep ownership. The ten entries are the nine address-mode pairs plus the border
    // sampler.
    const std::unique_ptr<facet::RenderSampler>* samplers[] = {
        &set->wrapWrap,  &set->wrapMirror,  &set->wrapClamp,  &set->mirrorWrap, &set->mirrorMirror,
        &set->mirrorClamp, &set->clampWrap, &set->clampMirror, &set->clampClamp, &set->borderBorder};
    for (const auto* sampler : samplers) EXPECT_NE(*sampler, nullptr);
  }
  // Records are held by reference, so the checks see the library's own state. The list is kept by
  // hand: a new pipeline is covered only once it is added here, and the name identifies it on
  // failure.
  const struct {
    const char* name;
    const PipelineRecord& record;
  } built[] = {
      {"bicubicScaling", library->bicubicScaling},
      {"boxFilter", library->boxFilter},
      {"compose", library->compose},
      {"gaussianFilterRGB3x3", library->gaussianFilterRGB3x3},
      {"histogramAverage", library->histogramAverage},
      {"histogramClear", library->histogramClear},
      {"histogramSet", library->histogramSet},
      {"luminanceHistogram", library->luminanceHistogram},
      {"idle", library->idle},
      {"fbChangesClear", library->fbChangesClear},
      {"fbReadAnyChanges", library->fbReadAnyChanges},
      {"fbReadAnyFull", library->fbReadAnyFull},
      {"fbWriteColor", library->fbWriteColor},
      {"fbWriteDepth", library->fbWriteDepth},
      {"fbWriteDepthMS", library->fbWriteDepthMS},
      {"fbReinterpret", library->fbReinterpret},
      {"rspModify", library->rspModify},
      {"rspSmoothNormal", library->rspSmoothNormal},
      {"rspProcess", library->rspProcess},
      {"rspWorld", library->rspWorld},
      {"textureCopy", library->textureCopy},
      {"textureDecode", library->textureDecode},
      {"videoInterfaceNearest", library->videoInterfaceNearest},
      {"videoInterfaceLinear", library->videoInterfaceLinear},
      {"videoInterfacePixel", library->videoInterfacePixel},
  };
  for (const auto& entry : built) EXPECT_TRUE(entry.record.built()) << entry.name;
  // The sample-count dependent records wait for setupMultisamplingShaders.
  EXPECT_FALSE(library->textureResolve.built());
  EXPECT_FALSE(library->rtCopyColorToDepth.built());
  // The fixture's library has both options off, which makes the next test its counterpart with
  // both on.
  EXPECT_TRUE(library->usesHDR == false && library->usesHardwareResolve == false);
}

// The constructor only takes the options; setupCommonShaders has to run before the records can be
// used. The library is a local, so it is destroyed before the fixture is torn down and its
// pipelines never outlive the device.
TEST_F(ShaderLibraryOnVulkan, AnHDRLibraryBuildsToo) {
  ShaderLibrary hdr(true, true);
  hdr.setupCommonShaders(renderInterface.get(), device.get());
  EXPECT_TRUE(hdr.usesHDR);
  EXPECT_TRUE(hdr.usesHardwareResolve);
  EXPECT_TRUE(hdr.textureCopy.built());
  EXPECT_TRUE(hdr.textureDecode.built());
}
