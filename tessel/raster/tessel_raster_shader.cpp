/*
 * Turns a set of draw options into a graphics pipeline. `describePipeline` translates the options
 * into a full description without touching a device, and `createPipeline` passes that description
 * to the device named in the options. Every description points at the same vertex input arrays
 * defined here. `generateMultisamplingPattern` stands apart: it builds sampling settings of the
 * kind the options carry, which the description takes over unchanged.
 */
#include "tessel_raster_shader.h"

#include "tessel_shader_library.h"

namespace Tessel {

// The strides are the sizes of tightly packed floats: four take 16 bytes, two take 8.
const facet::RenderInputSlot RasterInputSlots[RasterInputSlotCount] = {
    {0, 16, facet::RenderInputSlotClassification::PER_VERTEX_DATA},
    {1, 8, facet::RenderInputSlotClassification::PER_VERTEX_DATA},
    {2, 16, facet::RenderInputSlotClassification::PER_VERTEX_DATA},
};

namespace {

facet::RenderInputElement inputElement(const char* semantic, uint32_t location, facet::RenderFormat format,
                                       uint32_t slot) {
  facet::RenderInputElement element;
  element.semanticName = semantic;
  element.semanticIndex = 0;
  element.location = location;
  element.format = format;
  element.slotIndex = slot;
  // Each attribute has a vertex buffer slot of its own, so it begins at the start of its element.
  element.alignedByteOffset = 0;
  return element;
}

}  // namespace

// Filled by function calls, possibly only at program start, so a static initialiser in another
// source file must not depend on these values.
const facet::RenderInputElement RasterInputElements[RasterInputElementCount] = {
    inputElement("POSITION", 0, facet::RenderFormat::R32G32B32A32_FLOAT, 0),
    inputElement("TEXCOORD", 1, facet::RenderFormat::R32G32_FLOAT, 1),
    inputElement("COLOR", 2, facet::RenderFormat::R32G32B32A32_FLOAT, 2),
};

// The result points into `creation` for its specialisation constants, so `creation` must stay
// alive and unchanged for as long as the description is used.
facet::RenderGraphicsPipelineDesc RasterShader::describePipeline(const PipelineCreation& creation) {
  facet::RenderGraphicsPipelineDesc desc;
  desc.pipelineLayout = creation.pipelineLayout;
  desc.vertexShader = creation.vertexShader;
  desc.geometryShader = nullptr;
  desc.pixelShader = creation.pixelShader;
  desc.inputSlots = RasterInputSlots;
  desc.inputSlotsCount = RasterInputSlotCount;
  desc.inputElements = RasterInputElements;
  desc.inputElementsCount = RasterInputElementCount;
  desc.primitiveTopology = facet::RenderPrimitiveTopology::TRIANGLE_LIST;
  // Clockwise triangles are the front faces, so with culling on they are the ones dropped.
  desc.cullMode = creation.culling ? facet::RenderCullMode::FRONT : facet::RenderCullMode::NONE;
  desc.frontFace = facet::RenderFrontFace::CLOCKWISE;
  desc.depthClipEnabled = !creation.noDepthClip;
  if (creation.zCmp) {
    desc.depthEnabled = true;
    // A strict test: a fragment at the same depth as the stored one is rejected.
    desc.depthFunction = facet::RenderComparisonFunction::LESS;
  } else {
    // Writing depth needs the test on; it always passes.
    desc.depthEnabled = creation.zUpd;
    desc.depthFunction = facet::RenderComparisonFunction::ALWAYS;
  }
  desc.depthWriteEnabled = creation.zUpd;
  desc.stencilEnabled = false;
  desc.stencilReadMask = 0xFF;
  desc.stencilWriteMask = 0xFF;
  for (facet::RenderStencilFaceDesc* face : {&desc.stencilFrontFace, &desc.stencilBackFace}) {
    face->passOp = facet::RenderStencilOp::KEEP;
    face->failOp = facet::RenderStencilOp::KEEP;
    face->depthFailOp = facet::RenderStencilOp::KEEP;
    face->function = facet::RenderComparisonFunction::ALWAYS;
  }
  desc.depthBias = 0;
  desc.depthBiasClamp = 0.0f;
  desc.slopeScaledDepthBias = 0.0f;
  desc.alphaToCoverageEnabled = false;
  desc.renderTargetCount = 1;
  desc.renderTargetFormat[0] = colorBufferFormat(creation.usesHDR);
  desc.depthTargetFormat = facet::RenderFormat::D32_FLOAT;
  desc.logicOpEnabled = false;
  desc.logicOp = facet::RenderLogicOperation::NOOP;
  for (facet::RenderBlendDesc& blend : desc.renderTargetBlend) blend = facet::RenderBlendDesc();
  facet::RenderBlendDesc& target = desc.renderTargetBlend[0];
  // The blend factor is the alpha of the pixel shader's second output. With 0.25 there, a source
  // of 0.8 over 0.4 gives 0.8 * 0.25 + 0.4 * 0.75 = 0.5.
  if (creation.alphaBlend) {
    target.blendEnabled = true;
    target.srcBlend = facet::RenderBlend::SRC1_ALPHA;
    target.dstBlend = facet::RenderBlend::INV_SRC1_ALPHA;
    target.blendOp = facet::RenderBlendOperation::ADD;
  }
  // Touches only the alpha factors, so it combines with the colour blend above in either order. On
  // its own it still switches blending on, and colour then uses the default factors of
  // `RenderBlendDesc`.
  if (creation.cvgAdd) {
    target.blendEnabled = true;
    target.srcBlendAlpha = facet::RenderBlend::ONE;
    target.dstBlendAlpha = facet::RenderBlend::ONE;
    target.blendOpAlpha = facet::RenderBlendOperation::ADD;
  }
  desc.multisampling = creation.multisampling;
  desc.specConstants = creation.specializationConstants.empty() ? nullptr : creation.specializationConstants.data();
  desc.specConstantsCount = uint32_t(creation.specializationConstants.size());
  return desc;
}

std::unique_ptr<facet::RenderPipeline> RasterShader::createPipeline(const PipelineCreation& creation) {
  const facet::RenderGraphicsPipelineDesc desc = describePipeline(creation);
  return creation.device->createGraphicsPipeline(desc);
}

facet::RenderMultisampling RasterShader::generateMultisamplingPattern(uint32_t sampleCount,
                                                                      bool sampleLocationsSupported) {
  facet::RenderMultisampling multisampling;
  // Without programmable locations the requested count is dropped, so a caller asking for 4 gets 1
  // and has to read the count from the result.
  if (!sampleLocationsSupported) {
    multisampling.sampleCount = 1;
    return multisampling;
  }
  multisampling.sampleCount = sampleCount;
  if (sampleCount <= 1) return multisampling;
  multisampling.sampleLocationsEnabled = true;
  // Entry i is the position of sample i. Within each pattern no two samples share an x or a y,
  // which spreads them over the pixel.
  static const facet::RenderSampleLocation two[] = {{2, 2}, {6, 6}};
  static const facet::RenderSampleLocation four[] = {{3, 1}, {7, 3}, {1, 5}, {5, 7}};
  static const facet::RenderSampleLocation eight[] = {{4, 2}, {3, 5}, {6, 4}, {2, 1},
                                                      {1, 6}, {0, 3}, {5, 7}, {7, 0}};
  const facet::RenderSampleLocation* positions = nullptr;
  if (sampleCount == 2) positions = two;
  if (sampleCount == 4) positions = four;
  if (sampleCount == 8) positions = eight;
  if (positions != nullptr) {
    for (uint32_t i = 0; i < sampleCount; ++i) multisampling.sampleLocations[i] = positions[i];
  }
  return multisampling;
}

}  // namespace Tessel
