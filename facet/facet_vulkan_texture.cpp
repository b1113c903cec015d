// Vulkan textures and texture views.
#include <algorithm>

#include "facet_vulkan.h"
#include "facet_vulkan_resources.h"

namespace facet {

namespace {

// Creates Vulkan images with their memory and the views through which shaders and framebuffers use
// them. A texture made from a description allocates its image and gets a default view of the whole
// of it, and createTextureView adds views of chosen levels and layers. A texture wrapped around an
// existing image, as the swap chain does, starts without a view; its maker fills in the
// description, then calls fillSubresourceRange and createImageView in that order. Depth textures
// are viewed through the depth aspect alone, even when the format also holds stencil.
VkImageAspectFlags textureAspect(const RenderTextureDesc& desc) {
  return (desc.flags & RenderTextureFlag::DEPTH_TARGET) ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
}

}  // namespace

VkImageCreateInfo toVkImageCreateInfo(const RenderTextureDesc& desc, bool sampleLocationsSupported) {
  VkImageCreateInfo info = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  switch (desc.dimension) {
    case RenderTextureDimension::TEXTURE_1D:
    case RenderTextureDimension::TEXTURE_2D:
    case RenderTextureDimension::TEXTURE_3D:
      // Vulkan numbers its 1D, 2D and 3D image types 0, 1 and 2, so this relies on the interface's
      // values being exactly one higher.
      info.imageType = VkImageType(uint32_t(desc.dimension) - 1);
      break;
    default:
      info.imageType = VkImageType(VulkanInvalidEnum);
      break;
  }
  info.format = toVk(desc.format);
  info.extent = {desc.width, desc.height, desc.depth};
  info.mipLevels = desc.mipLevels;
  info.arrayLayers = desc.arraySize;
  // Vulkan's sample flags have the value of the count itself, 4 samples being the flag 4, so a
  // valid power of two needs no table.
  info.samples = VkSampleCountFlagBits(desc.multisampling.sampleCount);
  switch (desc.textureArrangement) {
    case RenderTextureArrangement::UNKNOWN:
      info.tiling = VK_IMAGE_TILING_OPTIMAL;
      break;
    case RenderTextureArrangement::ROW_MAJOR:
      info.tiling = VK_IMAGE_TILING_LINEAR;
      break;
    default:
      info.tiling = VkImageTiling(VulkanInvalidEnum);
      break;
  }
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  // The image starts with no defined contents, and a barrier must move it to a real layout before
  // its first use.
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;

  info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
  if (desc.flags & RenderTextureFlag::RENDER_TARGET) info.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  if (desc.flags & RenderTextureFlag::DEPTH_TARGET) info.usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
  if (desc.flags & RenderTextureFlag::STORAGE) info.usage |= VK_IMAGE_USAGE_STORAGE_BIT;

  // The flag belongs to an extension; a device without it must not see it.
  if (sampleLocationsSupported && desc.multisampling.sampleLocationsEnabled &&
      (desc.flags & RenderTextureFlag::DEPTH_TARGET)) {
    info.flags |= VK_IMAGE_CREATE_SAMPLE_LOCATIONS_COMPATIBLE_DEPTH_BIT_EXT;
  }
  // Without this flag Vulkan refuses cube views of the image, which toVkViewType can ask for.
  if (desc.flags & RenderTextureFlag::CUBE) info.flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
  return info;
}

// Picks the type of the view that spans the whole texture. A cube texture is no special case: its
// 6 layers make a 2D array here, and a cube view has to be created separately.
VkImageViewType toVkDefaultViewType(RenderTextureDimension dimension, uint32_t arraySize) {
  bool array = uint16_t(arraySize) >= 2;
  switch (dimension) {
    case RenderTextureDimension::TEXTURE_1D:
      return array ? VK_IMAGE_VIEW_TYPE_1D_ARRAY : VK_IMAGE_VIEW_TYPE_1D;
    case RenderTextureDimension::TEXTURE_2D:
      return array ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
    case RenderTextureDimension::TEXTURE_3D:
      return VK_IMAGE_VIEW_TYPE_3D;
    default:
      return VkImageViewType(VulkanInvalidEnum);
  }
}

VkImageViewType toVkViewType(RenderTextureViewDimension dimension, uint32_t layerCount) {
  uint16_t layers = uint16_t(layerCount);
  switch (dimension) {
    case RenderTextureViewDimension::TEXTURE_1D:
      return layers >= 2 ? VK_IMAGE_VIEW_TYPE_1D_ARRAY : VK_IMAGE_VIEW_TYPE_1D;
    case RenderTextureViewDimension::TEXTURE_2D:
      return layers >= 2 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
    case RenderTextureViewDimension::TEXTURE_3D:
      return VK_IMAGE_VIEW_TYPE_3D;
    case RenderTextureViewDimension::TEXTURE_CUBE:
      // One cube takes 6 layers, so 6 gives a plain cube and 12 gives an array of two cubes.
      return layers < 7 ? VK_IMAGE_VIEW_TYPE_CUBE : VK_IMAGE_VIEW_TYPE_CUBE_ARRAY;
    default:
      return VkImageViewType(VulkanInvalidEnum);
  }
}

VkComponentMapping toVk(const RenderComponentMapping& mapping) {
  // ZERO to A carry Vulkan's own swizzle numbers; anything else is identity.
  auto swizzle = [](RenderSwizzle value) {
    // Vulkan counts ZERO as 1, ONE as 2 and R to A as 3 to 6. Identity leaves each channel where
    // it is.
    uint8_t number = uint8_t(value);
    return (number >= 1 && number <= 6) ? VkComponentSwizzle(number) : VK_COMPONENT_SWIZZLE_IDENTITY;
  };
  return {swizzle(mapping.r), swizzle(mapping.g), swizzle(mapping.b), swizzle(mapping.a)};
}

// Cuts the requested counts down to what the texture has left: 10 levels from level 2 of a 5-level
// texture become 3. The first level and layer must lie inside the texture, because the unsigned
// subtractions would wrap beyond it.
VkImageSubresourceRange toVkViewSubresourceRange(const RenderTextureDesc& texture,
                                                 const RenderTextureViewDesc& view) {
  VkImageSubresourceRange range = {};
  range.aspectMask = textureAspect(texture);
  range.baseMipLevel = view.mipSlice;
  range.levelCount = std::min(view.mipLevels, texture.mipLevels - view.mipSlice);
  range.baseArrayLayer = view.arrayIndex;
  range.layerCount = std::min(view.arraySize, texture.arraySize - view.arrayIndex);
  return range;
}

// Wraps an image that belongs to someone else. ownsImage is not set here, so the destructor leaves
// the image alone.
VulkanTexture::VulkanTexture(VulkanDevice* device, VkImage image) : vk(image), device(device) {}

// Creates the image and its memory together, from the given pool or, when pool is null, from the
// allocator's default pools. On failure the object stays valid but holds no image.
VulkanTexture::VulkanTexture(VulkanDevice* device, VulkanPool* pool, const RenderTextureDesc& desc)
    : device(device), pool(pool), ownsImage(true), desc(desc) {
  VkImageCreateInfo createInfo = toVkImageCreateInfo(desc, device->capabilities.sampleLocations);
  imageFormat = createInfo.format;
  fillSubresourceRange();

  VmaAllocationCreateInfo allocationCreateInfo = {};
  allocationCreateInfo.usage = VMA_MEMORY_USAGE_UNKNOWN;
  // Device memory is a preference, not a demand, so the allocator may fall back to another type
  // when none fits.
  allocationCreateInfo.preferredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
  allocationCreateInfo.pool = pool ? pool->vk : VK_NULL_HANDLE;
  if (desc.committed) {
    // Gives the image a memory block of its own instead of a slice of a shared one.
    allocationCreateInfo.flags |= VMA_ALLOCATION_CREATE_DEDICATED_MEMORY_BIT;
  }
  VkResult result =
      vmaCreateImage(device->allocator, &createInfo, &allocationCreateInfo, &vk, &allocation, &allocationInfo);
  if (result != VK_SUCCESS) {
    vulkanReportFailure("vmaCreateImage", result);
    // Null handles make the destructor skip the image, and the early return avoids creating a view
    // of nothing.
    vk = VK_NULL_HANDLE;
    allocation = VK_NULL_HANDLE;
    return;
  }
  createImageView(imageFormat);
}

// The view goes first because it refers to the image. vmaDestroyImage then releases the image and
// its allocation together.
VulkanTexture::~VulkanTexture() {
  if (imageView != VK_NULL_HANDLE) {
    vkDestroyImageView(device->vk, imageView, nullptr);
  }
  if (ownsImage && vk != VK_NULL_HANDLE) {
    vmaDestroyImage(device->allocator, vk, allocation);
  }
}

// Covers all mip levels and layers, so desc must be complete before this runs.
void VulkanTexture::fillSubresourceRange() {
  imageSubresourceRange.aspectMask = textureAspect(desc);
  imageSubresourceRange.baseMipLevel = 0;
  imageSubresourceRange.levelCount = desc.mipLevels;
  imageSubresourceRange.baseArrayLayer = 0;
  imageSubresourceRange.layerCount = desc.arraySize;
}

// Expects vk, desc and imageSubresourceRange to be set already. A failure is reported and leaves a
// null view.
void VulkanTexture::createImageView(VkFormat format) {
  VkImageViewCreateInfo createInfo = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  createInfo.image = vk;
  createInfo.viewType = toVkDefaultViewType(desc.dimension, desc.arraySize);
  createInfo.format = format;
  createInfo.subresourceRange = imageSubresourceRange;
  VkResult result = vkCreateImageView(device->vk, &createInfo, nullptr, &imageView);
  if (result != VK_SUCCESS) {
    vulkanReportFailure("vkCreateImageView", result);
    imageView = VK_NULL_HANDLE;
  }
}

std::unique_ptr<RenderTextureView> VulkanTexture::createTextureView(const RenderTextureViewDesc& desc) {
  return std::make_unique<VulkanTextureView>(this, desc);
}

void VulkanTexture::setName(const std::string& name) {}

VulkanTextureView::VulkanTextureView(VulkanTexture* texture, const RenderTextureViewDesc& desc)
    : texture(texture), desc(desc) {
  VkImageViewCreateInfo createInfo = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  createInfo.image = texture->vk;
  // The range comes first because the view type depends on the trimmed layer count: 4 layers
  // requested from the last layer of a texture become 1, giving a plain 2D view rather than an
  // array.
  createInfo.subresourceRange = toVkViewSubresourceRange(texture->desc, desc);
  createInfo.viewType = toVkViewType(desc.dimension, createInfo.subresourceRange.layerCount);
  createInfo.format = toVk(desc.format);
  createInfo.components = toVk(desc.componentMapping);
  VkResult result = vkCreateImageView(texture->device->vk, &createInfo, nullptr, &vk);
  if (result != VK_SUCCESS) {
    vulkanReportFailure("vkCreateImageView", result);
    vk = VK_NULL_HANDLE;
  }
}

// Reaches the device through the texture, so the texture must outlive its views.
VulkanTextureView::~VulkanTextureView() {
  if (vk != VK_NULL_HANDLE) {
    vkDestroyImageView(texture->device->vk, vk, nullptr);
  }
}

std::unique_ptr<RenderTexture> VulkanDevice::createTexture(const RenderTextureDesc& desc) {
  return std::make_unique<VulkanTexture>(this, nullptr, desc);
}

}  // namespace facet
