// Compute and graphics pipeline states.
#include "facet_d3d12.h"

namespace facet {

namespace {

// Creates the native compute and graphics pipeline states and owns them until destruction. Each
// constructor gathers the root signature from the layout and the bytecode from the shaders, then
// asks the driver once. A refusal leaves d3d null instead of raising an error, and the naming and
// destruction code checks for that.
ID3D12RootSignature* rootSignatureOf(const RenderPipelineLayout* layout) {
  return layout != nullptr ? static_cast<const D3D12PipelineLayout*>(layout)->rootSignature : nullptr;
}

}  // namespace

D3D12ComputePipeline::D3D12ComputePipeline(D3D12Device* device, const RenderComputePipelineDesc& desc)
    : D3D12Pipeline(device, Type::Compute) {
  D3D12_COMPUTE_PIPELINE_STATE_DESC stateDesc = {};
  stateDesc.pRootSignature = rootSignatureOf(desc.pipelineLayout);
  // Without a shader the bytecode stays empty, and it is left to the driver to accept or refuse
  // the description.
  if (desc.computeShader != nullptr) {
    stateDesc.CS = static_cast<const D3D12Shader*>(desc.computeShader)->nativeBytecode();
  }
  stateDesc.NodeMask = 0;
  stateDesc.Flags = D3D12_PIPELINE_STATE_FLAG_NONE;
  if (FAILED(device->d3d->CreateComputePipelineState(&stateDesc, IID_PPV_ARGS(&d3d)))) {
    d3d = nullptr;
  }
}

D3D12ComputePipeline::~D3D12ComputePipeline() {
  if (d3d != nullptr) d3d->Release();
}

void D3D12ComputePipeline::setName(const std::string& name) {
  if (d3d != nullptr) d3d->SetName(toUtf16(name).c_str());
}

// Named programs are looked up only in ray-tracing pipelines, so the name is ignored here.
RenderPipelineProgram D3D12ComputePipeline::getProgram(const std::string&) const { return RenderPipelineProgram(); }

// The slots are copied, so the caller's array need not outlive this call.
D3D12GraphicsPipeline::D3D12GraphicsPipeline(D3D12Device* device, const RenderGraphicsPipelineDesc& desc)
    : D3D12Pipeline(device, Type::Graphics),
      inputSlots(desc.inputSlots, desc.inputSlots + desc.inputSlotsCount),
      topology(drawTopology(desc.primitiveTopology)),
      stencilReference(desc.stencilReference) {
  // This local must live until the create call returns, because its desc points into its own
  // inputElements.
  const D3D12GraphicsPipelineDescription description(desc, rootSignatureOf(desc.pipelineLayout));
  if (!description.valid) {
    return;
  }
  if (FAILED(device->d3d->CreateGraphicsPipelineState(&description.desc, IID_PPV_ARGS(&d3d)))) {
    d3d = nullptr;
  }
}

D3D12GraphicsPipeline::~D3D12GraphicsPipeline() {
  if (d3d != nullptr) d3d->Release();
}

void D3D12GraphicsPipeline::setName(const std::string& name) {
  if (d3d != nullptr) d3d->SetName(toUtf16(name).c_str());
}

RenderPipelineProgram D3D12GraphicsPipeline::getProgram(const std::string&) const {
  return RenderPipelineProgram();
}

}  // namespace facet
