// Ray tracing: build information, shader binding tables and ray-tracing
// pipelines as state objects.
#include <cstdio>
#include <cstring>
#include <list>
#include <set>

#include "d3d12_raytracing_layout.h"
#include "d3d12_resource_descs.h"
#include "facet_d3d12.h"

namespace facet {

namespace {

// Prepares ray tracing in three parts: sizes for acceleration structure builds, the pipeline as a
// state object, and the bytes of the shader binding table. The pipeline constructor collects
// libraries, hit groups and configuration as subobjects, then numbers each callable program and
// stores its shader identifier. The binding table code uses those numbers to copy identifiers into
// records, each followed by the descriptor handles of the bound sets. This array gathers those
// handles, one per root parameter; it is reused between calls and kept per thread. A pipeline must
// therefore exist before a table can be filled for it.
thread_local std::vector<uint64_t> descriptorHandles;

// Both sizes are rounded up to 256, the alignment Direct3D requires of acceleration structures, so
// 1000 bytes become 1024. The result size is the driver's upper bound, not the final size.
void setSizes(const D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO& info, uint64_t& scratchSize,
              uint64_t& accelerationStructureSize) {
  scratchSize = alignUp(info.ScratchDataSizeInBytes, 256);
  accelerationStructureSize = alignUp(info.ResultDataMaxSizeInBytes, 256);
}

}  // namespace

// Only measures and records, and builds nothing on the GPU. The meshes are first packed into
// buildData, which the sizing query then reads as native geometry descriptions. The counts and
// preferences are stored with the sizes so that a later build can use the same inputs they were
// computed for.
void D3D12Device::setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo,
                                            const RenderBottomLevelASMesh* meshes, uint32_t meshCount,
                                            bool preferFastBuild, bool preferFastTrace) {
  packBottomLevelGeometry(buildInfo.buildData, meshes, meshCount);
  D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS inputs = {};
  inputs.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL;
  inputs.Flags = accelerationStructureBuildFlags(preferFastBuild, preferFastTrace);
  inputs.NumDescs = meshCount;
  inputs.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
  // Points into the vector packed above, so buildData must not be resized before the query below
  // has run.
  inputs.pGeometryDescs = reinterpret_cast<const D3D12_RAYTRACING_GEOMETRY_DESC*>(buildInfo.buildData.data());
  D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO info = {};
  d3d->GetRaytracingAccelerationStructurePrebuildInfo(&inputs, &info);
  buildInfo.meshCount = meshCount;
  buildInfo.preferFastBuild = preferFastBuild;
  buildInfo.preferFastTrace = preferFastTrace;
  setSizes(info, buildInfo.scratchSize, buildInfo.accelerationStructureSize);
}

// Works like the bottom-level version, but the instances go into a byte array meant for a buffer.
// No instance address is set, because the size depends on the count and flags and not on the
// instances' contents.
void D3D12Device::setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo,
                                         const RenderTopLevelASInstance* instances, uint32_t instanceCount,
                                         bool preferFastBuild, bool preferFastTrace) {
  packTopLevelInstances(buildInfo.instancesBufferData, instances, instanceCount);
  D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS inputs = {};
  inputs.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL;
  inputs.Flags = accelerationStructureBuildFlags(preferFastBuild, preferFastTrace);
  inputs.NumDescs = instanceCount;
  inputs.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
  D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO info = {};
  d3d->GetRaytracingAccelerationStructurePrebuildInfo(&inputs, &info);
  buildInfo.instanceCount = instanceCount;
  buildInfo.preferFastBuild = preferFastBuild;
  buildInfo.preferFastTrace = preferFastTrace;
  setSizes(info, buildInfo.scratchSize, buildInfo.accelerationStructureSize);
}

// Lays out the four groups, looks up one handle per root parameter, then writes each program's
// record. The pipeline must be a ray-tracing one, since it is cast without a check. Every record
// gets the same handles, so all programs see the same descriptor sets.
void D3D12Device::setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo,
                                            const RenderShaderBindingGroups& groups, const RenderPipeline* pipeline,
                                            RenderDescriptorSet** descriptorSets, uint32_t descriptorSetCount) {
  const auto* raytracingPipeline = static_cast<const D3D12RaytracingPipeline*>(pipeline);
  const auto* layout = static_cast<const D3D12PipelineLayout*>(raytracingPipeline->pipelineLayout);
  const uint32_t rootCount = layout != nullptr ? layout->rootCount : 0;
  const uint32_t stride = shaderRecordStride(rootCount);
  const uint64_t tableSize = layOutShaderBindingGroups(groups, stride, tableInfo.groups);
  // Zero filling also covers the padding between records and any record skipped below.
  tableInfo.tableBufferData.assign(tableSize, 0);

  // Parameters that no set fills keep a zero handle. Clearing matters because the array still
  // holds the previous call's values.
  descriptorHandles.assign(rootCount, 0);
  // The smaller count keeps the index inside both the caller's array and the layout's root index
  // tables. Extra sets are ignored.
  const uint32_t setCount = layout != nullptr ? std::min(descriptorSetCount, layout->setCount) : 0;
  for (uint32_t i = 0; i < setCount; i++) {
    const auto* set = static_cast<const D3D12DescriptorSet*>(descriptorSets[i]);
    if (set == nullptr) continue;
    // A set can hold views, samplers or both, and each kind has its own heap and root parameter.
    // Only a kind with descriptors has its index looked up.
    if (set->viewAllocation.count > 0) {
      descriptorHandles[layout->setViewRootIndices[i]] = viewHeapAllocator->getGPUHandleAt(set->viewAllocation.offset).ptr;
    }
    if (set->samplerAllocation.count > 0) {
      descriptorHandles[layout->setSamplerRootIndices[i]] =
          samplerHeapAllocator->getGPUHandleAt(set->samplerAllocation.offset).ptr;
    }
  }

  // The two arrays must list the groups in the same order, since one index selects both a group's
  // programs and its place in the table.
  const RenderShaderBindingGroup* in[4] = {&groups.rayGen, &groups.miss, &groups.hitGroup, &groups.callable};
  const RenderShaderBindingGroupInfo* out[4] = {&tableInfo.groups.rayGen, &tableInfo.groups.miss,
                                                &tableInfo.groups.hitGroup, &tableInfo.groups.callable};
  const size_t programCount = raytracingPipeline->programShaderIdentifiers.size();
  for (int g = 0; g < 4; g++) {
    for (uint32_t p = 0; p < in[g]->pipelineProgramsCount; p++) {
      const uint32_t program = in[g]->pipelinePrograms[p];
      // With a group offset of 128 and a stride of 64, program 2 lands at byte 128 + 2 * 64 = 256.
      // The widening to 64 bits keeps the product from overflowing.
      uint8_t* record = tableInfo.tableBufferData.data() + out[g]->offset + uint64_t(p) * stride;
      if (program >= programCount) {
        // A program the pipeline does not have: the record stays zero.
        std::fprintf(stderr, "Shader binding table: program %u is not in the pipeline (%zu programs).\n", program,
                     programCount);
        continue;
      }
      std::memcpy(record, raytracingPipeline->programShaderIdentifiers[program], D3D12_SHADER_IDENTIFIER_SIZE_IN_BYTES);
      if (rootCount > 0) {
        // The identifier takes 32 bytes and each handle 8, so three root parameters fill 32 + 24 =
        // 56 bytes of the record. The stride comes from the same rootCount.
        std::memcpy(record + D3D12_SHADER_IDENTIFIER_SIZE_IN_BYTES, descriptorHandles.data(),
                    descriptorHandles.size() * sizeof(uint64_t));
      }
    }
  }
}

// Gathers all subobjects, creates the state object in one call, then reads back the identifiers.
// Direct3D receives raw pointers to local variables throughout, so none of them may move or go out
// of scope before creation. If any step fails, the state object is null and no programs are
// registered.
D3D12RaytracingPipeline::D3D12RaytracingPipeline(D3D12Device* device, const RenderRaytracingPipelineDesc& desc,
                                                 const RenderPipeline* previousPipeline)
    : D3D12Pipeline(device, Type::Raytracing), pipelineLayout(desc.pipelineLayout) {
  // Every string and record the subobjects point at lives until the state
  // object is made; a list keeps the strings' addresses fixed.
  std::vector<D3D12_STATE_SUBOBJECT> subobjects;
  // The associations below store the address of an element in this vector, so it must never
  // reallocate. The 8 covers the fixed subobjects added after the hit groups: two libraries and
  // three hit groups need 2 + 3 + 8 = 13 places. Adding another fixed subobject means raising it.
  subobjects.reserve(desc.librariesCount + desc.hitGroupsCount + 8);
  std::list<std::wstring> strings;
  // Converts a name and returns a pointer that stays valid while the list lives. Null passes
  // through, which is how an optional shader of a hit group stays absent.
  auto keep = [&strings](const char* text) -> const wchar_t* {
    if (text == nullptr) return nullptr;
    strings.push_back(toUtf16(text));
    return strings.back().c_str();
  };
  // std::set keeps a stable order and stable element addresses.
  std::set<std::wstring> programNames;
  std::vector<std::wstring> exportNames;

  // Both vectors get their full size up front, so the addresses of their elements stay fixed while
  // the loop fills them.
  std::vector<std::vector<D3D12_EXPORT_DESC>> exports(desc.librariesCount);
  std::vector<D3D12_DXIL_LIBRARY_DESC> libraries(desc.librariesCount);
  for (uint32_t i = 0; i < desc.librariesCount; i++) {
    const RenderRaytracingPipelineLibrary& library = desc.libraries[i];
    for (uint32_t s = 0; s < library.symbolsCount; s++) {
      const RenderRaytracingPipelineLibrarySymbol& symbol = library.symbols[s];
      D3D12_EXPORT_DESC exportDesc = {};
      // With an export name, the library's symbol is renamed: Name is what the pipeline calls it
      // and ExportToRename is its name in the bytecode. Without one, the symbol keeps its own
      // name.
      if (symbol.exportName != nullptr) {
        exportDesc.Name = keep(symbol.exportName);
        exportDesc.ExportToRename = keep(symbol.importName);
      } else {
        exportDesc.Name = keep(symbol.importName);
      }
      exportDesc.Flags = D3D12_EXPORT_FLAG_NONE;
      exports[i].push_back(exportDesc);
      // The set becomes the list of programs that can be called and loses some names below. The
      // vector keeps every library export for the root signature association.
      programNames.insert(exportDesc.Name);
      exportNames.push_back(exportDesc.Name);
    }
    libraries[i].DXILLibrary = static_cast<const D3D12Shader*>(library.shader)->nativeBytecode();
    libraries[i].NumExports = UINT(exports[i].size());
    // Taken after the inner loop, when this library's export array has stopped growing.
    libraries[i].pExports = exports[i].empty() ? nullptr : exports[i].data();
    subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_DXIL_LIBRARY, &libraries[i]});
  }

  std::vector<D3D12_HIT_GROUP_DESC> hitGroups(desc.hitGroupsCount);
  for (uint32_t i = 0; i < desc.hitGroupsCount; i++) {
    const RenderRaytracingPipelineHitGroup& group = desc.hitGroups[i];
    D3D12_HIT_GROUP_DESC& hitGroup = hitGroups[i];
    hitGroup.HitGroupExport = keep(group.hitGroupName);
    hitGroup.Type = D3D12_HIT_GROUP_TYPE_TRIANGLES;
    hitGroup.ClosestHitShaderImport = keep(group.closestHitName);
    hitGroup.AnyHitShaderImport = keep(group.anyHitName);
    hitGroup.IntersectionShaderImport = keep(group.intersectionName);
    // A hit group is called as a unit, so its name replaces those of the shaders it imports.
    // Exports gen, hit and miss with a group triHit that imports hit leave gen, miss and triHit.
    if (hitGroup.HitGroupExport != nullptr) programNames.insert(hitGroup.HitGroupExport);
    for (const wchar_t* import :
         {hitGroup.ClosestHitShaderImport, hitGroup.AnyHitShaderImport, hitGroup.IntersectionShaderImport}) {
      if (import != nullptr) programNames.erase(import);
    }
    subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP, &hitGroup});
  }

  D3D12_RAYTRACING_SHADER_CONFIG shaderConfig = {desc.maxPayloadSize, desc.maxAttributeSize};
  subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_SHADER_CONFIG, &shaderConfig});
  std::vector<const wchar_t*> programPointers;
  // Collected only once the set is final, because erasing a name would leave a dangling pointer
  // here.
  for (const std::wstring& name : programNames) programPointers.push_back(name.c_str());
  D3D12_SUBOBJECT_TO_EXPORTS_ASSOCIATION shaderConfigAssociation = {};
  // This is the shader configuration just added, so the line has to run before the next push_back
  // changes which element is last.
  shaderConfigAssociation.pSubobjectToAssociate = &subobjects.back();
  shaderConfigAssociation.NumExports = UINT(programPointers.size());
  shaderConfigAssociation.pExports = programPointers.empty() ? nullptr : programPointers.data();
  subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_SUBOBJECT_TO_EXPORTS_ASSOCIATION, &shaderConfigAssociation});

  // The pipeline's layout acts as a local root signature, so shaders take their descriptors from
  // the handles in their binding table record. It is tied to every library export, including
  // shaders used only inside hit groups.
  D3D12_LOCAL_ROOT_SIGNATURE localRootSignature = {
      desc.pipelineLayout != nullptr ? static_cast<const D3D12PipelineLayout*>(desc.pipelineLayout)->rootSignature
                                     : nullptr};
  subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE, &localRootSignature});
  std::vector<const wchar_t*> exportPointers;
  for (const std::wstring& name : exportNames) exportPointers.push_back(name.c_str());
  D3D12_SUBOBJECT_TO_EXPORTS_ASSOCIATION localRootAssociation = {};
  localRootAssociation.pSubobjectToAssociate = &subobjects.back();
  localRootAssociation.NumExports = UINT(exportPointers.size());
  localRootAssociation.pExports = exportPointers.empty() ? nullptr : exportPointers.data();
  subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_SUBOBJECT_TO_EXPORTS_ASSOCIATION, &localRootAssociation});

  D3D12_GLOBAL_ROOT_SIGNATURE globalRootSignature = {
      device->rtDummyGlobalPipelineLayout != nullptr ? device->rtDummyGlobalPipelineLayout->rootSignature : nullptr};
  subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_GLOBAL_ROOT_SIGNATURE, &globalRootSignature});
  D3D12_LOCAL_ROOT_SIGNATURE emptyLocalRootSignature = {
      device->rtDummyLocalPipelineLayout != nullptr ? device->rtDummyLocalPipelineLayout->rootSignature : nullptr};
  subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE, &emptyLocalRootSignature});

  // Direct3D extends only state objects created with this flag, so a pipeline that will later
  // serve as previousPipeline needs stateUpdateEnabled as well.
  D3D12_STATE_OBJECT_CONFIG stateObjectConfig = {
      desc.stateUpdateEnabled ? D3D12_STATE_OBJECT_FLAG_ALLOW_STATE_OBJECT_ADDITIONS : D3D12_STATE_OBJECT_FLAG_NONE};
  subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_STATE_OBJECT_CONFIG, &stateObjectConfig});
  D3D12_RAYTRACING_PIPELINE_CONFIG pipelineConfig = {desc.maxRecursionDepth};
  subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_PIPELINE_CONFIG, &pipelineConfig});

  D3D12_STATE_OBJECT_DESC stateObjectDesc = {};
  stateObjectDesc.Type = D3D12_STATE_OBJECT_TYPE_RAYTRACING_PIPELINE;
  stateObjectDesc.NumSubobjects = UINT(subobjects.size());
  stateObjectDesc.pSubobjects = subobjects.data();

  const auto* previous = static_cast<const D3D12RaytracingPipeline*>(previousPipeline);
  HRESULT result;
  // Both conditions must hold to extend the earlier pipeline; otherwise a complete new one is
  // made. Extending returns a new state object and leaves the earlier one in place.
  if (previous != nullptr && desc.stateUpdateEnabled) {
    result = device->d3d->AddToStateObject(&stateObjectDesc, previous->stateObject, IID_PPV_ARGS(&stateObject));
    if (FAILED(result)) {
      stateObject = nullptr;
      d3d12ReportFailure("AddToStateObject", result);
      return;
    }
  } else {
    result = device->d3d->CreateStateObject(&stateObjectDesc, IID_PPV_ARGS(&stateObject));
    if (FAILED(result)) {
      stateObject = nullptr;
      d3d12ReportFailure("CreateStateObject", result);
      return;
    }
  }
  result = stateObject->QueryInterface(IID_PPV_ARGS(&stateObjectProperties));
  if (FAILED(result)) {
    stateObjectProperties = nullptr;
    // Without the properties interface no identifiers can be read, so the finished state object is
    // given up too. Both pointers end up null, as after a failed creation.
    stateObject->Release();
    stateObject = nullptr;
    d3d12ReportFailure("QueryInterface", result);
    return;
  }
  for (const std::wstring& name : programNames) {
    // The number is taken before the push, so it equals the identifier's index. Numbers follow the
    // set's sorted order, not the order of the description: gen, miss and triHit become 0, 1 and
    // 2.
    nameProgramMap[toUtf8(name.c_str())] = RenderPipelineProgram(programShaderIdentifiers.size());
    // The stored pointer refers to memory of the state object, so it is good only while this
    // pipeline lives.
    programShaderIdentifiers.push_back(stateObjectProperties->GetShaderIdentifier(name.c_str()));
  }
}

D3D12RaytracingPipeline::~D3D12RaytracingPipeline() {
  if (stateObjectProperties != nullptr) stateObjectProperties->Release();
  if (stateObject != nullptr) stateObject->Release();
}

void D3D12RaytracingPipeline::setName(const std::string& name) {
  if (stateObject != nullptr) stateObject->SetName(toUtf16(name).c_str());
}

// Finds hit groups by their group name. A shader imported by a hit group has no entry, so asking
// for it logs a message and returns UnknownProgram, as for a misspelt name.
RenderPipelineProgram D3D12RaytracingPipeline::getProgram(const std::string& name) const {
  const auto found = nameProgramMap.find(name);
  if (found == nameProgramMap.end()) {
    std::fprintf(stderr, "Ray-tracing pipeline has no program named \"%s\".\n", name.c_str());
    return UnknownProgram;
  }
  return found->second;
}

}  // namespace facet
