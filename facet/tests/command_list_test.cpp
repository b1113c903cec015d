// What command lists record: the lazy render pass, barrier translation and
// bookkeeping, clear rectangles, copy regions, push-constant spans and
// timestamps. Native calls are watched through the loader's function table
// and still forwarded, so the validation layer checks every one of them.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/vulkan_harness.h"
#include "support/vulkan_hooks.h"
#include "facet_vulkan_render_pass.h"
#include "facet_vulkan_resources.h"

namespace {

namespace RenderBarrierStage = facet::RenderBarrierStage;
using facet::RenderFormat;
using facet::RenderTextureLayout;
using facet_test::FacetVulkanTest;
using facet_test::VulkanHook;

// What the hooks saw.
struct Recorded {
  // The watch functions below append to these members whenever the code under test calls a hooked
  // Vulkan function. They store copies because the arrays a caller passes to Vulkan need to live
  // only until the call returns. A member stays empty in a test that does not install the matching
  // hook.
  int renderPassBegins = 0;
  int renderPassEnds = 0;
  std::vector<VkFramebuffer> beganFramebuffers;
  // One entry per vkCmdPipelineBarrier call. Image barriers are kept whole so that tests can check
  // layouts and ranges; for buffers the count is enough.
  struct Barrier {
    VkPipelineStageFlags src, dst;
    std::vector<VkImageMemoryBarrier> images;
    size_t bufferCount;
  };
  std::vector<Barrier> barriers;
  std::vector<VkClearRect> clearRects;
  std::vector<VkBufferImageCopy> bufferImageCopies;
  std::vector<VkImageCopy> imageCopies;
  // One vkCmdPushConstants call, without its data: the tests check which stages and bytes are
  // addressed, not the values.
  struct Push {
    VkShaderStageFlags stages;
    uint32_t offset, size;
  };
  std::vector<Push> pushes;
};
// Global because a plain Vulkan function pointer can't carry a test object along. SetUp resets it,
// so nothing leaks from one test into the next.
Recorded recorded;
// The functions the hooks replaced. A test must fill in the matching pointer from its hook's
// forward() before it records anything, since the watch function calls through it without a check.
PFN_vkCmdBeginRenderPass realBeginRenderPass;
PFN_vkCmdEndRenderPass realEndRenderPass;
PFN_vkCmdPipelineBarrier realPipelineBarrier;
PFN_vkCmdClearAttachments realClearAttachments;
PFN_vkCmdCopyImageToBuffer realCopyImageToBuffer;
PFN_vkCmdCopyImage realCopyImage;
PFN_vkCmdPushConstants realPushConstants;

// Return type, parameters and calling convention must match the Vulkan prototype exactly, because
// the loader's table calls this in place of the real function.
VKAPI_ATTR void VKAPI_CALL watchBeginRenderPass(VkCommandBuffer cb, const VkRenderPassBeginInfo* info,
                                                VkSubpassContents contents) {
  recorded.renderPassBegins++;
  recorded.beganFramebuffers.push_back(info->framebuffer);
  realBeginRenderPass(cb, info, contents);
}
VKAPI_ATTR void VKAPI_CALL watchEndRenderPass(VkCommandBuffer cb) {
  recorded.renderPassEnds++;
  realEndRenderPass(cb);
}
VKAPI_ATTR void VKAPI_CALL watchPipelineBarrier(VkCommandBuffer cb, VkPipelineStageFlags src,
                                                VkPipelineStageFlags dst, VkDependencyFlags flags, uint32_t mc,
                                                const VkMemoryBarrier* m, uint32_t bc, const VkBufferMemoryBarrier* b,
                                                uint32_t ic, const VkImageMemoryBarrier* i) {
  // The pointer and count form the range to copy, so a call with no image barriers yields an empty
  // vector and still counts as one entry.
  recorded.barriers.push_back({src, dst, std::vector<VkImageMemoryBarrier>(i, i + ic), bc});
  realPipelineBarrier(cb, src, dst, flags, mc, m, bc, b, ic, i);
}
VKAPI_ATTR void VKAPI_CALL watchClearAttachments(VkCommandBuffer cb, uint32_t ac, const VkClearAttachment* a,
                                                 uint32_t rc, const VkClearRect* r) {
  // Rectangles from successive clears run together in one list, so tests find them by position,
  // not by call.
  recorded.clearRects.insert(recorded.clearRects.end(), r, r + rc);
  realClearAttachments(cb, ac, a, rc, r);
}
VKAPI_ATTR void VKAPI_CALL watchCopyImageToBuffer(VkCommandBuffer cb, VkImage image, VkImageLayout layout,
                                                  VkBuffer buffer, uint32_t rc, const VkBufferImageCopy* r) {
  // Appends one element per region, so a single call with several regions adds several.
  recorded.bufferImageCopies.insert(recorded.bufferImageCopies.end(), r, r + rc);
  realCopyImageToBuffer(cb, image, layout, buffer, rc, r);
}
VKAPI_ATTR void VKAPI_CALL watchCopyImage(VkCommandBuffer cb, VkImage src, VkImageLayout srcLayout, VkImage dst,
                                          VkImageLayout dstLayout, uint32_t rc, const VkImageCopy* r) {
  // Regions are flattened in the same way, which lets a test count the copies of a mip chain
  // without caring how they were split into calls.
  recorded.imageCopies.insert(recorded.imageCopies.end(), r, r + rc);
  realCopyImage(cb, src, srcLayout, dst, dstLayout, rc, r);
}
VKAPI_ATTR void VKAPI_CALL watchPushConstants(VkCommandBuffer cb, VkPipelineLayout layout, VkShaderStageFlags stages,
                                              uint32_t offset, uint32_t size, const void* data) {
  recorded.pushes.push_back({stages, offset, size});
  realPushConstants(cb, layout, stages, offset, size, data);
}

// Gives each test a fresh direct queue and one command list on it. Tests begin, record and end the
// list themselves, then call submit.
class CommandLists : public FacetVulkanTest {
 protected:
  void SetUp() override {
    FacetVulkanTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the lines below would go on to use a device that may not exist.
    if (HasFatalFailure()) return;
    recorded = Recorded();
    queue = device->createCommandQueue(facet::RenderCommandListType::DIRECT);
    list = queue->createCommandList();
  }

  // The list goes before the queue that made it, and both go before the base class tears down its
  // part.
  void TearDown() override {
    list.reset();
    queue.reset();
    FacetVulkanTest::TearDown();
  }

  std::unique_ptr<facet::RenderTexture> createTexture(uint32_t width, uint32_t height, RenderFormat format,
                                                      uint32_t flags, uint32_t mipLevels = 1) {
    return device->createTexture(facet_test::texture2D(width, height, format, flags, mipLevels));
  }

  // Records a barrier for one texture. The stages are those that use the texture next; the source
  // side comes from what the texture remembers of its last barrier. The list must be recording.
  void toLayout(facet::RenderTexture* texture, RenderTextureLayout layout, uint32_t stages) {
    facet::RenderTextureBarrier barrier = {texture, layout};
    list->barriers(stages, nullptr, 0, &barrier, 1);
  }

  // Runs the finished list and blocks until the GPU is done, so that a test can read results and
  // let its local textures and buffers be destroyed on return. The list must have been ended
  // first.
  void submit() {
    const facet::RenderCommandList* lists[] = {list.get()};
    auto fence = device->createCommandFence();
    queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    queue->waitForCommandFence(fence.get());
  }

  std::unique_ptr<facet::RenderCommandQueue> queue;
  std::unique_ptr<facet::RenderCommandList> list;
};

// Checks a pure translation table, so it uses TEST rather than the fixture and needs no device.
TEST(CommandListTables, BarrierStagesWithAndWithoutGeometryAndRayTracing) {
  struct Case {
    uint32_t stages;
    bool geometry, raytracing;
    VkPipelineStageFlags expected;
  };
  // The expected masks are written out as numbers so that they don't repeat the code under test.
  // Geometry support adds the bit 0x40, turning 0x78E into 0x7CE. Ray tracing adds 0x200000 and
  // 0x2000000 to the compute bit 0x800. The last case shows that combined stages are simply
  // joined.
  const Case cases[] = {
      {RenderBarrierStage::NONE, true, true, 0},
      {RenderBarrierStage::GRAPHICS, false, false, 0x78E},
      {RenderBarrierStage::GRAPHICS, true, false, 0x7CE},
      {RenderBarrierStage::COMPUTE, false, false, 0x800},
      {RenderBarrierStage::COMPUTE, false, true, 0x2200800},
      {RenderBarrierStage::COPY, true, true, 0x5000},
      {RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE | RenderBarrierStage::COPY, true, true,
       0x7CE | 0x2200800 | 0x5000},
  };
  for (const Case& c : cases) {
    // The message names the failing row by its inputs, since the loop gives every row the same
    // source line.
    EXPECT_EQ(facet::toVkPipelineStages(c.stages, c.geometry, c.raytracing), c.expected)
        << c.stages << " " << c.geometry << c.raytracing;
  }
}

TEST(CommandListTables, PushConstantSpansAndTimestampConversion) {
  // The first two values are the request, relative to the start of the range; the last two are the
  // absolute span it should give. A size of 0 means the rest of the range: offset 8 leads to 16 +
  // 8 = 24, with 32 - 8 = 24 bytes left.
  struct Span {
    uint32_t offset, size, expectedOffset, expectedSize;
  };
  // A range at offset 16 of size 32.
  for (const Span& c : {Span{0, 0, 16, 32}, Span{8, 4, 24, 4}, Span{8, 0, 24, 24}, Span{0, 32, 16, 32}}) {
    const facet::VulkanPushConstantSpan span = facet::pushConstantSpan(16, 32, c.offset, c.size);
    EXPECT_EQ(span.offset, c.expectedOffset) << c.offset << "," << c.size;
    EXPECT_EQ(span.size, c.expectedSize) << c.offset << "," << c.size;
  }
  // This count has more digits than a float can hold. A product computed in single precision would
  // come back as 123456792.
  EXPECT_EQ(facet::timestampTicksToNanoseconds(123456789, 1.0f), 123456789u);
  // The exact product is 500.5, so this case fixes that fractions are cut off and not rounded up.
  EXPECT_EQ(facet::timestampTicksToNanoseconds(1001, 0.5f), 500u);
  EXPECT_EQ(facet::timestampTicksToNanoseconds(3, 41.6667f), 125u);
  // Large tick counts do not overflow the product.
  EXPECT_EQ(facet::timestampTicksToNanoseconds(uint64_t(1) << 60, 2.0f), uint64_t(1) << 61);
}

// Shows that setting a framebuffer only notes it, and that the render pass begins at the first
// command needing it. Framebuffer A is replaced before anything is drawn, so no pass may ever
// begin for it.
TEST_F(CommandLists, TheRenderPassOpensAtTheFirstClearOfTheLastFramebufferAndClosesAtCopies) {
  auto a = createTexture(64, 64, RenderFormat::R8G8B8A8_UNORM, facet::RenderTextureFlag::RENDER_TARGET);
  auto b = createTexture(64, 64, RenderFormat::R8G8B8A8_UNORM, facet::RenderTextureFlag::RENDER_TARGET);
  auto fbA = createFramebuffer(a.get());
  auto fbB = createFramebuffer(b.get());
  auto src = createBuffer(256, facet::RenderHeapType::UPLOAD);
  auto dst = createBuffer(256, facet::RenderHeapType::DEFAULT);
  // The hooks stay in place as long as these objects live, so they are declared before recording
  // starts and end with the test.
  VulkanHook<PFN_vkCmdBeginRenderPass> begin(vkCmdBeginRenderPass, watchBeginRenderPass);
  VulkanHook<PFN_vkCmdEndRenderPass> end(vkCmdEndRenderPass, watchEndRenderPass);
  realBeginRenderPass = begin.forward();
  realEndRenderPass = end.forward();

  list->begin();
  toLayout(a.get(), RenderTextureLayout::COLOR_WRITE, RenderBarrierStage::GRAPHICS);
  toLayout(b.get(), RenderTextureLayout::COLOR_WRITE, RenderBarrierStage::GRAPHICS);
  list->setFramebuffer(fbA.get());
  list->setFramebuffer(fbB.get());
  list->clearColor(0, {1, 0, 0, 1}, nullptr, 0);
  // A second clear on the same target has to reuse the open pass, which is why one begin is
  // expected for two clears.
  list->clearColor(0, {0, 1, 0, 1}, nullptr, 0);
  EXPECT_EQ(recorded.renderPassBegins, 1);
  ASSERT_EQ(recorded.beganFramebuffers.size(), 1u);
  EXPECT_EQ(recorded.beganFramebuffers[0], static_cast<const facet::VulkanFramebuffer*>(fbB.get())->vk);

  // Barriers with nothing in them leave the pass open.
  list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, nullptr, 0);
  EXPECT_EQ(recorded.renderPassEnds, 0);

  // Vulkan forbids buffer copies inside a render pass, so the list must close the pass by itself.
  list->copyBufferRegion({dst.get(), 0}, {src.get(), 0}, 256);
  EXPECT_EQ(recorded.renderPassEnds, 1);
  // The copy must not make the list forget its target: the next clear opens a second pass on the
  // same framebuffer without another setFramebuffer.
  list->clearColor(0, {0, 0, 1, 1}, nullptr, 0);
  EXPECT_EQ(recorded.renderPassBegins, 2);
  EXPECT_EQ(recorded.beganFramebuffers[1], recorded.beganFramebuffers[0]);
  list->end();
  // The second pass was still open, so end has to close it before the command buffer is finished.
  EXPECT_EQ(recorded.renderPassEnds, 2);
  submit();
}

TEST_F(CommandLists, BarrierOnAMissingTextureClosesThePassButRecordsNothing) {
  auto target = createTexture(32, 32, RenderFormat::R8G8B8A8_UNORM, facet::RenderTextureFlag::RENDER_TARGET);
  auto framebuffer = createFramebuffer(target.get());
  // Uses the wrapping constructor with a null image, giving a texture object that exists but has
  // nothing a barrier could name. It owns no image, so its destructor frees none.
  facet::VulkanTexture handleless(vulkanDevice(), VK_NULL_HANDLE);
  VulkanHook<PFN_vkCmdEndRenderPass> end(vkCmdEndRenderPass, watchEndRenderPass);
  VulkanHook<PFN_vkCmdPipelineBarrier> barrier(vkCmdPipelineBarrier, watchPipelineBarrier);
  realEndRenderPass = end.forward();
  realPipelineBarrier = barrier.forward();

  list->begin();
  toLayout(target.get(), RenderTextureLayout::COLOR_WRITE, RenderBarrierStage::GRAPHICS);
  list->setFramebuffer(framebuffer.get());
  list->clearColor(0, {1, 1, 1, 1}, nullptr, 0);
  // The layout change above has already recorded a barrier, so the test compares with this count
  // and not with 0.
  const size_t barriersBefore = recorded.barriers.size();
  facet::RenderTextureBarrier skipped[] = {{&handleless, RenderTextureLayout::SHADER_READ},
                                           {nullptr, RenderTextureLayout::SHADER_READ}};
  facet::RenderBufferBarrier skippedBuffer = {nullptr, facet::RenderBufferAccess::READ};
  // Each of the three entries has to be dropped: a null buffer, a texture without an image and a
  // null texture. The pass closes all the same because the counts are not 0, unlike the empty call
  // in the previous test.
  list->barriers(RenderBarrierStage::COMPUTE, &skippedBuffer, 1, skipped, 2);
  EXPECT_EQ(recorded.renderPassEnds, 1);
  EXPECT_EQ(recorded.barriers.size(), barriersBefore);
  // No transition was recorded, so the remembered layout must not move either, or the next real
  // barrier would start from a layout the image never had.
  EXPECT_EQ(handleless.textureLayout, RenderTextureLayout::UNKNOWN);
  list->end();
  submit();
}

// Follows one texture through two barriers to show that the source side of the second comes from
// the destination of the first. The depth texture checks the aspects of a combined format.
TEST_F(CommandLists, BarriersTrackEachTexturesLayoutAndLastStages) {
  auto texture = createTexture(16, 16, RenderFormat::R8G8B8A8_UNORM,
                               facet::RenderTextureFlag::RENDER_TARGET | facet::RenderTextureFlag::STORAGE, 3);
  auto depth = createTexture(16, 16, RenderFormat::D32_FLOAT_S8_UINT, facet::RenderTextureFlag::DEPTH_TARGET);
  VulkanHook<PFN_vkCmdPipelineBarrier> barrier(vkCmdPipelineBarrier, watchPipelineBarrier);
  realPipelineBarrier = barrier.forward();
  // The compute stage mask is wider on a device with ray tracing, so the expectation has to follow
  // the device the test runs on.
  const bool raytracing = device->getCapabilities().raytracing;
  const VkPipelineStageFlags computeStages = raytracing ? 0x2200800 : 0x800;

  list->begin();
  toLayout(texture.get(), RenderTextureLayout::SHADER_READ, RenderBarrierStage::COMPUTE);
  toLayout(texture.get(), RenderTextureLayout::COLOR_WRITE, RenderBarrierStage::GRAPHICS);
  toLayout(depth.get(), RenderTextureLayout::DEPTH_WRITE, RenderBarrierStage::GRAPHICS);
  list->end();
  submit();

  ASSERT_EQ(recorded.barriers.size(), 3u);
  const auto& first = recorded.barriers[0];
  // The texture has no earlier use to wait for, so only the top of the pipe appears as the source.
  EXPECT_EQ(first.src, VkPipelineStageFlags(VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT));
  EXPECT_EQ(first.dst, computeStages | VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
  ASSERT_EQ(first.images.size(), 1u);
  // A new image is in the undefined layout, and naming it as the old layout allows its contents to
  // be discarded.
  EXPECT_EQ(first.images[0].oldLayout, VK_IMAGE_LAYOUT_UNDEFINED);
  EXPECT_EQ(first.images[0].newLayout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  EXPECT_EQ(first.images[0].subresourceRange.aspectMask, VkImageAspectFlags(VK_IMAGE_ASPECT_COLOR_BIT));
  // One barrier must move the whole mip chain, all 3 levels, because a single layout is tracked
  // for the entire texture.
  EXPECT_EQ(first.images[0].subresourceRange.levelCount, 3u);
  EXPECT_EQ(first.images[0].srcAccessMask, VkAccessFlags(VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT));

  const auto& second = recorded.barriers[1];
  // The compute stages given to the first barrier return here as the source, so the colour writes
  // wait for the earlier shader reads.
  EXPECT_EQ(second.src, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT | computeStages);
  EXPECT_EQ(second.images[0].oldLayout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  EXPECT_EQ(second.images[0].newLayout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);

  const auto& third = recorded.barriers[2];
  // Vulkan wants both aspects in a layout change of a combined depth and stencil format, although
  // the texture's own range names depth alone.
  EXPECT_EQ(third.images[0].subresourceRange.aspectMask,
            VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT));
  auto* vulkanTexture = static_cast<facet::VulkanTexture*>(texture.get());
  EXPECT_EQ(vulkanTexture->textureLayout, RenderTextureLayout::COLOR_WRITE);
  // The latest stages replace the earlier ones. COMPUTE must be gone, or later barriers would wait
  // for work already covered.
  EXPECT_EQ(vulkanTexture->barrierStages, uint32_t(RenderBarrierStage::GRAPHICS));
}

TEST_F(CommandLists, SkippedBarriersAreTracedOnThe1stAnd1025thAnd2049th) {
  setenv("QAVO_TEXCACHE_TRACE", "", 1);
  list->begin();
  testing::internal::CaptureStderr();
  facet::RenderTextureBarrier missing = {nullptr, RenderTextureLayout::SHADER_READ};
  // Skips are reported once and then every 1024 calls, so 2050 calls reach counts 1, 1025 and 2049
  // and stop short of the next report at 3073.
  for (int i = 0; i < 2050; i++) list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &missing, 1);
  facet::RenderBufferBarrier missingBuffer = {nullptr, facet::RenderBufferAccess::WRITE};
  // The buffer count starts at 1 after all those skipped textures, which shows that the two kinds
  // are counted apart.
  list->barriers(RenderBarrierStage::COPY, &missingBuffer, 1, nullptr, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[texcache] facet barriers SKIP null texture barrier count=1\n"
            "[texcache] facet barriers SKIP null texture barrier count=1025\n"
            "[texcache] facet barriers SKIP null texture barrier count=2049\n"
            "[texcache] facet barriers SKIP null buffer barrier count=1\n");
  // Closes the recording. Nothing was recorded that would need to run, so the list is not
  // submitted.
  list->end();
}

TEST_F(CommandLists, ClearsCoverTheWholeFramebufferOrTheGivenRectangles) {
  auto target = createTexture(640, 480, RenderFormat::R8G8B8A8_UNORM, facet::RenderTextureFlag::RENDER_TARGET);
  auto framebuffer = createFramebuffer(target.get());
  VulkanHook<PFN_vkCmdClearAttachments> clear(vkCmdClearAttachments, watchClearAttachments);
  realClearAttachments = clear.forward();
  list->begin();
  toLayout(target.get(), RenderTextureLayout::COLOR_WRITE, RenderBarrierStage::GRAPHICS);
  list->setFramebuffer(framebuffer.get());
  // No rectangles means the whole framebuffer, so the size has to come from the target.
  list->clearColor(0, {0, 0, 0, 1}, nullptr, 0);
  // The four numbers are left, top, right and bottom. Vulkan wants an offset and a size, so the
  // first rectangle becomes 10, 20 with 110 - 10 = 100 by 70 - 20 = 50.
  const facet::RenderRect rects[] = {{10, 20, 110, 70}, {0, 0, 1, 1}};
  list->clearColor(0, {1, 1, 1, 1}, rects, 2);
  list->end();
  submit();
  // One rectangle from the full clear and two from the second call, in the order they were
  // recorded.
  ASSERT_EQ(recorded.clearRects.size(), 3u);
  auto same = [](const VkClearRect& r, int32_t x, int32_t y, uint32_t w, uint32_t h) {
    return r.rect.offset.x == x && r.rect.offset.y == y && r.rect.extent.width == w && r.rect.extent.height == h &&
           r.baseArrayLayer == 0 && r.layerCount == 1;
  };
  EXPECT_TRUE(same(recorded.clearRects[0], 0, 0, 640, 480));
  EXPECT_TRUE(same(recorded.clearRects[1], 10, 20, 100, 50));
  EXPECT_TRUE(same(recorded.clearRects[2], 0, 0, 1, 1));
}

TEST_F(CommandLists, CopyRegionsFollowFootprintBlocksAndEachMipLevelsSize) {
  // BC1 stores blocks of 4 by 4 texels, so a 5 by 5 texture needs 2 blocks each way and shows
  // whether the copy rounds up.
  auto blocks = createTexture(5, 5, RenderFormat::BC1_UNORM, 0);
  auto mipsA = createTexture(64, 32, RenderFormat::R8G8B8A8_UNORM, 0, 3);
  auto mipsB = createTexture(64, 32, RenderFormat::R8G8B8A8_UNORM, 0, 3);
  auto readback = createBuffer(4096, facet::RenderHeapType::READBACK);
  VulkanHook<PFN_vkCmdCopyImageToBuffer> toBuffer(vkCmdCopyImageToBuffer, watchCopyImageToBuffer);
  VulkanHook<PFN_vkCmdCopyImage> imageCopy(vkCmdCopyImage, watchCopyImage);
  realCopyImageToBuffer = toBuffer.forward();
  realCopyImage = imageCopy.forward();

  list->begin();
  // Vulkan copies need their images in a transfer layout, so the sources and the destination are
  // moved there first.
  toLayout(blocks.get(), RenderTextureLayout::COPY_SOURCE, RenderBarrierStage::COPY);
  toLayout(mipsA.get(), RenderTextureLayout::COPY_SOURCE, RenderBarrierStage::COPY);
  toLayout(mipsB.get(), RenderTextureLayout::COPY_DEST, RenderBarrierStage::COPY);
  list->copyTextureRegion(facet_test::footprintLocation(readback.get(), RenderFormat::BC1_UNORM, 5, 5, 5),
                          facet_test::subresourceLocation(blocks.get()), 0, 0, 0, nullptr);
  // Copies the 3 mip levels, which should arrive as one region each, every one half the size of
  // the level above.
  list->copyTexture(mipsB.get(), mipsA.get());
  // The second copy writes a level the first one wrote: it must wait for it.
  toLayout(mipsB.get(), RenderTextureLayout::COPY_DEST, RenderBarrierStage::COPY);
  // A level above 0 copied from texture to texture takes that level's size.
  list->copyTextureRegion(facet_test::subresourceLocation(mipsB.get(), 2),
                          facet_test::subresourceLocation(mipsA.get(), 2), 0, 0, 0, nullptr);
  list->end();
  submit();

  ASSERT_EQ(recorded.bufferImageCopies.size(), 1u);
  // The buffer is laid out in whole blocks, so a row of 5 texels counts as 8. The image extent
  // below stays 5, since a copy may end inside a block only at the edge of the image.
  EXPECT_EQ(recorded.bufferImageCopies[0].bufferRowLength, 8u);
  EXPECT_EQ(recorded.bufferImageCopies[0].bufferImageHeight, 8u);
  EXPECT_EQ(recorded.bufferImageCopies[0].imageExtent.width, 5u);
  EXPECT_EQ(recorded.bufferImageCopies[0].imageExtent.height, 5u);

  ASSERT_EQ(recorded.imageCopies.size(), 4u);
  // The first three rows are the mip levels from copyTexture. The fourth is the single copy of
  // level 2, which must be 16 by 8 and not the size of level 0.
  const uint32_t expected[4][2] = {{64, 32}, {32, 16}, {16, 8}, {16, 8}};
  for (size_t i = 0; i < 4; i++) {
    EXPECT_EQ(recorded.imageCopies[i].extent.width, expected[i][0]) << i;
    EXPECT_EQ(recorded.imageCopies[i].extent.height, expected[i][1]) << i;
    EXPECT_EQ(recorded.imageCopies[i].extent.depth, 1u) << i;
  }
  EXPECT_EQ(recorded.imageCopies[3].srcSubresource.mipLevel, 2u);
}

// Checks that a push addresses its range by index, that the offset passed in is relative to that
// range, and that only the stages of the matching bind point are named.
TEST_F(CommandLists, PushConstantsUseTheRangeLimitedToTheBindPointsStages) {
  // The ranges lie back to back, compute in bytes 0 to 15 and graphics in bytes 16 to 47, so a
  // push that used the wrong range would show a wrong offset.
  facet::RenderPushConstantRange ranges[2];
  ranges[0].offset = 0;
  ranges[0].size = 16;
  ranges[0].stageFlags = facet::RenderShaderStageFlag::COMPUTE;
  ranges[1].offset = 16;
  ranges[1].size = 32;
  ranges[1].stageFlags = facet::RenderShaderStageFlag::VERTEX | facet::RenderShaderStageFlag::PIXEL;
  facet::RenderPipelineLayoutDesc layoutDesc;
  layoutDesc.pushConstantRanges = ranges;
  layoutDesc.pushConstantRangesCount = 2;
  auto layout = device->createPipelineLayout(layoutDesc);
  VulkanHook<PFN_vkCmdPushConstants> push(vkCmdPushConstants, watchPushConstants);
  realPushConstants = push.forward();

  // Large enough for the biggest push here, the full 32 bytes of the graphics range.
  const uint8_t data[32] = {};
  list->begin();
  list->setComputePipelineLayout(layout.get());
  list->setGraphicsPipelineLayout(layout.get());
  // Offset 0 and size 0 ask for the whole range, which here means 16 bytes from offset 0.
  list->setComputePushConstants(0, data, 0, 0);
  list->setGraphicsPushConstants(1, data, 0, 0);
  // Offset 8 counts from the start of the range, so the native call must see 16 + 8 = 24, with the
  // 4 bytes unchanged.
  list->setGraphicsPushConstants(1, data, 8, 4);
  list->end();
  submit();

  ASSERT_EQ(recorded.pushes.size(), 3u);
  EXPECT_EQ(recorded.pushes[0].stages, VkShaderStageFlags(VK_SHADER_STAGE_COMPUTE_BIT));
  EXPECT_EQ(recorded.pushes[0].offset, 0u);
  EXPECT_EQ(recorded.pushes[0].size, 16u);
  // The interface's PIXEL stage is Vulkan's fragment stage. Both stages of the range must appear
  // in one call, because Vulkan requires a push to name every stage that shares the bytes.
  EXPECT_EQ(recorded.pushes[1].stages, VkShaderStageFlags(VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT));
  EXPECT_EQ(recorded.pushes[1].offset, 16u);
  EXPECT_EQ(recorded.pushes[1].size, 32u);
  EXPECT_EQ(recorded.pushes[2].offset, 24u);
  EXPECT_EQ(recorded.pushes[2].size, 4u);
}

TEST_F(CommandLists, TimestampsComeBackInOrderAsNanoseconds) {
  auto pool = device->createQueryPool(2);
  ASSERT_EQ(pool->getCount(), 2u);
  list->begin();
  // Vulkan requires a query to be reset before it is written, and the reset has to be recorded
  // ahead of the timestamps.
  list->resetQueryPool(pool.get(), 0, 2);
  list->writeTimestamp(pool.get(), 0);
  list->writeTimestamp(pool.get(), 1);
  list->end();
  submit();
  // Reads the values only after submit has waited for the fence, when both timestamps are certain
  // to be written.
  pool->queryResults();
  const uint64_t* results = pool->getResults();
  EXPECT_GT(results[0], 0u);
  // Equality is allowed because two timestamps with nothing between them can fall on the same
  // tick.
  EXPECT_LE(results[0], results[1]);
}

// Runs the same recording twice to show that end clears the list's state, and that begin works
// again on a list that has already been executed.
TEST_F(CommandLists, EndForgetsTheTargetAndLayoutsAndBeginCanReuseTheList) {
  auto target = createTexture(8, 8, RenderFormat::R8G8B8A8_UNORM, facet::RenderTextureFlag::RENDER_TARGET);
  auto framebuffer = createFramebuffer(target.get());
  facet::RenderPipelineLayoutDesc layoutDesc;
  auto layout = device->createPipelineLayout(layoutDesc);
  // The interface does not expose this state, so the test looks at the Vulkan class directly.
  auto* vulkanList = static_cast<facet::VulkanCommandList*>(list.get());
  for (int round = 0; round < 2; round++) {
    list->begin();
    toLayout(target.get(), RenderTextureLayout::COLOR_WRITE, RenderBarrierStage::GRAPHICS);
    list->setFramebuffer(framebuffer.get());
    list->setGraphicsPipelineLayout(layout.get());
    list->setComputePipelineLayout(layout.get());
    // Opens the render pass, which gives end something to close; without it the check for a null
    // pass after end would prove nothing.
    list->clearColor(0, {0, 0, 0, 0}, nullptr, 0);
    EXPECT_NE(vulkanList->activeRenderPass, VK_NULL_HANDLE);
    list->end();
    EXPECT_EQ(vulkanList->activeRenderPass, VK_NULL_HANDLE);
    // Framebuffers and layouts belong to the caller and may be destroyed between recordings, so a
    // pointer kept past end could dangle.
    EXPECT_EQ(vulkanList->targetFramebuffer, nullptr);
    EXPECT_EQ(vulkanList->activeGraphicsPipelineLayout, nullptr);
    EXPECT_EQ(vulkanList->activeComputePipelineLayout, nullptr);
    // Waiting here is what allows the next round to begin: Vulkan forbids recording a command
    // buffer again while the GPU may still be running it.
    submit();
  }
}

}  // namespace
