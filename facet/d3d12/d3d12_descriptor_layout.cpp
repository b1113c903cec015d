// Flat descriptor indices to heap positions.
#include "d3d12_descriptor_layout.h"

namespace facet {

namespace {

// Splits a set's descriptors over two separate counters, one for samplers and one for everything
// else. The constructor fills two parallel arrays once, and the lookups then read them through
// entryFor. A range of immutable samplers is counted with the views, so flat indices behind it
// keep their numbering.
bool takesSamplerSlot(const RenderDescriptorRange& range) {
  return range.type == RenderDescriptorRangeType::SAMPLER && range.immutableSampler == nullptr;
}

}  // namespace

D3D12DescriptorLayout::D3D12DescriptorLayout(const RenderDescriptorSetDesc& desc) {
  uint32_t boundedRanges = desc.descriptorRangesCount;
  if (desc.lastRangeIsBoundless && boundedRanges > 0) {
    boundedRanges--;
  }
  for (uint32_t r = 0; r < boundedRanges; r++) {
    const RenderDescriptorRange& range = desc.descriptorRanges[r];
    const bool sampler = takesSamplerSlot(range);
    for (uint32_t i = 0; i < range.count; i++) {
      descriptorTypes.push_back(range.type);
      // Two textures, a sampler and a buffer get positions 0, 1, 0 and 2.
      descriptorHeapIndices.push_back(sampler ? samplerCount++ : viewCount++);
    }
  }
  if (desc.lastRangeIsBoundless && desc.descriptorRangesCount > 0) {
    const RenderDescriptorRange& range = desc.descriptorRanges[desc.descriptorRangesCount - 1];
    descriptorTypes.push_back(range.type);
    if (takesSamplerSlot(range)) {
      descriptorHeapIndices.push_back(samplerCount);
      samplerCount += desc.boundlessRangeSize;
    } else {
      descriptorHeapIndices.push_back(viewCount);
      viewCount += desc.boundlessRangeSize;
    }
  }
  lastValidIndex = descriptorTypes.empty() ? 0 : uint32_t(descriptorTypes.size() - 1);
}

RenderDescriptorRangeType D3D12DescriptorLayout::typeAt(uint32_t index) const {
  return descriptorTypes.empty() ? RenderDescriptorRangeType::UNKNOWN : descriptorTypes[entryFor(index)];
}

uint32_t D3D12DescriptorLayout::heapPositionAt(uint32_t index) const {
  if (descriptorHeapIndices.empty()) {
    return 0;
  }
  const uint32_t entry = entryFor(index);
  // Only indices past the last entry add a remainder: with last entry 3 at position 2, index 5
  // gives 2 + (5 - 3) = 4.
  return descriptorHeapIndices[entry] + (index - entry);
}

}  // namespace facet
