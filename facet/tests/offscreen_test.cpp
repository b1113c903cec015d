// End to end on the software device: clears, a triangle from HLSL shaders
// with and without multisampling, a compute dispatch, and copies between
// buffers and textures, every result read back and compared.
#include <gtest/gtest.h>

#include <cstring>

#include "offscreen_sequence_comp.h"
#include "offscreen_triangle_frag.h"
#include "offscreen_triangle_vert.h"
#include "support/vulkan_harness.h"

namespace {

namespace Stage = facet::RenderBarrierStage;
using facet::RenderFormat;
using facet::RenderTextureLayout;
using facet_test::FacetVulkanTest;
using facet_test::subresourceLocation;

// Targets are square, so the triangle's long edge runs exactly through the pixels with x + y =
// Size - 1.
constexpr uint32_t Size = 64;

// Four bytes in the order of an R8G8B8A8_UNORM texel. The tests memcpy between buffers and arrays
// of this type, so its size and field order must not change.
struct Rgba {
  uint8_t r, g, b, a;
  bool operator==(const Rgba&) const = default;
};

// Printed by GoogleTest when a comparison fails. The casts are needed because a uint8_t would be
// streamed as a character.
std::ostream& operator<<(std::ostream& out, const Rgba& c) {
  return out << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << "," << int(c.a) << ")";
}

class Offscreen : public FacetVulkanTest {
 protected:
  void SetUp() override {
    FacetVulkanTest::SetUp();
    // A fatal assertion in the base SetUp only leaves that function, so without this check the
    // queue would be created from a device that may not exist.
    if (HasFatalFailure()) return;
    queue = device->createCommandQueue(facet::RenderCommandListType::DIRECT);
  }

  void TearDown() override {
    // The queue was created from the base class's device, so it goes before the base tears down.
    queue.reset();
    FacetVulkanTest::TearDown();
  }

  std::unique_ptr<facet::RenderTexture> createTexture(uint32_t width, uint32_t height, uint32_t flags,
                                                      uint32_t mipLevels = 1, uint32_t samples = 1) {
    facet::RenderTextureDesc desc =
        facet_test::texture2D(width, height, RenderFormat::R8G8B8A8_UNORM, flags, mipLevels);
    // A pipeline that draws into this texture must be created with the same sample count.
    desc.multisampling.sampleCount = samples;
    return device->createTexture(desc);
  }

  // The row width counts texels while the offset counts bytes: a row width of 32 means 128 bytes
  // from one row to the next.
  static facet::RenderTextureCopyLocation footprint(const facet::RenderBuffer* buffer, uint32_t width,
                                                    uint32_t height, uint32_t rowWidth, uint64_t offset) {
    return facet_test::footprintLocation(buffer, RenderFormat::R8G8B8A8_UNORM, width, height, rowWidth, offset);
  }

  // Only the new layout is named. The stages passed are those that use the texture next, such as
  // COPY before a copy.
  static void toLayout(facet::RenderCommandList* list, facet::RenderTexture* texture, RenderTextureLayout layout,
                       uint32_t stages) {
    facet::RenderTextureBarrier barrier = {texture, layout};
    list->barriers(stages, nullptr, 0, &barrier, 1);
  }

  // Reads a whole RGBA8 texture level (tightly packed).
  std::vector<Rgba> readTexture(facet::RenderTexture* texture, uint32_t width, uint32_t height, uint32_t level = 0) {
    // Textures are not read directly: the level is copied into a buffer the CPU can read, at 4
    // bytes per texel.
    auto readback = createBuffer(uint64_t(width) * height * 4, facet::RenderHeapType::READBACK);
    submitAndWait(queue.get(), [&](facet::RenderCommandList* list) {
      // The texture is left in COPY_SOURCE afterwards, so a test that wants to draw into it again
      // must change the layout first.
      toLayout(list, texture, RenderTextureLayout::COPY_SOURCE, Stage::COPY);
      list->copyTextureRegion(footprint(readback.get(), width, height, width, 0), subresourceLocation(texture, level),
                              0, 0, 0, nullptr);
      // Orders the copy's write before the read that follows on the CPU.
      facet::RenderBufferBarrier toHost = {readback.get(), facet::RenderBufferAccess::READ};
      list->barriers(Stage::COPY, &toHost, 1, nullptr, 0);
    });
    // Relies on submitAndWait returning only once the copy has finished.
    std::vector<uint8_t> bytes = readBuffer(readback.get(), size_t(width) * height * 4);
    std::vector<Rgba> pixels(size_t(width) * height);
    std::memcpy(pixels.data(), bytes.data(), bytes.size());
    return pixels;
  }

  // A pipeline drawing one flat-coloured triangle over the top-left half.
  struct Triangle {
    // Owns everything the draw refers to, so it must outlive the submission. Members are destroyed
    // in reverse order, which releases the pipeline before its layout and shaders.
    std::unique_ptr<facet::RenderShader> vertexShader, pixelShader;
    std::unique_ptr<facet::RenderPipelineLayout> layout;
    std::unique_ptr<facet::RenderPipeline> pipeline;
    std::unique_ptr<facet::RenderBuffer> vertices;
  };

  // The sample count must be that of the texture later drawn into: 1 for the plain target, 4 for
  // the multisampled one.
  Triangle createTriangle(uint32_t samples) {
    Triangle t;
    t.vertexShader = device->createShader(offscreen_triangle_vert, sizeof(offscreen_triangle_vert), "main",
                                          facet::RenderShaderFormat::SPIRV);
    t.pixelShader = device->createShader(offscreen_triangle_frag, sizeof(offscreen_triangle_frag), "main",
                                         facet::RenderShaderFormat::SPIRV);
    facet::RenderPipelineLayoutBuilder builder;
    builder.begin(false, true);
    // Sixteen bytes for one RGBA colour, visible to the pixel stage only. drawTriangle fills it as
    // constant 0.
    builder.addPushConstant(0, 0, sizeof(float) * 4, facet::RenderShaderStageFlag::PIXEL);
    builder.end();
    t.layout = builder.create(device.get());

    // A stride of 8 bytes for the two floats of a position. drawTriangle passes the same slot
    // description when it binds the buffer, so change both together.
    const facet::RenderInputSlot slot = {0, sizeof(float) * 2, facet::RenderInputSlotClassification::PER_VERTEX_DATA};
    facet::RenderInputElement element;
    element.semanticName = "POSITION";
    element.location = 0;
    element.format = RenderFormat::R32G32_FLOAT;
    facet::RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = t.layout.get();
    desc.vertexShader = t.vertexShader.get();
    desc.pixelShader = t.pixelShader.get();
    desc.depthEnabled = false;
    desc.multisampling.sampleCount = samples;
    desc.primitiveTopology = facet::RenderPrimitiveTopology::TRIANGLE_LIST;
    // With culling off, the order of the three corners does not matter.
    desc.cullMode = facet::RenderCullMode::NONE;
    desc.renderTargetFormat[0] = RenderFormat::R8G8B8A8_UNORM;
    desc.renderTargetCount = 1;
    // The description holds plain pointers to the locals above, so the pipeline has to be created
    // before they go out of scope.
    desc.inputSlots = &slot;
    desc.inputSlotsCount = 1;
    desc.inputElements = &element;
    desc.inputElementsCount = 1;
    t.pipeline = device->createGraphicsPipeline(desc);

    // Vulkan's clip space has y pointing down, so on a 64 by 64 target the corners land at (0,0),
    // (64,0) and (0,64), leaving the bottom-right half uncovered.
    const float positions[] = {-1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f};
    t.vertices = createBuffer(sizeof(positions), facet::RenderHeapType::UPLOAD, facet::RenderBufferFlag::VERTEX);
    writeBuffer(t.vertices.get(), positions, sizeof(positions));
    return t;
  }

  // Draws through an index buffer when `indices` is given.
  void drawTriangle(facet::RenderCommandList* list, const Triangle& t, const facet::RenderFramebuffer* framebuffer,
                    const facet::RenderBuffer* indices = nullptr) {
    const facet::RenderViewport viewport = {0, 0, float(Size), float(Size), 0, 1};
    const facet::RenderRect scissor = {0, 0, int32_t(Size), int32_t(Size)};
    // The view covers 24 bytes: three corners of two floats each.
    const facet::RenderVertexBufferView view = {{t.vertices.get(), 0}, sizeof(float) * 6};
    const facet::RenderInputSlot slot = {0, sizeof(float) * 2, facet::RenderInputSlotClassification::PER_VERTEX_DATA};
    const float color[4] = {1.0f, 0.25f, 0.0f, 1.0f};
    list->setFramebuffer(framebuffer);
    // The clear comes before the draw and gives uncovered pixels the Background colour.
    list->clearColor(0, {0.0f, 0.0f, 1.0f, 1.0f}, nullptr, 0);
    list->setPipeline(t.pipeline.get());
    // The layout is set before the push constants, which are written against it.
    list->setGraphicsPipelineLayout(t.layout.get());
    list->setGraphicsPushConstants(0, color, 0, 0);
    list->setViewports(&viewport, 1);
    list->setScissors(&scissor, 1);
    list->setVertexBuffers(0, &view, 1, &slot);
    if (indices == nullptr) {
      list->drawInstanced(3, 1, 0, 0);
      return;
    }
    // Six bytes hold three 16-bit indices. The index size has to agree with the R16_UINT format.
    const facet::RenderIndexBufferView indexView = {{indices, 0}, 6, RenderFormat::R16_UINT};
    list->setIndexBuffer(&indexView);
    list->drawIndexedInstanced(3, 1, 0, 0, 0);
  }

  std::unique_ptr<facet::RenderCommandQueue> queue;
};

constexpr Rgba Background = {0, 0, 255, 255};
// The drawn colour as stored in 8 bits: 0.25 * 255 = 63.75, which rounds to 64.
constexpr Rgba Foreground = {255, 64, 0, 255};

// Clears the whole target red, then a corner green. The order matters, as the second clear
// overwrites part of the first.
TEST_F(Offscreen, ClearsATargetAndReadsItBack) {
  auto target = createTexture(Size, Size, facet::RenderTextureFlag::RENDER_TARGET);
  auto framebuffer = createFramebuffer(target.get());
  submitAndWait(queue.get(), [&](facet::RenderCommandList* list) {
    toLayout(list, target.get(), RenderTextureLayout::COLOR_WRITE, Stage::GRAPHICS);
    list->setFramebuffer(framebuffer.get());
    list->clearColor(0, {1.0f, 0.0f, 0.0f, 1.0f}, nullptr, 0);
    // Left, top, right and bottom, with the last two exclusive: pixel (7,3) is the last green one
    // and (7,4) is red again. The unequal sides make swapped axes show up.
    const facet::RenderRect corner = {0, 0, 8, 4};
    list->clearColor(0, {0.0f, 1.0f, 0.0f, 1.0f}, &corner, 1);
  });
  const std::vector<Rgba> pixels = readTexture(target.get(), Size, Size);
  EXPECT_EQ(pixels[0], (Rgba{0, 255, 0, 255}));
  EXPECT_EQ(pixels[3 * Size + 7], (Rgba{0, 255, 0, 255}));
  EXPECT_EQ(pixels[4 * Size + 7], (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(pixels[Size * Size - 1], (Rgba{255, 0, 0, 255}));
}

TEST_F(Offscreen, DrawsATriangle) {
  Triangle triangle = createTriangle(1);
  auto target = createTexture(Size, Size, facet::RenderTextureFlag::RENDER_TARGET);
  auto framebuffer = createFramebuffer(target.get());
  submitAndWait(queue.get(), [&](facet::RenderCommandList* list) {
    toLayout(list, target.get(), RenderTextureLayout::COLOR_WRITE, Stage::GRAPHICS);
    drawTriangle(list, triangle, framebuffer.get());
  });
  const std::vector<Rgba> pixels = readTexture(target.get(), Size, Size);
  // The triangle covers pixels whose centres lie above the diagonal x + y = 64.
  for (uint32_t y = 0; y < Size; y++) {
    for (uint32_t x = 0; x < Size; x++) {
      // A centre lies at (x + 0.5, y + 0.5), so x + y = 63 puts it exactly on the line x + y = 64.
      // Whether such a pixel is drawn depends on the rasteriser's edge rule, so it is not checked.
      if (x + y == Size - 1) continue;  // centres on the edge itself
      const Rgba expected = x + y < Size - 1 ? Foreground : Background;
      ASSERT_EQ(pixels[y * Size + x], expected) << x << "," << y;
    }
  }
}

TEST_F(Offscreen, DrawsAnIndexedTriangleWithFourSamplesAndResolvesIt) {
  // Each supported sample count is a bit with the value of the count, so 0x4 stands for four
  // samples.
  ASSERT_NE(device->getSampleCountsSupported(RenderFormat::R8G8B8A8_UNORM) & 0x4, 0u);
  Triangle triangle = createTriangle(4);
  auto multisampled = createTexture(Size, Size, facet::RenderTextureFlag::RENDER_TARGET, 1, 4);
  // The resolve writes one averaged value per pixel, so its destination has a single sample. It is
  // not drawn into and needs no render target flag.
  auto resolved = createTexture(Size, Size, 0);
  const uint16_t indices[3] = {0, 1, 2};
  auto indexBuffer = createBuffer(sizeof(indices), facet::RenderHeapType::UPLOAD, facet::RenderBufferFlag::INDEX);
  writeBuffer(indexBuffer.get(), indices, sizeof(indices));
  auto framebuffer = createFramebuffer(multisampled.get());
  submitAndWait(queue.get(), [&](facet::RenderCommandList* list) {
    toLayout(list, multisampled.get(), RenderTextureLayout::COLOR_WRITE, Stage::GRAPHICS);
    drawTriangle(list, triangle, framebuffer.get(), indexBuffer.get());
    // Both textures change layout in one call, after the draw and before the resolve that reads
    // one and writes the other.
    facet::RenderTextureBarrier toResolve[] = {{multisampled.get(), RenderTextureLayout::RESOLVE_SOURCE},
                                               {resolved.get(), RenderTextureLayout::RESOLVE_DEST}};
    list->barriers(Stage::COPY, nullptr, 0, toResolve, 2);
    list->resolveTexture(resolved.get(), multisampled.get());
  });
  const std::vector<Rgba> pixels = readTexture(resolved.get(), Size, Size);
  // Pixels (2,2) and (61,61) lie well away from the edge. All their samples agree, so the average
  // is still the exact colour.
  EXPECT_EQ(pixels[2 * Size + 2], Foreground);
  EXPECT_EQ(pixels[(Size - 3) * Size + Size - 3], Background);
  // Pixels on the edge are partly covered: their samples average to a blend.
  int blended = 0;
  for (uint32_t x = 0; x < Size; x++) {
    // Walks the edge from the bottom-left pixel (0,63) to the top-right (63,0).
    const Rgba edge = pixels[(Size - 1 - x) * Size + x];
    // With two of four samples covered, red and blue each come to about 128. A pixel covered fully
    // or not at all has 0 or 255 in these channels and is not counted.
    if (edge.r > 0 && edge.r < 255 && edge.b > 0 && edge.b < 255) blended++;
  }
  // Asks for more than 32 of the 64 edge pixels rather than exact values, since the blend depends
  // on where the samples lie.
  EXPECT_GT(blended, int(Size) / 2);
}

TEST_F(Offscreen, AComputeDispatchWritesAStorageBuffer) {
  constexpr uint32_t Count = 256;
  auto shader = device->createShader(offscreen_sequence_comp, sizeof(offscreen_sequence_comp), "main",
                                     facet::RenderShaderFormat::SPIRV);
  facet::RenderDescriptorSetBuilder setBuilder;
  setBuilder.begin();
  // The returned index is what setBuffer needs below to address this range.
  const uint32_t outputIndex = setBuilder.addRange(facet::RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 0);
  setBuilder.end();
  facet::RenderPipelineLayoutBuilder layoutBuilder;
  layoutBuilder.begin();
  layoutBuilder.addDescriptorSet(setBuilder.descriptorSetDesc);
  layoutBuilder.end();
  auto layout = layoutBuilder.create(device.get());
  facet::RenderComputePipelineDesc pipelineDesc;
  pipelineDesc.pipelineLayout = layout.get();
  pipelineDesc.computeShader = shader.get();
  auto pipeline = device->createComputePipeline(pipelineDesc);

  // The shader writes to a DEFAULT heap buffer, and the result reaches the CPU through a copy into
  // the readback buffer.
  auto output = createBuffer(Count * 4, facet::RenderHeapType::DEFAULT,
                             facet::RenderBufferFlag::STORAGE | facet::RenderBufferFlag::UNORDERED_ACCESS);
  auto readback = createBuffer(Count * 4, facet::RenderHeapType::READBACK);
  auto set = setBuilder.create(device.get());
  // The 4 is the size of one uint32_t element, and the view starts at element 0.
  const facet::RenderBufferStructuredView view = {4, 0};
  set->setBuffer(outputIndex, output.get(), 0, &view, nullptr);

  // Uses a compute queue of its own instead of the fixture's, so this kind of queue is tested as
  // well.
  auto compute = device->createCommandQueue(facet::RenderCommandListType::COMPUTE);
  submitAndWait(compute.get(), [&](facet::RenderCommandList* list) {
    facet::RenderBufferBarrier toWrite = {output.get(), facet::RenderBufferAccess::WRITE};
    list->barriers(Stage::COMPUTE, &toWrite, 1, nullptr, 0);
    list->setPipeline(pipeline.get());
    list->setComputePipelineLayout(layout.get());
    list->setComputeDescriptorSet(set.get(), 0);
    // 256 / 64 = 4 groups, each expected to write 64 values. Count must stay a multiple of 64, or
    // the division drops the rest.
    list->dispatch(Count / 64, 1, 1);
    // Makes the copy wait for the shader's writes; without it the copy could read the buffer too
    // early.
    facet::RenderBufferBarrier toCopy = {output.get(), facet::RenderBufferAccess::READ};
    list->barriers(Stage::COPY, &toCopy, 1, nullptr, 0);
    list->copyBuffer(readback.get(), output.get());
  });
  std::vector<uint8_t> bytes = readBuffer(readback.get(), Count * 4);
  std::vector<uint32_t> values(Count);
  std::memcpy(values.data(), bytes.data(), bytes.size());
  // Each value depends on its index (0 gives 1, 1 gives 4, 255 gives 766), so a skipped or
  // misplaced group is noticed.
  for (uint32_t i = 0; i < Count; i++) ASSERT_EQ(values[i], i * 3 + 1) << i;
}

TEST_F(Offscreen, CopiesBufferToTextureToBufferWithRowPitchesAndBoxes) {
  constexpr uint32_t Width = 20, Height = 6;
  // Rows are wider than the 20 texels of the texture, and the upload and readback pitches differ,
  // so a copy that ignores a pitch or an offset gives wrong texels.
  constexpr uint32_t UploadRow = 32, UploadOffset = 256;  // texels, bytes
  constexpr uint32_t ReadRow = 24, ReadOffset = 64;
  auto texture = createTexture(Width, Height, 0);
  auto upload = createBuffer(UploadOffset + UploadRow * Height * 4, facet::RenderHeapType::UPLOAD);
  auto readback = createBuffer(ReadOffset + ReadRow * Height * 4, facet::RenderHeapType::READBACK);
  // Exactly the 8 by 4 texels of the box below, without padding.
  auto boxed = createBuffer(8 * 4 * 4, facet::RenderHeapType::READBACK);
  // Differs for every texel. The largest values are 19 * 10 = 190 and 5 * 40 = 200, so nothing
  // wraps in 8 bits.
  auto texel = [](uint32_t x, uint32_t y) { return Rgba{uint8_t(x * 10), uint8_t(y * 40), uint8_t(x ^ y), 255}; };
  // Padding and the bytes before the offset hold 0xEE. Read by mistake they give an alpha of 238
  // where 255 is expected.
  std::vector<uint8_t> source(UploadOffset + UploadRow * Height * 4, 0xEE);
  for (uint32_t y = 0; y < Height; y++) {
    for (uint32_t x = 0; x < Width; x++) {
      const Rgba c = texel(x, y);
      // Texel (1,2) goes to byte 256 + (2 * 32 + 1) * 4 = 516.
      std::memcpy(&source[UploadOffset + (y * UploadRow + x) * 4], &c, 4);
    }
  }
  writeBuffer(upload.get(), source.data(), source.size());

  submitAndWait(queue.get(), [&](facet::RenderCommandList* list) {
    toLayout(list, texture.get(), RenderTextureLayout::COPY_DEST, Stage::COPY);
    list->copyTextureRegion(subresourceLocation(texture.get(), 0),
                            footprint(upload.get(), Width, Height, UploadRow, UploadOffset), 0, 0, 0, nullptr);
    // Besides changing the layout, this orders the upload before the two copies that read the
    // texture.
    toLayout(list, texture.get(), RenderTextureLayout::COPY_SOURCE, Stage::COPY);
    list->copyTextureRegion(footprint(readback.get(), Width, Height, ReadRow, ReadOffset),
                            subresourceLocation(texture.get(), 0), 0, 0, 0, nullptr);
    // Left, top, front, right, bottom, back, with the ends exclusive: columns 4 to 11 and rows 1
    // to 4, one slice deep. The size must match the 8 by 4 footprint.
    const facet::RenderBox box = {4, 1, 0, 12, 5, 1};
    list->copyTextureRegion(footprint(boxed.get(), 8, 4, 8, 0), subresourceLocation(texture.get(), 0), 0, 0, 0, &box);
  });

  const std::vector<uint8_t> read = readBuffer(readback.get(), ReadOffset + ReadRow * Height * 4);
  for (uint32_t y = 0; y < Height; y++) {
    for (uint32_t x = 0; x < Width; x++) {
      Rgba c;
      // Only the 20 texels of each row are compared; the 4 texels of padding after them are
      // skipped.
      std::memcpy(&c, &read[ReadOffset + (y * ReadRow + x) * 4], 4);
      ASSERT_EQ(c, texel(x, y)) << x << "," << y;
    }
  }
  const std::vector<uint8_t> box = readBuffer(boxed.get(), 8 * 4 * 4);
  for (uint32_t y = 0; y < 4; y++) {
    for (uint32_t x = 0; x < 8; x++) {
      Rgba c;
      std::memcpy(&c, &box[(y * 8 + x) * 4], 4);
      // The box starts at texel (4,1), so its first texel must be that one: (40, 40, 5, 255), as 4
      // ^ 1 = 5.
      ASSERT_EQ(c, texel(x + 4, y + 1)) << x << "," << y;
    }
  }
}

TEST_F(Offscreen, CopiesAWholeMipChainLevelByLevel) {
  // The levels measure 32x16, 16x8, 8x4 and 4x2, so shifting does not reach zero in either
  // direction.
  constexpr uint32_t Width = 32, Height = 16, Levels = 4;
  auto source = createTexture(Width, Height, 0, Levels);
  auto copy = createTexture(Width, Height, 0, Levels);
  // Kept outside the recording function because the buffers must live until the submission has
  // finished.
  std::vector<std::unique_ptr<facet::RenderBuffer>> uploads;
  for (uint32_t level = 0; level < Levels; level++) {
    const uint32_t w = Width >> level, h = Height >> level;
    std::vector<Rgba> data(w * h);
    // Red marks the level and green and blue hold the texel index. Level 0 has 512 texels, more
    // than one byte can number, so texel 300 becomes (0, 44, 1).
    for (uint32_t i = 0; i < w * h; i++) data[i] = {uint8_t(level * 60), uint8_t(i), uint8_t(i >> 8), 255};
    uploads.push_back(createBuffer(w * h * 4, facet::RenderHeapType::UPLOAD));
    writeBuffer(uploads.back().get(), data.data(), w * h * 4);
  }
  submitAndWait(queue.get(), [&](facet::RenderCommandList* list) {
    // One barrier covers the whole texture, so the loop below can write each level without
    // another.
    toLayout(list, source.get(), RenderTextureLayout::COPY_DEST, Stage::COPY);
    for (uint32_t level = 0; level < Levels; level++) {
      const uint32_t w = Width >> level, h = Height >> level;
      list->copyTextureRegion(subresourceLocation(source.get(), level), footprint(uploads[level].get(), w, h, w, 0), 0,
                              0, 0, nullptr);
    }
    // The source turns from copy destination to copy source, which also orders the uploads before
    // the copy, while the second texture gets its first layout.
    facet::RenderTextureBarrier toCopy[] = {{source.get(), RenderTextureLayout::COPY_SOURCE},
                                            {copy.get(), RenderTextureLayout::COPY_DEST}};
    list->barriers(Stage::COPY, nullptr, 0, toCopy, 2);
    // A single call has to carry over all four levels; the loop below would find any that was left
    // out.
    list->copyTexture(copy.get(), source.get());
  });
  for (uint32_t level = 0; level < Levels; level++) {
    const uint32_t w = Width >> level, h = Height >> level;
    // Each level is read in a submission of its own, with the level's own size for the footprint.
    const std::vector<Rgba> pixels = readTexture(copy.get(), w, h, level);
    for (uint32_t i = 0; i < w * h; i++) {
      ASSERT_EQ(pixels[i], (Rgba{uint8_t(level * 60), uint8_t(i), uint8_t(i >> 8), 255})) << level << ":" << i;
    }
  }
}

}  // namespace
