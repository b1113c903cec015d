// The root signature of a pipeline layout: root constants for each
// push-constant range first, then per descriptor set a view table and a
// sampler table, then one root descriptor each; immutable samplers become
// static samplers. Which root parameter serves which set is kept, so command
// lists can bind sets and constants.
#pragma once

#include <cstdint>
#include <vector>

#include "d3d12_native.h"
#include "facet_types.h"

namespace facet {

struct D3D12RootDescriptorSlot {
  uint32_t rootParameterIndex = 0;
  RenderRootDescriptorType type = RenderRootDescriptorType::UNKNOWN;
};

struct D3D12RootLayout {
  std::vector<D3D12_ROOT_PARAMETER> rootParameters;
  // Every table's ranges, in table order; the tables point into them.
  std::vector<D3D12_DESCRIPTOR_RANGE> viewRanges;
  std::vector<D3D12_DESCRIPTOR_RANGE> samplerRanges;
  std::vector<D3D12_STATIC_SAMPLER_DESC> staticSamplers;
  std::vector<uint32_t> viewRootIndices;
  std::vector<uint32_t> samplerRootIndices;
  std::vector<D3D12RootDescriptorSlot> rootDescriptors;
  D3D12_ROOT_SIGNATURE_FLAGS flags = D3D12_ROOT_SIGNATURE_FLAG_NONE;

  // Immutable samplers must be D3D12Sampler objects.
  explicit D3D12RootLayout(const RenderPipelineLayoutDesc& desc);
  D3D12RootLayout(const D3D12RootLayout&) = delete;
  D3D12RootLayout& operator=(const D3D12RootLayout&) = delete;

  // The description to serialise; it points into this layout.
  D3D12_ROOT_SIGNATURE_DESC signatureDesc() const;
};

// How many 32-bit root constants a push sets, and from which constant: a
// size of 0 means the rest of the range from the offset.
struct D3D12RootConstantSpan {
  uint32_t valueCount = 0;
  uint32_t destOffset = 0;
};
D3D12RootConstantSpan rootConstantSpan(uint32_t rangeSize, uint32_t offset, uint32_t size);

}  // namespace facet
