// Geometry, instance and shader-table layouts.
#include "d3d12_raytracing_layout.h"

#include <cstring>

#include "d3d12_formats.h"
#include "d3d12_resource_descs.h"

namespace facet {

namespace {

// Stricter than the native minimums (32 and 64), so records and tables
// also suit the hit-group start alignment.
constexpr uint64_t recordAlignment = 64;
// Applied to the table's total size only; the groups inside it are packed without padding up to
// this value.
constexpr uint64_t tableAlignment = 256;

// A null reference yields 0 and its offset is ignored, so an absent buffer becomes a null GPU
// address rather than a small bogus one.
uint64_t addressOf(const RenderBufferReference& reference) {
  return reference.ref != nullptr ? reference.ref->getDeviceAddress() + reference.offset : 0;
}

}  // namespace

// Record i describes mesh i, so mesh order becomes the geometry order within the structure. The
// records hold GPU addresses, not vertex or index data. Earlier contents of buildData are
// discarded, and zero meshes leave it empty.
void packBottomLevelGeometry(std::vector<uint8_t>& buildData, const RenderBottomLevelASMesh* meshes,
                             uint32_t meshCount) {
  static_assert(sizeof(D3D12_RAYTRACING_GEOMETRY_DESC) == 56, "native geometry records are 56 bytes");
  buildData.assign(size_t(meshCount) * sizeof(D3D12_RAYTRACING_GEOMETRY_DESC), 0);
  for (uint32_t i = 0; i < meshCount; i++) {
    const RenderBottomLevelASMesh& mesh = meshes[i];
    D3D12_RAYTRACING_GEOMETRY_DESC geometry = {};
    geometry.Type = D3D12_RAYTRACING_GEOMETRY_TYPE_TRIANGLES;
    // Duplicate any-hit calls are ruled out for every mesh; opacity only adds its bit on top.
    geometry.Flags = D3D12_RAYTRACING_GEOMETRY_FLAGS(D3D12_RAYTRACING_GEOMETRY_FLAG_NO_DUPLICATE_ANYHIT_INVOCATION |
                                                      (mesh.isOpaque ? D3D12_RAYTRACING_GEOMETRY_FLAG_OPAQUE : 0));
    // A null transform address means the vertices are used as they are.
    geometry.Triangles.Transform3x4 = 0;
    geometry.Triangles.IndexFormat = toDXGI(mesh.indexFormat);
    geometry.Triangles.VertexFormat = toDXGI(mesh.vertexFormat);
    geometry.Triangles.IndexCount = mesh.indexCount;
    geometry.Triangles.VertexCount = mesh.vertexCount;
    geometry.Triangles.IndexBuffer = addressOf(mesh.indexBuffer);
    geometry.Triangles.VertexBuffer.StartAddress = addressOf(mesh.vertexBuffer);
    geometry.Triangles.VertexBuffer.StrideInBytes = mesh.vertexStride;
    std::memcpy(buildData.data() + size_t(i) * sizeof(geometry), &geometry, sizeof(geometry));
  }
}

// The zero-filled tail comes from the rounding: 5 instances need 320 bytes and get 512, while 0
// instances give an empty array.
void packTopLevelInstances(std::vector<uint8_t>& instanceData, const RenderTopLevelASInstance* instances,
                           uint32_t instanceCount) {
  static_assert(sizeof(D3D12_RAYTRACING_INSTANCE_DESC) == 64, "native instance records are 64 bytes");
  instanceData.assign(alignUp(uint64_t(instanceCount) * sizeof(D3D12_RAYTRACING_INSTANCE_DESC), 256), 0);
  for (uint32_t i = 0; i < instanceCount; i++) {
    const RenderTopLevelASInstance& instance = instances[i];
    D3D12_RAYTRACING_INSTANCE_DESC native = {};
    // The native size decides the length, so the source must hold a full 3x4 float matrix, 48
    // bytes, in the native row order.
    std::memcpy(native.Transform, instance.transform, sizeof(native.Transform));
    // ID and hit-group contribution are 24-bit fields and the mask is 8 bits. Higher bits are
    // dropped, so an ID of 0x1000001 is stored as 1.
    native.InstanceID = instance.instanceID & 0xFFFFFF;
    native.InstanceMask = instance.instanceMask & 0xFF;
    native.InstanceContributionToHitGroupIndex = instance.instanceContributionToHitGroupIndex & 0xFFFFFF;
    native.Flags = instance.cullDisable ? D3D12_RAYTRACING_INSTANCE_FLAG_TRIANGLE_CULL_DISABLE : 0;
    // An instance without a bottom level gets address 0, which D3D12 treats as an inactive
    // instance.
    native.AccelerationStructure = addressOf(instance.bottomLevelAS);
    std::memcpy(instanceData.data() + size_t(i) * sizeof(native), &native, sizeof(native));
  }
}

D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAGS accelerationStructureBuildFlags(bool preferFastBuild,
                                                                                    bool preferFastTrace) {
  uint32_t flags = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_NONE;
  if (preferFastTrace) flags |= D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PREFER_FAST_TRACE;
  if (preferFastBuild) flags |= D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PREFER_FAST_BUILD;
  return D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAGS(flags);
}

uint32_t shaderRecordStride(uint32_t rootParameterCount) {
  // With 4 parameters the record is 32 + 32 = 64 bytes and stays 64; a fifth makes 72, rounded up
  // to 128.
  return uint32_t(alignUp(D3D12_SHADER_IDENTIFIER_SIZE_IN_BYTES + 8ull * rootParameterCount,
                          recordAlignment));
}

// Offsets are relative to the table start. The stride should come from shaderRecordStride: as a
// multiple of 64 it keeps each group start on the native 64-byte boundary. With stride 64 and
// counts 1, 2, 3 and 0, the offsets are 0, 64 and 192, and the 384 bytes used are returned as 512.
uint64_t layOutShaderBindingGroups(const RenderShaderBindingGroups& groups, uint32_t stride,
                                   RenderShaderBindingGroupsInfo& info) {
  // Both arrays must list the groups in the same order, since one index pairs input with output.
  const RenderShaderBindingGroup* in[4] = {&groups.rayGen, &groups.miss, &groups.hitGroup, &groups.callable};
  RenderShaderBindingGroupInfo* out[4] = {&info.rayGen, &info.miss, &info.hitGroup, &info.callable};
  uint64_t offset = 0;
  for (int g = 0; g < 4; g++) {
    *out[g] = RenderShaderBindingGroupInfo();
    // An empty group keeps its default info and takes no space.
    if (in[g]->pipelineProgramsCount == 0) continue;
    out[g]->offset = offset;
    out[g]->size = uint64_t(in[g]->pipelineProgramsCount) * stride;
    out[g]->stride = stride;
    out[g]->startIndex = 0;
    offset += out[g]->size;
  }
  return alignUp(offset, tableAlignment);
}

}  // namespace facet
