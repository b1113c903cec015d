/*
 * Turns compiled shader blobs into pipelines and keeps each one with its layout in a
 * PipelineRecord of the library. setupCommonShaders creates the samplers and then the records that
 * do not depend on the sample count. setupMultisamplingShaders builds the others and takes its
 * samplers from that first call, so it must run second, but it can be repeated when the sample
 * count changes. Shader objects live only as long as a set-up call, while samplers and records
 * stay until the destructor. The binding numbers and push sizes written here are a contract:
 * descriptor sets and push blocks made elsewhere must match them.
 */
#include "tessel_shader_library.h"

#include "tessel_pipeline_builder.h"
#include "tessel_raster_descriptor_sets.h"

#include <string>

namespace Tessel {

namespace {

using Kind = facet::RenderDescriptorRangeType;
constexpr Kind Texture = Kind::TEXTURE;
constexpr Kind RWTexture = Kind::READ_WRITE_TEXTURE;
constexpr Kind Formatted = Kind::FORMATTED_BUFFER;
constexpr Kind RWFormatted = Kind::READ_WRITE_FORMATTED_BUFFER;
constexpr Kind Structured = Kind::STRUCTURED_BUFFER;
constexpr Kind RWStructured = Kind::READ_WRITE_STRUCTURED_BUFFER;
constexpr Kind ByteAddress = Kind::BYTE_ADDRESS_BUFFER;
constexpr Kind RWByteAddress = Kind::READ_WRITE_BYTE_ADDRESS_BUFFER;

// The null third field means the range carries no immutable sampler.
RangeDesc range(uint32_t binding, Kind kind) { return {binding, kind, nullptr}; }
// Stores a raw pointer, so the sampler must already exist here and must outlive the creation of
// the layout.
RangeDesc sampler(uint32_t binding, const std::unique_ptr<facet::RenderSampler>& s) {
  return {binding, Kind::SAMPLER, s.get()};
}

// Ranges `first` to `last` of one kind.
void addRanges(std::vector<RangeDesc>& set, uint32_t first, uint32_t last, Kind kind) {
  // Both ends are included: 1 to 7 adds seven ranges, and 4 to 4 adds one. A `first` above `last`
  // adds nothing.
  for (uint32_t b = first; b <= last; ++b) set.push_back(range(b, kind));
}

// Source alpha over the destination, alpha accumulated the same way.
facet::RenderBlendDesc alphaBlend() {
  facet::RenderBlendDesc blend;
  blend.blendEnabled = true;
  // The blender multiplies the colour by the source alpha, so pixel programs drawn with this state
  // must output colour that is not yet multiplied by alpha.
  blend.srcBlend = facet::RenderBlend::SRC_ALPHA;
  blend.dstBlend = facet::RenderBlend::INV_SRC_ALPHA;
  blend.blendOp = facet::RenderBlendOperation::ADD;
  // ONE rather than SRC_ALPHA keeps the source alpha from being squared. Alpha 0.5 over 0.5 gives
  // 0.5 + 0.5 * (1 - 0.5) = 0.75; with SRC_ALPHA it would give 0.5.
  blend.srcBlendAlpha = facet::RenderBlend::ONE;
  blend.dstBlendAlpha = facet::RenderBlend::INV_SRC_ALPHA;
  blend.blendOpAlpha = facet::RenderBlendOperation::ADD;
  return blend;
}

}  // namespace

// A graphics pipeline is created for one target format, so the textures that the pipelines below
// draw into must be created with this same answer.
facet::RenderFormat colorBufferFormat(bool usesHDR) {
  return usesHDR ? facet::RenderFormat::R16G16B16A16_UNORM : facet::RenderFormat::R8G8B8A8_UNORM;
}

// Stores the two settings and touches no device. The records stay empty, and built() false, until
// the set-up methods run.
ShaderLibrary::ShaderLibrary(bool usesHDR, bool usesHardwareResolve)
    : usesHDR(usesHDR), usesHardwareResolve(usesHardwareResolve) {}

ShaderLibrary::~ShaderLibrary() {
  // Same order as the member declarations, so walking it backwards gives the reverse order of
  // declaration. A new record needs an entry here as well as a member.
  PipelineRecord* records[] = {
      &bicubicScaling,      &boxFilter,          &compose,
      &debug,               &fbChangesClear,     &fbChangesDrawColor,
      &fbChangesDrawDepth,  &fbReadAnyChanges,   &fbReadAnyFull,
      &fbReinterpret,       &fbWriteColor,       &fbWriteDepth,
      &fbWriteDepthMS,      &gaussianFilterRGB3x3, &histogramAverage,
      &histogramClear,      &histogramSet,       &idle,
      &luminanceHistogram,  &postProcess,        &rspModify,
      &rspProcess,          &rspSmoothNormal,    &rspVertexTestZ,
      &rspVertexTestZMS,    &rspWorld,           &rtCopyColorToDepth,
      &rtCopyDepthToColor,  &rtCopyColorToDepthMS, &rtCopyDepthToColorMS,
      &textureDecode,       &textureCopy,        &textureResolve,
      &videoInterfaceLinear, &videoInterfaceNearest, &videoInterfacePixel,
  };
  // The test compares before it decrements, so the body sees indices 35 down to 0 for the 36
  // records and the unsigned index never wraps inside it.
  for (size_t i = std::size(records); i-- > 0;) {
    // Resetting an empty pointer does nothing, so records that were never built need no check. The
    // samplers go after this body, because samplerLibrary is a member and outlives the layouts
    // that refer to it.
    records[i]->pipelineLayout.reset();
    records[i]->pipeline.reset();
  }
}

void ShaderLibrary::setupCommonShaders(facet::RenderInterface* renderInterface, facet::RenderDevice* device) {
  const facet::RenderShaderFormat format = renderInterface->getCapabilities().shaderFormat;
  const PipelineBuilder builder(device, format);
  // Uses the same format as the builder, so the blob found is of the kind the builder was set up
  // for.
  auto blob = [format](const char* name) { return findShaderBlob(name, format); };

  // The samplers come before the first layout, since the layouts below are described with raw
  // pointers to them.
  samplerLibrary.nearest.create(device, facet::RenderFilter::NEAREST, false);
  samplerLibrary.linear.create(device, facet::RenderFilter::LINEAR, true);
  const SamplerSet& nearest = samplerLibrary.nearest;
  const SamplerSet& linear = samplerLibrary.linear;

  // Created first and shared by every full-screen pipeline of this call.
  std::unique_ptr<facet::RenderShader> fullScreenVS = builder.createShader(blob("FullScreenVS"), "VSMain");
  // Builds one pass from the shared vertex shader and its own pixel program. The pixel shader is
  // released on return, once the pipeline has been created. A null `blend` leaves the blend state
  // that fullScreenDesc chose.
  auto fullScreen = [&](PipelineRecord& record, const char* pixelProgram, facet::RenderFormat target,
                        const LayoutDesc& layout, const facet::RenderBlendDesc* blend = nullptr) {
    std::unique_ptr<facet::RenderShader> pixelShader = builder.createShader(blob(pixelProgram), "PSMain");
    facet::RenderGraphicsPipelineDesc desc = builder.fullScreenDesc(fullScreenVS.get(), pixelShader.get(), target);
    if (blend != nullptr) desc.renderTargetBlend[0] = *blend;
    builder.buildGraphics(record, desc, layout);
  };

  // A layout description holds the push block's size in bytes, then one list of ranges for each
  // descriptor set. Here that is 16 bytes and a single set with bindings 1 to 3.
  builder.buildCompute(bicubicScaling, blob("BicubicScalingCS"),
                       {16, {{range(1, Texture), range(2, RWTexture), sampler(3, nearest.clampClamp)}}});
  // The 24 bytes are the three integer pairs of the push block: input size, scale and
  // misalignment, at 8 bytes each.
  builder.buildCompute(boxFilter, blob("BoxFilterCS"), {24, {{range(1, Texture), range(2, RWTexture)}}});
  {
    // Sampler at binding 0, then seven textures at 1 to 7. The pass has no push block, and its
    // target is 32-bit float whatever usesHDR says.
    std::vector<RangeDesc> set = {sampler(0, linear.clampClamp)};
    addRanges(set, 1, 7, Texture);
    const facet::RenderBlendDesc blend = alphaBlend();
    fullScreen(compose, "ComposePS", facet::RenderFormat::R32G32B32A32_FLOAT, {0, {set}}, &blend);
  }
  builder.buildCompute(idle, blob("IdleCS"), {0, {}});
  builder.buildCompute(fbChangesClear, blob("FbChangesClearCS"), {0, {{range(0, RWStructured)}}});
  // Two sets whose binding numbers are independent: set 0 uses 1 to 3 and set 1 uses 0 to 2. Both
  // read programs are built from this one description, so they take the same sets and push block;
  // a change here must suit both.
  const LayoutDesc fbRead = {36,
                             {{range(1, Formatted), range(2, Formatted), range(3, RWStructured)},
                              {range(0, RWTexture), range(1, RWTexture), range(2, RWTexture)}}};
  builder.buildCompute(fbReadAnyChanges, blob("FbReadAnyChangesCS"), fbRead);
  builder.buildCompute(fbReadAnyFull, blob("FbReadAnyFullCS"), fbRead);
  builder.buildCompute(fbReinterpret, blob("FbReinterpretCS"),
                       {52, {{range(1, Texture), range(2, Texture), range(3, RWTexture)}}});
  // One description for three programs, the multisampled depth one included. The buffer is in set
  // 0 and the source texture in set 1.
  const LayoutDesc fbWrite = {36, {{range(1, RWFormatted)}, {range(0, Texture)}}};
  builder.buildCompute(fbWriteColor, blob("FbWriteColorCS"), fbWrite);
  builder.buildCompute(fbWriteDepth, blob("FbWriteDepthCS"), fbWrite);
  builder.buildCompute(fbWriteDepthMS, blob("FbWriteDepthCSMS"), fbWrite);
  builder.buildCompute(gaussianFilterRGB3x3, blob("GaussianFilterRGB3x3CS"),
                       {16, {{range(1, Texture), range(2, RWTexture), sampler(3, nearest.clampClamp)}}});
  builder.buildCompute(histogramAverage, blob("HistogramAverageCS"),
                       {20, {{range(1, ByteAddress), range(2, RWTexture)}}});
  builder.buildCompute(histogramClear, blob("HistogramClearCS"), {0, {{range(0, RWByteAddress)}}});
  builder.buildCompute(histogramSet, blob("HistogramSetCS"), {4, {{range(1, RWTexture)}}});
  builder.buildCompute(luminanceHistogram, blob("LuminanceHistogramCS"),
                       {16, {{range(1, Texture), range(2, RWByteAddress)}}});
  builder.buildCompute(rspModify, blob("RSPModifyCS"), {4, {{range(1, Formatted), range(2, RWStructured)}}});
  {
    // Bindings run without a gap from 1 to 21: twelve formatted buffers, six structured ones and
    // three writable ones. Moving one boundary means moving its neighbour too, or a binding is
    // doubled or lost.
    std::vector<RangeDesc> set;
    addRanges(set, 1, 12, Formatted);
    addRanges(set, 13, 18, Structured);
    addRanges(set, 19, 21, RWStructured);
    builder.buildCompute(rspProcess, blob("RSPProcessCS"), {16, {set}});
  }
  {
    std::vector<RangeDesc> set;
    addRanges(set, 1, 3, Structured);
    addRanges(set, 4, 4, RWStructured);
    builder.buildCompute(rspSmoothNormal, blob("RSPSmoothNormalCS"), {8, {set}});
  }
  {
    std::vector<RangeDesc> set;
    addRanges(set, 1, 4, Formatted);
    addRanges(set, 5, 7, Structured);
    addRanges(set, 8, 10, RWStructured);
    builder.buildCompute(rspWorld, blob("RSPWorldCS"), {16, {set}});
  }
  // The format is fixed when the pipeline is built, so changing usesHDR afterwards has no effect
  // on this record.
  fullScreen(textureCopy, "TextureCopyPS", colorBufferFormat(usesHDR), {16, {{range(1, Texture)}}});
  builder.buildCompute(textureDecode, blob("TextureDecodeCS"), {32, {{range(1, Texture), range(2, RWTexture)}}});
  // The video interface passes draw to the swap chain, so their format does not follow usesHDR.
  const facet::RenderFormat swapChainFormat = facet::RenderFormat::B8G8R8A8_UNORM;
  // Nearest and linear run the same pixel program. The sampler is immutable and part of the
  // layout, so the filter is chosen by choosing the pipeline, and a descriptor set must be made
  // with the matching sampler.
  fullScreen(videoInterfaceNearest, "VideoInterfacePSRegular", swapChainFormat,
             {20, {{range(1, Texture), sampler(2, nearest.borderBorder)}}});
  const LayoutDesc viLinear = {20, {{range(1, Texture), sampler(2, linear.borderBorder)}}};
  fullScreen(videoInterfaceLinear, "VideoInterfacePSRegular", swapChainFormat, viLinear);
  fullScreen(videoInterfacePixel, "VideoInterfacePSPixel", swapChainFormat, viLinear);
}

void ShaderLibrary::setupMultisamplingShaders(facet::RenderInterface* renderInterface, facet::RenderDevice* device,
                                              const facet::RenderMultisampling& multisampling) {
  const facet::RenderShaderFormat format = renderInterface->getCapabilities().shaderFormat;
  const PipelineBuilder builder(device, format);
  auto blob = [format](const std::string& name) { return findShaderBlob(name.c_str(), format); };
  const facet::RenderFormat colorFormat = colorBufferFormat(usesHDR);
  const uint32_t samples = multisampling.sampleCount;
  // Multisampled program variants are looked up for these counts only. With 4 samples the suffix
  // is "4XPS", which gives names such as RtCopyDepthToColor4XPS.
  const bool hasVariant = samples == 2 || samples == 4 || samples == 8;
  const std::string suffix = std::to_string(samples) + "XPS";

  std::unique_ptr<facet::RenderShader> fullScreenVS = builder.createShader(blob("FullScreenVS"), "VSMain");
  auto pixelShader = [&](const std::string& name) { return builder.createShader(blob(name), "PSMain"); };
  // Works on a copy, so the caller's description stays without depth. The depth test must be on
  // for depth to be written at all, and ALWAYS lets each fragment's depth through whatever the
  // target held.
  auto withDepth = [](facet::RenderGraphicsPipelineDesc desc) {
    desc.depthEnabled = true;
    desc.depthWriteEnabled = true;
    desc.depthFunction = facet::RenderComparisonFunction::ALWAYS;
    desc.depthTargetFormat = facet::RenderFormat::D32_FLOAT;
    return desc;
  };
  // A record is replaced whole: the new layout and pipeline, then the old ones go.
  auto rebuild = [&](PipelineRecord& record, const facet::RenderGraphicsPipelineDesc& desc, const LayoutDesc& layout) {
    PipelineRecord fresh;
    builder.buildGraphics(fresh, desc, layout);
    // Assigning destroys the old object, so the old layout goes before the old pipeline, as in the
    // destructor. The GPU must have finished with both. If the build left `fresh` empty, the
    // record becomes empty too instead of keeping a pipeline for the former sample count.
    record.pipelineLayout = std::move(fresh.pipelineLayout);
    record.pipeline = std::move(fresh.pipeline);
  };

  {
    const LayoutDesc layout = {8, {{range(1, Texture), range(2, Texture), range(3, Texture)}}};
    std::unique_ptr<facet::RenderShader> colorPS = pixelShader("FbChangesDrawColorPS");
    std::unique_ptr<facet::RenderShader> depthPS = pixelShader("FbChangesDrawDepthPS");
    // Descriptions hold raw shader pointers, so both shaders stay in scope until the two rebuilds
    // are done.
    facet::RenderGraphicsPipelineDesc desc = builder.fullScreenDesc(fullScreenVS.get(), colorPS.get(), colorFormat);
    desc.multisampling = multisampling;
    rebuild(fbChangesDrawColor, desc, layout);
    // Only the pixel shader and the depth state differ from the colour pass; the colour target
    // format and sample count carry over.
    desc.pixelShader = depthPS.get();
    rebuild(fbChangesDrawDepth, withDepth(desc), layout);
  }
  {
    const LayoutDesc layout = {4, {{range(1, Texture)}}};
    std::unique_ptr<facet::RenderShader> toColorPS = pixelShader("RtCopyDepthToColorPS");
    std::unique_ptr<facet::RenderShader> toDepthPS = pixelShader("RtCopyColorToDepthPS");
    const facet::RenderGraphicsPipelineDesc toColor =
        builder.fullScreenDesc(fullScreenVS.get(), toColorPS.get(), colorFormat);
    const facet::RenderGraphicsPipelineDesc toDepth =
        withDepth(builder.fullScreenDesc(fullScreenVS.get(), toDepthPS.get(), colorFormat));
    rebuild(rtCopyDepthToColor, toColor, layout);
    std::unique_ptr<facet::RenderShader> toColorMS, toDepthMS;
    if (hasVariant) {
      toColorMS = pixelShader("RtCopyDepthToColor" + suffix);
      // Copies the single-sample description and changes just the program and the sample count, so
      // the two versions cannot drift apart in other state.
      facet::RenderGraphicsPipelineDesc desc = toColor;
      desc.pixelShader = toColorMS.get();
      desc.multisampling = multisampling;
      rebuild(rtCopyDepthToColorMS, desc, layout);
    } else {
      // Without a variant only the layout is made and the pipeline member is left alone. On a
      // first call with one sample it is null, so built() stays false.
      rtCopyDepthToColorMS.pipelineLayout = builder.createLayout(layout, facet::RenderShaderStageFlag::PIXEL);
    }
    rebuild(rtCopyColorToDepth, toDepth, layout);
    if (hasVariant) {
      toDepthMS = pixelShader("RtCopyColorToDepth" + suffix);
      facet::RenderGraphicsPipelineDesc desc = toDepth;
      desc.pixelShader = toDepthMS.get();
      desc.multisampling = multisampling;
      rebuild(rtCopyColorToDepthMS, desc, layout);
    } else {
      rtCopyColorToDepthMS.pipelineLayout = builder.createLayout(layout, facet::RenderShaderStageFlag::PIXEL);
    }
  }
  {
    std::unique_ptr<facet::RenderShader> postProcessPS = pixelShader("PostProcessPS");
    facet::RenderGraphicsPipelineDesc desc = builder.fullScreenDesc(fullScreenVS.get(), postProcessPS.get(), colorFormat);
    desc.multisampling = multisampling;
    desc.renderTargetBlend[0] = alphaBlend();
    // No push block, because the parameters come from the constant buffer at binding 0. The
    // sampler at binding 4 is the one setupCommonShaders created.
    rebuild(postProcess, desc,
            {0,
             {{range(0, Kind::CONSTANT_BUFFER), range(1, Texture), range(2, Texture), range(3, Texture),
               sampler(4, samplerLibrary.linear.clampClamp)}}});
  }
  {
    // The raster layout of the framebuffer renderer: common set, the texture
    // array twice, the framebuffer's set.
    const FramebufferRendererDescriptorCommonSet common(samplerLibrary, device->getCapabilities().raytracing);
    // The common set is described from the device's raytracing capability, so this layout varies
    // with the device. Sets bound for the debug pass must be described from the same capability
    // and texture capacity.
    facet::RenderDescriptorSetBuilder textures, framebuffer;
    FramebufferRendererDescriptorTextureSet::describe(textures, RasterTextureArrayCapacity);
    describeRasterFramebufferSet(framebuffer);
    facet::RenderPipelineLayoutBuilder layoutBuilder;
    layoutBuilder.begin();
    layoutBuilder.addDescriptorSet(common.builder.descriptorSetDesc);
    layoutBuilder.addDescriptorSet(textures.descriptorSetDesc);
    // Adding the same description twice gives sets 1 and 2 the same shape. The framebuffer set
    // therefore has index 3, and reordering these calls would renumber the sets.
    layoutBuilder.addDescriptorSet(textures.descriptorSetDesc);
    layoutBuilder.addDescriptorSet(framebuffer.descriptorSetDesc);
    layoutBuilder.end();
    std::unique_ptr<facet::RenderShader> debugPS = pixelShader("DebugPS");
    PipelineRecord fresh;
    // If either shader could not be made, `fresh` stays empty and the moves below clear the debug
    // record.
    if (fullScreenVS != nullptr && debugPS != nullptr) {
      fresh.pipelineLayout = layoutBuilder.create(device);
      facet::RenderGraphicsPipelineDesc desc = builder.fullScreenDesc(fullScreenVS.get(), debugPS.get(), colorFormat);
      desc.multisampling = multisampling;
      desc.renderTargetBlend[0] = alphaBlend();
      // The description takes a raw layout pointer, so the layout has to exist before the pipeline
      // is created.
      desc.pipelineLayout = fresh.pipelineLayout.get();
      fresh.pipeline = device->createGraphicsPipeline(desc);
    }
    debug.pipelineLayout = std::move(fresh.pipelineLayout);
    debug.pipeline = std::move(fresh.pipeline);
  }
  {
    const LayoutDesc layout = {24,
                               {{range(1, Structured), range(2, Structured), range(3, RWStructured)},
                                {range(0, Kind::CONSTANT_BUFFER), range(1, Texture), range(2, Texture)}}};
    // Both are built in locals first, so neither old record is given up until both builds have
    // run.
    PipelineRecord testZ, testZMS;
    builder.buildCompute(testZ, blob("RSPVertexTestZCS"), layout);
    builder.buildCompute(testZMS, blob("RSPVertexTestZCSMS"), layout);
    rspVertexTestZ = std::move(testZ);
    rspVertexTestZMS = std::move(testZMS);
  }
  // The sample count picks the program, for example TextureResolveSamples4XPS. With one sample the
  // block is skipped and the record keeps what it held. The description's own multisampling is not
  // set from the argument, as the samples are read from the texture at binding 1.
  if (hasVariant) {
    std::unique_ptr<facet::RenderShader> resolvePS = pixelShader("TextureResolveSamples" + suffix);
    rebuild(textureResolve, builder.fullScreenDesc(fullScreenVS.get(), resolvePS.get(), colorFormat),
            {16, {{range(1, Texture)}}});
  }
}

}  // namespace Tessel
