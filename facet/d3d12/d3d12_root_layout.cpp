// Root parameters, descriptor tables and static samplers of a pipeline layout.
#include "d3d12_root_layout.h"

#include "d3d12_sampler.h"

namespace facet {

namespace {

// Turns a pipeline layout description into the root parameters, descriptor ranges and static
// samplers of a D3D12 root signature. The constructor does all the building: constants first, then
// up to two tables per set, then root descriptors, noting the root index of sets and descriptors
// on the way. Tables hold raw pointers into the layout's own range vectors, so these must not grow
// or move after construction. signatureDesc then exposes the finished arrays for serialising, and
// rootConstantSpan converts byte-based pushes to the 32-bit units that root constants use.
D3D12_DESCRIPTOR_RANGE_TYPE viewRangeType(RenderDescriptorRangeType type) {
  switch (type) {
    case RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER:
    case RenderDescriptorRangeType::READ_WRITE_TEXTURE:
    case RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER:
    case RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER:
      return D3D12_DESCRIPTOR_RANGE_TYPE_UAV;
    case RenderDescriptorRangeType::CONSTANT_BUFFER:
      return D3D12_DESCRIPTOR_RANGE_TYPE_CBV;
    // Whatever is neither writable nor a constant buffer is read through an SRV. Sampler ranges do
    // not get here, as the constructor handles them first.
    default:
      return D3D12_DESCRIPTOR_RANGE_TYPE_SRV;
  }
}

// Keeps the pointer without copying, so the ranges must outlive the parameter.
D3D12_ROOT_PARAMETER tableParameter(const D3D12_DESCRIPTOR_RANGE* ranges, uint32_t count) {
  D3D12_ROOT_PARAMETER parameter = {};
  parameter.ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
  parameter.DescriptorTable.NumDescriptorRanges = count;
  parameter.DescriptorTable.pDescriptorRanges = ranges;
  parameter.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
  return parameter;
}

}  // namespace

D3D12RootLayout::D3D12RootLayout(const RenderPipelineLayoutDesc& desc) {
  // Coming first, push-constant range i is always root parameter i.
  for (uint32_t i = 0; i < desc.pushConstantRangesCount; i++) {
    const RenderPushConstantRange& range = desc.pushConstantRanges[i];
    D3D12_ROOT_PARAMETER parameter = {};
    parameter.ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
    parameter.Constants.ShaderRegister = range.binding;
    parameter.Constants.RegisterSpace = range.set;
    // Root constants are counted in 32-bit values, rounded up: 6 bytes take 2.
    parameter.Constants.Num32BitValues = (range.size + 3) / 4;
    parameter.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
    rootParameters.push_back(parameter);
  }

  // The tables point into the range arrays, so those are sized once up front.
  uint32_t viewRangeCount = 0;
  uint32_t samplerRangeCount = 0;
  for (uint32_t s = 0; s < desc.descriptorSetDescsCount; s++) {
    const RenderDescriptorSetDesc& set = desc.descriptorSetDescs[s];
    for (uint32_t r = 0; r < set.descriptorRangesCount; r++) {
      const RenderDescriptorRange& range = set.descriptorRanges[r];
      // This test and the sampler test below must match those in the building loop. Were more
      // ranges pushed than counted here, a vector could reallocate and leave the tables already
      // made pointing at freed memory.
      if (range.immutableSampler != nullptr) continue;
      (range.type == RenderDescriptorRangeType::SAMPLER ? samplerRangeCount : viewRangeCount)++;
    }
  }
  viewRanges.reserve(viewRangeCount);
  samplerRanges.reserve(samplerRangeCount);

  for (uint32_t s = 0; s < desc.descriptorSetDescsCount; s++) {
    const RenderDescriptorSetDesc& set = desc.descriptorSetDescs[s];
    // The sizes before this set mark where its own ranges begin in the shared vectors.
    const size_t firstView = viewRanges.size();
    const size_t firstSampler = samplerRanges.size();
    // D3D12 does not let samplers share a table with other views, so each kind counts its own
    // offsets. A set of 1 constant buffer, 2 samplers and 4 textures puts the views at 0 and 1 and
    // the samplers at 0.
    uint32_t viewOffset = 0;
    uint32_t samplerOffset = 0;
    for (uint32_t r = 0; r < set.descriptorRangesCount; r++) {
      const RenderDescriptorRange& range = set.descriptorRanges[r];
      // Immutable samplers live in the root signature itself: they take no table slot and advance
      // neither offset.
      if (range.immutableSampler != nullptr) {
        for (uint32_t i = 0; i < range.count; i++) {
          // The cast is unchecked. The border colour is passed as an enum because static samplers
          // accept only predefined colours, not the floats in samplerDesc.
          const auto* sampler = static_cast<const D3D12Sampler*>(range.immutableSampler[i]);
          staticSamplers.push_back(toD3D12StaticSampler(sampler->samplerDesc, sampler->borderColor,
                                                        sampler->shaderVisibility, range.binding, s));
        }
        continue;
      }
      // Only the set's final range can be unbounded, since nothing could be placed after it in its
      // table. UINT_MAX is D3D12's mark for an unbounded range.
      const bool boundless = set.lastRangeIsBoundless && r + 1 == set.descriptorRangesCount;
      D3D12_DESCRIPTOR_RANGE native = {};
      native.NumDescriptors = boundless ? UINT_MAX : range.count;
      native.BaseShaderRegister = range.binding;
      // The set index serves as register space, so equal bindings in different sets do not clash.
      native.RegisterSpace = s;
      if (range.type == RenderDescriptorRangeType::SAMPLER) {
        native.RangeType = D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER;
        native.OffsetInDescriptorsFromTableStart = samplerOffset;
        samplerOffset += range.count;
        samplerRanges.push_back(native);
      } else {
        native.RangeType = viewRangeType(range.type);
        native.OffsetInDescriptorsFromTableStart = viewOffset;
        viewOffset += range.count;
        viewRanges.push_back(native);
      }
    }
    // Each set gets an entry here even without a table, which keeps both index vectors addressable
    // by set number. With one push range, set 0 holding views and samplers, and set 1 only
    // samplers, the view indices are 1 and 3 and the sampler indices 2 and 3; set 1's view entry
    // is merely the next free index.
    viewRootIndices.push_back(uint32_t(rootParameters.size()));
    if (viewRanges.size() > firstView) {
      rootParameters.push_back(tableParameter(viewRanges.data() + firstView, uint32_t(viewRanges.size() - firstView)));
    }
    samplerRootIndices.push_back(uint32_t(rootParameters.size()));
    if (samplerRanges.size() > firstSampler) {
      rootParameters.push_back(
          tableParameter(samplerRanges.data() + firstSampler, uint32_t(samplerRanges.size() - firstSampler)));
    }
  }

  for (uint32_t i = 0; i < desc.rootDescriptorDescsCount; i++) {
    const RenderRootDescriptorDesc& root = desc.rootDescriptorDescs[i];
    D3D12_ROOT_PARAMETER parameter = {};
    switch (root.type) {
      case RenderRootDescriptorType::CONSTANT_BUFFER:
        parameter.ParameterType = D3D12_ROOT_PARAMETER_TYPE_CBV;
        break;
      case RenderRootDescriptorType::SHADER_RESOURCE:
        parameter.ParameterType = D3D12_ROOT_PARAMETER_TYPE_SRV;
        break;
      case RenderRootDescriptorType::UNORDERED_ACCESS:
        parameter.ParameterType = D3D12_ROOT_PARAMETER_TYPE_UAV;
        break;
      default:
        // An unknown kind still takes its place, so later indices hold; the
        // serialiser rejects the invalid type.
        parameter.ParameterType = D3D12_ROOT_PARAMETER_TYPE(0xFFFFFFFF);
        break;
    }
    parameter.Descriptor.ShaderRegister = root.shaderRegister;
    parameter.Descriptor.RegisterSpace = root.registerSpace;
    parameter.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
    // The index is read before the push, so it names the parameter about to be added.
    rootDescriptors.push_back({uint32_t(rootParameters.size()), root.type});
    rootParameters.push_back(parameter);
  }

  uint32_t nativeFlags = D3D12_ROOT_SIGNATURE_FLAG_NONE;
  if (desc.isLocal) nativeFlags |= D3D12_ROOT_SIGNATURE_FLAG_LOCAL_ROOT_SIGNATURE;
  if (desc.allowInputLayout) nativeFlags |= D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT;
  flags = D3D12_ROOT_SIGNATURE_FLAGS(nativeFlags);
}

// An empty list is given as count 0 with a null pointer. The result is usable only while this
// layout exists.
D3D12_ROOT_SIGNATURE_DESC D3D12RootLayout::signatureDesc() const {
  D3D12_ROOT_SIGNATURE_DESC desc = {};
  desc.NumParameters = uint32_t(rootParameters.size());
  desc.pParameters = rootParameters.empty() ? nullptr : rootParameters.data();
  desc.NumStaticSamplers = uint32_t(staticSamplers.size());
  desc.pStaticSamplers = staticSamplers.empty() ? nullptr : staticSamplers.data();
  desc.Flags = flags;
  return desc;
}

D3D12RootConstantSpan rootConstantSpan(uint32_t rangeSize, uint32_t offset, uint32_t size) {
  // With a 64-byte range, offset 16 and size 0, the remaining 48 bytes give 12 values starting at
  // constant 4. An offset at or past the end gives 0 instead of wrapping. A non-zero size is taken
  // as given, without a check against the range.
  const uint32_t bytes = size != 0 ? size : (rangeSize > offset ? rangeSize - offset : 0);
  return {(bytes + 3) / 4, (offset + 3) / 4};
}

}  // namespace facet
