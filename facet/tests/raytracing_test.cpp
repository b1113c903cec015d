// Ray tracing: the binding-table layout and dispatch regions as pure tables,
// build information, the checks on programs and binding-table records, and a
// real trace on the software device in which two triangles of one
// bottom-level structure, placed by a top-level instance, show up where they
// lie.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "facet_vulkan_raytracing.h"
#include "rt_hits_rchit.h"
#include "rt_hits_rgen.h"
#include "rt_hits_rmiss.h"
#include "support/vulkan_harness.h"
#include "support/vulkan_hooks.h"

namespace {

namespace Stage = facet::RenderBarrierStage;
namespace BufferFlag = facet::RenderBufferFlag;
using facet::RenderFormat;
using facet::RenderHeapType;
using facet::RenderShaderBindingGroupInfo;
using facet::RenderShaderBindingGroups;
using facet::RenderTextureLayout;
using SymbolType = facet::RenderRaytracingPipelineLibrarySymbolType;

// Checks ray tracing from pure table layout, through build information read back as native
// records, to a whole trace compared with triangles computed on the CPU. In the trace, build
// information gives the buffer sizes, the pipeline gives the program indices, the binding table is
// made from those, and one command list builds bottom then top level, traces and copies out.
// Failure tests hook one entry point and check message, handle and untouched outputs. The helper
// here cuts one program list into consecutive runs per group; the groups point into that list,
// which must outlive them.
RenderShaderBindingGroups groupsOfCounts(const std::vector<uint32_t>& programs, uint32_t rayGen, uint32_t miss,
                                         uint32_t hit, uint32_t callable) {
  RenderShaderBindingGroups groups;
  const uint32_t* next = programs.data();
  // The pairs hold pointers to the members, so the loop fills groups itself although group and
  // count are copies.
  for (auto [group, count] : {std::pair{&groups.rayGen, rayGen}, std::pair{&groups.miss, miss},
                              std::pair{&groups.hitGroup, hit}, std::pair{&groups.callable, callable}}) {
    // A group with a count of 0 still gets a pointer, to where the next run starts, so only the
    // count tells that it is empty.
    group->pipelinePrograms = next;
    group->pipelineProgramsCount = count;
    next += count;
  }
  return groups;
}

// The layout is expected to leave startIndex at 0 in every region; choosing another ray-generation
// record is left to the dispatch, as the next test does.
void expectRegion(const RenderShaderBindingGroupInfo& info, uint64_t offset, uint64_t size, uint32_t stride,
                  const char* what) {
  EXPECT_EQ(info.offset, offset) << what;
  EXPECT_EQ(info.size, size) << what;
  EXPECT_EQ(info.stride, stride) << what;
  EXPECT_EQ(info.startIndex, 0u) << what;
}

TEST(ShaderBindingTableLayout, RecordsAreAlignedAndRegionsPackedInGroupOrder) {
  // The layout depends on the counts and not on the program values, so zeros will do; the largest
  // case uses 6 of the 16.
  const std::vector<uint32_t> programs(16, 0);
  struct Case {
    uint32_t handleSize, handleAlignment, baseAlignment;
    uint32_t rayGen, miss, hit, callable;
    // The handle size rounded up to the handle alignment and then to the base alignment: 20
    // becomes 32 and then 64 in the third case, while 32 stays 32 in the second.
    uint32_t stride;
    // Each offset is the sum of the sizes before it, except that an empty group has offset 0. In
    // the first case 2 * 64 = 128 starts the miss records, 3 * 64 more gives 320 for the hit
    // record, and the end at 384 is rounded up to a table of 512 bytes.
    uint64_t rayGenOffset, missOffset, hitOffset, callableOffset, tableSize;
  };
  const Case cases[] = {
      // Two ray-generation, three miss and one hit program, no callable ones.
      {32, 32, 64, 2, 3, 1, 0, 64, 0, 128, 320, 0, 512},
      // The software device's properties: the handle already fits.
      {32, 16, 32, 1, 1, 1, 0, 32, 0, 32, 64, 0, 256},
      // A handle alignment above the handle size, then the base alignment.
      {20, 32, 64, 1, 0, 2, 1, 64, 0, 0, 64, 192, 256},
      // An exact multiple of 256 is not rounded further.
      {64, 64, 64, 1, 1, 1, 1, 64, 0, 64, 128, 192, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "handle " << c.handleSize << "/" << c.handleAlignment << "/"
                                    << c.baseAlignment);
    const RenderShaderBindingGroups groups = groupsOfCounts(programs, c.rayGen, c.miss, c.hit, c.callable);
    const facet::VulkanShaderBindingTableLayout layout =
        facet::layoutShaderBindingTable(c.handleSize, c.handleAlignment, c.baseAlignment, groups);
    EXPECT_EQ(layout.recordStride, c.stride);
    // An empty group is expected to have stride 0 too, not the common stride of the table.
    auto strideOf = [&](uint32_t count) { return count > 0 ? c.stride : 0u; };
    expectRegion(layout.groups.rayGen, c.rayGenOffset, uint64_t(c.stride) * c.rayGen, strideOf(c.rayGen),
                 "ray generation");
    expectRegion(layout.groups.miss, c.missOffset, uint64_t(c.stride) * c.miss, strideOf(c.miss), "miss");
    expectRegion(layout.groups.hitGroup, c.hitOffset, uint64_t(c.stride) * c.hit, strideOf(c.hit), "hit");
    expectRegion(layout.groups.callable, c.callableOffset, uint64_t(c.stride) * c.callable, strideOf(c.callable),
                 "callable");
    EXPECT_EQ(layout.tableSize, c.tableSize);
  }
}

TEST(ShaderBindingTableLayout, DispatchRegionsStartAtTheTableAndEmptyOnesAreZero) {
  facet::RenderShaderBindingGroupsInfo groups;
  // The values are offset, size, stride and startIndex: two records of 64 bytes, of which the
  // second is to be dispatched.
  groups.rayGen = {0, 128, 64, 1};
  groups.miss = {128, 192, 64, 0};
  groups.hitGroup = {};
  groups.callable = {320, 64, 64, 0};
  const auto regions = facet::toVkShaderBindingRegions(0x10000, groups);
  // The ray-generation region is the one record at its start index.
  EXPECT_EQ(regions[0].deviceAddress, 0x10000u + 64);
  // Vulkan requires the size of the ray-generation region to equal its stride, so the group's 128
  // bytes come down to one record of 64.
  EXPECT_EQ(regions[0].stride, 64u);
  EXPECT_EQ(regions[0].size, 64u);
  EXPECT_EQ(regions[1].deviceAddress, 0x10000u + 128);
  EXPECT_EQ(regions[1].size, 192u);
  // Adding the offset 0 to the table's address would give 0x10000; an empty group must yield
  // address 0 instead, which Vulkan reads as no table.
  EXPECT_EQ(regions[2].deviceAddress, 0u);
  EXPECT_EQ(regions[2].size, 0u);
  EXPECT_EQ(regions[2].stride, 0u);
  EXPECT_EQ(regions[3].deviceAddress, 0x10000u + 320);
  EXPECT_EQ(regions[3].stride, 64u);
}

TEST(RaytracingStages, EverySymbolKindHasItsStage) {
  // The last two rows expect no stage bit at all, rather than some default stage.
  const std::pair<SymbolType, VkShaderStageFlags> cases[] = {
      {SymbolType::RAYGEN, VK_SHADER_STAGE_RAYGEN_BIT_KHR},
      {SymbolType::MISS, VK_SHADER_STAGE_MISS_BIT_KHR},
      {SymbolType::CLOSEST_HIT, VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR},
      {SymbolType::ANY_HIT, VK_SHADER_STAGE_ANY_HIT_BIT_KHR},
      {SymbolType::INTERSECTION, VK_SHADER_STAGE_INTERSECTION_BIT_KHR},
      {SymbolType::CALLABLE, VK_SHADER_STAGE_CALLABLE_BIT_KHR},
      {SymbolType::UNKNOWN, 0},
      {SymbolType(7), 0},
  };
  for (auto [type, stage] : cases) EXPECT_EQ(facet::toVkShaderStage(type), stage) << uint32_t(type);
}

// Two triangles in the plane z = 0 of the bottom-level structure's own space;
// the instance moves them right by InstanceShiftX. The first is drawn from
// three vertices, the second through 16-bit indices into the vertex list.
constexpr float InstanceShiftX = 0.125f;
// Three packed floats, which is what R32G32B32_FLOAT with a stride of sizeof(Vertex) reads.
struct Vertex {
  float x, y, z;
};
// Both triangles stay within the traced square after the shift: x then runs from -0.9 + 0.125 =
// -0.775 to 0.6 + 0.125 = 0.725.
const Vertex TriangleVertices[] = {
    {-0.9f, -0.8f, 0.0f}, {-0.1f, -0.7f, 0.0f}, {-0.6f, 0.1f, 0.0f},  // drawn as they are
    {0.2f, 0.3f, 0.0f},   {0.6f, 0.85f, 0.0f},  {0.1f, 0.8f, 0.0f},   // reached through indices
};
const uint16_t SecondTriangleIndices[] = {3, 4, 5};

class Raytracing : public facet_test::FacetVulkanTest {
 protected:
  // Width and height of the hit image. A pixel is 2 / 32 = 0.0625 wide, so the instance's shift of
  // 0.125 is exactly two pixels, and a lost transform would show as mismatches.
  static constexpr uint32_t Size = 32;

  void SetUp() override {
    FacetVulkanTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so it has to be looked up
    // here before the device is used.
    if (HasFatalFailure()) return;
    // Mesa's software device has ray tracing; the capability must say so,
    // and everything below must then work.
    ASSERT_TRUE(device->getCapabilities().raytracing);
    queue = device->createCommandQueue(facet::RenderCommandListType::DIRECT);
  }

  void TearDown() override {
    // The queue was made from the device, so it is released before the base class tears that down.
    queue.reset();
    FacetVulkanTest::TearDown();
  }

  std::unique_ptr<facet::RenderBuffer> uploadBuffer(const void* data, size_t size, uint32_t flags) {
    auto buffer = createBuffer(size, RenderHeapType::UPLOAD, flags);
    writeBuffer(buffer.get(), data, size);
    return buffer;
  }

  // Two meshes: three plain vertices, and indices into the whole list.
  std::vector<facet::RenderBottomLevelASMesh> meshesOver(const facet::RenderBuffer* vertices,
                                                         const facet::RenderBuffer* indices) const {
    facet::RenderBottomLevelASMesh plain;
    plain.vertexBuffer = {vertices, 0};
    plain.vertexFormat = RenderFormat::R32G32B32_FLOAT;
    plain.vertexCount = 3;
    plain.vertexStride = sizeof(Vertex);
    plain.isOpaque = true;
    facet::RenderBottomLevelASMesh indexed = plain;
    // The indices 3, 4 and 5 count from the start of the vertex buffer, so the mesh has to span
    // all six vertices although it draws only three.
    indexed.vertexCount = 6;
    indexed.indexBuffer = {indices, 0};
    indexed.indexFormat = RenderFormat::R16_UINT;
    indexed.indexCount = 3;
    // The order matters: a mesh's place here is its geometry index, which decides its entry in the
    // build data and the hit record it takes.
    return {plain, indexed};
  }

  // The ray-generation shader's set: the scene at binding 0, the hit image
  // at binding 1.
  static void describeHitsSet(facet::RenderDescriptorSetBuilder& setBuilder) {
    setBuilder.begin();
    setBuilder.addRange(facet::RenderDescriptorRangeType::ACCELERATION_STRUCTURE, 0);
    setBuilder.addRange(facet::RenderDescriptorRangeType::READ_WRITE_TEXTURE, 1);
    setBuilder.end();
  }

  std::unique_ptr<facet::RenderPipelineLayout> createHitsLayout() {
    facet::RenderDescriptorSetBuilder setBuilder;
    // The trace test describes its descriptor set through the same function, which keeps the set
    // compatible with this layout.
    describeHitsSet(setBuilder);
    facet::RenderPipelineLayoutBuilder layoutBuilder;
    layoutBuilder.begin();
    layoutBuilder.addDescriptorSet(setBuilder.descriptorSetDesc);
    layoutBuilder.end();
    return layoutBuilder.create(device.get());
  }

  // The size is in bytes, not in 32-bit words: callers pass sizeof of the whole array.
  std::unique_ptr<facet::RenderShader> createShader(const uint32_t* words, size_t size) {
    return device->createShader(words, size, "main", facet::RenderShaderFormat::SPIRV);
  }

  std::unique_ptr<facet::RenderCommandQueue> queue;
};

TEST_F(Raytracing, BuildInformationCountsEachMeshAndRoundsItsSizes) {
  auto vertices = uploadBuffer(TriangleVertices, sizeof(TriangleVertices), BufferFlag::ACCELERATION_STRUCTURE_INPUT);
  auto indices =
      uploadBuffer(SecondTriangleIndices, sizeof(SecondTriangleIndices), BufferFlag::ACCELERATION_STRUCTURE_INPUT);
  std::vector<facet::RenderBottomLevelASMesh> meshes = meshesOver(vertices.get(), indices.get());
  // Nine vertices without indices are three triangles.
  meshes[0].vertexCount = 9;

  // Only build information is computed in this test and nothing is built, so the count of nine
  // vertices need not match the six in the buffer.
  facet::RenderBottomLevelASBuildInfo bottom;
  // The last two arguments are preferFastBuild and preferFastTrace, in this order, as the flags
  // checked below show.
  device->setBottomLevelASBuildInfo(bottom, meshes.data(), uint32_t(meshes.size()), false, true);
  EXPECT_EQ(bottom.meshCount, 2u);
  // 9 vertices / 3 = 3 triangles for the first mesh, 3 indices / 3 = 1 for the second.
  EXPECT_EQ(bottom.primitiveCounts, (std::vector<uint32_t>{3, 1}));
  EXPECT_EQ(bottom.primitiveCount, 4u);
  EXPECT_TRUE(bottom.preferFastTrace);
  EXPECT_FALSE(bottom.preferFastBuild);
  ASSERT_EQ(bottom.buildData.size(), 2 * facet::VulkanGeometryRecordSize);
  VkAccelerationStructureGeometryKHR geometries[2];
  // The build data is a plain byte vector with one native geometry record per mesh, so the records
  // are copied out before their fields are read.
  std::memcpy(geometries, bottom.buildData.data(), sizeof(geometries));
  EXPECT_EQ(geometries[0].geometry.triangles.indexType, VK_INDEX_TYPE_NONE_KHR);
  // This is the highest vertex index and not the count: 9 - 1 = 8.
  EXPECT_EQ(geometries[0].geometry.triangles.maxVertex, 8u);
  EXPECT_EQ(geometries[0].geometry.triangles.vertexData.deviceAddress, vertices->getDeviceAddress());
  EXPECT_EQ(geometries[0].flags, VkGeometryFlagsKHR(VK_GEOMETRY_NO_DUPLICATE_ANY_HIT_INVOCATION_BIT_KHR |
                                                    VK_GEOMETRY_OPAQUE_BIT_KHR));
  EXPECT_EQ(geometries[1].geometry.triangles.indexType, VK_INDEX_TYPE_UINT16);
  EXPECT_EQ(geometries[1].geometry.triangles.indexData.deviceAddress, indices->getDeviceAddress());
  EXPECT_GT(bottom.accelerationStructureSize, 0u);
  // Vulkan wants a structure to start at a multiple of 256 within its buffer, so sizes in such
  // steps let structures follow one another directly.
  EXPECT_EQ(bottom.accelerationStructureSize % 256, 0u);
  EXPECT_EQ(bottom.scratchSize % 256, 0u);

  facet::RenderTopLevelASInstance instance;
  // This value and the next two have more bits than their native fields, which hold 24, 8 and 24.
  // The high bits must be cut off, giving 0x234567, 0xFF and 0xBCDEF1, and not spill into the
  // field that shares the same 32-bit word.
  instance.instanceID = 0x1234567;
  instance.instanceMask = 0x1FF;
  instance.instanceContributionToHitGroupIndex = 0xABCDEF1;
  instance.cullDisable = true;
  instance.transform[0][3] = 2.5f;
  facet::RenderTopLevelASBuildInfo top;
  device->setTopLevelASBuildInfo(top, &instance, 1, true, false);
  EXPECT_EQ(top.instanceCount, 1u);
  ASSERT_EQ(top.instancesBufferData.size(), facet::VulkanInstanceRecordSize);
  VkAccelerationStructureInstanceKHR record;
  std::memcpy(&record, top.instancesBufferData.data(), sizeof(record));
  EXPECT_EQ(record.instanceCustomIndex, 0x234567u);
  EXPECT_EQ(record.mask, 0xFFu);
  EXPECT_EQ(record.instanceShaderBindingTableRecordOffset, 0xBCDEF1u);
  EXPECT_EQ(record.flags, uint32_t(VK_GEOMETRY_INSTANCE_TRIANGLE_FACING_CULL_DISABLE_BIT_KHR));
  EXPECT_EQ(record.transform.matrix[0][3], 2.5f);
  // The instance names no bottom-level structure, so its reference has to be 0.
  EXPECT_EQ(record.accelerationStructureReference, 0u);
  EXPECT_GT(top.accelerationStructureSize, 0u);
  EXPECT_EQ(top.accelerationStructureSize % 256, 0u);
  EXPECT_EQ(top.scratchSize % 256, 0u);
}

// The primitive count of every build range each native build was given.
std::vector<std::vector<uint32_t>> seenBuildRanges;
// Taken from the hook's forward() and called by the function below, so it must be set before the
// first build is recorded.
PFN_vkCmdBuildAccelerationStructuresKHR realBuildAccelerationStructures = nullptr;

// Each ranges[i] is an array with as many entries as build i has geometries, so the inner loop
// takes its bound from the same build. Only the counts are kept, because the arrays belong to the
// caller.
VKAPI_ATTR void VKAPI_CALL watchBuildAccelerationStructures(
    VkCommandBuffer commandBuffer, uint32_t infoCount, const VkAccelerationStructureBuildGeometryInfoKHR* infos,
    const VkAccelerationStructureBuildRangeInfoKHR* const* ranges) {
  for (uint32_t i = 0; i < infoCount; i++) {
    std::vector<uint32_t> counts;
    for (uint32_t g = 0; g < infos[i].geometryCount; g++) counts.push_back(ranges[i][g].primitiveCount);
    seenBuildRanges.push_back(counts);
  }
  realBuildAccelerationStructures(commandBuffer, infoCount, infos, ranges);
}

// The signed area test of point p against the edge a → b, scaled to a
// distance from the edge's line.
float edgeDistance(Vertex a, Vertex b, float px, float py) {
  // The result is positive when the point lies to the left of a → b with y pointing up. For a =
  // (0, 0), b = (2, 0) and p = (1, 3) it is 2 * 3 / 2 = 3. The two corners must differ, or the
  // length is 0.
  const float ex = b.x - a.x, ey = b.y - a.y;
  return (ex * (py - a.y) - ey * (px - a.x)) / std::sqrt(ex * ex + ey * ey);
}

// 1 inside, 0 outside, -1 within a small margin of an edge, where either
// answer is right.
int insideTriangle(Vertex a, Vertex b, Vertex c, float px, float py) {
  const float distances[] = {edgeDistance(a, b, px, py), edgeDistance(b, c, px, py), edgeDistance(c, a, px, py)};
  // The third corner lies on the inner side of the first edge, so the sign there gives the
  // winding, and triangles of either winding can be tested.
  const bool counterClockwise = edgeDistance(a, b, c.x, c.y) > 0;
  constexpr float Margin = 0.01f;
  bool inside = true;
  for (float d : distances) {
    const float signedInside = counterClockwise ? d : -d;
    // The distance is to the edge's whole line, so a point well outside but in line with an edge
    // also gives -1. The loop goes on after an outside result, so a close edge found later still
    // wins.
    if (std::fabs(d) < Margin) return -1;
    if (signedInside < 0) inside = false;
  }
  return inside ? 1 : 0;
}

TEST_F(Raytracing, TwoTrianglesOfOneStructureAreHitWhereTheyLie) {
  auto vertices = uploadBuffer(TriangleVertices, sizeof(TriangleVertices), BufferFlag::ACCELERATION_STRUCTURE_INPUT);
  auto indices =
      uploadBuffer(SecondTriangleIndices, sizeof(SecondTriangleIndices), BufferFlag::ACCELERATION_STRUCTURE_INPUT);
  const std::vector<facet::RenderBottomLevelASMesh> meshes = meshesOver(vertices.get(), indices.get());

  // Bottom level.
  facet::RenderBottomLevelASBuildInfo bottomInfo;
  // This comes first because it supplies the sizes of the structure and scratch buffers made next.
  device->setBottomLevelASBuildInfo(bottomInfo, meshes.data(), uint32_t(meshes.size()), false, true);
  auto bottomBuffer =
      createBuffer(bottomInfo.accelerationStructureSize, RenderHeapType::DEFAULT, BufferFlag::ACCELERATION_STRUCTURE);
  auto bottomScratch = createBuffer(bottomInfo.scratchSize, RenderHeapType::DEFAULT, BufferFlag::UNORDERED_ACCESS);
  facet::RenderAccelerationStructureDesc bottomDesc;
  bottomDesc.type = facet::RenderAccelerationStructureType::BOTTOM_LEVEL;
  bottomDesc.buffer = {bottomBuffer.get(), 0};
  bottomDesc.size = bottomInfo.accelerationStructureSize;
  auto bottom = device->createAccelerationStructure(bottomDesc);
  ASSERT_NE(bottom, nullptr);

  // Top level: one instance of the bottom level, moved right.
  facet::RenderTopLevelASInstance instance;
  // The instance names its structure by buffer and offset, the same pair as in bottomDesc, not by
  // the structure object.
  instance.bottomLevelAS = {bottomBuffer.get(), 0};
  instance.instanceMask = 0xFF;
  instance.cullDisable = true;
  // The matrix has three rows of four: ones on the diagonal keep the size, and the last column of
  // row 0 is the move along x.
  instance.transform[0][0] = instance.transform[1][1] = instance.transform[2][2] = 1.0f;
  instance.transform[0][3] = InstanceShiftX;
  facet::RenderTopLevelASBuildInfo topInfo;
  device->setTopLevelASBuildInfo(topInfo, &instance, 1, false, true);
  // The call above only fills CPU memory with instance records; the top-level build reads them
  // from this buffer.
  auto instances = uploadBuffer(topInfo.instancesBufferData.data(), topInfo.instancesBufferData.size(),
                                BufferFlag::ACCELERATION_STRUCTURE_INPUT);
  auto topBuffer =
      createBuffer(topInfo.accelerationStructureSize, RenderHeapType::DEFAULT, BufferFlag::ACCELERATION_STRUCTURE);
  auto topScratch = createBuffer(topInfo.scratchSize, RenderHeapType::DEFAULT, BufferFlag::UNORDERED_ACCESS);
  facet::RenderAccelerationStructureDesc topDesc;
  topDesc.type = facet::RenderAccelerationStructureType::TOP_LEVEL;
  topDesc.buffer = {topBuffer.get(), 0};
  topDesc.size = topInfo.accelerationStructureSize;
  auto top = device->createAccelerationStructure(topDesc);
  ASSERT_NE(top, nullptr);

  // The scene and the hit image, one unsigned value per pixel.
  auto hits = device->createTexture(
      facet_test::texture2D(Size, Size, RenderFormat::R32_UINT, facet::RenderTextureFlag::STORAGE));
  facet::RenderDescriptorSetBuilder setBuilder;
  describeHitsSet(setBuilder);
  auto descriptorSet = setBuilder.create(device.get());
  // The numbers 0 and 1 here follow the order of the ranges in describeHitsSet.
  descriptorSet->setAccelerationStructure(0, top.get());
  descriptorSet->setTexture(1, hits.get(), RenderTextureLayout::GENERAL, nullptr);
  auto layout = createHitsLayout();

  // One library per shader; the libraries export them under their own names.
  auto rayGenShader = createShader(rt_hits_rgen, sizeof(rt_hits_rgen));
  auto missShader = createShader(rt_hits_rmiss, sizeof(rt_hits_rmiss));
  auto hitShader = createShader(rt_hits_rchit, sizeof(rt_hits_rchit));
  // All three entry points are called main, so the export names alone tell them apart; the hit
  // group below finds its shader by the name ClosestHit.
  const facet::RenderRaytracingPipelineLibrarySymbol rayGenSymbol = {"main", SymbolType::RAYGEN, "RayGen"};
  const facet::RenderRaytracingPipelineLibrarySymbol missSymbol = {"main", SymbolType::MISS, "Miss"};
  const facet::RenderRaytracingPipelineLibrarySymbol hitSymbol = {"main", SymbolType::CLOSEST_HIT, "ClosestHit"};
  const facet::RenderRaytracingPipelineLibrary libraries[] = {
      {rayGenShader.get(), &rayGenSymbol, 1}, {missShader.get(), &missSymbol, 1}, {hitShader.get(), &hitSymbol, 1}};
  const facet::RenderRaytracingPipelineHitGroup hitGroup = {"Triangles", "ClosestHit", nullptr, nullptr};
  facet::RenderRaytracingPipelineDesc pipelineDesc;
  pipelineDesc.libraries = libraries;
  pipelineDesc.librariesCount = 3;
  pipelineDesc.hitGroups = &hitGroup;
  pipelineDesc.hitGroupsCount = 1;
  pipelineDesc.pipelineLayout = layout.get();
  // With a depth of 1 the ray-generation shader may trace rays, but hit and miss shaders may not
  // trace further ones.
  pipelineDesc.maxRecursionDepth = 1;
  auto pipeline = device->createRaytracingPipeline(pipelineDesc, nullptr);
  ASSERT_NE(pipeline, nullptr);
  // Groups in order: the general groups of ray generation and miss, then
  // the hit group.
  EXPECT_EQ(pipeline->getProgram("RayGen"), 0u);
  EXPECT_EQ(pipeline->getProgram("Miss"), 1u);
  EXPECT_EQ(pipeline->getProgram("Triangles"), 2u);

  // The groups below keep pointers to these variables, so they must live until
  // setShaderBindingTableInfo has read them.
  const uint32_t rayGenProgram = pipeline->getProgram("RayGen");
  const uint32_t missProgram = pipeline->getProgram("Miss");
  // A hit takes the record of its geometry's index: one per mesh.
  const uint32_t hitPrograms[] = {pipeline->getProgram("Triangles"), pipeline->getProgram("Triangles")};
  RenderShaderBindingGroups groups;
  groups.rayGen = {&rayGenProgram, 1};
  groups.miss = {&missProgram, 1};
  groups.hitGroup = {hitPrograms, 2};
  facet::RenderShaderBindingTableInfo tableInfo;
  device->setShaderBindingTableInfo(tableInfo, groups, pipeline.get(), nullptr, 0);
  ASSERT_FALSE(tableInfo.tableBufferData.empty());
  auto table = uploadBuffer(tableInfo.tableBufferData.data(), tableInfo.tableBufferData.size(),
                            BufferFlag::SHADER_BINDING_TABLE);

  // Four bytes for each R32_UINT pixel: 32 * 32 * 4 = 4096.
  auto readback = createBuffer(Size * Size * 4, RenderHeapType::READBACK);
  seenBuildRanges.clear();
  facet_test::VulkanHook<PFN_vkCmdBuildAccelerationStructuresKHR> buildHook(vkCmdBuildAccelerationStructuresKHR,
                                                                            watchBuildAccelerationStructures);
  realBuildAccelerationStructures = buildHook.forward();
  submitAndWait(queue.get(), [&](facet::RenderCommandList* list) {
    list->buildBottomLevelAS(bottom.get(), {bottomScratch.get(), 0}, bottomInfo);
    // The top-level build reads the bottom-level structure, so this barrier must stand between the
    // two; without it the builds could overlap on the device.
    facet::RenderBufferBarrier built = {bottomBuffer.get(), facet::RenderBufferAccess::READ};
    list->barriers(Stage::COMPUTE, &built, 1, nullptr, 0);
    list->buildTopLevelAS(top.get(), {topScratch.get(), 0}, {instances.get(), 0}, topInfo);
    // The trace needs two things first: the finished top-level structure, and the hit image in the
    // GENERAL layout in which the shader writes it. One barrier call covers both.
    facet::RenderBufferBarrier sceneBuilt = {topBuffer.get(), facet::RenderBufferAccess::READ};
    facet::RenderTextureBarrier writable = {hits.get(), RenderTextureLayout::GENERAL};
    list->barriers(Stage::COMPUTE, &sceneBuilt, 1, &writable, 1);
    list->setPipeline(pipeline.get());
    list->setRaytracingPipelineLayout(layout.get());
    list->setRaytracingDescriptorSet(descriptorSet.get(), 0);
    // The offsets in tableInfo.groups are relative to the start of the table, so the uploaded
    // buffer is passed together with them.
    list->traceRays(Size, Size, 1, {table.get(), 0}, tableInfo.groups);
    // The copy must wait for the shader's writes and needs the image in the layout of a copy
    // source.
    facet::RenderTextureBarrier copyable = {hits.get(), RenderTextureLayout::COPY_SOURCE};
    list->barriers(Stage::COPY, nullptr, 0, &copyable, 1);
    list->copyTextureRegion(facet_test::footprintLocation(readback.get(), RenderFormat::R32_UINT, Size, Size, Size),
                            facet_test::subresourceLocation(hits.get()), 0, 0, 0, nullptr);
    // Makes the copied bytes visible to the host, which reads them once the submission is done.
    facet::RenderBufferBarrier toHost = {readback.get(), facet::RenderBufferAccess::READ};
    list->barriers(Stage::COPY, &toHost, 1, nullptr, 0);
  });

  // One range per mesh in the bottom level, one of the instance count in
  // the top level.
  EXPECT_EQ(seenBuildRanges, (std::vector<std::vector<uint32_t>>{{1, 1}, {1}}));

  std::vector<uint32_t> values(Size * Size);
  const std::vector<uint8_t> bytes = readBuffer(readback.get(), values.size() * 4);
  std::memcpy(values.data(), bytes.data(), bytes.size());
  // Pixel centres span [-1, 1] in x and y; rays go along +z from z = -1.
  const Vertex* v = TriangleVertices;
  // The vertices are in the bottom-level structure's space, so the CPU check has to apply the
  // instance's move itself.
  auto shifted = [](Vertex p) { return Vertex{p.x + InstanceShiftX, p.y, p.z}; };
  uint32_t hitCount = 0, mismatches = 0;
  std::string picture;
  for (uint32_t y = 0; y < Size; y++) {
    for (uint32_t x = 0; x < Size; x++) {
      // Pixel 0 lies at 0.5 / 32 * 2 - 1 = -0.96875 and pixel 31 at 0.96875.
      const float px = (x + 0.5f) / Size * 2.0f - 1.0f;
      const float py = (y + 0.5f) / Size * 2.0f - 1.0f;
      const int first = insideTriangle(shifted(v[0]), shifted(v[1]), shifted(v[2]), px, py);
      const int second = insideTriangle(shifted(v[3]), shifted(v[4]), shifted(v[5]), px, py);
      const uint32_t value = values[y * Size + x];
      // The picture is printed only when a check below fails: # for a hit, a dot for a miss and ?
      // for a value that is neither.
      picture += value == 1 ? '#' : value == 0 ? '.' : '?';
      hitCount += value == 1;
      const bool uncertain = first < 0 || second < 0;
      const uint32_t expected = (first == 1 || second == 1) ? 1 : 0;
      // A value above 1 is wrong anywhere, even close to an edge; a disagreement between 0 and 1
      // counts only where the CPU result is certain.
      if (value > 1 || (!uncertain && value != expected)) mismatches++;
    }
    picture += '\n';
  }
  EXPECT_EQ(mismatches, 0u) << picture;
  // The triangles have areas of 0.345 and 0.1275, together about 121 pixels of 1/256 each, so 50
  // is a loose lower bound.
  EXPECT_GT(hitCount, 50u) << picture;
}

TEST_F(Raytracing, AnUnknownProgramAndAnOutOfRangeRecordAreRefused) {
  auto rayGenShader = createShader(rt_hits_rgen, sizeof(rt_hits_rgen));
  auto missShader = createShader(rt_hits_rmiss, sizeof(rt_hits_rmiss));
  const facet::RenderRaytracingPipelineLibrarySymbol rayGenSymbol = {"main", SymbolType::RAYGEN, nullptr};
  const facet::RenderRaytracingPipelineLibrarySymbol missSymbol = {"main", SymbolType::MISS, "Miss"};
  const facet::RenderRaytracingPipelineLibrary libraries[] = {{rayGenShader.get(), &rayGenSymbol, 1},
                                                              {missShader.get(), &missSymbol, 1}};
  auto layout = createHitsLayout();
  // A hit group naming a shader no library exports gets none, and says so.
  const facet::RenderRaytracingPipelineHitGroup hitGroup = {"Empty", "Nowhere", nullptr, nullptr};
  facet::RenderRaytracingPipelineDesc pipelineDesc;
  pipelineDesc.libraries = libraries;
  pipelineDesc.librariesCount = 2;
  pipelineDesc.hitGroups = &hitGroup;
  pipelineDesc.hitGroupsCount = 1;
  pipelineDesc.pipelineLayout = layout.get();
  pipelineDesc.maxRecursionDepth = 1;
  testing::internal::CaptureStderr();
  // The missing shader is only reported: creation goes on and the pipeline comes back with the hit
  // group in it.
  auto pipeline = device->createRaytracingPipeline(pipelineDesc, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Hit group \"Empty\" names the shader \"Nowhere\", which no library exports.\n");
  ASSERT_NE(pipeline, nullptr);
  // The hit group keeps its place after the two general groups although it has no shader, so
  // program indices do not depend on what was found.
  EXPECT_EQ(pipeline->getProgram("Empty"), 2u);

  // A symbol without an export name is known by its import name.
  EXPECT_EQ(pipeline->getProgram("main"), 0u);
  testing::internal::CaptureStderr();
  EXPECT_EQ(pipeline->getProgram("Missing"), facet::RenderPipelineProgramUnknown);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "The ray-tracing pipeline has no program named \"Missing\".\n");

  facet::RenderShaderBindingTableInfo tableInfo;
  // Recognisable contents, so that an output left alone can be told from one that was cleared or
  // rewritten.
  tableInfo.tableBufferData = {1, 2, 3};
  tableInfo.groups.miss.offset = 77;
  const facet::RenderShaderBindingTableInfo before = tableInfo;
  // The groups are 0, 1 and 2, so 3 is the first index out of range. The other value is what
  // getProgram answers for an unknown name, so a failed lookup passed on unchecked is refused here
  // as well.
  for (uint32_t program : {3u, facet::RenderPipelineProgramUnknown}) {
    const uint32_t rayGen = 0;
    RenderShaderBindingGroups groups;
    // Program 0 is valid, so the refusal can only come from the miss group; even so the whole
    // table must stay as it was.
    groups.rayGen = {&rayGen, 1};
    groups.miss = {&program, 1};
    testing::internal::CaptureStderr();
    device->setShaderBindingTableInfo(tableInfo, groups, pipeline.get(), nullptr, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "setShaderBindingTableInfo: program " + std::to_string(program) +
                  " is not one of the pipeline's 3 shader groups.\n");
    EXPECT_EQ(tableInfo.tableBufferData, before.tableBufferData);
    EXPECT_EQ(tableInfo.groups.miss.offset, 77u);
  }

  // The handles land in their records: the miss record holds group 1's.
  const uint32_t rayGen = 0, miss = 1;
  RenderShaderBindingGroups groups;
  groups.rayGen = {&rayGen, 1};
  groups.miss = {&miss, 1};
  device->setShaderBindingTableInfo(tableInfo, groups, pipeline.get(), nullptr, 0);
  // The expected handles are fetched straight from the driver for groups 0 and 1. They lie packed
  // one after the other in this array, while in the table they are placed at the offsets of their
  // regions.
  const auto& properties = vulkanDevice()->rtPipelineProperties;
  std::vector<uint8_t> handles(properties.shaderGroupHandleSize * 2);
  ASSERT_EQ(vkGetRayTracingShaderGroupHandlesKHR(
                vulkanDevice()->vk, static_cast<const facet::VulkanRaytracingPipeline*>(pipeline.get())->vk, 0, 2,
                handles.size(), handles.data()),
            VK_SUCCESS);
  // Two records are rounded up to a table of 256 bytes. This is an ASSERT because the comparisons
  // below read from inside that buffer.
  ASSERT_EQ(tableInfo.tableBufferData.size(), 256u);
  const size_t handleSize = properties.shaderGroupHandleSize;
  EXPECT_EQ(std::memcmp(tableInfo.tableBufferData.data() + tableInfo.groups.rayGen.offset, handles.data(), handleSize),
            0);
  EXPECT_EQ(std::memcmp(tableInfo.tableBufferData.data() + tableInfo.groups.miss.offset,
                        handles.data() + handleSize, handleSize),
            0);
}

VKAPI_ATTR VkResult VKAPI_CALL failingCreateAccelerationStructure(VkDevice, const VkAccelerationStructureCreateInfoKHR*,
                                                                  const VkAllocationCallbacks*,
                                                                  VkAccelerationStructureKHR*) {
  return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}

TEST_F(Raytracing, AFailedCreationLeavesTheStructureWithoutItsHandle) {
  // The native creation is refused and nothing is built, so the size need not come from build
  // information.
  auto buffer = createBuffer(256, RenderHeapType::DEFAULT, BufferFlag::ACCELERATION_STRUCTURE);
  facet::RenderAccelerationStructureDesc desc;
  desc.type = facet::RenderAccelerationStructureType::BOTTOM_LEVEL;
  desc.buffer = {buffer.get(), 0};
  desc.size = 256;
  facet_test::VulkanHook<PFN_vkCreateAccelerationStructureKHR> hook(vkCreateAccelerationStructureKHR,
                                                                    failingCreateAccelerationStructure);
  testing::internal::CaptureStderr();
  auto structure = device->createAccelerationStructure(desc);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vkCreateAccelerationStructureKHR failed with error code 0xFFFFFFFE.\n");
  // The caller gets an object even after a failure, and only the null handle inside tells that
  // there is no structure.
  ASSERT_NE(structure, nullptr);
  EXPECT_EQ(static_cast<facet::VulkanAccelerationStructure*>(structure.get())->vk, VkAccelerationStructureKHR(0));
}

// Writes no pipeline handle. The error is -1, which the message prints as 0xFFFFFFFF.
VKAPI_ATTR VkResult VKAPI_CALL failingCreateRayTracingPipelines(VkDevice, VkDeferredOperationKHR, VkPipelineCache,
                                                                uint32_t, const VkRayTracingPipelineCreateInfoKHR*,
                                                                const VkAllocationCallbacks*, VkPipeline*) {
  return VK_ERROR_OUT_OF_HOST_MEMORY;
}

VKAPI_ATTR VkResult VKAPI_CALL failingGetShaderGroupHandles(VkDevice, VkPipeline, uint32_t, uint32_t, size_t, void*) {
  return VK_ERROR_OUT_OF_HOST_MEMORY;
}

TEST_F(Raytracing, FailedPipelineCallsLeaveNoGroupsAndAnUnchangedTable) {
  auto rayGenShader = createShader(rt_hits_rgen, sizeof(rt_hits_rgen));
  auto missShader = createShader(rt_hits_rmiss, sizeof(rt_hits_rmiss));
  const facet::RenderRaytracingPipelineLibrarySymbol rayGenSymbol = {"main", SymbolType::RAYGEN, "RayGen"};
  const facet::RenderRaytracingPipelineLibrarySymbol missSymbol = {"main", SymbolType::MISS, "Miss"};
  const facet::RenderRaytracingPipelineLibrary libraries[] = {{rayGenShader.get(), &rayGenSymbol, 1},
                                                              {missShader.get(), &missSymbol, 1}};
  auto layout = createHitsLayout();
  facet::RenderRaytracingPipelineDesc pipelineDesc;
  pipelineDesc.libraries = libraries;
  pipelineDesc.librariesCount = 2;
  pipelineDesc.pipelineLayout = layout.get();
  pipelineDesc.maxRecursionDepth = 1;
  const uint32_t rayGen = 0, miss = 1;
  RenderShaderBindingGroups groups;
  groups.rayGen = {&rayGen, 1};
  groups.miss = {&miss, 1};
  facet::RenderShaderBindingTableInfo tableInfo;
  // A single marker byte, which has to survive both failures below.
  tableInfo.tableBufferData = {9};

  {
    facet_test::VulkanHook<PFN_vkCreateRayTracingPipelinesKHR> hook(vkCreateRayTracingPipelinesKHR,
                                                                    failingCreateRayTracingPipelines);
    testing::internal::CaptureStderr();
    auto failed = device->createRaytracingPipeline(pipelineDesc, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vkCreateRayTracingPipelinesKHR failed with error code 0xFFFFFFFF.\n");
    auto* native = static_cast<facet::VulkanRaytracingPipeline*>(failed.get());
    EXPECT_EQ(native->vk, VkPipeline(VK_NULL_HANDLE));
    // Two general groups were described, but the count must be 0: the binding-table call checks
    // program indices against it and so stops before it asks a null pipeline for handles.
    EXPECT_EQ(native->groupCount, 0u);
    // With no groups, no record can be taken from it.
    testing::internal::CaptureStderr();
    device->setShaderBindingTableInfo(tableInfo, groups, failed.get(), nullptr, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "setShaderBindingTableInfo: program 0 is not one of the pipeline's 0 shader groups.\n");
  }

  // The creation hook ended with its block, so this pipeline is real. Programs 0 and 1 now pass
  // the range check, and the failure comes from the query for the handles.
  auto pipeline = device->createRaytracingPipeline(pipelineDesc, nullptr);
  facet_test::VulkanHook<PFN_vkGetRayTracingShaderGroupHandlesKHR> hook(vkGetRayTracingShaderGroupHandlesKHR,
                                                                        failingGetShaderGroupHandles);
  testing::internal::CaptureStderr();
  device->setShaderBindingTableInfo(tableInfo, groups, pipeline.get(), nullptr, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vkGetRayTracingShaderGroupHandlesKHR failed with error code 0xFFFFFFFF.\n");
  EXPECT_EQ(tableInfo.tableBufferData, std::vector<uint8_t>{9});
  // The region sizes must stay at 0 too: a layout written before the handles are known would
  // describe records that the table does not hold.
  EXPECT_EQ(tableInfo.groups.miss.size, 0u);
}

}  // namespace
