// Acceleration structures: the native object over a buffer range, the build
// information (native geometry and instance records plus the build sizes) and
// the two build commands.
#include <cstdio>
#include <cstring>

#include "facet_vulkan.h"
#include "facet_vulkan_raytracing.h"
#include "facet_vulkan_resources.h"

namespace facet {

// Takes a ray tracing acceleration structure from description to build in three steps. The two
// build-info functions turn meshes or instances into native records on the CPU and ask the driver
// for scratch and storage sizes. The caller then allocates buffers of those sizes, creates the
// structure object over one of them and records the matching build command, which reuses the
// stored counts and preference flags. Instance records also have to reach a GPU buffer before the
// top-level build reads them, and the bottom-level builds they refer to have to finish first.
static_assert(sizeof(VkAccelerationStructureGeometryKHR) == VulkanGeometryRecordSize);
// Records are placed by this constant but copied with sizeof, so a mismatch would make neighbours
// overlap or leave gaps. The check stops compilation instead.
static_assert(sizeof(VkAccelerationStructureInstanceKHR) == VulkanInstanceRecordSize);

namespace {

// Works for any nonzero alignment, not just powers of two. With alignment 256, 100 becomes 355 /
// 256 * 256 = 256, 256 stays 256 and 0 stays 0.
uint64_t roundUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

VkAccelerationStructureTypeKHR toVk(RenderAccelerationStructureType type) {
  switch (type) {
    case RenderAccelerationStructureType::TOP_LEVEL: return VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR;
    case RenderAccelerationStructureType::BOTTOM_LEVEL: return VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
    default: return VkAccelerationStructureTypeKHR(VulkanInvalidEnum);
  }
}

// Vulkan forbids both preference bits together, so callers may ask for one or neither. The size
// query and the build both go through here, because the sizes hold only for a build with the same
// flags.
VkBuildAccelerationStructureFlagsKHR buildFlags(bool preferFastBuild, bool preferFastTrace) {
  VkBuildAccelerationStructureFlagsKHR flags = 0;
  if (preferFastTrace) flags |= VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR;
  if (preferFastBuild) flags |= VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_BUILD_BIT_KHR;
  return flags;
}

// The GPU address of a buffer range; 0 without a buffer.
uint64_t addressOf(RenderBufferReference reference) {
  return reference.ref != nullptr ? reference.ref->getDeviceAddress() + reference.offset : 0;
}

// Without an index buffer the format is not looked at and the mesh counts as plain vertices, three
// to a triangle. The primitive count in setBottomLevelASBuildInfo tests the same pointer, so the
// two have to change together.
VkIndexType indexTypeOf(const RenderBottomLevelASMesh& mesh) {
  if (mesh.indexBuffer.ref == nullptr) return VK_INDEX_TYPE_NONE_KHR;
  switch (mesh.indexFormat) {
    case RenderFormat::R32_UINT: return VK_INDEX_TYPE_UINT32;
    case RenderFormat::R16_UINT: return VK_INDEX_TYPE_UINT16;
    default: return VkIndexType(VulkanInvalidEnum);
  }
}

}  // namespace

// The structure lives in the buffer range given by desc, so that buffer has to outlive this object
// and needs the acceleration structure storage usage. Vulkan wants the offset to be a multiple of
// 256, and the size has to cover accelerationStructureSize from the build information.
VulkanAccelerationStructure::VulkanAccelerationStructure(VulkanDevice* device,
                                                         const RenderAccelerationStructureDesc& desc)
    : device(device), type(desc.type) {
  VkAccelerationStructureCreateInfoKHR createInfo = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_CREATE_INFO_KHR};
  const VulkanBuffer* buffer = static_cast<const VulkanBuffer*>(desc.buffer.ref);
  createInfo.buffer = buffer != nullptr ? buffer->vk : VK_NULL_HANDLE;
  createInfo.offset = desc.buffer.offset;
  createInfo.size = desc.size;
  createInfo.type = toVk(desc.type);
  const VkResult result = vkCreateAccelerationStructureKHR(device->vk, &createInfo, nullptr, &vk);
  if (result != VK_SUCCESS) {
    vulkanReportFailure("vkCreateAccelerationStructureKHR", result);
    vk = VK_NULL_HANDLE;
  }
}

VulkanAccelerationStructure::~VulkanAccelerationStructure() {
  if (vk != VK_NULL_HANDLE) {
    vkDestroyAccelerationStructureKHR(device->vk, vk, nullptr);
  }
}

std::unique_ptr<RenderAccelerationStructure> VulkanDevice::createAccelerationStructure(
    const RenderAccelerationStructureDesc& desc) {
  return std::make_unique<VulkanAccelerationStructure>(this, desc);
}

// Fills buildInfo from scratch; assign drops whatever an earlier call left, so one object can be
// reused. The records hold GPU addresses, not copies of the vertices, so the mesh buffers have to
// stay alive until the build has run on the GPU.
void VulkanDevice::setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo,
                                             const RenderBottomLevelASMesh* meshes, uint32_t meshCount,
                                             bool preferFastBuild, bool preferFastTrace) {
  buildInfo.buildData.assign(VulkanGeometryRecordSize * meshCount, 0);
  buildInfo.primitiveCounts.assign(meshCount, 0);
  VkAccelerationStructureGeometryKHR* geometries =
      reinterpret_cast<VkAccelerationStructureGeometryKHR*>(buildInfo.buildData.data());
  uint32_t primitiveCount = 0;
  for (uint32_t i = 0; i < meshCount; i++) {
    const RenderBottomLevelASMesh& mesh = meshes[i];
    // Members not set below stay zero, among them the transform address, so the vertices are used
    // untransformed.
    VkAccelerationStructureGeometryKHR geometry = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR};
    geometry.geometryType = VK_GEOMETRY_TYPE_TRIANGLES_KHR;
    // Makes an any-hit shader run at most once per primitive for a ray; without it the driver may
    // call it more often.
    geometry.flags = VK_GEOMETRY_NO_DUPLICATE_ANY_HIT_INVOCATION_BIT_KHR;
    if (mesh.isOpaque) geometry.flags |= VK_GEOMETRY_OPAQUE_BIT_KHR;
    VkAccelerationStructureGeometryTrianglesDataKHR& triangles = geometry.geometry.triangles;
    triangles.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_TRIANGLES_DATA_KHR;
    triangles.vertexFormat = toVk(mesh.vertexFormat);
    triangles.vertexData.deviceAddress = addressOf(mesh.vertexBuffer);
    triangles.vertexStride = mesh.vertexStride;
    // Vulkan wants the highest vertex index, not the count: 24 vertices give 23.
    triangles.maxVertex = mesh.vertexCount - 1;
    triangles.indexType = indexTypeOf(mesh);
    triangles.indexData.deviceAddress = addressOf(mesh.indexBuffer);
    std::memcpy(&geometries[i], &geometry, sizeof(geometry));

    // A triangle takes three indices, or three vertices when there is no index buffer. 36 indices
    // give 12 triangles; 38 also give 12, as the division drops the rest.
    const uint32_t meshPrimitives = (mesh.indexBuffer.ref != nullptr ? mesh.indexCount : mesh.vertexCount) / 3;
    buildInfo.primitiveCounts[i] = meshPrimitives;
    primitiveCount += meshPrimitives;
  }

  VkAccelerationStructureBuildGeometryInfoKHR geometryInfo = {
      VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR};
  geometryInfo.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
  geometryInfo.flags = buildFlags(preferFastBuild, preferFastTrace);
  geometryInfo.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
  geometryInfo.geometryCount = meshCount;
  geometryInfo.pGeometries = geometries;
  VkAccelerationStructureBuildSizesInfoKHR sizes = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR};
  // The driver only computes sizes here and records no GPU work. It takes the primitive counts as
  // upper limits and ignores the buffer addresses, so destination and scratch are left unset.
  vkGetAccelerationStructureBuildSizesKHR(vk, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR, &geometryInfo,
                                          buildInfo.primitiveCounts.data(), &sizes);

  buildInfo.meshCount = meshCount;
  buildInfo.primitiveCount = primitiveCount;
  buildInfo.preferFastBuild = preferFastBuild;
  buildInfo.preferFastTrace = preferFastTrace;
  buildInfo.scratchSize = roundUp(sizes.buildScratchSize, VulkanRaytracingSizeAlignment);
  buildInfo.accelerationStructureSize = roundUp(sizes.accelerationStructureSize, VulkanRaytracingSizeAlignment);
}

// Produces the instance records as CPU bytes only. The caller copies instancesBufferData into a
// GPU buffer and passes that buffer to buildTopLevelAS.
void VulkanDevice::setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo,
                                          const RenderTopLevelASInstance* instances, uint32_t instanceCount,
                                          bool preferFastBuild, bool preferFastTrace) {
  buildInfo.instancesBufferData.assign(VulkanInstanceRecordSize * instanceCount, 0);
  for (uint32_t i = 0; i < instanceCount; i++) {
    const RenderTopLevelASInstance& source = instances[i];
    VkAccelerationStructureInstanceKHR instance = {};
    std::memcpy(instance.transform.matrix, source.transform, sizeof(instance.transform.matrix));
    // The native fields are bit fields of 24 and 8 bits, so the masks make the truncation
    // explicit: an ID of 0x1000005 is stored as 5.
    instance.instanceCustomIndex = source.instanceID & 0xFFFFFF;
    instance.mask = source.instanceMask & 0xFF;
    instance.instanceShaderBindingTableRecordOffset = source.instanceContributionToHitGroupIndex & 0xFFFFFF;
    instance.flags = source.cullDisable ? VK_GEOMETRY_INSTANCE_TRIANGLE_FACING_CULL_DISABLE_BIT_KHR : 0;
    // This is the buffer range that holds the bottom-level structure, not its object. Without a
    // buffer the reference is 0, which Vulkan treats as an inactive instance that rays do not hit.
    instance.accelerationStructureReference = addressOf(source.bottomLevelAS);
    // Instance records are 64 bytes, so instance 2 starts at byte 128. The geometry below expects
    // them packed like this, as its arrayOfPointers stays false.
    std::memcpy(buildInfo.instancesBufferData.data() + VulkanInstanceRecordSize * i, &instance, sizeof(instance));
  }

  VkAccelerationStructureGeometryKHR geometry = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR};
  geometry.geometryType = VK_GEOMETRY_TYPE_INSTANCES_KHR;
  geometry.geometry.instances.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR;
  VkAccelerationStructureBuildGeometryInfoKHR geometryInfo = {
      VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR};
  geometryInfo.type = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR;
  geometryInfo.flags = buildFlags(preferFastBuild, preferFastTrace);
  geometryInfo.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
  geometryInfo.geometryCount = 1;
  geometryInfo.pGeometries = &geometry;
  VkAccelerationStructureBuildSizesInfoKHR sizes = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR};
  // The single geometry has the instances as its primitives, so the instance count stands in for
  // the primitive count array.
  vkGetAccelerationStructureBuildSizesKHR(vk, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR, &geometryInfo,
                                          &instanceCount, &sizes);

  buildInfo.instanceCount = instanceCount;
  buildInfo.preferFastBuild = preferFastBuild;
  buildInfo.preferFastTrace = preferFastTrace;
  buildInfo.scratchSize = roundUp(sizes.buildScratchSize, VulkanRaytracingSizeAlignment);
  buildInfo.accelerationStructureSize = roundUp(sizes.accelerationStructureSize, VulkanRaytracingSizeAlignment);
}

// Replays the geometry records from setBottomLevelASBuildInfo. The scratch range needs at least
// scratchSize bytes, and the destination has to be a successfully created structure of at least
// accelerationStructureSize bytes.
void VulkanCommandList::buildBottomLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                           RenderBufferReference scratchBuffer,
                                           const RenderBottomLevelASBuildInfo& buildInfo) {
  // Each mesh is built with its own primitive count: one range per geometry.
  if (buildInfo.primitiveCounts.size() != buildInfo.meshCount ||
      buildInfo.buildData.size() != VulkanGeometryRecordSize * buildInfo.meshCount) {
    std::fprintf(stderr, "buildBottomLevelAS: the build information does not hold %u meshes.\n",
                 buildInfo.meshCount);
    return;
  }
  VkAccelerationStructureBuildGeometryInfoKHR geometryInfo = {
      VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR};
  geometryInfo.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
  geometryInfo.flags = buildFlags(buildInfo.preferFastBuild, buildInfo.preferFastTrace);
  geometryInfo.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
  geometryInfo.dstAccelerationStructure = static_cast<const VulkanAccelerationStructure*>(dstAccelerationStructure)->vk;
  geometryInfo.geometryCount = buildInfo.meshCount;
  geometryInfo.pGeometries = reinterpret_cast<const VkAccelerationStructureGeometryKHR*>(buildInfo.buildData.data());
  geometryInfo.scratchData.deviceAddress = addressOf(scratchBuffer);

  std::vector<VkAccelerationStructureBuildRangeInfoKHR> ranges(buildInfo.meshCount);
  for (uint32_t i = 0; i < buildInfo.meshCount; i++) {
    // Only the primitive count varies. The offsets are 0 because the addresses in the records
    // already include each buffer's offset.
    ranges[i] = {buildInfo.primitiveCounts[i], 0, 0, 0};
  }
  const VkAccelerationStructureBuildRangeInfoKHR* rangeList = ranges.data();
  vkCmdBuildAccelerationStructuresKHR(vk, 1, &geometryInfo, &rangeList);
}

// The geometry is set up again here because the build information keeps instance bytes, not a
// geometry record. instancesBuffer has to hold those bytes by the time the GPU runs the build.
void VulkanCommandList::buildTopLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                        RenderBufferReference scratchBuffer, RenderBufferReference instancesBuffer,
                                        const RenderTopLevelASBuildInfo& buildInfo) {
  VkAccelerationStructureGeometryKHR geometry = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR};
  geometry.geometryType = VK_GEOMETRY_TYPE_INSTANCES_KHR;
  geometry.geometry.instances.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR;
  geometry.geometry.instances.data.deviceAddress = addressOf(instancesBuffer);
  VkAccelerationStructureBuildGeometryInfoKHR geometryInfo = {
      VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR};
  geometryInfo.type = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR;
  geometryInfo.flags = buildFlags(buildInfo.preferFastBuild, buildInfo.preferFastTrace);
  geometryInfo.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
  geometryInfo.dstAccelerationStructure = static_cast<const VulkanAccelerationStructure*>(dstAccelerationStructure)->vk;
  geometryInfo.geometryCount = 1;
  geometryInfo.pGeometries = &geometry;
  geometryInfo.scratchData.deviceAddress = addressOf(scratchBuffer);

  const VkAccelerationStructureBuildRangeInfoKHR range = {buildInfo.instanceCount, 0, 0, 0};
  const VkAccelerationStructureBuildRangeInfoKHR* rangeList = &range;
  vkCmdBuildAccelerationStructuresKHR(vk, 1, &geometryInfo, &rangeList);
}

}  // namespace facet
