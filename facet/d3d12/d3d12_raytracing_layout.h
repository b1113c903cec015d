// The byte layouts of ray tracing: geometry and instance records of
// acceleration-structure builds, and the shader-binding-table groups.
#pragma once

#include <cstdint>
#include <vector>

#include "d3d12_native.h"
#include "facet.h"

namespace facet {

// One native triangle geometry record per mesh.
void packBottomLevelGeometry(std::vector<uint8_t>& buildData, const RenderBottomLevelASMesh* meshes,
                             uint32_t meshCount);

// One native instance record per instance, the array rounded up to 256 bytes.
void packTopLevelInstances(std::vector<uint8_t>& instanceData, const RenderTopLevelASInstance* instances,
                           uint32_t instanceCount);

// Build flags of the two prefer choices.
D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAGS accelerationStructureBuildFlags(bool preferFastBuild,
                                                                                    bool preferFastTrace);

// Bytes of one shader record: the 32-byte shader identifier and 8 bytes per
// root argument, rounded up to the 64-byte record alignment.
uint32_t shaderRecordStride(uint32_t rootParameterCount);

// Lays the four groups out one after another, each program count times the
// stride; returns the table size rounded up to 256 bytes.
uint64_t layOutShaderBindingGroups(const RenderShaderBindingGroups& groups, uint32_t stride,
                                   RenderShaderBindingGroupsInfo& info);

}  // namespace facet
