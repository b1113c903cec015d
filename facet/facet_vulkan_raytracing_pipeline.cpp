// Ray-tracing pipelines, their program map, shader binding tables and the
// ray dispatch.
#include <cstdio>
#include <cstring>

#include "facet_vulkan.h"
#include "facet_vulkan_raytracing.h"

namespace facet {

namespace {

// Dividing and multiplying, rather than masking, makes this work for an alignment that is not a
// power of two. An alignment of 0 or 1 returns the value unchanged, which also keeps a zero
// alignment from dividing by zero. For example, 320 rounded to 256 gives (320 + 255) / 256 * 256 =
// 512.
uint64_t roundUp(uint64_t value, uint64_t alignment) {
  return alignment > 1 ? (value + alignment - 1) / alignment * alignment : value;
}

// Group `index` of a record that holds the four binding-table groups, in the
// order ray generation, miss, hit, callable.
template <typename Groups>
auto& groupAt(Groups& groups, int index) {
  // Taking the element type from the argument lets one template serve both the program lists and
  // the offset records, const or not: a const record yields pointers to const. The order of this
  // array decides the order of the regions in the table, so the layout, the handle copy and the
  // dispatch agree as long as they all go through here.
  decltype(&groups.rayGen) ordered[] = {&groups.rayGen, &groups.miss, &groups.hitGroup, &groups.callable};
  return *ordered[index];
}

// Must equal the number of entries in groupAt's array, because the loops below index it up to this
// bound.
constexpr int BindingGroupCount = 4;

}  // namespace

// Returns a flag mask rather than a single bit, so a type outside the list can be answered with 0.
// The pipeline constructor casts the result to one stage bit.
VkShaderStageFlags toVkShaderStage(RenderRaytracingPipelineLibrarySymbolType type) {
  switch (type) {
    case RenderRaytracingPipelineLibrarySymbolType::RAYGEN: return VK_SHADER_STAGE_RAYGEN_BIT_KHR;
    case RenderRaytracingPipelineLibrarySymbolType::MISS: return VK_SHADER_STAGE_MISS_BIT_KHR;
    case RenderRaytracingPipelineLibrarySymbolType::CLOSEST_HIT: return VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR;
    case RenderRaytracingPipelineLibrarySymbolType::ANY_HIT: return VK_SHADER_STAGE_ANY_HIT_BIT_KHR;
    case RenderRaytracingPipelineLibrarySymbolType::INTERSECTION: return VK_SHADER_STAGE_INTERSECTION_BIT_KHR;
    case RenderRaytracingPipelineLibrarySymbolType::CALLABLE: return VK_SHADER_STAGE_CALLABLE_BIT_KHR;
    default: return 0;
  }
}

VulkanShaderBindingTableLayout layoutShaderBindingTable(uint32_t handleSize, uint32_t handleAlignment,
                                                        uint32_t baseAlignment, const RenderShaderBindingGroups& groups) {
  VulkanShaderBindingTableLayout layout;
  // One stride serves the four groups. Because it is a multiple of the base alignment, each region
  // that starts after a whole number of records is aligned too, relative to the start of the
  // table. With a handle size and alignment of 32 and a base alignment of 64, the stride is 64.
  layout.recordStride = uint32_t(roundUp(roundUp(handleSize, handleAlignment), baseAlignment));
  uint64_t end = 0;
  for (int g = 0; g < BindingGroupCount; g++) {
    const uint32_t count = groupAt(groups, g).pipelineProgramsCount;
    RenderShaderBindingGroupInfo& info = groupAt(layout.groups, g);
    info = RenderShaderBindingGroupInfo();
    // An empty group leaves `end` where it is, so the next one starts right after the last group
    // that has records. At stride 64, one ray-generation, two miss, no hit and one callable
    // program give offsets 0, 64, 0 and 192, and `end` finishes at 256.
    if (count == 0) continue;
    info.offset = end;
    info.size = uint64_t(layout.recordStride) * count;
    info.stride = layout.recordStride;
    end += info.size;
  }
  layout.tableSize = roundUp(end, VulkanRaytracingSizeAlignment);
  return layout;
}

// Turns table-relative offsets into device addresses. The table's alignment carries over only if
// `base` is itself a multiple of the device's shader group base alignment. Vulkan requires the
// ray-generation region's size to equal its stride, which is why that size is replaced after the
// loop although the table may hold several such records.
std::array<VkStridedDeviceAddressRegionKHR, 4> toVkShaderBindingRegions(uint64_t base,
                                                                        const RenderShaderBindingGroupsInfo& groups) {
  std::array<VkStridedDeviceAddressRegionKHR, 4> regions = {};
  for (int g = 0; g < BindingGroupCount; g++) {
    const RenderShaderBindingGroupInfo& info = groupAt(groups, g);
    VkStridedDeviceAddressRegionKHR& region = regions[g];
    // The size test keeps an empty region at address 0 instead of letting it point at the start of
    // the table.
    region.deviceAddress = info.size != 0 ? base + info.offset + uint64_t(info.startIndex) * info.stride : 0;
    region.stride = info.stride;
    region.size = info.size;
  }
  // The ray-generation region is the one record a dispatch starts from.
  regions[0].size = regions[0].stride;
  return regions;
}

// Builds one stage per library symbol, then shader groups that refer to stages by index. Programs
// are numbered by group, not by stage: symbols RAYGEN, CLOSEST_HIT, MISS plus one hit group give
// stages 0, 1, 2 but programs 0 (ray generation), 1 (miss) and 2 (hit group).
VulkanRaytracingPipeline::VulkanRaytracingPipeline(VulkanDevice* device, const RenderRaytracingPipelineDesc& desc)
    : VulkanPipeline(device, Type::Raytracing) {
  std::vector<VkPipelineShaderStageCreateInfo> stages;
  // Held through pointers so that growing the vector does not move the objects. They must live
  // until the create call, since the stages keep what get() returned.
  std::vector<std::unique_ptr<VulkanSpecialization>> specializations;
  std::vector<VkRayTracingShaderGroupCreateInfoKHR> groups;
  std::unordered_map<std::string, uint32_t> stageIndices;

  // The returned reference points into `groups` and is invalidated by the next call, so finish
  // filling one group before adding another. Slots start as unused because 0 would be a valid
  // stage index.
  auto addGroup = [&](VkRayTracingShaderGroupTypeKHR type) -> VkRayTracingShaderGroupCreateInfoKHR& {
    VkRayTracingShaderGroupCreateInfoKHR group = {VK_STRUCTURE_TYPE_RAY_TRACING_SHADER_GROUP_CREATE_INFO_KHR};
    group.type = type;
    group.generalShader = VK_SHADER_UNUSED_KHR;
    group.closestHitShader = VK_SHADER_UNUSED_KHR;
    group.anyHitShader = VK_SHADER_UNUSED_KHR;
    group.intersectionShader = VK_SHADER_UNUSED_KHR;
    groups.push_back(group);
    return groups.back();
  };

  for (uint32_t l = 0; l < desc.librariesCount; l++) {
    const RenderRaytracingPipelineLibrary& library = desc.libraries[l];
    const VulkanShader* shader = static_cast<const VulkanShader*>(library.shader);
    for (uint32_t s = 0; s < library.symbolsCount; s++) {
      const RenderRaytracingPipelineLibrarySymbol& symbol = library.symbols[s];
      specializations.push_back(std::make_unique<VulkanSpecialization>(symbol.specConstants,
                                                                       symbol.specConstantsCount));
      VkPipelineShaderStageCreateInfo stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
      stage.stage = VkShaderStageFlagBits(toVkShaderStage(symbol.type));
      stage.module = shader->vk;
      stage.pName = symbol.importName;
      stage.pSpecializationInfo = specializations.back()->get();
      const uint32_t stageIndex = uint32_t(stages.size());
      stages.push_back(stage);

      // Hit groups and getProgram look shaders up by this name, while the module's entry point
      // stays importName. If a name occurs twice, the later symbol takes it over; the earlier
      // stage stays in the pipeline.
      const std::string name = symbol.exportName != nullptr ? symbol.exportName : symbol.importName;
      stageIndices[name] = stageIndex;
      if (symbol.type == RenderRaytracingPipelineLibrarySymbolType::RAYGEN ||
          symbol.type == RenderRaytracingPipelineLibrarySymbolType::MISS) {
        // General groups are added while the libraries are walked, so they are numbered before the
        // hit groups. Closest-hit, any-hit and intersection stages get no group here; the hit
        // groups below pick them up by name.
        addGroup(VK_RAY_TRACING_SHADER_GROUP_TYPE_GENERAL_KHR).generalShader = stageIndex;
        nameProgramMap[name] = uint32_t(groups.size() - 1);
      }
    }
  }

  // A hit group naming a shader the libraries do not export leaves that
  // shader out, and says so.
  auto stageNamed = [&](const char* hitGroupName, const char* name) -> uint32_t {
    // A null name means the hit group has no shader of that kind, which is valid and reported
    // nowhere.
    if (name == nullptr) return VK_SHADER_UNUSED_KHR;
    auto found = stageIndices.find(name);
    if (found == stageIndices.end()) {
      std::fprintf(stderr, "Hit group \"%s\" names the shader \"%s\", which no library exports.\n",
                   hitGroupName != nullptr ? hitGroupName : "", name);
      return VK_SHADER_UNUSED_KHR;
    }
    return found->second;
  };
  // Runs after the library loop because a hit group may name shaders from several libraries, so
  // stageIndices must be complete.
  for (uint32_t h = 0; h < desc.hitGroupsCount; h++) {
    const RenderRaytracingPipelineHitGroup& hitGroup = desc.hitGroups[h];
    VkRayTracingShaderGroupCreateInfoKHR& group = addGroup(VK_RAY_TRACING_SHADER_GROUP_TYPE_TRIANGLES_HIT_GROUP_KHR);
    group.closestHitShader = stageNamed(hitGroup.hitGroupName, hitGroup.closestHitName);
    group.anyHitShader = stageNamed(hitGroup.hitGroupName, hitGroup.anyHitName);
    group.intersectionShader = stageNamed(hitGroup.hitGroupName, hitGroup.intersectionName);
    // Hit groups share the name map with ray-generation and miss programs, so a hit group with an
    // already used name replaces that entry.
    nameProgramMap[hitGroup.hitGroupName != nullptr ? hitGroup.hitGroupName : ""] = uint32_t(groups.size() - 1);
  }

  const VulkanPipelineLayout* layout = static_cast<const VulkanPipelineLayout*>(desc.pipelineLayout);
  descriptorSetCount = layout != nullptr ? uint32_t(layout->descriptorSetLayouts.size()) : 0;

  VkRayTracingPipelineCreateInfoKHR createInfo = {VK_STRUCTURE_TYPE_RAY_TRACING_PIPELINE_CREATE_INFO_KHR};
  createInfo.stageCount = uint32_t(stages.size());
  createInfo.pStages = stages.data();
  createInfo.groupCount = uint32_t(groups.size());
  createInfo.pGroups = groups.data();
  createInfo.maxPipelineRayRecursionDepth = desc.maxRecursionDepth;
  createInfo.layout = layout != nullptr ? layout->vk : VK_NULL_HANDLE;
  const VkResult result =
      vkCreateRayTracingPipelinesKHR(device->vk, VK_NULL_HANDLE, VK_NULL_HANDLE, 1, &createInfo, nullptr, &vk);
  // After a failure groupCount stays 0, which makes setShaderBindingTableInfo reject every program
  // index for this pipeline, even though the name map is already filled.
  if (result != VK_SUCCESS) {
    vulkanReportFailure("vkCreateRayTracingPipelinesKHR", result);
    vk = VK_NULL_HANDLE;
    return;
  }
  groupCount = uint32_t(groups.size());
}

VulkanRaytracingPipeline::~VulkanRaytracingPipeline() {
  if (vk != VK_NULL_HANDLE) {
    vkDestroyPipeline(device->vk, vk, nullptr);
  }
}

RenderPipelineProgram VulkanRaytracingPipeline::getProgram(const std::string& name) const {
  auto found = nameProgramMap.find(name);
  if (found == nameProgramMap.end()) {
    std::fprintf(stderr, "The ray-tracing pipeline has no program named \"%s\".\n", name.c_str());
    return RenderPipelineProgramUnknown;
  }
  return found->second;
}

// The returned pointer is non-null even when the native creation failed; such an object has a null
// `vk`.
std::unique_ptr<RenderPipeline> VulkanDevice::createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                                                                       const RenderPipeline* previousPipeline) {
  return std::make_unique<VulkanRaytracingPipeline>(this, desc);
}

// Lays the table out in CPU memory; the caller has to place the bytes in a buffer for traceRays to
// use. Every early return comes before the first write to tableInfo, so a rejected call leaves it
// as it was.
void VulkanDevice::setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo,
                                             const RenderShaderBindingGroups& groups, const RenderPipeline* pipeline,
                                             RenderDescriptorSet** descriptorSets, uint32_t descriptorSetCount) {
  const VulkanPipeline* vulkanPipeline = static_cast<const VulkanPipeline*>(pipeline);
  if (vulkanPipeline == nullptr || vulkanPipeline->type != VulkanPipeline::Type::Raytracing) {
    std::fprintf(stderr, "setShaderBindingTableInfo: the pipeline is not a ray-tracing pipeline.\n");
    return;
  }
  // This cast is valid only because the type was checked just above.
  const VulkanRaytracingPipeline* raytracingPipeline = static_cast<const VulkanRaytracingPipeline*>(vulkanPipeline);
  const uint32_t groupCount = raytracingPipeline->groupCount;

  // Program indices come from the caller: each must name a group of this
  // pipeline, or its record would copy a handle from past the handle array.
  for (int g = 0; g < BindingGroupCount; g++) {
    const RenderShaderBindingGroup& group = groupAt(groups, g);
    for (uint32_t i = 0; i < group.pipelineProgramsCount; i++) {
      if (group.pipelinePrograms[i] >= groupCount) {
        std::fprintf(stderr,
                     "setShaderBindingTableInfo: program %u is not one of the pipeline's %u shader groups.\n",
                     group.pipelinePrograms[i], groupCount);
        return;
      }
    }
  }

  const uint32_t handleSize = rtPipelineProperties.shaderGroupHandleSize;
  std::vector<uint8_t> handles(size_t(handleSize) * groupCount);
  // A pipeline without groups gets this far only if no programs were requested, and then there are
  // no handles to fetch.
  if (groupCount > 0) {
    const VkResult result = vkGetRayTracingShaderGroupHandlesKHR(vk, raytracingPipeline->vk, 0, groupCount,
                                                                 handles.size(), handles.data());
    if (result != VK_SUCCESS) {
      vulkanReportFailure("vkGetRayTracingShaderGroupHandlesKHR", result);
      return;
    }
  }

  const VulkanShaderBindingTableLayout layout =
      layoutShaderBindingTable(handleSize, rtPipelineProperties.shaderGroupHandleAlignment,
                               rtPipelineProperties.shaderGroupBaseAlignment, groups);
  tableInfo.groups = layout.groups;
  // Zero-filling the whole table also clears the padding between the end of a handle and the next
  // record, and the tail up to the 256-byte multiple.
  tableInfo.tableBufferData.assign(layout.tableSize, 0);
  for (int g = 0; g < BindingGroupCount; g++) {
    const RenderShaderBindingGroup& group = groupAt(groups, g);
    const RenderShaderBindingGroupInfo& info = groupAt(layout.groups, g);
    for (uint32_t i = 0; i < group.pipelineProgramsCount; i++) {
      // Handles are packed at handleSize in the source but spaced by the stride in the table. With
      // 32-byte handles, stride 64 and the miss region at offset 64, the second miss program being
      // group 3 copies source bytes 96 to 127 to table offset 128.
      std::memcpy(tableInfo.tableBufferData.data() + info.offset + uint64_t(i) * info.stride,
                  handles.data() + size_t(group.pipelinePrograms[i]) * handleSize, handleSize);
    }
  }
}

void VulkanCommandList::traceRays(uint32_t width, uint32_t height, uint32_t depth,
                                  RenderBufferReference shaderBindingTable,
                                  const RenderShaderBindingGroupsInfo& shaderBindingGroupsInfo) {
  // The reference's offset lets a table sit anywhere inside a larger buffer, provided the sum
  // keeps the alignment Vulkan asks of each region.
  const uint64_t base = shaderBindingTable.ref != nullptr
                            ? shaderBindingTable.ref->getDeviceAddress() + shaderBindingTable.offset
                            : 0;
  const std::array<VkStridedDeviceAddressRegionKHR, 4> regions =
      toVkShaderBindingRegions(base, shaderBindingGroupsInfo);
  // Vulkan accepts this command only outside a render pass and with a ray-tracing pipeline bound,
  // so both must hold when this is called.
  vkCmdTraceRaysKHR(vk, &regions[0], &regions[1], &regions[2], &regions[3], width, height, depth);
}

}  // namespace facet
