// Vulkan ray tracing: acceleration structures placed in buffers, ray-tracing
// pipelines with named programs, and the layout of shader binding tables.
#pragma once

#include <volk.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "facet.h"
#include "facet_vulkan_pipelines.h"

namespace facet {

struct VulkanDevice;

// Build sizes and table sizes are kept in multiples of this.
constexpr uint64_t VulkanRaytracingSizeAlignment = 256;

// The native record sizes the build information holds, one per mesh or
// instance; callers upload the instance records as they are.
constexpr size_t VulkanGeometryRecordSize = 96;
constexpr size_t VulkanInstanceRecordSize = 64;

VkShaderStageFlags toVkShaderStage(RenderRaytracingPipelineLibrarySymbolType type);

// Where each group of a shader binding table sits, and the bytes the whole
// table takes. Pure arithmetic over the device's handle properties.
struct VulkanShaderBindingTableLayout {
  RenderShaderBindingGroupsInfo groups;
  uint32_t recordStride = 0;
  uint64_t tableSize = 0;
};

// Records are the handle size rounded up to the handle alignment, then to
// the base alignment; the ray-generation, miss, hit and callable regions
// follow each other in that order, and an empty one has offset, size and
// stride 0. The table is rounded up to 256 bytes.
VulkanShaderBindingTableLayout layoutShaderBindingTable(uint32_t handleSize, uint32_t handleAlignment,
                                                        uint32_t baseAlignment, const RenderShaderBindingGroups& groups);

// The regions a dispatch passes for a table at `base`, in the order
// ray generation, miss, hit, callable. An empty region has address 0; the
// ray-generation region is one record (its size is its stride).
std::array<VkStridedDeviceAddressRegionKHR, 4> toVkShaderBindingRegions(uint64_t base,
                                                                        const RenderShaderBindingGroupsInfo& groups);

struct VulkanAccelerationStructure : RenderAccelerationStructure {
  VkAccelerationStructureKHR vk = VK_NULL_HANDLE;
  VulkanDevice* device = nullptr;
  RenderAccelerationStructureType type = RenderAccelerationStructureType::UNKNOWN;

  VulkanAccelerationStructure(VulkanDevice* device, const RenderAccelerationStructureDesc& desc);
  ~VulkanAccelerationStructure() override;
};

struct VulkanRaytracingPipeline : VulkanPipeline {
  VkPipeline vk = VK_NULL_HANDLE;
  std::unordered_map<std::string, RenderPipelineProgram> nameProgramMap;
  uint32_t groupCount = 0;
  uint32_t descriptorSetCount = 0;

  VulkanRaytracingPipeline(VulkanDevice* device, const RenderRaytracingPipelineDesc& desc);
  ~VulkanRaytracingPipeline() override;
  // Prints a line and answers RenderPipelineProgramUnknown for a name no
  // ray-generation, miss or hit-group program was registered under.
  RenderPipelineProgram getProgram(const std::string& name) const override;
};

}  // namespace facet
