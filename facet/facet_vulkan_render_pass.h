// Vulkan framebuffers, each with a single-subpass render pass matching its
// attachments. Attachments are loaded and stored and stay in their attachment
// layouts for the whole pass, so a command list only begins and ends it.
#pragma once

#include <volk.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "facet.h"
#include "facet_vulkan_resources.h"

namespace facet {

struct VulkanDevice;

// How one attachment is loaded and stored, and the layout it keeps.
struct VulkanAttachmentSettings {
  VkAttachmentLoadOp loadOp;
  VkAttachmentStoreOp storeOp;
  VkAttachmentLoadOp stencilLoadOp;
  VkAttachmentStoreOp stencilStoreOp;
  VkImageLayout layout;
};

VulkanAttachmentSettings vulkanColorAttachmentSettings();
// Read-only depth neither loads nor stores when the device can say so.
VulkanAttachmentSettings vulkanDepthAttachmentSettings(bool readOnly, bool loadStoreOpNoneSupported);

struct VulkanFramebuffer : RenderFramebuffer {
  VulkanDevice* device = nullptr;
  VkFramebuffer vk = VK_NULL_HANDLE;
  VkRenderPass renderPass = VK_NULL_HANDLE;
  std::vector<const VulkanTexture*> colorAttachments;
  const VulkanTexture* depthAttachment = nullptr;
  std::unique_ptr<VulkanTextureView> depthView;
  bool depthAttachmentReadOnly = false;
  uint32_t width = 0;
  uint32_t height = 0;

  VulkanFramebuffer(VulkanDevice* device, const RenderFramebufferDesc& desc);
  ~VulkanFramebuffer() override;
  uint32_t getWidth() const override;
  uint32_t getHeight() const override;
  bool contains(const VulkanTexture* texture) const;
};

}  // namespace facet
