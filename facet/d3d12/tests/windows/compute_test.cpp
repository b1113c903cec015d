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

TEST_F(BaseDevice, AComputePipelineWritesItsRootConstantThroughADescriptorTable) {
  RenderPushConstantRange constants;
  constants.binding = 0;
  constants.size = 4;
  RenderDescriptorRange range;
  range.type = RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER;
  range.count = 1;
  range.binding = 0;
  RenderDescriptorSetDesc setDesc;
  setDesc.descriptorRanges = &range;
  setDesc.descriptorRangesCount = 1;
  RenderPipelineLayoutDesc layoutDesc;
  layoutDesc.pushConstantRanges = &constants;
  layoutDesc.pushConstantRangesCount = 1;
  layoutDesc.descriptorSetDescs = &setDesc;
  layoutDesc.descriptorSetDescsCount = 1;
  std::unique_ptr<RenderPipelineLayout> layout = device->createPipelineLayout(layoutDesc);
  ASSERT_NE(static_cast<D3D12PipelineLayout*>(layout.get())->rootSignature, nullptr);

  const std::vector<uint8_t> blob = dxbc::container({dxbc::shaderChunk(storeConstantShader)});
  std::unique_ptr<RenderShader> shader = device->createShader(blob.data(), blob.size(), "main", RenderShaderFormat::DXIL);
  RenderComputePipelineDesc pipelineDesc;
  pipelineDesc.pipelineLayout = layout.get();
  pipelineDesc.computeShader = shader.get();
  std::unique_ptr<RenderPipeline> pipeline = device->createComputePipeline(pipelineDesc);
  if (static_cast<D3D12ComputePipeline*>(pipeline.get())->d3d == nullptr) {
    GTEST_SKIP() << "this Direct3D 12 does not take the test's DXBC shader";
  }

  std::unique_ptr<D3D12Buffer> target =
      buffer(RenderHeapType::DEFAULT, 256, RenderBufferFlag::D3D12_UNORDERED_ACCESS | RenderBufferFlag::STORAGE);
  std::unique_ptr<D3D12Buffer> readback = buffer(RenderHeapType::READBACK, 256);
  std::unique_ptr<RenderDescriptorSet> set = device->createDescriptorSet(setDesc);
  set->setBuffer(0, target.get(), 0, nullptr, nullptr);

  const uint32_t value = 0xC0FFEE11u;
  run([&](D3D12CommandList& list) {
    RenderBufferBarrier toWrite = {target.get(), RenderBufferAccess::WRITE};
    list.barriers(RenderBarrierStage::COMPUTE, &toWrite, 1, nullptr, 0);
    list.setComputePipelineLayout(layout.get());
    list.setPipeline(pipeline.get());
    list.setComputeDescriptorSet(set.get(), 0);
    list.setComputePushConstants(0, &value, 0, 0);
    list.dispatch(1, 1, 1);
    RenderBufferBarrier toRead = {target.get(), RenderBufferAccess::READ};
    list.barriers(RenderBarrierStage::COPY, &toRead, 1, nullptr, 0);
    list.copyBufferRegion({readback.get(), 0}, {target.get(), 0}, 256);
  });
  const std::vector<uint8_t> bytes = read(*readback, 8);
  uint32_t written = 0;
  std::memcpy(&written, bytes.data() + 4, 4);
  EXPECT_EQ(written, value);
}

}  // namespace
}  // namespace facet
