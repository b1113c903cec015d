// Where each descriptor of a descriptor set lives in the device's view and
// sampler heaps: one entry per flat descriptor index, with a boundless last
// range kept as a single entry that later indices continue from.
#pragma once

#include <cstdint>
#include <vector>

#include "facet_types.h"

namespace facet {

struct D3D12DescriptorLayout {
  std::vector<RenderDescriptorRangeType> descriptorTypes;
  // Position inside the set's view allocation, or inside its sampler
  // allocation for sampler descriptors.
  std::vector<uint32_t> descriptorHeapIndices;
  uint32_t viewCount = 0;
  uint32_t samplerCount = 0;
  uint32_t lastValidIndex = 0;

  explicit D3D12DescriptorLayout(const RenderDescriptorSetDesc& desc);

  // The entry that decides the type and base position of flat index `index`.
  uint32_t entryFor(uint32_t index) const { return index < lastValidIndex ? index : lastValidIndex; }
  RenderDescriptorRangeType typeAt(uint32_t index) const;
  // Position of flat index `index` relative to the start of its allocation.
  uint32_t heapPositionAt(uint32_t index) const;
};

}  // namespace facet
