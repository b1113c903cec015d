// Framebuffers and render passes of the Vulkan back end, and drawing through
// them: a pipeline's own render pass must be compatible with a framebuffer's,
// so a triangle drawn with depth, and one drawn with four samples and
// resolved, land as expected.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "facet_vulkan_pipelines.h"
#include "facet_vulkan_render_pass.h"
#include "facet_vulkan_resources.h"
#include "res_triangle_frag.h"
#include "res_triangle_vert.h"
#include "support/vulkan_harness.h"

using namespace facet;
using facet_test::FacetVulkanTest;

namespace {

// No device is needed here: both functions only fill in settings. Colour settings are fixed, while
// depth settings depend on two inputs, and the NONE operations need both of them: the attachment
// is read-only and the device supports them.
TEST(VulkanAttachmentSettings, LoadStoreAndLayoutsPerAttachmentKind) {
  VulkanAttachmentSettings color = vulkanColorAttachmentSettings();
  EXPECT_EQ(color.loadOp, VK_ATTACHMENT_LOAD_OP_LOAD);
  EXPECT_EQ(color.storeOp, VK_ATTACHMENT_STORE_OP_STORE);
  EXPECT_EQ(color.stencilLoadOp, VK_ATTACHMENT_LOAD_OP_DONT_CARE);
  EXPECT_EQ(color.stencilStoreOp, VK_ATTACHMENT_STORE_OP_DONT_CARE);
  EXPECT_EQ(color.layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);

  struct Case {
    bool readOnly, noneSupported;
    VkAttachmentLoadOp load;
    VkAttachmentStoreOp store;
    VkImageLayout layout;
  };
  // The rows cover all four combinations. The layout follows readOnly alone, whereas the
  // operations change only in the last row, so a read-only attachment without NONE support still
  // loads and stores.
  const Case cases[] = {
      {false, false, VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_STORE,
       VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL},
      {false, true, VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_STORE,
       VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL},
      {true, false, VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_STORE,
       VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL},
      {true, true, VK_ATTACHMENT_LOAD_OP_NONE_EXT, VK_ATTACHMENT_STORE_OP_NONE_EXT,
       VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL},
  };
  for (const Case& c : cases) {
    VulkanAttachmentSettings depth = vulkanDepthAttachmentSettings(c.readOnly, c.noneSupported);
    // The two flags print as 0 or 1 side by side, so a failure tagged "10" is the read-only row
    // without NONE support.
    EXPECT_EQ(depth.loadOp, c.load) << c.readOnly << c.noneSupported;
    EXPECT_EQ(depth.storeOp, c.store);
    // Stencil is handled as depth is.
    EXPECT_EQ(depth.stencilLoadOp, c.load);
    EXPECT_EQ(depth.stencilStoreOp, c.store);
    EXPECT_EQ(depth.layout, c.layout);
  }
}

// Wraps the harness device with helpers that fill in descriptions, so that a test names only the
// properties it varies. VulkanDrawing builds on the same helpers.
class VulkanFramebuffers : public FacetVulkanTest {
 protected:
  // The usage flag follows from the format: depth formats become depth targets and the rest become
  // render targets, so a caller cannot ask for a mismatched pair. There is one mip level; samples
  // and layers default to one.
  std::unique_ptr<RenderTexture> target(uint32_t width, uint32_t height, RenderFormat format, uint32_t samples = 1,
                                        uint32_t arraySize = 1) {
    RenderTextureDesc desc = facet_test::texture2D(
        width, height, format,
        RenderFormatIsDepth(format) ? RenderTextureFlag::DEPTH_TARGET : RenderTextureFlag::RENDER_TARGET, 1, arraySize);
    desc.multisampling.sampleCount = samples;
    return device->createTexture(desc);
  }

  // The description only points into the vector's storage. As colors is taken by value, that
  // storage lasts through createFramebuffer and ends with this method, so the description must not
  // be kept. An empty vector gives a framebuffer without colour attachments.
  std::unique_ptr<RenderFramebuffer> framebuffer(std::vector<const RenderTexture*> colors, const RenderTexture* depth,
                                                 bool readOnly = false) {
    RenderFramebufferDesc desc;
    desc.colorAttachments = colors.data();
    desc.colorAttachmentsCount = uint32_t(colors.size());
    desc.depthAttachment = depth;
    desc.depthAttachmentReadOnly = readOnly;
    return device->createFramebuffer(desc);
  }

  // The cast is unchecked, so it holds only for framebuffers made by the Vulkan device. Ownership
  // stays with the unique_ptr, and the returned pointer must not outlive it.
  static VulkanFramebuffer* vulkan(const std::unique_ptr<RenderFramebuffer>& framebuffer) {
    return static_cast<VulkanFramebuffer*>(framebuffer.get());
  }
};

// Walks through colour with depth, depth alone, no attachments and two colours, checking the
// native handles and the size each one reports.
TEST_F(VulkanFramebuffers, SizeAttachmentsAndMembership) {
  std::unique_ptr<RenderTexture> color = target(1280, 720, RenderFormat::R8G8B8A8_UNORM);
  std::unique_ptr<RenderTexture> depth = target(1280, 720, RenderFormat::D32_FLOAT);
  // Has the same size and format as color but is never attached, so contains has to go by the
  // texture itself and not by its description.
  std::unique_ptr<RenderTexture> sampledOnly = target(1280, 720, RenderFormat::R8G8B8A8_UNORM);
  std::unique_ptr<RenderFramebuffer> both = framebuffer({color.get()}, depth.get());
  EXPECT_EQ(both->getWidth(), 1280u);
  EXPECT_EQ(both->getHeight(), 720u);
  EXPECT_NE(vulkan(both)->renderPass, VK_NULL_HANDLE);
  EXPECT_NE(vulkan(both)->vk, VK_NULL_HANDLE);
  ASSERT_EQ(vulkan(both)->colorAttachments.size(), 1u);
  EXPECT_EQ(vulkan(both)->depthAttachment, depth.get());
  // A plain depth format uses the texture's own view.
  EXPECT_EQ(vulkan(both)->depthView, nullptr);
  EXPECT_TRUE(vulkan(both)->contains(static_cast<VulkanTexture*>(depth.get())));
  EXPECT_TRUE(vulkan(both)->contains(static_cast<VulkanTexture*>(color.get())));
  EXPECT_FALSE(vulkan(both)->contains(static_cast<VulkanTexture*>(sampledOnly.get())));
  EXPECT_FALSE(vulkan(both)->contains(nullptr));

  // With no colour attachment the size has to come from the depth texture. 320 x 200 differs from
  // the textures above, so a size carried over from them would show.
  std::unique_ptr<RenderTexture> smallDepth = target(320, 200, RenderFormat::D16_UNORM);
  std::unique_ptr<RenderFramebuffer> depthOnly = framebuffer({}, smallDepth.get());
  EXPECT_EQ(depthOnly->getWidth(), 320u);
  EXPECT_EQ(depthOnly->getHeight(), 200u);
  EXPECT_NE(vulkan(depthOnly)->vk, VK_NULL_HANDLE);

  // Vulkan has no framebuffer of size 0: the object keeps only its pass.
  std::unique_ptr<RenderFramebuffer> empty = framebuffer({}, nullptr);
  EXPECT_EQ(empty->getWidth(), 0u);
  EXPECT_EQ(empty->getHeight(), 0u);
  EXPECT_NE(vulkan(empty)->renderPass, VK_NULL_HANDLE);
  EXPECT_EQ(vulkan(empty)->vk, VK_NULL_HANDLE);

  // The two attachments share a size but not a format, so the pass has to describe each one
  // separately.
  std::unique_ptr<RenderTexture> second = target(1280, 720, RenderFormat::R16G16B16A16_FLOAT);
  std::unique_ptr<RenderFramebuffer> two = framebuffer({color.get(), second.get()}, nullptr);
  EXPECT_EQ(vulkan(two)->colorAttachments.size(), 2u);
  EXPECT_NE(vulkan(two)->vk, VK_NULL_HANDLE);
}

// Unlike the plain D32_FLOAT texture in the test above, which leaves depthView null, a format with
// stencil gets a separate view, whether or not the attachment is read-only.
TEST_F(VulkanFramebuffers, CombinedDepthStencilGetsAViewOfItsOwn) {
  std::unique_ptr<RenderTexture> color = target(64, 64, RenderFormat::R8G8B8A8_UNORM);
  std::unique_ptr<RenderTexture> depthStencil = target(64, 64, RenderFormat::D32_FLOAT_S8_UINT);
  for (bool readOnly : {false, true}) {
    std::unique_ptr<RenderFramebuffer> made = framebuffer({color.get()}, depthStencil.get(), readOnly);
    // Has to be an ASSERT, because the next lines dereference depthView.
    ASSERT_NE(vulkan(made)->depthView, nullptr);
    EXPECT_NE(vulkan(made)->depthView->vk, VK_NULL_HANDLE);
    EXPECT_EQ(vulkan(made)->depthView->texture, depthStencil.get());
    EXPECT_NE(vulkan(made)->vk, VK_NULL_HANDLE);
    EXPECT_EQ(vulkan(made)->depthAttachmentReadOnly, readOnly);
  }
}

// Builds the same read-only framebuffer twice, first with the NONE operations switched off on the
// device and then with whatever the device really offers.
TEST_F(VulkanFramebuffers, ReadOnlyDepthWithAndWithoutLoadStoreNone) {
  std::unique_ptr<RenderTexture> depth = target(32, 32, RenderFormat::D32_FLOAT);
  const bool supported = vulkanDevice()->loadStoreOpNoneSupported;
  // Using the real value for the second round means the flag is never forced on. On a device
  // without support both rounds run with false.
  for (bool none : {false, supported}) {
    vulkanDevice()->loadStoreOpNoneSupported = none;
    std::unique_ptr<RenderFramebuffer> made = framebuffer({}, depth.get(), true);
    EXPECT_NE(vulkan(made)->renderPass, VK_NULL_HANDLE);
    EXPECT_NE(vulkan(made)->vk, VK_NULL_HANDLE);
  }
  vulkanDevice()->loadStoreOpNoneSupported = supported;
}

// Attaches layer 1 of a two-layer texture through a view instead of passing the texture itself.
TEST_F(VulkanFramebuffers, ViewsChooseTheAttachedLayer) {
  std::unique_ptr<RenderTexture> layers = target(16, 16, RenderFormat::R8G8B8A8_UNORM, 1, 2);
  RenderTextureViewDesc viewDesc;
  viewDesc.format = RenderFormat::R8G8B8A8_UNORM;
  viewDesc.dimension = RenderTextureViewDimension::TEXTURE_2D;
  viewDesc.mipLevels = 1;
  viewDesc.arrayIndex = 1;
  viewDesc.arraySize = 1;
  std::unique_ptr<RenderTextureView> view = layers->createTextureView(viewDesc);
  // The texture entry stays null on purpose: the framebuffer must find the texture through the
  // view. The checks below expect colorAttachments[0] to be the view's texture and the width to be
  // taken from it.
  const RenderTexture* colors[] = {nullptr};
  const RenderTextureView* views[] = {view.get()};
  RenderFramebufferDesc desc;
  desc.colorAttachments = colors;
  desc.colorAttachmentViews = views;
  desc.colorAttachmentsCount = 1;
  std::unique_ptr<RenderFramebuffer> made = device->createFramebuffer(desc);
  EXPECT_NE(vulkan(made)->vk, VK_NULL_HANDLE);
  EXPECT_EQ(vulkan(made)->colorAttachments[0], layers.get());
  EXPECT_EQ(made->getWidth(), 16u);
}

// createRenderPass is static, so it can be tried without shaders or a pipeline: once with depth
// and no colour formats, and once with two colours, four samples and an undefined depth format.
TEST_F(VulkanFramebuffers, PipelineRenderPassesForFormats) {
  VkFormat colors[] = {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R16G16B16A16_SFLOAT};
  VkRenderPass depthOnly =
      VulkanGraphicsPipeline::createRenderPass(vulkanDevice(), nullptr, 0, VK_FORMAT_D32_SFLOAT, VK_SAMPLE_COUNT_1_BIT);
  VkRenderPass twoColors =
      VulkanGraphicsPipeline::createRenderPass(vulkanDevice(), colors, 2, VK_FORMAT_UNDEFINED, VK_SAMPLE_COUNT_4_BIT);
  EXPECT_NE(depthOnly, VK_NULL_HANDLE);
  EXPECT_NE(twoColors, VK_NULL_HANDLE);
  // These are raw handles with no owning object, so the test has to destroy them itself while the
  // device still exists.
  vkDestroyRenderPass(vulkanDevice()->vk, depthOnly, nullptr);
  vkDestroyRenderPass(vulkanDevice()->vk, twoColors, nullptr);
}

// Drawing: two triangles into a 64 x 64 target, read back pixel by pixel.
class VulkanDrawing : public VulkanFramebuffers {
 protected:
  // Side of the square targets in pixels. The readback buffer holds Size * Size * 4 bytes with
  // rows packed end to end, here 64 * 4 = 256 bytes each, which is why y * Size + x finds a pixel.
  static constexpr uint32_t Size = 64;

  // Seven floats, 28 bytes, with the colour starting after three floats at byte 12. The input
  // elements in pipeline() repeat these offsets as plain numbers, so both must change together.
  struct Vertex {
    float x, y, z;
    float r, g, b, a;
  };

  void SetUp() override {
    VulkanFramebuffers::SetUp();
    // A fatal failure in the base SetUp only returns from that function. Without this check the
    // lines below would go on to use a device that may not have been set up.
    if (HasFatalFailure()) return;
    RenderPipelineLayoutDesc layoutDesc;
    layoutDesc.allowInputLayout = true;
    layout = device->createPipelineLayout(layoutDesc);
    vertexShader = device->createShader(res_triangle_vert, sizeof(res_triangle_vert), "main", RenderShaderFormat::SPIRV);
    pixelShader = device->createShader(res_triangle_frag, sizeof(res_triangle_frag), "main", RenderShaderFormat::SPIRV);
    // Green near the centre in front, then red over the upper-left half behind it.
    const Vertex vertices[] = {
        {-0.5f, -0.5f, 0.25f, 0, 1, 0, 1}, {0.5f, -0.5f, 0.25f, 0, 1, 0, 1}, {0.0f, 0.5f, 0.25f, 0, 1, 0, 1},
        {-1.0f, -1.0f, 0.5f, 1, 0, 0, 1},  {1.0f, -1.0f, 0.5f, 1, 0, 0, 1},  {-1.0f, 1.0f, 0.5f, 1, 0, 0, 1},
    };
    // The buffer lives in the upload heap so that the vertices can be written straight from the
    // CPU, with no copy through a command list.
    vertexBuffer = createBuffer(sizeof(vertices), RenderHeapType::UPLOAD, RenderBufferFlag::VERTEX);
    writeBuffer(vertexBuffer.get(), vertices, sizeof(vertices));
    queue = device->createCommandQueue(RenderCommandListType::DIRECT);
  }

  // Releases what was made from the device before the base class tears down. Googletest destroys
  // the fixture only after TearDown, so without these resets the members would outlive that step.
  void TearDown() override {
    queue.reset();
    vertexBuffer.reset();
    pixelShader.reset();
    vertexShader.reset();
    layout.reset();
    VulkanFramebuffers::TearDown();
  }

  // The formats and sample count given here must agree with the framebuffer used in draw: one
  // R8G8B8A8_UNORM colour target, D32_FLOAT depth, and as many samples as the textures have.
  // Otherwise the two render passes are not compatible.
  std::unique_ptr<RenderPipeline> pipeline(uint32_t samples) {
    static const RenderInputSlot slot = {0, sizeof(Vertex), RenderInputSlotClassification::PER_VERTEX_DATA};
    static const RenderInputElement elements[] = {{"POSITION", 0, 0, RenderFormat::R32G32B32_FLOAT, 0, 0},
                                                  {"COLOR", 0, 1, RenderFormat::R32G32B32A32_FLOAT, 0, 12}};
    RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = layout.get();
    desc.vertexShader = vertexShader.get();
    desc.pixelShader = pixelShader.get();
    desc.renderTargetCount = 1;
    desc.renderTargetFormat[0] = RenderFormat::R8G8B8A8_UNORM;
    desc.depthTargetFormat = RenderFormat::D32_FLOAT;
    desc.depthEnabled = true;
    desc.depthWriteEnabled = true;
    // With depth writes on, the green triangle stores 0.25 over the cleared 1.0. The red one at
    // 0.5 then fails 0.5 < 0.25 wherever green already lies.
    desc.depthFunction = RenderComparisonFunction::LESS;
    desc.depthClipEnabled = true;
    desc.multisampling.sampleCount = samples;
    desc.inputSlots = &slot;
    desc.inputSlotsCount = 1;
    desc.inputElements = elements;
    desc.inputElementsCount = 2;
    return device->createGraphicsPipeline(desc);
  }

  // Clears to blue and far depth, draws both triangles into `color`, then
  // copies `readFrom` (the colour target or its resolve) to the returned pixels.
  std::vector<uint32_t> draw(RenderPipeline* pipeline, RenderTexture* color, RenderTexture* depth,
                             RenderTexture* resolved) {
    std::unique_ptr<RenderFramebuffer> target = framebuffer({color}, depth);
    std::unique_ptr<RenderBuffer> readback = createBuffer(Size * Size * 4, RenderHeapType::READBACK);
    RenderTexture* readFrom = resolved != nullptr ? resolved : color;
    // The lambda captures locals by reference. That works because submitAndWait returns only after
    // the work is done, so the framebuffer and the readback buffer outlive their use by the GPU.
    submitAndWait(queue.get(), [&](RenderCommandList* list) {
      // Both textures must be in their attachment layouts before the framebuffer is used for
      // clearing and drawing.
      RenderTextureBarrier toTarget[] = {{color, RenderTextureLayout::COLOR_WRITE},
                                         {depth, RenderTextureLayout::DEPTH_WRITE}};
      list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, toTarget, 2);
      list->setFramebuffer(target.get());
      RenderViewport viewport = {0, 0, float(Size), float(Size), 0, 1};
      RenderRect scissor = {0, 0, int32_t(Size), int32_t(Size)};
      list->setViewports(&viewport, 1);
      list->setScissors(&scissor, 1);
      // Clears act on the framebuffer set above, so they must follow setFramebuffer, and they must
      // precede the draw. Only depth is cleared below, not stencil.
      list->clearColor(0, {0, 0, 1, 1}, nullptr, 0);
      list->clearDepthStencil(true, false, 1.0f, 0, nullptr, 0);
      list->setPipeline(pipeline);
      list->setGraphicsPipelineLayout(layout.get());
      RenderVertexBufferView view = {RenderBufferReference(vertexBuffer.get()), uint32_t(6 * sizeof(Vertex))};
      RenderInputSlot slot = {0, sizeof(Vertex), RenderInputSlotClassification::PER_VERTEX_DATA};
      list->setVertexBuffers(0, &view, 1, &slot);
      list->drawInstanced(6, 1, 0, 0);
      // A multisampled image cannot be copied to a buffer directly, so its samples are first
      // averaged into a single-sample texture, and both textures need their resolve layouts for
      // that.
      if (resolved != nullptr) {
        RenderTextureBarrier toResolve[] = {{color, RenderTextureLayout::RESOLVE_SOURCE},
                                            {resolved, RenderTextureLayout::RESOLVE_DEST}};
        list->barriers(RenderBarrierStage::COPY, nullptr, 0, toResolve, 2);
        list->resolveTexture(resolved, color);
      }
      // Moves whichever texture is read from its last layout, colour write or resolve destination,
      // to copy source.
      RenderTextureBarrier toSource = {readFrom, RenderTextureLayout::COPY_SOURCE};
      list->barriers(RenderBarrierStage::COPY, nullptr, 0, &toSource, 1);
      list->copyTextureRegion(
          facet_test::footprintLocation(readback.get(), RenderFormat::R8G8B8A8_UNORM, Size, Size, Size),
          facet_test::subresourceLocation(readFrom), 0, 0, 0, nullptr);
      // Makes the copied bytes available for reading on the CPU, so it has to come after the copy.
      RenderBufferBarrier read = {readback.get(), RenderBufferAccess::READ};
      list->barriers(RenderBarrierStage::COPY, &read, 1, nullptr, 0);
    });
    std::vector<uint8_t> bytes = readBuffer(readback.get(), Size * Size * 4);
    std::vector<uint32_t> pixels(Size * Size);
    std::memcpy(pixels.data(), bytes.data(), bytes.size());
    return pixels;
  }

  // Pixels are the bytes R, G, B, A read as a little-endian integer, so red sits in the lowest
  // byte: opaque red FF 00 00 FF reads as 0xFF0000FF, and opaque blue as 0xFFFF0000.
  static constexpr uint32_t Red = 0xFF0000FF;
  static constexpr uint32_t Green = 0xFF00FF00;
  static constexpr uint32_t Blue = 0xFFFF0000;

  std::unique_ptr<RenderPipelineLayout> layout;
  std::unique_ptr<RenderShader> vertexShader;
  std::unique_ptr<RenderShader> pixelShader;
  std::unique_ptr<RenderBuffer> vertexBuffer;
  std::unique_ptr<RenderCommandQueue> queue;
};

// In pixels the green triangle has corners (16, 16), (48, 16) and (32, 48), and the red one covers
// the area where x + y < 64. Each point checked below lies clearly inside or outside them, except
// (60, 2), whose centre sums to 63 and so is just inside red.
TEST_F(VulkanDrawing, TrianglesWithADepthTestIntoAColourAndDepthFramebuffer) {
  std::unique_ptr<RenderTexture> color = target(Size, Size, RenderFormat::R8G8B8A8_UNORM);
  std::unique_ptr<RenderTexture> depth = target(Size, Size, RenderFormat::D32_FLOAT);
  std::unique_ptr<RenderPipeline> single = pipeline(1);
  ASSERT_NE(static_cast<VulkanGraphicsPipeline*>(single.get())->vk, VK_NULL_HANDLE);
  std::vector<uint32_t> pixels = draw(single.get(), color.get(), depth.get(), nullptr);
  auto at = [&](uint32_t x, uint32_t y) { return pixels[y * Size + x]; };
  EXPECT_EQ(at(4, 4), Red);
  // The green triangle is nearer, so the red one drawn after it stays behind.
  EXPECT_EQ(at(28, 28), Green);
  // The centre (32.5, 40.5) sums to 73, beyond the red triangle's edge, so this pixel is covered
  // by green alone and does not depend on the depth test.
  EXPECT_EQ(at(32, 40), Green);
  EXPECT_EQ(at(60, 60), Blue);
  EXPECT_EQ(at(60, 2), Red);
}

TEST_F(VulkanDrawing, FourSamplesResolvedAverageAlongEdges) {
  // The result is a mask in which the bit of value 4 stands for four samples. Colour and depth are
  // both checked, since they are used together at the same count.
  ASSERT_TRUE(device->getSampleCountsSupported(RenderFormat::R8G8B8A8_UNORM) & 4);
  ASSERT_TRUE(device->getSampleCountsSupported(RenderFormat::D32_FLOAT) & 4);
  std::unique_ptr<RenderTexture> color = target(Size, Size, RenderFormat::R8G8B8A8_UNORM, 4);
  std::unique_ptr<RenderTexture> depth = target(Size, Size, RenderFormat::D32_FLOAT, 4);
  std::unique_ptr<RenderTexture> resolved = target(Size, Size, RenderFormat::R8G8B8A8_UNORM);
  std::unique_ptr<RenderPipeline> multisampled = pipeline(4);
  ASSERT_NE(static_cast<VulkanGraphicsPipeline*>(multisampled.get())->vk, VK_NULL_HANDLE);
  std::vector<uint32_t> pixels = draw(multisampled.get(), color.get(), depth.get(), resolved.get());
  auto at = [&](uint32_t x, uint32_t y) { return pixels[y * Size + x]; };
  // Inside a triangle all four samples hold the same colour, so the average is that exact colour
  // and can be compared for equality.
  EXPECT_EQ(at(4, 4), Red);
  EXPECT_EQ(at(28, 28), Green);
  EXPECT_EQ(at(60, 60), Blue);

  // Pixels the red triangle's long edge crosses mix red and blue.
  int mixed = 0;
  for (uint32_t x = 40; x < Size; x++) {
    // Follows the edge x + y = 64 through pixel centres: x = 48 gives y = 15, and 48.5 + 15.5 =
    // 64. From there on the line runs above the green triangle, whose top is at row 16, so only
    // red and blue can mix.
    uint32_t pixel = at(x, Size - 1 - x);
    uint32_t red = pixel & 0xFF;
    uint32_t blue = (pixel >> 16) & 0xFF;
    // Both channels must be strictly between 0 and 255. With two of four samples covered, red and
    // blue each come out near half; a pixel that is all one colour does not count.
    if (red > 0 && red < 255 && blue > 0 && blue < 255) mixed++;
  }
  EXPECT_GT(mixed, 0);
}

}  // namespace
