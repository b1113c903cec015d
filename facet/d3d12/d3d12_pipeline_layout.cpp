// Pipeline layouts: the serialised root signature and which root parameter
// serves which descriptor set.
#include <cstdio>

#include "d3d12_root_layout.h"
#include "facet_d3d12.h"

namespace facet {

// Builds a root signature from a layout description and keeps the tables saying which root
// parameter serves each descriptor set's views and samplers. D3D12RootLayout works out the
// parameters, and the constructor copies its index tables before serialising, so they are filled
// even if a later step fails. Pipelines borrow the rootSignature pointer, and shader binding
// tables read rootCount and the index tables.
D3D12PipelineLayout::D3D12PipelineLayout(D3D12Device* device, const RenderPipelineLayoutDesc& desc)
    : device(device) {
  pushConstantRanges.assign(desc.pushConstantRanges, desc.pushConstantRanges + desc.pushConstantRangesCount);
  const D3D12RootLayout root(desc);
  setViewRootIndices = root.viewRootIndices;
  setSamplerRootIndices = root.samplerRootIndices;
  for (const D3D12RootDescriptorSlot& slot : root.rootDescriptors) {
    rootDescriptors.push_back({slot.rootParameterIndex, slot.type});
  }
  setCount = desc.descriptorSetDescsCount;
  rootCount = uint32_t(root.rootParameters.size());

  const D3D12_ROOT_SIGNATURE_DESC signatureDesc = root.signatureDesc();
  ID3DBlob* signatureBlob = nullptr;
  ID3DBlob* errorBlob = nullptr;
  HRESULT result = D3D12SerializeRootSignature(&signatureDesc, D3D_ROOT_SIGNATURE_VERSION_1_0, &signatureBlob,
                                               &errorBlob);
  if (FAILED(result)) {
    if (errorBlob != nullptr) {
      // The precision limits printing to the blob's size, so the text need not end in a zero byte.
      std::fprintf(stderr, "%.*s\n", int(errorBlob->GetBufferSize()),
                   static_cast<const char*>(errorBlob->GetBufferPointer()));
      errorBlob->Release();
    } else {
      d3d12ReportFailure("D3D12SerializeRootSignature", result);
    }
    if (signatureBlob != nullptr) signatureBlob->Release();
    return;
  }
  // Serialising can succeed and still hand back a message blob, which must be released too.
  if (errorBlob != nullptr) errorBlob->Release();
  result = device->d3d->CreateRootSignature(0, signatureBlob->GetBufferPointer(), signatureBlob->GetBufferSize(),
                                            IID_PPV_ARGS(&rootSignature));
  signatureBlob->Release();
  if (FAILED(result)) {
    // Null marks the failure, and the destructor then skips the release.
    rootSignature = nullptr;
    d3d12ReportFailure("CreateRootSignature", result);
  }
}

D3D12PipelineLayout::~D3D12PipelineLayout() {
  if (rootSignature != nullptr) rootSignature->Release();
}

}  // namespace facet
