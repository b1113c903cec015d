// Vulkan samplers.
#include "facet_vulkan.h"
#include "facet_vulkan_pipelines.h"
#include "facet_vulkan_resources.h"

namespace facet {

namespace {

// Turns a render-interface sampler description into a native Vulkan sampler and owns the handle.
// createSampler builds a VulkanSampler, whose constructor has toVkSamplerCreateInfo translate the
// description through the toVk overloads before it calls the driver. An enum value with no Vulkan
// counterpart here becomes VulkanInvalidEnum instead of a plausible default. A failed creation is
// reported and leaves a null handle, which the destructor skips.
VkFilter toVk(RenderFilter filter) {
  switch (filter) {
    case RenderFilter::NEAREST: return VK_FILTER_NEAREST;
    case RenderFilter::LINEAR: return VK_FILTER_LINEAR;
    default: return VkFilter(VulkanInvalidEnum);
  }
}

VkSamplerMipmapMode toVk(RenderMipmapMode mode) {
  switch (mode) {
    case RenderMipmapMode::NEAREST: return VK_SAMPLER_MIPMAP_MODE_NEAREST;
    case RenderMipmapMode::LINEAR: return VK_SAMPLER_MIPMAP_MODE_LINEAR;
    default: return VkSamplerMipmapMode(VulkanInvalidEnum);
  }
}

VkSamplerAddressMode toVk(RenderTextureAddressMode mode) {
  switch (mode) {
    case RenderTextureAddressMode::WRAP: return VK_SAMPLER_ADDRESS_MODE_REPEAT;
    case RenderTextureAddressMode::MIRROR: return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    case RenderTextureAddressMode::CLAMP: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    case RenderTextureAddressMode::BORDER: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    // Core Vulkan accepts this mode only with the samplerMirrorClampToEdge feature or the matching
    // KHR extension enabled.
    case RenderTextureAddressMode::MIRROR_ONCE: return VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE;
    default: return VkSamplerAddressMode(VulkanInvalidEnum);
  }
}

VkBorderColor toVk(RenderBorderColor color) {
  switch (color) {
    case RenderBorderColor::TRANSPARENT_BLACK: return VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    case RenderBorderColor::OPAQUE_BLACK: return VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK;
    case RenderBorderColor::OPAQUE_WHITE: return VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
    default: return VkBorderColor(VulkanInvalidEnum);
  }
}

}  // namespace

VkSamplerCreateInfo toVkSamplerCreateInfo(const RenderSamplerDesc& desc) {
  VkSamplerCreateInfo info = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  info.minFilter = toVk(desc.minFilter);
  info.magFilter = toVk(desc.magFilter);
  info.mipmapMode = toVk(desc.mipmapMode);
  info.addressModeU = toVk(desc.addressU);
  info.addressModeV = toVk(desc.addressV);
  info.addressModeW = toVk(desc.addressW);
  info.mipLodBias = desc.mipLODBias;
  // Vulkan ignores maxAnisotropy while this is false, and likewise compareOp while compareEnable
  // is false, so both can be copied unconditionally.
  info.anisotropyEnable = desc.anisotropyEnabled;
  info.maxAnisotropy = float(desc.maxAnisotropy);
  info.compareEnable = desc.comparisonEnabled;
  info.compareOp = toVk(desc.comparisonFunc);
  info.minLod = desc.minLOD;
  info.maxLod = desc.maxLOD;
  info.borderColor = toVk(desc.borderColor);
  // Coordinates run from 0 to 1 whatever the texture's size; the unnormalized kind would rule out
  // mipmapping and anisotropy.
  info.unnormalizedCoordinates = VK_FALSE;
  return info;
}

VulkanSampler::VulkanSampler(VulkanDevice* device, const RenderSamplerDesc& desc) : device(device) {
  VkSamplerCreateInfo createInfo = toVkSamplerCreateInfo(desc);
  VkResult result = vkCreateSampler(device->vk, &createInfo, nullptr, &vk);
  if (result != VK_SUCCESS) {
    vulkanReportFailure("vkCreateSampler", result);
    // The destructor tests this handle, so it must be null after a failure.
    vk = VK_NULL_HANDLE;
  }
}

VulkanSampler::~VulkanSampler() {
  if (vk != VK_NULL_HANDLE) {
    vkDestroySampler(device->vk, vk, nullptr);
  }
}

std::unique_ptr<RenderSampler> VulkanDevice::createSampler(const RenderSamplerDesc& desc) {
  // The caller gets an object even when the native sampler could not be made. It keeps the device
  // pointer, so the device must outlive it.
  return std::make_unique<VulkanSampler>(this, desc);
}

}  // namespace facet
