// A graphics pipeline through the back end under Wine, with a vertex and a
// pixel shader the test assembles (see dxbc.h): vertex positions from a
// vertex buffer, drawn as a triangle and as an indexed strip into a render
// target read back afterwards.
#include "windows/base_device.h"
#include "windows/dxbc.h"

namespace facet {
namespace {

// vs_5_0: dcl_input v0.xy; dcl_output_siv o0.xyzw, position;
// mov o0.xy, v0.xyxx; mov o0.zw, l(0, 0, 0, 1); ret.
const std::vector<uint32_t> positionShader = {
    0x00010050, 0,
    0x0100086A,
    0x0300005F, 0x00101032, 0x00000000,
    0x04000067, 0x001020F2, 0x00000000, 0x00000001,
    0x05000036, 0x00102032, 0x00000000, 0x00101046, 0x00000000,
    0x08000036, 0x001020C2, 0x00000000, 0x00004002, 0x00000000, 0x00000000, 0x00000000, 0x3F800000,
    0x0100003E,
};

// ps_5_0: dcl_output o0.xyzw; mov o0.xyzw, l(1, 0, 0, 1); ret.
const std::vector<uint32_t> redShader = {
    0x00000050, 0,
    0x0100086A,
    0x03000065, 0x001020F2, 0x00000000,
    0x08000036, 0x001020F2, 0x00000000, 0x00004002, 0x3F800000, 0x00000000, 0x00000000, 0x3F800000,
    0x0100003E,
};

// Two draws share one target, and each leaves pixels the other cannot: the triangle is held to the
// left half by a scissor, the strip covers the bottom-right quarter. The top-right quarter should
// keep the clear colour.
TEST_F(BaseDevice, DrawsThroughVertexAndIndexBuffersWithScissors) {
  // The input signature's name is what the pipeline's input element is matched against, and its
  // mask 0x3 fits the two floats per vertex.
  const std::vector<uint8_t> vertexBlob = dxbc::container({
      dxbc::signatureChunk("ISGN", {{"POSITION", 0, 0, 0x3}}),
      dxbc::signatureChunk("OSGN", {{"SV_Position", 1, 0, 0xF}}),
      dxbc::shaderChunk(positionShader),
  });
  // The pixel shader reads no inputs, so its input signature is empty, but the chunk is still
  // there.
  const std::vector<uint8_t> pixelBlob = dxbc::container({
      dxbc::signatureChunk("ISGN", {}),
      dxbc::signatureChunk("OSGN", {{"SV_Target", 64, 0, 0xF}}),
      dxbc::shaderChunk(redShader),
  });
  std::unique_ptr<RenderShader> vertexShader =
      device->createShader(vertexBlob.data(), vertexBlob.size(), "main", RenderShaderFormat::DXIL);
  std::unique_ptr<RenderShader> pixelShader =
      device->createShader(pixelBlob.data(), pixelBlob.size(), "main", RenderShaderFormat::DXIL);

  RenderPipelineLayoutDesc layoutDesc;
  // Direct3D 12 rejects a pipeline with input elements unless its root signature allows an input
  // layout.
  layoutDesc.allowInputLayout = true;
  std::unique_ptr<RenderPipelineLayout> layout = device->createPipelineLayout(layoutDesc);

  // The stride of 8 bytes is two 32-bit floats. The same slot is passed again when the vertex
  // buffer is bound, so pipeline and binding agree.
  const RenderInputSlot slot = {0, 8, RenderInputSlotClassification::PER_VERTEX_DATA};
  RenderInputElement element;
  element.semanticName = "POSITION";
  element.format = RenderFormat::R32G32_FLOAT;
  RenderGraphicsPipelineDesc pipelineDesc;
  pipelineDesc.pipelineLayout = layout.get();
  pipelineDesc.vertexShader = vertexShader.get();
  pipelineDesc.pixelShader = pixelShader.get();
  pipelineDesc.renderTargetCount = 1;
  pipelineDesc.renderTargetFormat[0] = RenderFormat::R8G8B8A8_UNORM;
  pipelineDesc.inputSlots = &slot;
  pipelineDesc.inputSlotsCount = 1;
  pipelineDesc.inputElements = &element;
  pipelineDesc.inputElementsCount = 1;
  pipelineDesc.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_LIST;
  // No stencil test uses this; the nonzero value lets the test see that binding the pipeline
  // carries it to the command list.
  pipelineDesc.stencilReference = 0x7F;
  std::unique_ptr<RenderPipeline> trianglePipeline = device->createGraphicsPipeline(pipelineDesc);
  // The desc is reused with just the topology changed, so any difference between the two pipelines
  // comes from that.
  pipelineDesc.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_STRIP;
  std::unique_ptr<RenderPipeline> stripPipeline = device->createGraphicsPipeline(pipelineDesc);
  if (static_cast<D3D12GraphicsPipeline*>(trianglePipeline.get())->d3d == nullptr ||
      static_cast<D3D12GraphicsPipeline*>(stripPipeline.get())->d3d == nullptr) {
    GTEST_SKIP() << "this Direct3D 12 does not take the test's DXBC shaders";
  }
  EXPECT_EQ(static_cast<D3D12GraphicsPipeline*>(stripPipeline.get())->topology,
            D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);

  // A triangle covering the whole target, and a quad over its bottom-right
  // quarter as a four-index strip.
  const float vertices[] = {-1, -1, 3, -1, -1, 3, 0, 0, 1, 0, 0, -1, 1, -1};
  // The seven vertices are pairs of x and y: 0 to 2 form the large triangle, 3 to 6 the quad,
  // drawn as triangles 3-4-5 and 4-5-6. The large triangle winds the opposite way from the quad,
  // so both appear only while culling is off.
  const uint16_t indices[] = {3, 4, 5, 6};
  std::unique_ptr<D3D12Buffer> vertexBuffer = buffer(RenderHeapType::UPLOAD, sizeof(vertices), RenderBufferFlag::VERTEX);
  std::unique_ptr<D3D12Buffer> indexBuffer = buffer(RenderHeapType::UPLOAD, sizeof(indices), RenderBufferFlag::INDEX);
  fill(*vertexBuffer, vertices, sizeof(vertices));
  fill(*indexBuffer, indices, sizeof(indices));

  // A row of 64 texels is 256 bytes, just the row pitch alignment Direct3D 12 asks for in copies.
  // Rows therefore pack without gaps, and the readback size and pixel indexing below depend on
  // that.
  constexpr uint32_t size = 64;
  RenderTextureDesc targetDesc;
  targetDesc.dimension = RenderTextureDimension::TEXTURE_2D;
  targetDesc.width = size;
  targetDesc.height = size;
  targetDesc.depth = 1;
  targetDesc.mipLevels = 1;
  targetDesc.arraySize = 1;
  targetDesc.format = RenderFormat::R8G8B8A8_UNORM;
  targetDesc.flags = RenderTextureFlag::RENDER_TARGET;
  std::unique_ptr<RenderTexture> target = device->createTexture(targetDesc);
  const RenderTexture* colors[] = {target.get()};
  RenderFramebufferDesc framebufferDesc;
  framebufferDesc.colorAttachments = colors;
  framebufferDesc.colorAttachmentsCount = 1;
  std::unique_ptr<RenderFramebuffer> framebuffer = device->createFramebuffer(framebufferDesc);
  std::unique_ptr<D3D12Buffer> readback = buffer(RenderHeapType::READBACK, size * size * 4);

  // Recorded directly instead of through run, because the list's state is checked again after end
  // and before it is submitted.
  std::unique_ptr<RenderCommandList> commandList = queue->createCommandList();
  auto& list = static_cast<D3D12CommandList&>(*commandList);
  list.begin();
  {
    RenderTextureBarrier toTarget = {target.get(), RenderTextureLayout::COLOR_WRITE};
    list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toTarget, 1);
    list.setFramebuffer(framebuffer.get());
    // Opaque black: the alpha of 1 sets a cleared pixel apart from memory that merely happens to
    // be zero.
    list.clearColor(0, RenderColor{0, 0, 0, 1}, nullptr, 0);
    const RenderViewport viewport = {0, 0, float(size), float(size), 0, 1};
    list.setViewports(&viewport, 1);
    // Covers x from 0 to 31. The triangle spans the whole target, so this scissor alone keeps it
    // out of the right half.
    const RenderRect leftHalf = {0, 0, int32_t(size / 2), int32_t(size)};
    list.setScissors(&leftHalf, 1);
    list.setGraphicsPipelineLayout(layout.get());
    list.setPipeline(trianglePipeline.get());
    RenderVertexBufferView vertexView = {{vertexBuffer.get(), 0}, uint32_t(sizeof(vertices))};
    list.setVertexBuffers(0, &vertexView, 1, &slot);
    list.drawInstanced(3, 1, 0, 0);
    // Checked after the draw, when the pipeline's topology must be in effect on the list.
    EXPECT_EQ(list.activeTopology, D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    EXPECT_EQ(list.activeStencilRef, 0x7Fu);

    // The strip lies in the right half, which the previous scissor would cut away entirely.
    const RenderRect whole = {0, 0, int32_t(size), int32_t(size)};
    list.setScissors(&whole, 1);
    list.setPipeline(stripPipeline.get());
    RenderIndexBufferView indexView = {{indexBuffer.get(), 0}, uint32_t(sizeof(indices)), RenderFormat::R16_UINT};
    list.setIndexBuffer(&indexView);
    // Four indices make two triangles. The base vertex is 0, so the indices address the shared
    // vertex buffer directly.
    list.drawIndexedInstanced(4, 1, 0, 0, 0);
    EXPECT_EQ(list.activeTopology, D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);

    RenderTextureBarrier toSource = {target.get(), RenderTextureLayout::COPY_SOURCE};
    list.barriers(RenderBarrierStage::COPY, nullptr, 0, &toSource, 1);
    RenderTextureCopyLocation from;
    from.type = RenderTextureCopyType::SUBRESOURCE;
    from.texture = target.get();
    from.subresource.index = 0;
    from.subresource.arrayIndex = 0;
    RenderTextureCopyLocation to;
    to.type = RenderTextureCopyType::PLACED_FOOTPRINT;
    to.buffer = readback.get();
    to.placedFootprint.format = RenderFormat::R8G8B8A8_UNORM;
    to.placedFootprint.width = size;
    to.placedFootprint.height = size;
    to.placedFootprint.depth = 1;
    // In texels, equal to the width, so row y starts at byte y * 256 in the readback buffer.
    to.placedFootprint.rowWidth = size;
    list.copyTextureRegion(to, from, 0, 0, 0, nullptr);
  }
  list.end();
  // After end the next recording starts clean.
  EXPECT_EQ(list.activeTopology, D3D_PRIMITIVE_TOPOLOGY_UNDEFINED);
  EXPECT_EQ(list.activeStencilRef, 0u);
  EXPECT_EQ(list.activeGraphicsPipeline, nullptr);
  EXPECT_FALSE(list.descriptorHeapsSet);
  std::unique_ptr<RenderCommandFence> fence = device->createCommandFence();
  const RenderCommandList* lists[] = {commandList.get()};
  queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
  // The readback contents are defined only once the GPU has finished the copy, so the wait has to
  // come before read.
  queue->waitForCommandFence(fence.get());

  const std::vector<uint8_t> pixels = read(*readback, size * size * 4);
  // Red is the first of a pixel's four bytes: for (56, 8) that is (8 * 64 + 56) * 4 = 2272.
  auto red = [&](uint32_t x, uint32_t y) { return pixels[(y * size + x) * 4]; };
  EXPECT_EQ(red(8, 8), 255) << "top left: the triangle inside the scissor";
  EXPECT_EQ(red(8, 56), 255) << "bottom left";
  // The large triangle would paint this pixel red if the scissor were ignored.
  EXPECT_EQ(red(56, 8), 0) << "top right: outside the scissor and the strip";
  EXPECT_EQ(red(56, 56), 255) << "bottom right: the indexed strip";
  // Neither draw touches this pixel, so its alpha at byte 2275 can come only from the clear.
  EXPECT_EQ(pixels[(8 * size + 56) * 4 + 3], 255) << "the clear's alpha";
}

}  // namespace
}  // namespace facet
