// Helpers that collect descriptor-set and pipeline-layout descriptions. They
// copy every array they are given (ranges and immutable-sampler lists), so the
// caller's descriptions may be temporaries; the built description points only
// into the builder, which must outlive its use.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <memory>
#include <vector>

#include "facet_types.h"

namespace facet {

class RenderDevice;
class RenderDescriptorSet;

namespace builder_detail {
// Adding to a builder outside begin/end, or creating from one that is still
// open, is a programming error; stop loudly.
inline void requireOpen(bool open, const char* what) {
  if (!open) {
    std::fprintf(stderr, "facet: %s called while the builder is not open.\n", what);
    std::abort();
  }
}
}  // namespace builder_detail

struct RenderDescriptorSetBuilder {
  std::vector<RenderDescriptorRange> descriptorRanges;
  // A list, so the addresses of earlier copies stay fixed as more are added.
  std::list<std::vector<const RenderSampler*>> samplerPointerLists;
  RenderDescriptorSetDesc descriptorSetDesc;
  bool open = false;
  uint32_t setIndex = 0;

  RenderDescriptorSetBuilder() = default;
  RenderDescriptorSetBuilder(const RenderDescriptorSetBuilder&) = delete;
  RenderDescriptorSetBuilder& operator=(const RenderDescriptorSetBuilder&) = delete;

  // Starts a new description, forgetting the last one.
  void begin() {
    descriptorRanges.clear();
    samplerPointerLists.clear();
    descriptorSetDesc = RenderDescriptorSetDesc();
    open = true;
    setIndex = 0;
  }

  // Adds a range of `count` descriptors of `type` at shader binding
  // `binding`. Returns the flat index of the range's first descriptor.
  uint32_t addRange(RenderDescriptorRangeType type, uint32_t binding, uint32_t count = 1) {
    builder_detail::requireOpen(open, "RenderDescriptorSetBuilder::addRange");
    RenderDescriptorRange range;
    range.type = type;
    range.count = count;
    range.binding = binding;
    range.immutableSampler = nullptr;
    descriptorRanges.push_back(range);
    const uint32_t first = setIndex;
    setIndex += count;
    return first;
  }

  // Adds a SAMPLER range of `count` samplers fixed in the layout (the pointers
  // are copied). Returns the flat index of its first descriptor.
  uint32_t addImmutableSampler(uint32_t binding, const RenderSampler* const* samplers, uint32_t count) {
    builder_detail::requireOpen(open, "RenderDescriptorSetBuilder::addImmutableSampler");
    samplerPointerLists.emplace_back(samplers, samplers + count);
    RenderDescriptorRange range;
    range.type = RenderDescriptorRangeType::SAMPLER;
    range.count = count;
    range.binding = binding;
    range.immutableSampler = samplerPointerLists.back().data();
    descriptorRanges.push_back(range);
    const uint32_t first = setIndex;
    setIndex += count;
    return first;
  }

  // Completes the description; with `lastRangeIsBoundless` the last range is
  // a variable-size array of `boundlessRangeSize` descriptors.
  void end(bool lastRangeIsBoundless = false, uint32_t boundlessRangeSize = 0) {
    builder_detail::requireOpen(open, "RenderDescriptorSetBuilder::end");
    descriptorSetDesc.descriptorRanges = descriptorRanges.data();
    descriptorSetDesc.descriptorRangesCount = uint32_t(descriptorRanges.size());
    descriptorSetDesc.lastRangeIsBoundless = lastRangeIsBoundless;
    descriptorSetDesc.boundlessRangeSize = boundlessRangeSize;
    open = false;
  }

  // A descriptor set of the completed description.
  std::unique_ptr<RenderDescriptorSet> create(RenderDevice* device) const;
};

// The base of the renderer's fixed descriptor sets: the builder that described
// the set, then the set itself (destroyed first).
struct RenderDescriptorSetBase {
  RenderDescriptorSetBuilder builder;
  std::unique_ptr<RenderDescriptorSet> descriptorSet;

  virtual ~RenderDescriptorSetBase();
};

struct RenderPipelineLayoutBuilder {
  std::vector<RenderPushConstantRange> pushConstantRanges;
  std::list<std::vector<const RenderSampler*>> samplerPointerLists;
  std::vector<RenderDescriptorRange> descriptorRanges;
  std::vector<RenderDescriptorSetDesc> descriptorSetDescs;
  std::vector<uint32_t> descriptorRangeIndexPerSet;
  std::vector<RenderRootDescriptorDesc> rootDescriptorDescs;
  RenderPipelineLayoutDesc layoutDesc;
  bool open = false;

  RenderPipelineLayoutBuilder() = default;
  RenderPipelineLayoutBuilder(const RenderPipelineLayoutBuilder&) = delete;
  RenderPipelineLayoutBuilder& operator=(const RenderPipelineLayoutBuilder&) = delete;

  // Starts a new layout description, forgetting the last one. `isLocal`: a
  // local layout for ray-tracing binding tables; `allowInputLayout`: graphics
  // pipelines with vertex input may use it.
  void begin(bool isLocal = false, bool allowInputLayout = false) {
    pushConstantRanges.clear();
    samplerPointerLists.clear();
    descriptorRanges.clear();
    descriptorSetDescs.clear();
    descriptorRangeIndexPerSet.clear();
    rootDescriptorDescs.clear();
    layoutDesc = RenderPipelineLayoutDesc();
    layoutDesc.isLocal = isLocal;
    layoutDesc.allowInputLayout = allowInputLayout;
    open = true;
  }

  // Adds a push-constant range of `size` bytes at offset 0 for the
  // RenderShaderStageFlag bits `stageFlags`.
  void addPushConstant(uint32_t binding, uint32_t set, uint32_t size, uint32_t stageFlags) {
    builder_detail::requireOpen(open, "RenderPipelineLayoutBuilder::addPushConstant");
    RenderPushConstantRange range;
    range.binding = binding;
    range.set = set;
    range.offset = 0;
    range.size = size;
    range.stageFlags = stageFlags;
    pushConstantRanges.push_back(range);
    layoutDesc.pushConstantRangesCount = uint32_t(pushConstantRanges.size());
  }

  // Adds the next descriptor set, copying its description and ranges.
  void addDescriptorSet(const RenderDescriptorSetDesc& desc) {
    builder_detail::requireOpen(open, "RenderPipelineLayoutBuilder::addDescriptorSet");
    descriptorRangeIndexPerSet.push_back(uint32_t(descriptorRanges.size()));
    descriptorSetDescs.push_back(desc);
    for (uint32_t i = 0; i < desc.descriptorRangesCount; i++) {
      RenderDescriptorRange range = desc.descriptorRanges[i];
      if (range.immutableSampler != nullptr) {
        samplerPointerLists.emplace_back(range.immutableSampler, range.immutableSampler + range.count);
        range.immutableSampler = samplerPointerLists.back().data();
      }
      descriptorRanges.push_back(range);
    }
    layoutDesc.descriptorSetDescsCount = uint32_t(descriptorSetDescs.size());
  }

  // Adds a root descriptor; back ends without root descriptors ignore it.
  void addRootDescriptor(uint32_t shaderRegister, uint32_t registerSpace, RenderRootDescriptorType type) {
    builder_detail::requireOpen(open, "RenderPipelineLayoutBuilder::addRootDescriptor");
    RenderRootDescriptorDesc root;
    root.shaderRegister = shaderRegister;
    root.registerSpace = registerSpace;
    root.type = type;
    rootDescriptorDescs.push_back(root);
    layoutDesc.rootDescriptorDescsCount = uint32_t(rootDescriptorDescs.size());
  }

  // Completes the description.
  void end() {
    builder_detail::requireOpen(open, "RenderPipelineLayoutBuilder::end");
    // Only now is the range array complete, so only now are pointers into it stable.
    for (size_t i = 0; i < descriptorSetDescs.size(); i++) {
      descriptorSetDescs[i].descriptorRanges = descriptorRanges.data() + descriptorRangeIndexPerSet[i];
    }
    layoutDesc.pushConstantRanges = pushConstantRanges.empty() ? nullptr : pushConstantRanges.data();
    layoutDesc.pushConstantRangesCount = uint32_t(pushConstantRanges.size());
    layoutDesc.descriptorSetDescs = descriptorSetDescs.empty() ? nullptr : descriptorSetDescs.data();
    layoutDesc.descriptorSetDescsCount = uint32_t(descriptorSetDescs.size());
    layoutDesc.rootDescriptorDescs = rootDescriptorDescs.empty() ? nullptr : rootDescriptorDescs.data();
    layoutDesc.rootDescriptorDescsCount = uint32_t(rootDescriptorDescs.size());
    open = false;
  }

  // A pipeline layout of the completed description.
  std::unique_ptr<RenderPipelineLayout> create(RenderDevice* device) const;
};

}  // namespace facet
