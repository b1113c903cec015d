// Ray tracing is not built in this back end yet: the renderer records no
// ray-tracing work, so these operations make nothing and print a line saying so.
#include <cstdio>

#include "facet_vulkan.h"

namespace facet {

namespace {
// Provides the ray-tracing entry points of the device and the command list as stubs that print the
// operation's name to stderr. Creation functions return null, the functions that fill an info
// record reset it, and the command-list functions record nothing. No failure code is returned, so
// a caller learns of it only from a null result, an empty record or the printed line.
void reportRaytracingMissing(const char* operation) {
  std::fprintf(stderr, "%s: ray tracing is not available in the Vulkan back end.\n", operation);
}
}  // namespace

// Neither argument is read. Callers must test the result for null before using it, unlike the
// compute and graphics factories, which return an object even on failure.
std::unique_ptr<RenderPipeline> VulkanDevice::createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                                                                       const RenderPipeline* previousPipeline) {
  reportRaytracingMissing("createRaytracingPipeline");
  return nullptr;
}

std::unique_ptr<RenderAccelerationStructure> VulkanDevice::createAccelerationStructure(
    const RenderAccelerationStructureDesc& desc) {
  reportRaytracingMissing("createAccelerationStructure");
  return nullptr;
}

void VulkanDevice::setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo,
                                             const RenderBottomLevelASMesh* meshes, uint32_t meshCount,
                                             bool preferFastBuild, bool preferFastTrace) {
  reportRaytracingMissing("setBottomLevelASBuildInfo");
  // Overwriting the whole record removes whatever the caller had in it, so values from an earlier
  // use cannot be mistaken for a fresh answer.
  buildInfo = RenderBottomLevelASBuildInfo();
}

void VulkanDevice::setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo,
                                          const RenderTopLevelASInstance* instances, uint32_t instanceCount,
                                          bool preferFastBuild, bool preferFastTrace) {
  reportRaytracingMissing("setTopLevelASBuildInfo");
  buildInfo = RenderTopLevelASBuildInfo();
}

void VulkanDevice::setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo,
                                             const RenderShaderBindingGroups& groups, const RenderPipeline* pipeline,
                                             RenderDescriptorSet** descriptorSets, uint32_t descriptorSetCount) {
  reportRaytracingMissing("setShaderBindingTableInfo");
  // The groups, pipeline and descriptor sets are ignored; the caller gets a default-constructed
  // record.
  tableInfo = RenderShaderBindingTableInfo();
}

// Prints on every call, so a renderer that calls it each frame gets a line each frame.
void VulkanCommandList::traceRays(uint32_t width, uint32_t height, uint32_t depth,
                                  RenderBufferReference shaderBindingTable,
                                  const RenderShaderBindingGroupsInfo& shaderBindingGroupsInfo) {
  reportRaytracingMissing("traceRays");
}

void VulkanCommandList::buildBottomLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                           RenderBufferReference scratchBuffer,
                                           const RenderBottomLevelASBuildInfo& buildInfo) {
  reportRaytracingMissing("buildBottomLevelAS");
}

// Leaves the destination structure and both buffers untouched.
void VulkanCommandList::buildTopLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                        RenderBufferReference scratchBuffer, RenderBufferReference instancesBuffer,
                                        const RenderTopLevelASBuildInfo& buildInfo) {
  reportRaytracingMissing("buildTopLevelAS");
}

}  // namespace facet
