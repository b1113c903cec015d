// A compute pipeline through the back end under Wine. With no shader
// compiler for Direct3D here, the test assembles its own small shader in the
// older DXBC form Wine's Direct3D 12 reads: "store the root constant at
// byte offset 4 of a raw buffer".
#include <cstring>

#include "windows/base_device.h"

namespace facet {
namespace {

// cs_5_0 tokens: dcl_globalFlags refactoringAllowed; dcl_constantbuffer
// cb0[1]; dcl_uav_raw u0; dcl_thread_group 1, 1, 1;
// store_raw u0.x, l(4), cb0[0].x; ret.
const uint32_t storeConstantShader[] = {
    0x00050050, 0,                                            // version, length (filled in)
    0x0100086A,                                               // dcl_globalFlags
    0x04000059, 0x00208E46, 0x00000000, 0x00000001,           // dcl_constantbuffer cb0[1]
    0x0300009D, 0x0011E000, 0x00000000,                       // dcl_uav_raw u0
    0x0400009B, 0x00000001, 0x00000001, 0x00000001,           // dcl_thread_group 1, 1, 1
    0x080000A6, 0x0011E012, 0x00000000, 0x00004001, 0x00000004,  // store_raw u0.x, l(4),
    0x00208006, 0x00000000, 0x00000000,                       //   cb0[0].x
    0x0100003E,                                               // ret
};

// One round of MD5 over a 64-byte block.
void md5Transform(uint32_t state[4], const uint8_t block[64]) {
  static const uint32_t k[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
      0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
      0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
      0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
      0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
      0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
      0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
  static const uint32_t shifts[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                      5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                      4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                      6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
  uint32_t m[16];
  std::memcpy(m, block, 64);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (uint32_t i = 0; i < 64; i++) {
    uint32_t f, g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    const uint32_t rotated = a + f + k[i] + m[g];
    a = d;
    d = c;
    c = b;
    b = b + ((rotated << shifts[i]) | (rotated >> (32 - shifts[i])));
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

// The container's checksum: MD5 over everything after the checksum field,
// with the container format's own padding (the bit count first in the last
// block, and a second count at its end).
void dxbcChecksum(const uint8_t* data, size_t size, uint32_t checksum[4]) {
  uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  size_t whole = size / 64 * 64;
  for (size_t offset = 0; offset < whole; offset += 64) md5Transform(state, data + offset);
  const uint32_t bits = uint32_t(size * 8);
  uint8_t block[64] = {};
  const size_t rest = size - whole;
  if (rest >= 56) {
    std::memcpy(block, data + whole, rest);
    block[rest] = 0x80;
    md5Transform(state, block);
    std::memset(block, 0, 64);
  } else {
    std::memcpy(block + 4, data + whole, rest);
    block[4 + rest] = 0x80;
  }
  std::memcpy(block, &bits, 4);
  const uint32_t tail = (bits >> 2) | 1;
  std::memcpy(block + 60, &tail, 4);
  md5Transform(state, block);
  std::memcpy(checksum, state, 16);
}

// The container around the shader tokens: a "DXBC" header and one "SHEX" chunk.
std::vector<uint8_t> dxbcContainer(const uint32_t* tokens, size_t count) {
  std::vector<uint32_t> shader(tokens, tokens + count);
  shader[1] = uint32_t(count);
  const uint32_t chunkBytes = uint32_t(count * 4);
  const uint32_t headerBytes = 4 + 16 + 4 + 4 + 4 + 4;
  const uint32_t totalBytes = headerBytes + 8 + chunkBytes;
  std::vector<uint8_t> blob(totalBytes, 0);
  auto put = [&blob](size_t offset, uint32_t value) { std::memcpy(blob.data() + offset, &value, 4); };
  std::memcpy(blob.data(), "DXBC", 4);
  put(20, 1);
  put(24, totalBytes);
  put(28, 1);
  put(32, headerBytes);
  std::memcpy(blob.data() + headerBytes, "SHEX", 4);
  put(headerBytes + 4, chunkBytes);
  std::memcpy(blob.data() + headerBytes + 8, shader.data(), chunkBytes);
  uint32_t checksum[4];
  dxbcChecksum(blob.data() + 20, blob.size() - 20, checksum);
  std::memcpy(blob.data() + 4, checksum, 16);
  return blob;
}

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

  const std::vector<uint8_t> blob =
      dxbcContainer(storeConstantShader, sizeof(storeConstantShader) / sizeof(storeConstantShader[0]));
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
