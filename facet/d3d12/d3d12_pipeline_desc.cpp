// Shader bytecode and the graphics pipeline's state tables.
#include "d3d12_pipeline_desc.h"

#include "d3d12_formats.h"

namespace facet {

namespace {

// Translates the renderer's pipeline description into the native Direct3D 12 one, and holds the
// shader bytecode that description points at. Small converters map each enum by its number: values
// inside a known range are cast straight across, and the rest fall back to a fixed native value
// instead of failing. The description constructor runs them over blend, rasterizer, depth-stencil
// and input state in one pass. It leaves pointers in the result to the shaders' bytes, the root
// signature, the semantic names and its own element array, so those must stay alive until the
// pipeline state has been created. Only an unknown cull mode marks the result unusable.
bool inRange(uint32_t value, uint32_t low, uint32_t high) { return value >= low && value <= high; }

// The cast relies on the renderer's numbering agreeing with Direct3D's from 2 (subtract) to 5
// (max). Add is 1 natively and is also the fallback, so 0, 1 and anything above 5 become add.
D3D12_BLEND_OP toD3D12(RenderBlendOperation operation) {
  const uint32_t value = uint32_t(operation);
  return inRange(value, 2, 5) ? D3D12_BLEND_OP(value) : D3D12_BLEND_OP_ADD;
}

// Values 2 (less) to 8 (always) keep their number. Anything else, including an unset 0, becomes
// never, so a test that is enabled with an unknown function rejects everything.
D3D12_COMPARISON_FUNC toD3D12(RenderComparisonFunction function) {
  const uint32_t value = uint32_t(function);
  return inRange(value, 2, 8) ? D3D12_COMPARISON_FUNC(value) : D3D12_COMPARISON_FUNC_NEVER;
}

// Native values 2 (zero) to 8 (decrement) are cast as they are. Keep is 1 and doubles as the
// fallback, so an unknown operation leaves the stencil value alone.
D3D12_STENCIL_OP toD3D12(RenderStencilOp operation) {
  const uint32_t value = uint32_t(operation);
  return inRange(value, 2, 8) ? D3D12_STENCIL_OP(value) : D3D12_STENCIL_OP_KEEP;
}

// Overloads are picked by each field's enum type, and each field falls back separately. A face
// whose fields are all 0 therefore keeps the stencil in every case and uses the never comparison.
D3D12_DEPTH_STENCILOP_DESC toD3D12(const RenderStencilFaceDesc& face) {
  D3D12_DEPTH_STENCILOP_DESC native = {};
  native.StencilFailOp = toD3D12(face.failOp);
  native.StencilDepthFailOp = toD3D12(face.depthFailOp);
  native.StencilPassOp = toD3D12(face.passOp);
  native.StencilFunc = toD3D12(face.function);
  return native;
}

// The pipeline state needs only the primitive family, while the exact list or strip is set at draw
// time through drawTopology. A fan counts as a triangle here, yet drawTopology gives it no native
// topology.
D3D12_PRIMITIVE_TOPOLOGY_TYPE topologyType(RenderPrimitiveTopology topology) {
  switch (topology) {
    case RenderPrimitiveTopology::POINT_LIST:
      return D3D12_PRIMITIVE_TOPOLOGY_TYPE_POINT;
    case RenderPrimitiveTopology::LINE_LIST:
    case RenderPrimitiveTopology::LINE_STRIP:
      return D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE;
    case RenderPrimitiveTopology::TRIANGLE_LIST:
    case RenderPrimitiveTopology::TRIANGLE_STRIP:
    case RenderPrimitiveTopology::TRIANGLE_FAN:
      return D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
    default:
      return D3D12_PRIMITIVE_TOPOLOGY_TYPE_UNDEFINED;
  }
}

// A missing shader gives a null pointer with length 0, which is how Direct3D is told that a stage
// is absent. Otherwise the result points into the shader's own vector and does not own the bytes.
D3D12_SHADER_BYTECODE bytecodeOf(const RenderShader* shader) {
  return shader != nullptr ? static_cast<const D3D12Shader*>(shader)->nativeBytecode() : D3D12_SHADER_BYTECODE{};
}

}  // namespace

// The bytes are copied, so the caller may free its buffer afterwards. A null entry point name
// becomes an empty string, because building a std::string from a null pointer is undefined.
D3D12Shader::D3D12Shader(D3D12Device* device, const void* data, uint64_t size, const char* entryPointName,
                         RenderShaderFormat format)
    : bytecode(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size),
      entryPointName(entryPointName != nullptr ? entryPointName : ""),
      device(device),
      format(format) {}

// A shader here is only bytes in memory with no native object behind it, so there is nothing to
// attach a name to.
void D3D12Shader::setName(const std::string&) {}

// Values 1 (point list) to 5 (triangle strip) share their numbers with Direct3D and are cast. Zero
// and anything above 5 give the undefined topology.
D3D12_PRIMITIVE_TOPOLOGY drawTopology(RenderPrimitiveTopology topology) {
  const uint32_t value = uint32_t(topology);
  return inRange(value, 1, 5) ? D3D12_PRIMITIVE_TOPOLOGY(value) : D3D_PRIMITIVE_TOPOLOGY_UNDEFINED;
}

// Direct3D's blend factors skip 12 and 13, so the renderer's values match up to 11 and lie two
// lower after that. For example 11 stays 11, 12 becomes 14 (blend factor) and 17 becomes 19
// (inverse second source alpha). Anything outside 2 to 17 becomes zero, whose native value is 1.
D3D12_BLEND toD3D12(RenderBlend blend) {
  const uint32_t value = uint32_t(blend);
  if (inRange(value, 2, 11)) return D3D12_BLEND(value);
  if (inRange(value, 12, 17)) return D3D12_BLEND(value + 2);
  return D3D12_BLEND_ZERO;
}

D3D12GraphicsPipelineDescription::D3D12GraphicsPipelineDescription(const RenderGraphicsPipelineDesc& renderDesc,
                                                                   ID3D12RootSignature* rootSignature) {
  D3D12_GRAPHICS_PIPELINE_STATE_DESC& d = desc;
  d.pRootSignature = rootSignature;
  d.VS = bytecodeOf(renderDesc.vertexShader);
  d.PS = bytecodeOf(renderDesc.pixelShader);
  d.GS = bytecodeOf(renderDesc.geometryShader);

  d.BlendState.AlphaToCoverageEnable = renderDesc.alphaToCoverageEnabled;
  d.BlendState.IndependentBlendEnable = FALSE;
  // The clamped count bounds both the blend loop and the format loop and is also what
  // NumRenderTargets reports, so the three agree. Targets past the limit are dropped without an
  // error.
  const uint32_t targetCount = renderDesc.renderTargetCount < RenderMaxRenderTargets ? renderDesc.renderTargetCount
                                                                                      : RenderMaxRenderTargets;
  for (uint32_t i = 0; i < targetCount; i++) {
    const RenderBlendDesc& blend = renderDesc.renderTargetBlend[i];
    D3D12_RENDER_TARGET_BLEND_DESC& target = d.BlendState.RenderTarget[i];
    target.BlendEnable = blend.blendEnabled;
    target.LogicOpEnable = renderDesc.logicOpEnabled;
    target.SrcBlend = toD3D12(blend.srcBlend);
    target.DestBlend = toD3D12(blend.dstBlend);
    target.BlendOp = toD3D12(blend.blendOp);
    target.SrcBlendAlpha = toD3D12(blend.srcBlendAlpha);
    target.DestBlendAlpha = toD3D12(blend.dstBlendAlpha);
    target.BlendOpAlpha = toD3D12(blend.blendOpAlpha);
    // Native logic operations start at 0 (clear), one below the renderer's numbering. So 2 becomes
    // 1 (set) and 16 becomes 15 (inverted or), while 0, 1 and values above 16 give clear.
    const uint32_t logicOp = uint32_t(renderDesc.logicOp);
    target.LogicOp = inRange(logicOp, 2, 16) ? D3D12_LOGIC_OP(logicOp - 1) : D3D12_LOGIC_OP_CLEAR;
    target.RenderTargetWriteMask = blend.renderTargetWriteMask;
  }
  // The description starts zeroed, and a zero mask would discard every sample, so all bits have to
  // be set explicitly.
  d.SampleMask = 0xFFFFFFFF;

  d.RasterizerState.FillMode = D3D12_FILL_MODE_SOLID;
  switch (renderDesc.cullMode) {
    case RenderCullMode::NONE:
      d.RasterizerState.CullMode = D3D12_CULL_MODE_NONE;
      break;
    case RenderCullMode::FRONT:
      d.RasterizerState.CullMode = D3D12_CULL_MODE_FRONT;
      break;
    case RenderCullMode::BACK:
      d.RasterizerState.CullMode = D3D12_CULL_MODE_BACK;
      break;
    default:
      // The rest of the description is still filled in. The graphics pipeline constructor reads
      // this flag and returns before asking the driver for anything.
      valid = false;
      break;
  }
  d.RasterizerState.FrontCounterClockwise = renderDesc.frontFace == RenderFrontFace::COUNTER_CLOCKWISE;
  d.RasterizerState.DepthBias = renderDesc.depthBias;
  d.RasterizerState.DepthBiasClamp = renderDesc.depthBiasClamp;
  d.RasterizerState.SlopeScaledDepthBias = renderDesc.slopeScaledDepthBias;
  d.RasterizerState.DepthClipEnable = renderDesc.depthClipEnabled;
  d.RasterizerState.MultisampleEnable = FALSE;
  d.RasterizerState.AntialiasedLineEnable = FALSE;
  d.RasterizerState.ForcedSampleCount = 0;
  d.RasterizerState.ConservativeRaster = D3D12_CONSERVATIVE_RASTERIZATION_MODE_OFF;

  d.DepthStencilState.DepthEnable = renderDesc.depthEnabled;
  d.DepthStencilState.DepthWriteMask =
      renderDesc.depthWriteEnabled ? D3D12_DEPTH_WRITE_MASK_ALL : D3D12_DEPTH_WRITE_MASK_ZERO;
  d.DepthStencilState.DepthFunc = toD3D12(renderDesc.depthFunction);
  d.DepthStencilState.StencilEnable = renderDesc.stencilEnabled;
  // Stencil values are eight bits wide, so only the low byte of each mask survives: 0x1FF becomes
  // 0xFF.
  d.DepthStencilState.StencilReadMask = uint8_t(renderDesc.stencilReadMask);
  d.DepthStencilState.StencilWriteMask = uint8_t(renderDesc.stencilWriteMask);
  d.DepthStencilState.FrontFace = toD3D12(renderDesc.stencilFrontFace);
  d.DepthStencilState.BackFace = toD3D12(renderDesc.stencilBackFace);

  for (uint32_t i = 0; i < renderDesc.inputElementsCount; i++) {
    const RenderInputElement& element = renderDesc.inputElements[i];
    D3D12_INPUT_ELEMENT_DESC native = {};
    native.SemanticName = element.semanticName;
    native.SemanticIndex = element.semanticIndex;
    native.Format = toDXGI(element.format);
    native.InputSlot = element.slotIndex;
    native.AlignedByteOffset = element.alignedByteOffset;
    // These defaults stand when no input slot matches the element. Direct3D requires a step rate
    // of 0 for per-vertex data.
    native.InputSlotClass = D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA;
    native.InstanceDataStepRate = 0;
    // Elements name their slot by its index value, not by its position in the slot array, hence
    // the search. The first match decides, and later slots with the same index are ignored.
    for (uint32_t s = 0; s < renderDesc.inputSlotsCount; s++) {
      if (renderDesc.inputSlots[s].index == element.slotIndex) {
        if (renderDesc.inputSlots[s].classification == RenderInputSlotClassification::PER_INSTANCE_DATA) {
          native.InputSlotClass = D3D12_INPUT_CLASSIFICATION_PER_INSTANCE_DATA;
          // A rate of 1 moves to the next element after every instance.
          native.InstanceDataStepRate = 1;
        }
        break;
      }
    }
    inputElements.push_back(native);
  }
  d.InputLayout.NumElements = uint32_t(inputElements.size());
  // The pointer is taken only after the loop, since push_back may move the array while it grows.
  // Filling inputElements any later would leave the description pointing at freed memory.
  d.InputLayout.pInputElementDescs = inputElements.empty() ? nullptr : inputElements.data();

  const bool strip = renderDesc.primitiveTopology == RenderPrimitiveTopology::LINE_STRIP ||
                     renderDesc.primitiveTopology == RenderPrimitiveTopology::TRIANGLE_STRIP;
  // For strips the index 0xFFFF ends one strip and starts the next. For the other topologies the
  // cut is off, so 65535 is an ordinary vertex index.
  d.IBStripCutValue = strip ? D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_0xFFFF : D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_DISABLED;
  d.PrimitiveTopologyType = topologyType(renderDesc.primitiveTopology);

  d.NumRenderTargets = targetCount;
  for (uint32_t i = 0; i < targetCount; i++) {
    d.RTVFormats[i] = toDXGI(renderDesc.renderTargetFormat[i]);
  }
  d.DSVFormat = toDXGIDepthStencil(renderDesc.depthTargetFormat);
  d.SampleDesc.Count = renderDesc.multisampling.sampleCount;
  d.SampleDesc.Quality = 0;
  d.NodeMask = 0;
  d.Flags = D3D12_PIPELINE_STATE_FLAG_NONE;
}

}  // namespace facet
