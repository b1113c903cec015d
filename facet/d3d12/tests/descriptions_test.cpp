// Native descriptions of samplers, buffers, textures, views, graphics
// pipelines and ray-tracing records.
#include <gtest/gtest.h>

#include <cstring>

#include "d3d12_formats.h"
#include "d3d12_pipeline_desc.h"
#include "d3d12_present.h"
#include "d3d12_raytracing_layout.h"
#include "d3d12_resource_descs.h"
#include "d3d12_sampler.h"

namespace facet {
namespace {

TEST(Samplers, FilterAddressComparisonAndBorder) {
  struct Case {
    const char* what;
    RenderFilter minFilter, magFilter;
    RenderMipmapMode mip;
    bool anisotropy, comparison;
    // The raw D3D12_FILTER value, a set of bits: 0x01 linear mip, 0x04 linear magnification, 0x10
    // linear minification, 0x40 anisotropic and 0x80 comparison. All linear is therefore 0x15, and
    // an anisotropic comparison is 0x80 + 0x40 + 0x15 = 0xD5.
    uint32_t filter;
  };
  // Anisotropy overrides the three filter modes: the second row asks for NEAREST everywhere and
  // still expects 0x55, which has all the linear bits set. The third row mixes modes, so swapped
  // minification and magnification bits would show.
  const Case cases[] = {
      {"anisotropic comparison", RenderFilter::LINEAR, RenderFilter::LINEAR, RenderMipmapMode::LINEAR, true, true,
       0xD5},
      {"anisotropic", RenderFilter::NEAREST, RenderFilter::NEAREST, RenderMipmapMode::NEAREST, true, false, 0x55},
      {"nearest min, linear mag and mip", RenderFilter::NEAREST, RenderFilter::LINEAR, RenderMipmapMode::LINEAR,
       false, false, 0x05},
      {"all linear", RenderFilter::LINEAR, RenderFilter::LINEAR, RenderMipmapMode::LINEAR, false, false, 0x15},
      {"point comparison", RenderFilter::NEAREST, RenderFilter::NEAREST, RenderMipmapMode::NEAREST, false, true,
       0x80},
  };
  for (const Case& c : cases) {
    RenderSamplerDesc desc;
    desc.minFilter = c.minFilter;
    desc.magFilter = c.magFilter;
    desc.mipmapMode = c.mip;
    desc.anisotropyEnabled = c.anisotropy;
    desc.comparisonEnabled = c.comparison;
    EXPECT_EQ(uint32_t(toD3D12SamplerDesc(desc).Filter), c.filter) << c.what;
  }

  // Here the fallbacks are checked. An unknown address mode and one outside the enum both become
  // WRAP, since zero is no valid native address mode.
  RenderSamplerDesc desc;
  desc.addressU = RenderTextureAddressMode::MIRROR_ONCE;
  desc.addressV = RenderTextureAddressMode::UNKNOWN;
  desc.addressW = RenderTextureAddressMode(9);
  // The anisotropy of 8 and the GREATER function are set while their switches are off, so the
  // native description must show 1 and NEVER instead.
  desc.maxAnisotropy = 8;
  desc.comparisonFunc = RenderComparisonFunction::GREATER;
  desc.borderColor = RenderBorderColor::OPAQUE_WHITE;
  D3D12_SAMPLER_DESC native = toD3D12SamplerDesc(desc);
  EXPECT_EQ(native.AddressU, D3D12_TEXTURE_ADDRESS_MODE_MIRROR_ONCE);
  EXPECT_EQ(native.AddressV, D3D12_TEXTURE_ADDRESS_MODE_WRAP);
  EXPECT_EQ(native.AddressW, D3D12_TEXTURE_ADDRESS_MODE_WRAP);
  EXPECT_EQ(native.MaxAnisotropy, 1u);
  EXPECT_EQ(native.ComparisonFunc, D3D12_COMPARISON_FUNC_NEVER);
  EXPECT_EQ(native.BorderColor[0], 1.0f);
  EXPECT_EQ(native.BorderColor[3], 1.0f);

  // The same description with both switches on now passes 8 and GREATER through. The last border
  // component is the alpha, which tells transparent black from opaque white.
  desc.anisotropyEnabled = true;
  desc.comparisonEnabled = true;
  desc.borderColor = RenderBorderColor::TRANSPARENT_BLACK;
  native = toD3D12SamplerDesc(desc);
  EXPECT_EQ(native.MaxAnisotropy, 8u);
  EXPECT_EQ(native.ComparisonFunc, D3D12_COMPARISON_FUNC_GREATER);
  EXPECT_EQ(native.BorderColor[3], 0.0f);
}

// One description decides the resource's width, its heap type and the state it is created in, and
// the three are checked together for each kind of buffer.
TEST(Buffers, SizesHeapsAndInitialStates) {
  struct Case {
    const char* what;
    RenderHeapType heap;
    uint32_t flags;
    // size is what the caller asks for and width is what the native resource gets. They differ
    // only for constant buffers: 100 bytes become 256, because Direct3D 12 constant buffer views
    // cover multiples of 256 bytes. The vertex buffer of 100 bytes keeps its size.
    uint64_t size, width;
    D3D12_HEAP_TYPE heapType;
    D3D12_RESOURCE_STATES state;
    bool unordered;
  };
  // The upload and read-back rows expect the states Direct3D 12 demands for those heaps,
  // GENERIC_READ and COPY_DEST. Acceleration structures start in their own state and also need
  // unordered access, although the caller sets only the one flag.
  const Case cases[] = {
      {"constant buffers take whole 256-byte blocks", RenderHeapType::DEFAULT, RenderBufferFlag::CONSTANT, 100, 256,
       D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_STATE_COMMON, false},
      {"upload", RenderHeapType::UPLOAD, RenderBufferFlag::VERTEX, 100, 100, D3D12_HEAP_TYPE_UPLOAD,
       D3D12_RESOURCE_STATE_GENERIC_READ, false},
      {"read-back", RenderHeapType::READBACK, 0, 8, 8, D3D12_HEAP_TYPE_READBACK, D3D12_RESOURCE_STATE_COPY_DEST,
       false},
      {"GPU upload outside the unified pool", RenderHeapType::GPU_UPLOAD, 0, 64, 64, D3D12_HEAP_TYPE_UPLOAD,
       D3D12_RESOURCE_STATE_COMMON, false},
      {"acceleration structures", RenderHeapType::DEFAULT, RenderBufferFlag::ACCELERATION_STRUCTURE, 512, 512,
       D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE, true},
      {"unordered access", RenderHeapType::UNKNOWN, RenderBufferFlag::D3D12_UNORDERED_ACCESS, 4, 4,
       D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_STATE_COMMON, true},
      {"storage alone is not unordered access", RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE, 4, 4,
       D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_STATE_COMMON, false},
  };
  for (const Case& c : cases) {
    RenderBufferDesc desc;
    desc.size = c.size;
    desc.heapType = c.heap;
    desc.flags = c.flags;
    const D3D12BufferPlacement placement = bufferPlacement(desc);
    EXPECT_EQ(placement.resourceDesc.Width, c.width) << c.what;
    EXPECT_EQ(placement.resourceDesc.Dimension, D3D12_RESOURCE_DIMENSION_BUFFER) << c.what;
    EXPECT_EQ(placement.resourceDesc.Layout, D3D12_TEXTURE_LAYOUT_ROW_MAJOR) << c.what;
    EXPECT_EQ(placement.heapType, c.heapType) << c.what;
    EXPECT_EQ(placement.initialState, c.state) << c.what;
    // The comparison is for equality, so in the rows that expect unordered access an additional
    // resource flag would fail too.
    EXPECT_EQ(placement.resourceDesc.Flags == D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS, c.unordered) << c.what;
  }
  EXPECT_EQ(poolHeapType(RenderHeapType::GPU_UPLOAD), D3D12_HEAP_TYPE_UPLOAD);
  EXPECT_EQ(poolHeapType(RenderHeapType::READBACK), D3D12_HEAP_TYPE_READBACK);
  EXPECT_EQ(poolHeapType(RenderHeapType::UNKNOWN), D3D12_HEAP_TYPE_DEFAULT);
}

// A single description is converted twice, first as a 3D texture and then as a 2D one, to show
// which fields each dimension uses.
TEST(Textures, ResourceDescriptions) {
  RenderTextureDesc desc;
  desc.dimension = RenderTextureDimension::TEXTURE_3D;
  desc.width = 16;
  desc.height = 8;
  desc.depth = 4;
  // Direct3D 12 stores depth and array size in one field. Both are set here, to different values,
  // so the test sees which is taken: 4 for the 3D texture and 9 for the 2D one below.
  desc.arraySize = 9;
  desc.mipLevels = 3;
  desc.format = RenderFormat::R16G16_FLOAT;
  // Neither flag has a native resource flag, so the result must be D3D12_RESOURCE_FLAG_NONE;
  // storage alone does not allow unordered access.
  desc.flags = RenderTextureFlag::STORAGE | RenderTextureFlag::CUBE;
  D3D12_RESOURCE_DESC native = textureResourceDesc(desc);
  EXPECT_EQ(native.Dimension, D3D12_RESOURCE_DIMENSION_TEXTURE3D);
  EXPECT_EQ(native.DepthOrArraySize, 4);
  EXPECT_EQ(native.MipLevels, 3);
  EXPECT_EQ(native.Format, DXGI_FORMAT_R16G16_FLOAT);
  EXPECT_EQ(native.Flags, D3D12_RESOURCE_FLAG_NONE);
  EXPECT_EQ(native.Layout, D3D12_TEXTURE_LAYOUT_UNKNOWN);

  // Fields not set again keep their earlier values, among them the depth of 4 that must now be
  // ignored.
  desc.dimension = RenderTextureDimension::TEXTURE_2D;
  desc.multisampling.sampleCount = 4;
  desc.textureArrangement = RenderTextureArrangement::ROW_MAJOR;
  desc.flags = RenderTextureFlag::RENDER_TARGET | RenderTextureFlag::DEPTH_TARGET | RenderTextureFlag::UNORDERED_ACCESS;
  native = textureResourceDesc(desc);
  EXPECT_EQ(native.DepthOrArraySize, 9);
  EXPECT_EQ(native.SampleDesc.Count, 4u);
  EXPECT_EQ(native.Layout, D3D12_TEXTURE_LAYOUT_ROW_MAJOR);
  EXPECT_EQ(uint32_t(native.Flags), uint32_t(D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET |
                                             D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL |
                                             D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS));

  // In the native structure the colour and the depth-stencil pair share one union, so the format
  // has to decide which member is filled. With a depth format, writing the colour afterwards would
  // destroy the depth of 1 and the stencil of 7.
  RenderClearValue clear;
  clear.format = RenderFormat::D32_FLOAT;
  clear.depth = 1.0f;
  clear.stencil = 7;
  const D3D12_CLEAR_VALUE nativeClear = clearValueOf(clear);
  EXPECT_EQ(nativeClear.Format, DXGI_FORMAT_D32_FLOAT);
  EXPECT_EQ(nativeClear.DepthStencil.Depth, 1.0f);
  EXPECT_EQ(nativeClear.DepthStencil.Stencil, 7);
}

TEST(TextureViews, ComponentMappingAndClamps) {
  // A default mapping must be the identity, in which each component reads itself.
  EXPECT_EQ(componentMapping(RenderComponentMapping()), uint32_t(D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING));
  RenderComponentMapping mapping;
  mapping.r = RenderSwizzle::A;
  mapping.g = RenderSwizzle::ZERO;
  mapping.b = RenderSwizzle::ONE;
  mapping.a = RenderSwizzle::R;
  // Each component takes three bits, red lowest. Sources 0 to 3 are the texture's channels, 4
  // forces zero and 5 forces one. Here that is 3 + (4 << 3) + (5 << 6) + (0 << 9), plus the fixed
  // bit 0x1000, which makes 0x1163.
  EXPECT_EQ(componentMapping(mapping), uint32_t(D3D12_ENCODE_SHADER_4_COMPONENT_MAPPING(
                                           3, D3D12_SHADER_COMPONENT_MAPPING_FORCE_VALUE_0,
                                           D3D12_SHADER_COMPONENT_MAPPING_FORCE_VALUE_1, 0)));
  // Direct3D 12 keeps this bit set in every valid mapping, so that a zeroed field is not mistaken
  // for one.
  EXPECT_EQ(componentMapping(mapping) & 0x1000u, 0x1000u);

  // The arguments are the requested count, the first level and the number the texture has. From
  // level 3 of 5 only 2 remain, so a request for 8 is cut to 2.
  EXPECT_EQ(clampedViewMipLevels(8, 3, 5), 2u);
  EXPECT_EQ(clampedViewMipLevels(1, 0, 5), 1u);
  // A first level past the end must give 0; a plain unsigned 5 - 6 would wrap to a huge count.
  EXPECT_EQ(clampedViewMipLevels(4, 6, 5), 0u);
  EXPECT_EQ(clampedViewArraySize(12, 0, 12), 12u);
  EXPECT_EQ(clampedViewArraySize(6, 8, 12), 4u);
}

// One description mixes valid, unknown and out-of-range values so that each native field shows
// either its translation or its fallback. A second one then checks how an invalid description is
// reported.
TEST(GraphicsPipelines, StateTables) {
  RenderGraphicsPipelineDesc desc;
  desc.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_FAN;
  desc.cullMode = RenderCullMode::BACK;
  desc.frontFace = RenderFrontFace::COUNTER_CLOCKWISE;
  desc.renderTargetCount = 2;
  desc.renderTargetFormat[1] = RenderFormat::R8G8B8A8_UNORM;
  desc.renderTargetBlend[0].srcBlend = RenderBlend::INV_SRC1_ALPHA;
  // Values outside the enums must still give valid native ones: this factor becomes ZERO, and the
  // operation 0 two lines below becomes ADD.
  desc.renderTargetBlend[0].dstBlend = RenderBlend(40);
  desc.renderTargetBlend[0].blendOp = RenderBlendOperation::MAX;
  desc.renderTargetBlend[0].blendOpAlpha = RenderBlendOperation(0);
  desc.logicOpEnabled = true;
  desc.logicOp = RenderLogicOperation::XOR;
  desc.depthTargetFormat = RenderFormat::D32_FLOAT_S8_UINT;
  // The native mask is 8 bits wide, so the ninth bit is dropped and 0x1F0 becomes 0xF0.
  desc.stencilReadMask = 0x1F0;
  desc.stencilFrontFace.passOp = RenderStencilOp::REPLACE;
  desc.stencilFrontFace.function = RenderComparisonFunction::UNKNOWN;
  // The second slot has index 3 but stands at position 1 in the array. Elements refer to slots by
  // index, so the lookup must compare the index; using it as an array position would read past the
  // end.
  const RenderInputSlot slots[] = {{0, 16, RenderInputSlotClassification::PER_VERTEX_DATA},
                                   {3, 8, RenderInputSlotClassification::PER_INSTANCE_DATA}};
  RenderInputElement elements[2];
  elements[0].semanticName = "POSITION";
  elements[0].format = RenderFormat::R32G32B32_FLOAT;
  elements[1].semanticName = "TEXCOORD";
  elements[1].semanticIndex = 1;
  elements[1].slotIndex = 3;
  elements[1].alignedByteOffset = 4;
  desc.inputSlots = slots;
  desc.inputSlotsCount = 2;
  desc.inputElements = elements;
  desc.inputElementsCount = 2;

  const D3D12GraphicsPipelineDescription pipeline(desc, nullptr);
  // A reference into the object above, so it is valid only as long as pipeline lives.
  const D3D12_GRAPHICS_PIPELINE_STATE_DESC& d = pipeline.desc;
  EXPECT_TRUE(pipeline.valid);
  // A fan still belongs to the triangle type, but Direct3D 12 has no fan topology to draw with, so
  // the next check expects UNDEFINED.
  EXPECT_EQ(d.PrimitiveTopologyType, D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE);
  EXPECT_EQ(drawTopology(desc.primitiveTopology), D3D_PRIMITIVE_TOPOLOGY_UNDEFINED);
  EXPECT_EQ(drawTopology(RenderPrimitiveTopology::TRIANGLE_STRIP), D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  // Strip cuts apply only to strip topologies; the line strip further down expects the cut value
  // to be on.
  EXPECT_EQ(d.IBStripCutValue, D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_DISABLED);
  EXPECT_EQ(d.RasterizerState.CullMode, D3D12_CULL_MODE_BACK);
  EXPECT_TRUE(d.RasterizerState.FrontCounterClockwise);
  EXPECT_EQ(d.BlendState.RenderTarget[0].SrcBlend, D3D12_BLEND_INV_SRC1_ALPHA);
  EXPECT_EQ(d.BlendState.RenderTarget[0].DestBlend, D3D12_BLEND_ZERO);
  EXPECT_EQ(d.BlendState.RenderTarget[0].BlendOp, D3D12_BLEND_OP_MAX);
  EXPECT_EQ(d.BlendState.RenderTarget[0].BlendOpAlpha, D3D12_BLEND_OP_ADD);
  // The logic operation is set once for the whole pipeline but stored per render target, so the
  // second target is checked to see that it was copied there too.
  EXPECT_EQ(d.BlendState.RenderTarget[1].LogicOp, D3D12_LOGIC_OP_XOR);
  EXPECT_TRUE(d.BlendState.RenderTarget[1].LogicOpEnable);
  EXPECT_EQ(d.NumRenderTargets, 2u);
  EXPECT_EQ(d.RTVFormats[1], DXGI_FORMAT_R8G8B8A8_UNORM);
  // The depth-stencil view needs the typed format, not the typeless one that toDXGI gives for this
  // format.
  EXPECT_EQ(d.DSVFormat, DXGI_FORMAT_D32_FLOAT_S8X24_UINT);
  EXPECT_EQ(d.DepthStencilState.StencilReadMask, 0xF0);
  EXPECT_EQ(d.DepthStencilState.FrontFace.StencilPassOp, D3D12_STENCIL_OP_REPLACE);
  EXPECT_EQ(d.DepthStencilState.FrontFace.StencilFunc, D3D12_COMPARISON_FUNC_NEVER);
  EXPECT_EQ(d.SampleMask, 0xFFFFFFFFu);
  // An assertion that ends the test, because the lines below index two elements.
  ASSERT_EQ(d.InputLayout.NumElements, 2u);
  EXPECT_EQ(d.InputLayout.pInputElementDescs[0].InputSlotClass, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA);
  EXPECT_EQ(d.InputLayout.pInputElementDescs[1].InputSlotClass, D3D12_INPUT_CLASSIFICATION_PER_INSTANCE_DATA);
  // The element of the per-instance slot advances by one for each instance.
  EXPECT_EQ(d.InputLayout.pInputElementDescs[1].InstanceDataStepRate, 1u);
  EXPECT_EQ(d.InputLayout.pInputElementDescs[1].SemanticIndex, 1u);
  // No vertex shader was given, which must leave an empty bytecode range and not stop the
  // translation.
  EXPECT_EQ(d.VS.BytecodeLength, 0u);

  // Only the unknown cull mode makes the description invalid. The other fields are still filled
  // in, so the line strip gets its type and its 0xFFFF cut value, and the caller has to look at
  // valid before using desc.
  desc.cullMode = RenderCullMode::UNKNOWN;
  desc.primitiveTopology = RenderPrimitiveTopology::LINE_STRIP;
  const D3D12GraphicsPipelineDescription invalid(desc, nullptr);
  EXPECT_FALSE(invalid.valid);
  EXPECT_EQ(invalid.desc.IBStripCutValue, D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_0xFFFF);
  EXPECT_EQ(invalid.desc.PrimitiveTopologyType, D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE);
}

// The first eleven factors have the same numbers on both sides. Native values 12 and 13 are not
// used here and BLEND_FACTOR is 14, so from that point on a plain cast would be wrong.
TEST(GraphicsPipelines, BlendFactorsSkipTheNativeGap) {
  for (uint32_t b = 1; b <= 11; b++) EXPECT_EQ(uint32_t(toD3D12(RenderBlend(b))), b);
  EXPECT_EQ(toD3D12(RenderBlend::BLEND_FACTOR), D3D12_BLEND_BLEND_FACTOR);
  EXPECT_EQ(toD3D12(RenderBlend::INV_BLEND_FACTOR), D3D12_BLEND_INV_BLEND_FACTOR);
  EXPECT_EQ(toD3D12(RenderBlend::SRC1_COLOR), D3D12_BLEND_SRC1_COLOR);
  EXPECT_EQ(toD3D12(RenderBlend::INV_SRC1_ALPHA), D3D12_BLEND_INV_SRC1_ALPHA);
  // Native blend factors start at 1, so passing the unknown value 0 through would give an invalid
  // description.
  EXPECT_EQ(toD3D12(RenderBlend::UNKNOWN), D3D12_BLEND_ZERO);
}

TEST(Shaders, KeepACopyOfTheBytecode) {
  std::vector<uint8_t> blob = {1, 2, 3, 4, 5};
  D3D12Shader shader(nullptr, blob.data(), blob.size(), nullptr, RenderShaderFormat::DXIL);
  // Changing the source after construction shows whether the shader holds its own bytes; a stored
  // pointer would now see the 9.
  blob[0] = 9;
  EXPECT_EQ(shader.bytecode, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  // The null entry point name passed above has to become an empty string; building a std::string
  // directly from a null pointer is undefined.
  EXPECT_EQ(shader.entryPointName, "");
  EXPECT_EQ(shader.nativeBytecode().BytecodeLength, 5u);
}

// A buffer that only answers its address.
struct AddressOnlyBuffer : RenderBuffer {
  // The base that getDeviceAddress returns. The tests choose round values so that an added offset
  // is easy to see in the result.
  uint64_t address;
  explicit AddressOnlyBuffer(uint64_t address) : address(address) {}
  void* map(uint32_t, const RenderRange*) override { return nullptr; }
  void unmap(uint32_t, const RenderRange*) override {}
  std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat) override { return nullptr; }
  void setName(const std::string&) override {}
  uint64_t getDeviceAddress() const override { return address; }
};

// The packers write native records into byte vectors. The test copies them back into native
// structures, which avoids reading the bytes through a pointer of another type.
TEST(RaytracingLayouts, GeometryAndInstanceRecords) {
  AddressOnlyBuffer indices(0x10000);
  AddressOnlyBuffer vertices(0x20000);
  RenderBottomLevelASMesh meshes[2];
  // A buffer reference is a buffer plus a byte offset, and the record must hold their sum: 0x10000
  // + 0x40 = 0x10040.
  meshes[0].indexBuffer = {&indices, 0x40};
  meshes[0].vertexBuffer = {&vertices, 0x80};
  meshes[0].indexFormat = RenderFormat::R32_UINT;
  meshes[0].vertexFormat = RenderFormat::R32G32B32_FLOAT;
  meshes[0].indexCount = 3;
  meshes[0].vertexCount = 3;
  meshes[0].vertexStride = 12;
  meshes[0].isOpaque = true;
  std::vector<uint8_t> buildData;
  packBottomLevelGeometry(buildData, meshes, 2);
  // Two records of 56 bytes each. The test stops here if the size is wrong, since the copy below
  // would otherwise read past the vector.
  ASSERT_EQ(buildData.size(), 112u);
  D3D12_RAYTRACING_GEOMETRY_DESC geometry[2];
  std::memcpy(geometry, buildData.data(), sizeof(geometry));
  // The value 3 is the opaque bit (1) plus the bit that forbids duplicate any-hit calls (2). The
  // second mesh is not opaque and keeps only the 2.
  EXPECT_EQ(uint32_t(geometry[0].Flags), 3u);
  EXPECT_EQ(uint32_t(geometry[1].Flags), 2u);
  EXPECT_EQ(geometry[0].Triangles.IndexBuffer, 0x10040u);
  EXPECT_EQ(geometry[0].Triangles.VertexBuffer.StartAddress, 0x20080u);
  EXPECT_EQ(geometry[0].Triangles.VertexBuffer.StrideInBytes, 12u);
  EXPECT_EQ(geometry[0].Triangles.IndexFormat, DXGI_FORMAT_R32_UINT);
  // The second mesh was left at its defaults, so its missing buffers must give address zero
  // instead of being dereferenced.
  EXPECT_EQ(geometry[1].Triangles.IndexBuffer, 0u);
  EXPECT_EQ(geometry[1].Triangles.VertexBuffer.StartAddress, 0u);

  AddressOnlyBuffer structures(0x300000);
  RenderTopLevelASInstance instances[3];
  instances[1].bottomLevelAS = {&structures, 0x100};
  // The native record has 24 bits for the ID, 8 for the mask and 24 for the hit group
  // contribution. All three inputs are too wide on purpose: the ID must lose its top digit, 0x1FF
  // becomes 0xFF and 0x2000001 becomes 1, without spilling into neighbouring fields.
  instances[1].instanceID = 0x1ABCDEF;
  instances[1].instanceMask = 0x1FF;
  instances[1].instanceContributionToHitGroupIndex = 0x2000001;
  instances[1].cullDisable = true;
  instances[1].transform[0][0] = 1.0f;
  instances[1].transform[2][3] = 5.0f;
  std::vector<uint8_t> instanceData;
  packTopLevelInstances(instanceData, instances, 3);
  // Three records of 64 bytes take 192, and the packer rounds the buffer up to 256.
  ASSERT_EQ(instanceData.size(), 256u);
  D3D12_RAYTRACING_INSTANCE_DESC native;
  // Skips the first record of 64 bytes to reach instances[1], the only one filled in.
  std::memcpy(&native, instanceData.data() + 64, sizeof(native));
  EXPECT_EQ(native.InstanceID, 0xABCDEFu);
  EXPECT_EQ(native.InstanceMask, 0xFFu);
  EXPECT_EQ(native.InstanceContributionToHitGroupIndex, 1u);
  EXPECT_EQ(native.Flags, uint32_t(D3D12_RAYTRACING_INSTANCE_FLAG_TRIANGLE_CULL_DISABLE));
  EXPECT_EQ(native.AccelerationStructure, 0x300100u);
  EXPECT_EQ(native.Transform[0][0], 1.0f);
  EXPECT_EQ(native.Transform[2][3], 5.0f);

  EXPECT_EQ(uint32_t(accelerationStructureBuildFlags(true, true)), 12u);
  EXPECT_EQ(uint32_t(accelerationStructureBuildFlags(false, true)), 4u);
}

// The strides fit a 32-byte shader identifier plus 8 bytes for each counted entry, rounded up to
// 64. Four entries make exactly 64, while five make 72 and so need 128.
TEST(RaytracingLayouts, ShaderRecordStridesAndGroups) {
  EXPECT_EQ(shaderRecordStride(0), 64u);
  EXPECT_EQ(shaderRecordStride(3), 64u);
  EXPECT_EQ(shaderRecordStride(4), 64u);
  EXPECT_EQ(shaderRecordStride(5), 128u);

  const uint32_t programs[] = {0, 1, 2};
  // The miss group is left empty, to show that it takes no room between its neighbours.
  RenderShaderBindingGroups groups;
  groups.rayGen = {programs, 1};
  groups.hitGroup = {programs, 3};
  groups.callable = {programs, 1};
  RenderShaderBindingGroupsInfo info;
  info.miss.offset = 77;  // stale values are cleared
  // The groups follow one another at a stride of 64: ray generation at 0, three hit records from
  // 64 to 256, and the callable from 256 to 320. The total is rounded up from 320 to 512.
  const uint64_t size = layOutShaderBindingGroups(groups, 64, info);
  EXPECT_EQ(info.rayGen.offset, 0u);
  EXPECT_EQ(info.rayGen.size, 64u);
  EXPECT_EQ(info.miss.offset, 0u);
  EXPECT_EQ(info.miss.size, 0u);
  EXPECT_EQ(info.miss.stride, 0u);
  EXPECT_EQ(info.hitGroup.offset, 64u);
  EXPECT_EQ(info.hitGroup.size, 192u);
  EXPECT_EQ(info.callable.offset, 256u);
  EXPECT_EQ(info.callable.stride, 64u);
  EXPECT_EQ(size, 512u);
}

TEST(SwapChains, FlagsAndPresentParameters) {
  // 0x40 asks for the frame latency waitable object and is set in both cases; 0x800 allows tearing
  // and is added only on request.
  EXPECT_EQ(swapChainFlags(true), 0x840u);
  EXPECT_EQ(swapChainFlags(false), 0x40u);
  struct Case {
    bool vsync, presentWait, tearing;
    uint32_t interval, flags;
  };
  // The interval is 1 only with vsync on and present wait off. The present flag 0x200 allows
  // tearing, which DXGI accepts only with interval 0; it is set when vsync is off and the swap
  // chain was created with tearing. With vsync and present wait both on, the interval is 0 but the
  // flag stays off.
  const Case cases[] = {
      {true, false, true, 1, 0},   {true, true, true, 0, 0},    {false, false, true, 0, 0x200},
      {false, true, true, 0, 0x200}, {false, false, false, 0, 0}, {true, false, false, 1, 0},
  };
  for (const Case& c : cases) {
    // Tearing support reaches presentParameters through the swap chain's own flags, so the two
    // functions must agree on that bit.
    const D3D12PresentParameters parameters = presentParameters(c.vsync, c.presentWait, swapChainFlags(c.tearing));
    EXPECT_EQ(parameters.syncInterval, c.interval) << c.vsync << c.presentWait << c.tearing;
    EXPECT_EQ(parameters.flags, c.flags) << c.vsync << c.presentWait << c.tearing;
  }
}

}  // namespace
}  // namespace facet
