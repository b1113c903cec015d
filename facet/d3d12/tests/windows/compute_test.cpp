// A compute pipeline through the back end under Wine. With no shader
// compiler for Direct3D here, the test assembles its own small shader in the
// older DXBC form Wine's Direct3D 12 reads: "store the root constant at
// byte offset 4 of a raw buffer".
#include <cstring>

#include "windows/base_device.h"
#include "windows/dxbc.h"

namespace facet {
namespace {

// cs_5_0 tokens: dcl_globalFlags refactoringAllowed; dcl_constantbuffer
// cb0[1]; dcl_uav_raw u0; dcl_thread_group 1, 1, 1;
// store_raw u0.x, l(4), cb0[0].x; ret.
const std::vector<uint32_t> storeConstantShader = {
    0x00050050, 0,                                            // version, length (filled in)
    0x0100086A,                                               // dcl_globalFlags
    0x04000059, 0x00208E46, 0x00000000, 0x00000001,           // dcl_constantbuffer cb0[1]
    0x0300009D, 0x0011E000, 0x00000000,                       // dcl_uav_raw u0
    0x0400009B, 0x00000001, 0x00000001, 0x00000001,           // dcl_thread_group 1, 1, 1
    0x080000A6, 0x0011E012, 0x00000000, 0x00004001, 0x00000004,  // store_raw u0.x, l(4),
    0x00208006, 0x00000000, 0x00000000,                       //   cb0[0].x
    0x0100003E,                                               // ret
};

// The value takes a round trip: a root constant set on the command list, a store by the shader
// into a default-heap buffer, a copy to a readback buffer, then a compare on the CPU. The layout's
// table and the descriptor set are built from one setDesc, so their ranges agree.
TEST_F(BaseDevice, AComputePipelineWritesItsRootConstantThroughADescriptorTable) {
  RenderPushConstantRange constants;
  constants.binding = 0;
  // Size is in bytes: one 32-bit value, which the shader reads as cb0[0].x. Binding 0 matches its
  // cb0.
  constants.size = 4;
  RenderDescriptorRange range;
  range.type = RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER;
  range.count = 1;
  range.binding = 0;
  RenderDescriptorSetDesc setDesc;
  // The desc keeps a raw pointer to range, and setDesc is read again when the descriptor set is
  // created, so range has to stay alive and unchanged until then.
  setDesc.descriptorRanges = &range;
  setDesc.descriptorRangesCount = 1;
  RenderPipelineLayoutDesc layoutDesc;
  layoutDesc.pushConstantRanges = &constants;
  layoutDesc.pushConstantRangesCount = 1;
  layoutDesc.descriptorSetDescs = &setDesc;
  layoutDesc.descriptorSetDescsCount = 1;
  std::unique_ptr<RenderPipelineLayout> layout = device->createPipelineLayout(layoutDesc);
  // An ASSERT rather than an EXPECT, because the pipeline below is built on this root signature
  // and nothing after it could work without one.
  ASSERT_NE(static_cast<D3D12PipelineLayout*>(layout.get())->rootSignature, nullptr);

  // No signature chunks are needed here: a compute shader has no vertex inputs or render target
  // outputs to describe.
  const std::vector<uint8_t> blob = dxbc::container({dxbc::shaderChunk(storeConstantShader)});
  // The format passed is DXIL although the container carries cs_5_0 tokens. Whether the runtime
  // accepts them shows only in the pipeline's d3d member below.
  std::unique_ptr<RenderShader> shader = device->createShader(blob.data(), blob.size(), "main", RenderShaderFormat::DXIL);
  RenderComputePipelineDesc pipelineDesc;
  pipelineDesc.pipelineLayout = layout.get();
  pipelineDesc.computeShader = shader.get();
  std::unique_ptr<RenderPipeline> pipeline = device->createComputePipeline(pipelineDesc);
  // A refused shader shows up as a null d3d inside the returned pipeline object. That is a limit
  // of the Direct3D 12 in use, not a failure of the back end, so the test is skipped.
  if (static_cast<D3D12ComputePipeline*>(pipeline.get())->d3d == nullptr) {
    GTEST_SKIP() << "this Direct3D 12 does not take the test's DXBC shader";
  }

  // Shader writes need the unordered access flag and a default-heap resource, which the CPU cannot
  // map. That is why a second buffer in the readback heap follows.
  std::unique_ptr<D3D12Buffer> target =
      buffer(RenderHeapType::DEFAULT, 256, RenderBufferFlag::D3D12_UNORDERED_ACCESS | RenderBufferFlag::STORAGE);
  std::unique_ptr<D3D12Buffer> readback = buffer(RenderHeapType::READBACK, 256);
  std::unique_ptr<RenderDescriptorSet> set = device->createDescriptorSet(setDesc);
  set->setBuffer(0, target.get(), 0, nullptr, nullptr);

  // Nonzero and with four different bytes, so neither zeroed memory nor a wrong byte order could
  // compare equal.
  const uint32_t value = 0xC0FFEE11u;
  run([&](D3D12CommandList& list) {
    RenderBufferBarrier toWrite = {target.get(), RenderBufferAccess::WRITE};
    list.barriers(RenderBarrierStage::COMPUTE, &toWrite, 1, nullptr, 0);
    // The layout goes first: in Direct3D 12 the root arguments belong to the current root
    // signature, so the set and the constant have to be bound after it.
    list.setComputePipelineLayout(layout.get());
    list.setPipeline(pipeline.get());
    list.setComputeDescriptorSet(set.get(), 0);
    list.setComputePushConstants(0, &value, 0, 0);
    // One group of one thread, so the store runs exactly once.
    list.dispatch(1, 1, 1);
    // This transition makes the copy wait for the shader's write; without it the copy could read
    // the buffer before the store lands.
    RenderBufferBarrier toRead = {target.get(), RenderBufferAccess::READ};
    list.barriers(RenderBarrierStage::COPY, &toRead, 1, nullptr, 0);
    list.copyBufferRegion({readback.get(), 0}, {target.get(), 0}, 256);
  });
  // Eight bytes cover the untouched word at offset 0 and the stored one at offset 4. Only the
  // second is compared, since the shader never writes the first.
  const std::vector<uint8_t> bytes = read(*readback, 8);
  uint32_t written = 0;
  std::memcpy(&written, bytes.data() + 4, 4);
  EXPECT_EQ(written, value);
}

// cs_5_0: dcl_globalFlags; dcl_resource_texture2d (float, float, float,
// float) t0; dcl_uav_raw u0; dcl_temps 1; dcl_thread_group 1, 1, 1;
// ld r0.xyzw, l(0, 0, 0, 0), t0.xyzw; store_raw u0.xyzw, l(0), r0.xyzw; ret.
const std::vector<uint32_t> loadTexelShader = {
    0x00050050, 0,
    0x0100086A,
    0x04001858, 0x00107000, 0x00000000, 0x00005555,
    0x0300009D, 0x0011E000, 0x00000000,
    0x02000068, 0x00000001,
    0x0400009B, 0x00000001, 0x00000001, 0x00000001,
    0x0A00002D, 0x001000F2, 0x00000000, 0x00004002, 0x00000000, 0x00000000, 0x00000000, 0x00000000,
    0x00107E46, 0x00000000,
    0x070000A6, 0x0011E0F2, 0x00000000, 0x00004001, 0x00000000, 0x00100E46, 0x00000000,
    0x0100003E,
};

// A texture view's component mapping, as the shader sees it.
TEST_F(BaseDevice, ATextureViewSwizzlesWhatAShaderLoads) {
  // The shader reads t0 and writes u0. Texture and unordered access registers are numbered
  // separately, so both can be number 0 in one table.
  RenderDescriptorRange ranges[2];
  ranges[0].type = RenderDescriptorRangeType::TEXTURE;
  ranges[0].count = 1;
  ranges[1].type = RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER;
  ranges[1].count = 1;
  RenderDescriptorSetDesc setDesc;
  setDesc.descriptorRanges = ranges;
  setDesc.descriptorRangesCount = 2;
  RenderPipelineLayoutDesc layoutDesc;
  layoutDesc.descriptorSetDescs = &setDesc;
  layoutDesc.descriptorSetDescsCount = 1;
  std::unique_ptr<RenderPipelineLayout> layout = device->createPipelineLayout(layoutDesc);
  const std::vector<uint8_t> blob = dxbc::container({dxbc::shaderChunk(loadTexelShader)});
  std::unique_ptr<RenderShader> shader = device->createShader(blob.data(), blob.size(), "main", RenderShaderFormat::DXIL);
  RenderComputePipelineDesc pipelineDesc;
  pipelineDesc.pipelineLayout = layout.get();
  pipelineDesc.computeShader = shader.get();
  std::unique_ptr<RenderPipeline> pipeline = device->createComputePipeline(pipelineDesc);
  if (static_cast<D3D12ComputePipeline*>(pipeline.get())->d3d == nullptr) {
    GTEST_SKIP() << "this Direct3D 12 does not take the test's DXBC shader";
  }

  RenderTextureDesc textureDesc;
  textureDesc.dimension = RenderTextureDimension::TEXTURE_2D;
  // A single texel is enough, as the shader loads coordinate (0, 0) of mip 0.
  textureDesc.width = 1;
  textureDesc.height = 1;
  textureDesc.depth = 1;
  textureDesc.mipLevels = 1;
  textureDesc.arraySize = 1;
  textureDesc.format = RenderFormat::R8G8B8A8_UNORM;
  std::unique_ptr<RenderTexture> texture = device->createTexture(textureDesc);
  RenderTextureViewDesc viewDesc;
  viewDesc.format = RenderFormat::R8G8B8A8_UNORM;
  viewDesc.dimension = RenderTextureViewDimension::TEXTURE_2D;
  viewDesc.mipLevels = 1;
  viewDesc.arraySize = 1;
  // Each entry names the source for one output channel in r, g, b, a order. The texel (0, 0.251,
  // 1, 0.502) therefore loads as (1, 0, 0, 1). Without the mapping all four channels would differ
  // from that, so a lost swizzle cannot pass.
  viewDesc.componentMapping = {RenderSwizzle::B, RenderSwizzle::ZERO, RenderSwizzle::R, RenderSwizzle::ONE};
  std::unique_ptr<RenderTextureView> view = texture->createTextureView(viewDesc);

  // Red is the lowest byte, because the format stores r first in memory and the host is
  // little-endian.
  const uint32_t texel = 0x80FF4000u;  // r 0x00, g 0x40, b 0xFF, a 0x80
  std::unique_ptr<D3D12Buffer> upload = buffer(RenderHeapType::UPLOAD, 256);
  fill(*upload, &texel, 4);
  std::unique_ptr<D3D12Buffer> target =
      buffer(RenderHeapType::DEFAULT, 256, RenderBufferFlag::D3D12_UNORDERED_ACCESS | RenderBufferFlag::STORAGE);
  std::unique_ptr<D3D12Buffer> readback = buffer(RenderHeapType::READBACK, 256);
  std::unique_ptr<RenderDescriptorSet> set = device->createDescriptorSet(setDesc);
  // The layout named here is the one the texture will have at the dispatch, not now: the copy and
  // the barrier to SHADER_READ are recorded later. Passing the view is what brings the component
  // mapping into the descriptor.
  set->setTexture(0, texture.get(), RenderTextureLayout::SHADER_READ, view.get());
  set->setBuffer(1, target.get(), 0, nullptr, nullptr);

  run([&](D3D12CommandList& list) {
    RenderTextureBarrier toDest = {texture.get(), RenderTextureLayout::COPY_DEST};
    list.barriers(RenderBarrierStage::COPY, nullptr, 0, &toDest, 1);
    RenderTextureCopyLocation to;
    to.type = RenderTextureCopyType::SUBRESOURCE;
    to.texture = texture.get();
    to.subresource.index = 0;
    to.subresource.arrayIndex = 0;
    RenderTextureCopyLocation from;
    from.type = RenderTextureCopyType::PLACED_FOOTPRINT;
    from.buffer = upload.get();
    from.placedFootprint.format = RenderFormat::R8G8B8A8_UNORM;
    from.placedFootprint.width = 1;
    from.placedFootprint.height = 1;
    from.placedFootprint.depth = 1;
    // Counted in texels: 64 texels of 4 bytes give a 256-byte row, the pitch alignment Direct3D 12
    // demands of buffer-to-texture copies, even though just one texel is used.
    from.placedFootprint.rowWidth = 64;
    list.copyTextureRegion(to, from, 0, 0, 0, nullptr);
    RenderTextureBarrier toRead = {texture.get(), RenderTextureLayout::SHADER_READ};
    RenderBufferBarrier toWrite = {target.get(), RenderBufferAccess::WRITE};
    // One call moves both resources: the texture from copy destination to shader read, and the
    // buffer to shader write. Both have to be in place before the dispatch.
    list.barriers(RenderBarrierStage::COMPUTE, &toWrite, 1, &toRead, 1);
    list.setComputePipelineLayout(layout.get());
    list.setPipeline(pipeline.get());
    list.setComputeDescriptorSet(set.get(), 0);
    list.dispatch(1, 1, 1);
    RenderBufferBarrier toSource = {target.get(), RenderBufferAccess::READ};
    list.barriers(RenderBarrierStage::COPY, &toSource, 1, nullptr, 0);
    list.copyBufferRegion({readback.get(), 0}, {target.get(), 0}, 16);
  });
  // The COMPUTE stage decides which read state SHADER_READ becomes: the tracked state must hold
  // the non-pixel bit alone, without the pixel shader one.
  EXPECT_EQ(static_cast<D3D12Texture*>(texture.get())->resourceStates, D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE);
  float channels[4];
  // If read returns its bytes by value, the temporary lives until the end of this statement, so
  // the copy has to happen within it; keeping the pointer for later would leave it dangling.
  std::memcpy(channels, read(*readback, 16).data(), 16);
  EXPECT_FLOAT_EQ(channels[0], 1.0f) << "r reads blue";
  EXPECT_FLOAT_EQ(channels[1], 0.0f) << "g reads zero";
  EXPECT_FLOAT_EQ(channels[2], 0.0f) << "b reads red";
  EXPECT_FLOAT_EQ(channels[3], 1.0f) << "a reads one";
}

// cs_5_0: dcl_sampler s0; dcl_resource_texture2d (float x4) t0; dcl_uav_raw
// u0; dcl_temps 1; dcl_thread_group 1, 1, 1;
// sample_l r0.xyzw, l(1.25, 0.5, 0, 0), t0.xyzw, s0, l(0);
// store_raw u0.xyzw, l(0), r0.xyzw; ret. The coordinate lies past the
// texture's right edge, so the sampler's address mode decides the texel.
const std::vector<uint32_t> sampleOutsideShader = {
    0x00050050, 0,
    0x0100086A,
    0x0300005A, 0x00106000, 0x00000000,
    0x04001858, 0x00107000, 0x00000000, 0x00005555,
    0x0300009D, 0x0011E000, 0x00000000,
    0x02000068, 0x00000001,
    0x0400009B, 0x00000001, 0x00000001, 0x00000001,
    0x0E000048, 0x001000F2, 0x00000000, 0x00004002, 0x3FA00000, 0x3F000000, 0x00000000, 0x00000000,
    0x00107E46, 0x00000000, 0x00106000, 0x00000000, 0x00004001, 0x00000000,
    0x070000A6, 0x0011E0F2, 0x00000000, 0x00004001, 0x00000000, 0x00100E46, 0x00000000,
    0x0100003E,
};

// A sampler reached through the set's sampler table or as a static sampler
// of the layout: either way its address mode is what the shader sees, the
// clamped right texel where wrapping would give the left one.
TEST_F(BaseDevice, SamplersFromTablesAndStaticSamplersReachTheShader) {
  // At u = 1.25 on a texture two texels wide, the sample falls at 2.5. Clamping gives texel 1,
  // green; wrapping gives 0.25 * 2 = 0.5, texel 0, red. Nearest filtering keeps the two colours
  // from blending.
  RenderSamplerDesc samplerDesc;
  samplerDesc.minFilter = RenderFilter::NEAREST;
  samplerDesc.magFilter = RenderFilter::NEAREST;
  samplerDesc.mipmapMode = RenderMipmapMode::NEAREST;
  samplerDesc.addressU = RenderTextureAddressMode::CLAMP;
  samplerDesc.addressV = RenderTextureAddressMode::CLAMP;
  samplerDesc.addressW = RenderTextureAddressMode::CLAMP;
  std::unique_ptr<RenderSampler> sampler = device->createSampler(samplerDesc);
  // The range takes an array of sampler pointers, one per descriptor. The array and the sampler
  // stand outside the loop so they outlive each layout built from them.
  const RenderSampler* immutable[] = {sampler.get()};

  RenderTextureDesc textureDesc;
  textureDesc.dimension = RenderTextureDimension::TEXTURE_2D;
  textureDesc.width = 2;
  textureDesc.height = 1;
  textureDesc.depth = 1;
  textureDesc.mipLevels = 1;
  textureDesc.arraySize = 1;
  textureDesc.format = RenderFormat::R8G8B8A8_UNORM;
  std::unique_ptr<RenderTexture> texture = device->createTexture(textureDesc);
  const uint32_t texels[2] = {0xFF0000FFu, 0xFF00FF00u};  // red, green
  std::unique_ptr<D3D12Buffer> upload = buffer(RenderHeapType::UPLOAD, 256);
  fill(*upload, texels, sizeof(texels));

  // The order matters: the pass with the sampler table comes first and uploads the texture, and
  // the static sampler pass reuses its contents.
  for (const bool staticSampler : {false, true}) {
    RenderDescriptorRange ranges[3];
    ranges[0].type = RenderDescriptorRangeType::TEXTURE;
    ranges[0].count = 1;
    ranges[1].type = RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER;
    ranges[1].count = 1;
    ranges[2].type = RenderDescriptorRangeType::SAMPLER;
    ranges[2].count = 1;
    // Null leaves the sampler as a descriptor in the set's table; a non-null array moves it into
    // the layout as a static sampler.
    ranges[2].immutableSampler = staticSampler ? immutable : nullptr;
    RenderDescriptorSetDesc setDesc;
    setDesc.descriptorRanges = ranges;
    setDesc.descriptorRangesCount = 3;
    RenderPipelineLayoutDesc layoutDesc;
    layoutDesc.descriptorSetDescs = &setDesc;
    layoutDesc.descriptorSetDescsCount = 1;
    std::unique_ptr<RenderPipelineLayout> layout = device->createPipelineLayout(layoutDesc);
    const std::vector<uint8_t> blob = dxbc::container({dxbc::shaderChunk(sampleOutsideShader)});
    std::unique_ptr<RenderShader> shader =
        device->createShader(blob.data(), blob.size(), "main", RenderShaderFormat::DXIL);
    RenderComputePipelineDesc pipelineDesc;
    pipelineDesc.pipelineLayout = layout.get();
    pipelineDesc.computeShader = shader.get();
    std::unique_ptr<RenderPipeline> pipeline = device->createComputePipeline(pipelineDesc);
    if (static_cast<D3D12ComputePipeline*>(pipeline.get())->d3d == nullptr) {
      // This leaves the whole test, not just the current pass.
      GTEST_SKIP() << "this Direct3D 12 does not take the test's DXBC shader";
    }

    std::unique_ptr<D3D12Buffer> target =
        buffer(RenderHeapType::DEFAULT, 256, RenderBufferFlag::D3D12_UNORDERED_ACCESS | RenderBufferFlag::STORAGE);
    std::unique_ptr<D3D12Buffer> readback = buffer(RenderHeapType::READBACK, 256);
    std::unique_ptr<RenderDescriptorSet> set = device->createDescriptorSet(setDesc);
    set->setTexture(0, texture.get(), RenderTextureLayout::SHADER_READ, nullptr);
    set->setBuffer(1, target.get(), 0, nullptr, nullptr);
    // A static sampler has no slot in the set to fill, so there is nothing to write; the count
    // checked next must then be 0 instead of 1.
    if (!staticSampler) set->setSampler(2, sampler.get());
    EXPECT_EQ(static_cast<D3D12DescriptorSet*>(set.get())->samplerAllocation.count, staticSampler ? 0u : 1u);

    run([&](D3D12CommandList& list) {
      // Upload once. On the second pass the texture still holds red and green and is already in
      // the SHADER_READ layout.
      if (!staticSampler) {
        RenderTextureBarrier toDest = {texture.get(), RenderTextureLayout::COPY_DEST};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, &toDest, 1);
        RenderTextureCopyLocation to;
        to.type = RenderTextureCopyType::SUBRESOURCE;
        to.texture = texture.get();
        to.subresource.index = 0;
        to.subresource.arrayIndex = 0;
        RenderTextureCopyLocation from;
        from.type = RenderTextureCopyType::PLACED_FOOTPRINT;
        from.buffer = upload.get();
        from.placedFootprint.format = RenderFormat::R8G8B8A8_UNORM;
        from.placedFootprint.width = 2;
        from.placedFootprint.height = 1;
        from.placedFootprint.depth = 1;
        from.placedFootprint.rowWidth = 64;
        list.copyTextureRegion(to, from, 0, 0, 0, nullptr);
      }
      RenderTextureBarrier toRead = {texture.get(), RenderTextureLayout::SHADER_READ};
      RenderBufferBarrier toWrite = {target.get(), RenderBufferAccess::WRITE};
      list.barriers(RenderBarrierStage::COMPUTE, &toWrite, 1, &toRead, 1);
      list.setComputePipelineLayout(layout.get());
      list.setPipeline(pipeline.get());
      list.setComputeDescriptorSet(set.get(), 0);
      list.dispatch(1, 1, 1);
      RenderBufferBarrier toSource = {target.get(), RenderBufferAccess::READ};
      list.barriers(RenderBarrierStage::COPY, &toSource, 1, nullptr, 0);
      list.copyBufferRegion({readback.get(), 0}, {target.get(), 0}, 16);
    });
    float channels[4];
    std::memcpy(channels, read(*readback, 16).data(), 16);
    // Alpha is 1 in both texels, so red and green are the channels that tell them apart: a wrapped
    // sample would read (1, 0, 0, 1).
    const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    for (int c = 0; c < 4; c++) {
      EXPECT_FLOAT_EQ(channels[c], green[c]) << (staticSampler ? "static sampler" : "sampler table") << ", channel " << c;
    }
  }
}

}  // namespace
}  // namespace facet
