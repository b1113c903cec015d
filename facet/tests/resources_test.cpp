// Buffers, textures, views, pools and samplers of the Vulkan back end: the
// translation of descriptions into native requests, and real objects made on
// the software device under validation.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "facet_vulkan_resources.h"
#include "support/vulkan_harness.h"

using namespace facet;
using facet_test::FacetVulkanTest;
using facet_test::texture2D;

namespace {

// What the image type, tiling and view type translations return for an input with no Vulkan
// counterpart. Results are cast to uint32_t for the comparison because this is not an ordinary
// enumerator.
constexpr uint32_t Invalid = 0x7FFFFFFF;
// Expected for the default and GPU upload heaps. Upload buffers are only a transfer source and
// readback buffers only a destination.
constexpr VkBufferUsageFlags TransferBoth = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;

// Compares the whole usage mask, so a surplus bit fails as much as a missing one. The address bit
// needs both device support and a flag that calls for it: the vertex and index row has support but
// gets no address bit.
TEST(VulkanBufferRequest, UsageFromFlagsHeapAndDeviceAddresses) {
  struct Case {
    uint32_t flags;
    RenderHeapType heap;
    bool deviceAddress;
    VkBufferUsageFlags usage;
  };
  const Case cases[] = {
      {RenderBufferFlag::VERTEX | RenderBufferFlag::INDEX, RenderHeapType::DEFAULT, true,
       VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT | TransferBoth},
      // A formatted storage buffer is also a read-write texel buffer.
      {RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED, RenderHeapType::DEFAULT, false,
       VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT |
           VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT | TransferBoth},
      {RenderBufferFlag::FORMATTED, RenderHeapType::UPLOAD, false,
       VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT},
      {RenderBufferFlag::D3D12_UNORDERED_ACCESS, RenderHeapType::READBACK, true, VK_BUFFER_USAGE_TRANSFER_DST_BIT},
      {RenderBufferFlag::CONSTANT, RenderHeapType::UPLOAD, false,
       VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT},
      {RenderBufferFlag::CONSTANT, RenderHeapType::UPLOAD, true,
       VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT |
           VK_BUFFER_USAGE_TRANSFER_SRC_BIT},
      // Plain storage buffers get no device address; unordered access does.
      {RenderBufferFlag::STORAGE, RenderHeapType::DEFAULT, true, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | TransferBoth},
      {RenderBufferFlag::UNORDERED_ACCESS, RenderHeapType::GPU_UPLOAD, true,
       VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT | TransferBoth},
      {RenderBufferFlag::ACCELERATION_STRUCTURE | RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT |
           RenderBufferFlag::SHADER_BINDING_TABLE,
       RenderHeapType::DEFAULT, true,
       VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_STORAGE_BIT_KHR |
           VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR |
           VK_BUFFER_USAGE_SHADER_BINDING_TABLE_BIT_KHR | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT | TransferBoth},
      // Unknown heap types add no transfer usage.
      {RenderBufferFlag::VERTEX, RenderHeapType(0), false, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT},
      {RenderBufferFlag::VERTEX, RenderHeapType(5), false, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT},
  };
  for (const Case& c : cases) {
    // std::hex stays in force for the rest of the message, but the heap and address values used
    // here are single digits that read the same either way.
    EXPECT_EQ(toVkBufferUsage(c.flags, c.heap, c.deviceAddress), c.usage)
        << "flags 0x" << std::hex << c.flags << " heap " << uint32_t(c.heap) << " address " << c.deviceAddress;
  }
}

// Checks how each heap type becomes a request to the Vulkan Memory Allocator. Heap values outside
// the known types ask for nothing special.
TEST(VulkanBufferRequest, AllocationByHeapType) {
  struct Case {
    RenderHeapType heap;
    VmaAllocationCreateFlags flags;
    // Required flags rule out memory types that lack them, whereas preferred flags only steer the
    // choice. So a default buffer may land outside device-local memory, but a GPU upload buffer
    // fails if no memory is both device-local and host-visible.
    VkMemoryPropertyFlags required;
    VkMemoryPropertyFlags preferred;
  };
  const Case cases[] = {
      {RenderHeapType::DEFAULT, 0, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT},
      {RenderHeapType::UPLOAD, VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT, 0, 0},
      {RenderHeapType::READBACK, VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT, 0, 0},
      {RenderHeapType::GPU_UPLOAD, VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT,
       VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, 0},
      {RenderHeapType(0), 0, 0, 0},
      {RenderHeapType(5), 0, 0, 0},
  };
  for (const Case& c : cases) {
    for (bool committed : {false, true}) {
      VmaAllocationCreateInfo info = toVmaBufferAllocation(c.heap, committed);
      // Committing a buffer adds the dedicated-memory bit on top of the heap's own flags and must
      // change nothing else, so the table needs only one row per heap.
      VmaAllocationCreateFlags flags = c.flags | (committed ? VMA_ALLOCATION_CREATE_DEDICATED_MEMORY_BIT : 0);
      EXPECT_EQ(info.usage, VMA_MEMORY_USAGE_AUTO);
      EXPECT_EQ(info.flags, flags) << "heap " << uint32_t(c.heap) << " committed " << committed;
      EXPECT_EQ(info.requiredFlags, c.required) << "heap " << uint32_t(c.heap);
      EXPECT_EQ(info.preferredFlags, c.preferred) << "heap " << uint32_t(c.heap);
      EXPECT_EQ(info.pool, VK_NULL_HANDLE);
    }
  }
}

// Translates descriptions without a device. The same desc is altered step by step, so later checks
// inherit whatever the earlier ones left in it.
TEST(VulkanTextureRequest, ImageCreateInfo) {
  RenderTextureDesc desc = texture2D(64, 32, RenderFormat::R16G16_FLOAT,
                                     RenderTextureFlag::RENDER_TARGET | RenderTextureFlag::STORAGE |
                                         RenderTextureFlag::UNORDERED_ACCESS,
                                     3, 2);
  desc.multisampling.sampleCount = 4;
  // The second argument says whether the device supports custom sample locations.
  VkImageCreateInfo info = toVkImageCreateInfo(desc, false);
  EXPECT_EQ(info.imageType, VK_IMAGE_TYPE_2D);
  EXPECT_EQ(info.format, VK_FORMAT_R16G16_SFLOAT);
  EXPECT_EQ(info.extent.width, 64u);
  EXPECT_EQ(info.extent.height, 32u);
  EXPECT_EQ(info.extent.depth, 1u);
  EXPECT_EQ(info.mipLevels, 3u);
  EXPECT_EQ(info.arrayLayers, 2u);
  EXPECT_EQ(info.samples, VK_SAMPLE_COUNT_4_BIT);
  EXPECT_EQ(info.tiling, VK_IMAGE_TILING_OPTIMAL);
  EXPECT_EQ(info.initialLayout, VK_IMAGE_LAYOUT_UNDEFINED);
  // Transfer and sampled usage appear although no flag asked for them. STORAGE supplies the
  // storage bit here; the next description shows that UNORDERED_ACCESS without it adds none.
  EXPECT_EQ(info.usage, VkImageUsageFlags(VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                          VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                                          VK_IMAGE_USAGE_STORAGE_BIT));
  EXPECT_EQ(info.flags, 0u);

  // Unordered access alone is no Vulkan usage; cubes are cube-compatible.
  desc = texture2D(8, 8, RenderFormat::D32_FLOAT,
                   RenderTextureFlag::DEPTH_TARGET | RenderTextureFlag::UNORDERED_ACCESS | RenderTextureFlag::CUBE,
                   1, 6);
  desc.textureArrangement = RenderTextureArrangement::ROW_MAJOR;
  // Asks for custom sample locations, which must take effect only in the second of the two
  // translations below, where support is passed as true.
  desc.multisampling.sampleLocationsEnabled = true;
  info = toVkImageCreateInfo(desc, false);
  EXPECT_EQ(info.usage, VkImageUsageFlags(VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                          VK_IMAGE_USAGE_SAMPLED_BIT |
                                          VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT));
  EXPECT_EQ(info.tiling, VK_IMAGE_TILING_LINEAR);
  // Custom sample locations only where the device has them.
  EXPECT_EQ(info.flags, VkImageCreateFlags(VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT));
  info = toVkImageCreateInfo(desc, true);
  EXPECT_EQ(info.flags, VkImageCreateFlags(VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT |
                                           VK_IMAGE_CREATE_SAMPLE_LOCATIONS_COMPATIBLE_DEPTH_BIT_EXT));

  // Raw numbers are used so that values just outside the valid range, 0 and 4, are tried too.
  // Vulkan counts its image types from 0, so a failed translation cannot be reported as 0: that
  // would read as 1D.
  const std::pair<uint32_t, uint32_t> dimensions[] = {
      {0, Invalid}, {1, VK_IMAGE_TYPE_1D}, {2, VK_IMAGE_TYPE_2D}, {3, VK_IMAGE_TYPE_3D}, {4, Invalid}};
  for (auto [dimension, type] : dimensions) {
    desc.dimension = RenderTextureDimension(dimension);
    EXPECT_EQ(uint32_t(toVkImageCreateInfo(desc, false).imageType), type) << "dimension " << dimension;
  }
  // The loop has left the dimension at 4, which is invalid as well, but only the tiling is looked
  // at here.
  desc.textureArrangement = RenderTextureArrangement(2);
  EXPECT_EQ(uint32_t(toVkImageCreateInfo(desc, false).tiling), Invalid);
}

// Covers two separate rules: the view a texture gets by default, chosen from its own dimension and
// layer count, and the view a caller asks for explicitly.
TEST(VulkanTextureRequest, ViewTypesByDimensionAndLayers) {
  struct DefaultCase {
    RenderTextureDimension dimension;
    uint32_t arraySize;
    uint32_t type;
  };
  // More than one layer turns 1D and 2D into array views. For 0x10001, which is 65537, only the
  // low 16 bits count; they hold 1, so the result is a plain 2D view.
  const DefaultCase defaults[] = {
      {RenderTextureDimension::TEXTURE_1D, 1, VK_IMAGE_VIEW_TYPE_1D},
      {RenderTextureDimension::TEXTURE_1D, 2, VK_IMAGE_VIEW_TYPE_1D_ARRAY},
      {RenderTextureDimension::TEXTURE_2D, 1, VK_IMAGE_VIEW_TYPE_2D},
      {RenderTextureDimension::TEXTURE_2D, 6, VK_IMAGE_VIEW_TYPE_2D_ARRAY},
      // The layer count is compared as a 16-bit value.
      {RenderTextureDimension::TEXTURE_2D, 0x10001, VK_IMAGE_VIEW_TYPE_2D},
      {RenderTextureDimension::TEXTURE_3D, 1, VK_IMAGE_VIEW_TYPE_3D},
      {RenderTextureDimension::UNKNOWN, 1, Invalid},
  };
  for (const DefaultCase& c : defaults) {
    EXPECT_EQ(uint32_t(toVkDefaultViewType(c.dimension, c.arraySize)), c.type)
        << "dimension " << uint32_t(c.dimension) << " layers " << c.arraySize;
  }

  struct ViewCase {
    RenderTextureViewDimension dimension;
    uint32_t layers;
    uint32_t type;
  };
  // Only an explicit view can be a cube; by default six 2D layers make an array view, as in the
  // table above. Six layers are one cube, and 12 are two cubes and so need the cube array type.
  const ViewCase views[] = {
      {RenderTextureViewDimension::TEXTURE_1D, 1, VK_IMAGE_VIEW_TYPE_1D},
      {RenderTextureViewDimension::TEXTURE_1D, 3, VK_IMAGE_VIEW_TYPE_1D_ARRAY},
      {RenderTextureViewDimension::TEXTURE_2D, 1, VK_IMAGE_VIEW_TYPE_2D},
      {RenderTextureViewDimension::TEXTURE_2D, 2, VK_IMAGE_VIEW_TYPE_2D_ARRAY},
      {RenderTextureViewDimension::TEXTURE_3D, 1, VK_IMAGE_VIEW_TYPE_3D},
      {RenderTextureViewDimension::TEXTURE_CUBE, 6, VK_IMAGE_VIEW_TYPE_CUBE},
      {RenderTextureViewDimension::TEXTURE_CUBE, 12, VK_IMAGE_VIEW_TYPE_CUBE_ARRAY},
      {RenderTextureViewDimension::UNKNOWN, 1, Invalid},
      {RenderTextureViewDimension(5), 1, Invalid},
  };
  for (const ViewCase& c : views) {
    EXPECT_EQ(uint32_t(toVkViewType(c.dimension, c.layers)), c.type)
        << "view dimension " << uint32_t(c.dimension) << " layers " << c.layers;
  }
}

// Counts that reach past the end of the texture are cut to what is left after the starting mip or
// layer, instead of being rejected.
TEST(VulkanTextureRequest, ViewRangeClampsToWhatRemainsAndSwizzlesPassThrough) {
  // The texture has 5 mips and 4 layers. Ten mips from slice 2 are cut to 5 - 2 = 3, while two
  // layers from index 1 fit and stay 2.
  RenderTextureDesc texture = texture2D(16, 16, RenderFormat::R8G8B8A8_UNORM, 0, 5, 4);
  RenderTextureViewDesc view;
  view.mipSlice = 2;
  view.mipLevels = 10;
  view.arrayIndex = 1;
  view.arraySize = 2;
  VkImageSubresourceRange range = toVkViewSubresourceRange(texture, view);
  EXPECT_EQ(range.aspectMask, VkImageAspectFlags(VK_IMAGE_ASPECT_COLOR_BIT));
  EXPECT_EQ(range.baseMipLevel, 2u);
  EXPECT_EQ(range.levelCount, 3u);
  EXPECT_EQ(range.baseArrayLayer, 1u);
  EXPECT_EQ(range.layerCount, 2u);
  // Eight layers from index 1 do not fit, so 4 - 1 = 3 remain.
  view.arraySize = 8;
  EXPECT_EQ(toVkViewSubresourceRange(texture, view).layerCount, 3u);

  // Only the flags change while the format stays R8G8B8A8_UNORM, which shows that the aspect is
  // chosen from the depth target flag and not from the format.
  texture.flags = RenderTextureFlag::DEPTH_TARGET;
  EXPECT_EQ(toVkViewSubresourceRange(texture, view).aspectMask, VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT));

  RenderComponentMapping mapping;
  mapping.r = RenderSwizzle::A;
  mapping.g = RenderSwizzle::ZERO;
  mapping.b = RenderSwizzle::ONE;
  // Swizzle values without a counterpart, 7 here and 200 below, fall back to identity, so the
  // channel passes through unchanged.
  mapping.a = RenderSwizzle(7);
  VkComponentMapping vk = toVk(mapping);
  EXPECT_EQ(vk.r, VK_COMPONENT_SWIZZLE_A);
  EXPECT_EQ(vk.g, VK_COMPONENT_SWIZZLE_ZERO);
  EXPECT_EQ(vk.b, VK_COMPONENT_SWIZZLE_ONE);
  EXPECT_EQ(vk.a, VK_COMPONENT_SWIZZLE_IDENTITY);
  mapping.a = RenderSwizzle(200);
  EXPECT_EQ(toVk(mapping).a, VK_COMPONENT_SWIZZLE_IDENTITY);
}

using VulkanResources = FacetVulkanTest;

// Sends a pattern through upload memory, a GPU copy and readback memory, and checks on the way
// that mapping a mapped buffer gives the same address again.
TEST_F(VulkanResources, MappingTwiceGivesOneAddressAndDataSurvivesACopy) {
  const size_t size = 256;
  std::unique_ptr<RenderBuffer> upload = createBuffer(size, RenderHeapType::UPLOAD);
  std::unique_ptr<RenderBuffer> readback = createBuffer(size, RenderHeapType::READBACK);
  ASSERT_NE(static_cast<VulkanBuffer*>(upload.get())->vk, VK_NULL_HANDLE);

  void* first = upload->map(0, nullptr);
  void* second = upload->map(0, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  std::vector<uint8_t> pattern(size);
  // Since 7 is odd, the 256 bytes all differ: index 36 gives 255, and index 37 wraps round to 6. A
  // copy that is shifted or cut short therefore cannot match.
  for (size_t i = 0; i < size; i++) pattern[i] = uint8_t(i * 7 + 3);
  std::memcpy(first, pattern.data(), size);
  upload->unmap(0, nullptr);
  // Two calls to map need two calls to unmap.
  upload->unmap(0, nullptr);

  std::unique_ptr<RenderCommandQueue> queue = device->createCommandQueue(RenderCommandListType::COPY);
  // The wait matters: readback memory holds the copied data only once the GPU has finished, so
  // mapping it for the check must come afterwards.
  submitAndWait(queue.get(), [&](RenderCommandList* list) { list->copyBuffer(readback.get(), upload.get()); });
  const uint8_t* data = static_cast<const uint8_t*>(readback->map(0, nullptr));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(data, data + size), pattern);
  readback->unmap(0, nullptr);
}

// Creates a real buffer for each heap type, both committed and not, and then a formatted view and,
// where supported, an address for each.
TEST_F(VulkanResources, BuffersOfEveryHeapTypeAndTheirViewsAndAddresses) {
  // Every memory of the software device is both device-local and host-visible,
  // so even the upload heap in device memory exists.
  for (RenderHeapType heap : {RenderHeapType::DEFAULT, RenderHeapType::UPLOAD, RenderHeapType::READBACK,
                              RenderHeapType::GPU_UPLOAD}) {
    RenderBufferDesc desc;
    desc.size = 1024;
    desc.heapType = heap;
    // The flags serve the checks below: FORMATTED gives the texel usage that the view needs, and
    // UNORDERED_ACCESS brings the device address usage, which STORAGE alone does not.
    desc.flags = RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED | RenderBufferFlag::UNORDERED_ACCESS;
    for (bool committed : {false, true}) {
      desc.committed = committed;
      std::unique_ptr<RenderBuffer> buffer = device->createBuffer(desc);
      VulkanBuffer* vulkanBuffer = static_cast<VulkanBuffer*>(buffer.get());
      ASSERT_NE(vulkanBuffer->vk, VK_NULL_HANDLE) << "heap " << uint32_t(heap);
      // Buffers made directly by the device belong to no pool, in contrast to those made through
      // RenderPool::createBuffer.
      EXPECT_EQ(vulkanBuffer->pool, nullptr);
      EXPECT_EQ(vulkanBuffer->barrierStages, 0u);
      EXPECT_EQ(vulkanBuffer->desc.size, 1024u);
      std::unique_ptr<RenderBufferFormattedView> view = buffer->createBufferFormattedView(RenderFormat::R32_UINT);
      EXPECT_NE(static_cast<VulkanBufferFormattedView*>(view.get())->vk, VK_NULL_HANDLE);
      // An address can be asked for only where the device supports the feature; elsewhere the
      // check is skipped.
      if (device->getCapabilities().bufferDeviceAddress) {
        EXPECT_NE(buffer->getDeviceAddress(), 0u);
      }
    }
  }
}

// Asks for 2^50 bytes, one pebibyte, to force a failure. Creation still returns an object, so
// callers must look at its native handle and not at the pointer to learn that it failed.
TEST_F(VulkanResources, AFailedAllocationReportsAndLeavesNoBuffer) {
  // Capturing has to begin before the buffer is requested, as the message is written to stderr
  // during creation.
  testing::internal::CaptureStderr();
  std::unique_ptr<RenderBuffer> buffer = createBuffer(uint64_t(1) << 50, RenderHeapType::DEFAULT);
  std::string output = testing::internal::GetCapturedStderr();
  EXPECT_EQ(static_cast<VulkanBuffer*>(buffer.get())->vk, VK_NULL_HANDLE);
  // Searching backwards from position 0 can match only at the very start, so this tests for a
  // prefix. The error code that follows is left open, and the next check only looks for the
  // closing full stop and newline.
  EXPECT_EQ(output.rfind("vmaCreateBuffer failed with error code 0x", 0), 0u) << output;
  EXPECT_NE(output.find(".\n"), std::string::npos);
}

// Tries each render format in turn and skips those without a Vulkan counterpart and those the
// device cannot sample with optimal tiling.
TEST_F(VulkanResources, EveryFormatTheDeviceSamplesMakesATextureWithAView) {
  VulkanDevice* vulkan = vulkanDevice();
  int created = 0;
  for (uint32_t value = 1; value < RenderFormatCount; value++) {
    RenderFormat format = RenderFormat(value);
    VkFormat vkFormat = toVk(format);
    if (vkFormat == VK_FORMAT_UNDEFINED) {
      continue;
    }
    VkFormatProperties properties;
    vkGetPhysicalDeviceFormatProperties(vulkan->physicalDevice, vkFormat, &properties);
    VkFormatFeatureFlags features = properties.optimalTilingFeatures;
    if (!(features & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT)) {
      continue;
    }
    // Colour attachment and storage usage are requested only if the device reports them for this
    // format, because creating an image with an unsupported usage is invalid.
    uint32_t flags = 0;
    if (RenderFormatIsDepth(format)) flags |= RenderTextureFlag::DEPTH_TARGET;
    if (features & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT) flags |= RenderTextureFlag::RENDER_TARGET;
    if (features & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT) flags |= RenderTextureFlag::STORAGE;
    std::unique_ptr<RenderTexture> texture = device->createTexture(texture2D(8, 8, format, flags, 2, 1));
    VulkanTexture* vulkanTexture = static_cast<VulkanTexture*>(texture.get());
    ASSERT_NE(vulkanTexture->vk, VK_NULL_HANDLE) << "format " << value;
    EXPECT_NE(vulkanTexture->imageView, VK_NULL_HANDLE) << "format " << value;
    EXPECT_EQ(vulkanTexture->imageFormat, vkFormat);
    EXPECT_TRUE(vulkanTexture->ownsImage);
    // A new texture has no known layout until a first barrier gives it one.
    EXPECT_EQ(vulkanTexture->textureLayout, RenderTextureLayout::UNKNOWN);
    // The texture's own range names a single aspect: for depth formats it is depth alone, even
    // when the format also holds stencil.
    EXPECT_EQ(vulkanTexture->imageSubresourceRange.aspectMask,
              VkImageAspectFlags(RenderFormatIsDepth(format) ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT));
    EXPECT_EQ(vulkanTexture->imageSubresourceRange.levelCount, 2u);
    EXPECT_EQ(vulkanTexture->imageSubresourceRange.layerCount, 1u);
    created++;
  }
  // Colour, depth and block formats are all sampled on this device.
  EXPECT_GT(created, 60);
}

// Covers cube, 2D, volume, 1D array and multisampled shapes. The first texture has 12 layers,
// enough for two cubes, and 3 mips, and all the views in the table are taken from it.
TEST_F(VulkanResources, TextureShapesAndTheirViews) {
  RenderTextureDesc cube = texture2D(16, 16, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::CUBE, 3, 12);
  std::unique_ptr<RenderTexture> cubes = device->createTexture(cube);
  ASSERT_NE(static_cast<VulkanTexture*>(cubes.get())->vk, VK_NULL_HANDLE);

  struct ViewCase {
    RenderTextureViewDimension dimension;
    uint32_t mipSlice, mipLevels, arrayIndex, arraySize;
  };
  // The rows take one whole cube, both cubes as an array, a single face at mip 1, and four layers
  // from the middle. The last asks for 16 mips from slice 1, of which 3 - 1 = 2 exist.
  const ViewCase cases[] = {
      {RenderTextureViewDimension::TEXTURE_CUBE, 0, 3, 0, 6},
      {RenderTextureViewDimension::TEXTURE_CUBE, 0, 1, 0, 12},
      {RenderTextureViewDimension::TEXTURE_2D, 1, 1, 5, 1},
      {RenderTextureViewDimension::TEXTURE_2D, 0, 3, 2, 4},
      // More mips than remain past the slice: the rest.
      {RenderTextureViewDimension::TEXTURE_2D, 1, 16, 0, 1},
  };
  for (const ViewCase& c : cases) {
    RenderTextureViewDesc view;
    view.format = RenderFormat::R8G8B8A8_UNORM;
    view.dimension = c.dimension;
    view.mipSlice = c.mipSlice;
    view.mipLevels = c.mipLevels;
    view.arrayIndex = c.arrayIndex;
    view.arraySize = c.arraySize;
    // Swaps red and blue so that view creation also runs with a mapping other than identity.
    view.componentMapping.r = RenderSwizzle::B;
    view.componentMapping.b = RenderSwizzle::R;
    std::unique_ptr<RenderTextureView> made = cubes->createTextureView(view);
    VulkanTextureView* vulkanView = static_cast<VulkanTextureView*>(made.get());
    EXPECT_NE(vulkanView->vk, VK_NULL_HANDLE);
    EXPECT_EQ(vulkanView->texture, cubes.get());
  }

  RenderTextureDesc volume = texture2D(8, 8, RenderFormat::R16_FLOAT, RenderTextureFlag::STORAGE);
  volume.dimension = RenderTextureDimension::TEXTURE_3D;
  volume.depth = 4;
  RenderTextureDesc line = texture2D(32, 1, RenderFormat::R32_FLOAT, 0, 1, 3);
  line.dimension = RenderTextureDimension::TEXTURE_1D;
  RenderTextureDesc multisampled =
      texture2D(8, 8, RenderFormat::D32_FLOAT_S8_UINT, RenderTextureFlag::DEPTH_TARGET);
  multisampled.multisampling.sampleCount = 4;
  // Here the default view made along with each texture is tested as well: a volume 4 deep, a line
  // with 3 layers, and a combined depth and stencil image with 4 samples.
  for (const RenderTextureDesc& desc : {volume, line, multisampled}) {
    std::unique_ptr<RenderTexture> texture = device->createTexture(desc);
    EXPECT_NE(static_cast<VulkanTexture*>(texture.get())->vk, VK_NULL_HANDLE);
    EXPECT_NE(static_cast<VulkanTexture*>(texture.get())->imageView, VK_NULL_HANDLE);
  }
}

// Runs each heap type with and without the linear algorithm. A pool records itself as the owner of
// both kinds of resource, but only textures take memory from it.
TEST_F(VulkanResources, PoolsPlaceTexturesButNotBuffers) {
  for (RenderHeapType heap : {RenderHeapType::DEFAULT, RenderHeapType::UPLOAD, RenderHeapType::READBACK,
                              RenderHeapType::GPU_UPLOAD}) {
    for (bool linear : {false, true}) {
      RenderPoolDesc desc;
      desc.heapType = heap;
      desc.useLinearAlgorithm = linear;
      desc.maxBlockCount = 4;
      std::unique_ptr<RenderPool> pool = device->createPool(desc);
      VulkanPool* vulkanPool = static_cast<VulkanPool*>(pool.get());
      ASSERT_NE(vulkanPool->vk, VK_NULL_HANDLE) << "heap " << uint32_t(heap);

      // The buffer carries a pointer to the pool although its memory lies elsewhere. It always
      // asks for the upload heap, whatever heap the pool has.
      std::unique_ptr<RenderBuffer> buffer = pool->createBuffer({4096, RenderHeapType::UPLOAD, 0, false});
      EXPECT_NE(static_cast<VulkanBuffer*>(buffer.get())->vk, VK_NULL_HANDLE);
      EXPECT_EQ(static_cast<VulkanBuffer*>(buffer.get())->pool, vulkanPool);
      VmaDetailedStatistics stats = {};
      vmaCalculatePoolStatistics(vulkanDevice()->allocator, vulkanPool->vk, &stats);
      // The allocator's own count for this pool is still zero after the buffer was created, which
      // proves that the buffer was not placed in it.
      EXPECT_EQ(stats.statistics.allocationCount, 0u);

      RenderTextureDesc textureDesc = texture2D(16, 16, RenderFormat::R8G8B8A8_UNORM);
      // Row-major arrangement asks for linear tiling, and the same description is used in pools of
      // all four heap types.
      textureDesc.textureArrangement = RenderTextureArrangement::ROW_MAJOR;
      std::unique_ptr<RenderTexture> texture = pool->createTexture(textureDesc);
      VulkanTexture* vulkanTexture = static_cast<VulkanTexture*>(texture.get());
      ASSERT_NE(vulkanTexture->vk, VK_NULL_HANDLE) << "heap " << uint32_t(heap);
      EXPECT_EQ(vulkanTexture->pool, vulkanPool);
      // The statistics are a snapshot, so they must be calculated again. The buffer is still alive
      // at this point, so the single allocation now counted is the texture's.
      vmaCalculatePoolStatistics(vulkanDevice()->allocator, vulkanPool->vk, &stats);
      EXPECT_EQ(stats.statistics.allocationCount, 1u);
    }
  }
}

// Checks only that each combination of states is accepted and yields a native sampler; nothing is
// sampled.
TEST_F(VulkanResources, SamplersOfVariedStates) {
  RenderSamplerDesc plain;
  RenderSamplerDesc shadow;
  shadow.comparisonEnabled = true;
  shadow.comparisonFunc = RenderComparisonFunction::LESS;
  // The border colour set below has an effect only with border addressing, so all three axes use
  // it.
  shadow.addressU = shadow.addressV = shadow.addressW = RenderTextureAddressMode::BORDER;
  shadow.borderColor = RenderBorderColor::OPAQUE_WHITE;
  RenderSamplerDesc anisotropic;
  anisotropic.anisotropyEnabled = true;
  anisotropic.maxAnisotropy = 16;
  anisotropic.mipLODBias = 0.5f;
  anisotropic.addressU = RenderTextureAddressMode::MIRROR;
  RenderSamplerDesc nearest;
  nearest.minFilter = nearest.magFilter = RenderFilter::NEAREST;
  nearest.mipmapMode = RenderMipmapMode::NEAREST;
  // Limits sampling to the base level of the view, whatever further mips it has.
  nearest.maxLOD = 0.0f;
  std::vector<RenderSamplerDesc> descs = {plain, shadow, anisotropic, nearest};
  // This address mode relies on an optional device feature, so its sampler joins the list only
  // where the capability is reported.
  if (device->getCapabilities().samplerMirrorClampToEdge) {
    RenderSamplerDesc mirrorOnce;
    mirrorOnce.addressU = mirrorOnce.addressV = RenderTextureAddressMode::MIRROR_ONCE;
    descs.push_back(mirrorOnce);
  }
  for (const RenderSamplerDesc& desc : descs) {
    std::unique_ptr<RenderSampler> sampler = device->createSampler(desc);
    EXPECT_NE(static_cast<VulkanSampler*>(sampler.get())->vk, VK_NULL_HANDLE);
  }
}

}  // namespace
