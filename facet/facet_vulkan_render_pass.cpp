// Vulkan render passes of framebuffers and graphics pipelines. Both kinds are
// built the same way from their attachments' formats and sample counts, so a
// pipeline's pass is compatible with every framebuffer of the same formats.
#include "facet_vulkan.h"
#include "facet_vulkan_pipelines.h"
#include "facet_vulkan_render_pass.h"

namespace facet {

namespace {

// The initial and final layouts are the same, so the pass performs no layout transition: the image
// must already be in settings.layout when the pass begins, and it is still there afterwards.
VkAttachmentDescription attachmentDescription(VkFormat format, VkSampleCountFlagBits samples,
                                              const VulkanAttachmentSettings& settings) {
  VkAttachmentDescription description = {};
  description.format = format;
  description.samples = samples;
  description.loadOp = settings.loadOp;
  description.storeOp = settings.storeOp;
  description.stencilLoadOp = settings.stencilLoadOp;
  description.stencilStoreOp = settings.stencilStoreOp;
  description.initialLayout = settings.layout;
  description.finalLayout = settings.layout;
  return description;
}

// One graphics subpass over every attachment: colour first, depth last.
VkRenderPass createSingleSubpassRenderPass(VulkanDevice* device,
                                           const std::vector<VkAttachmentDescription>& attachments,
                                           uint32_t colorCount, bool hasDepth) {
  // Expects the attachments in a fixed order, with the depth attachment, if there is one, at index
  // colorCount. With two colour attachments, the colour references are 0 and 1 and depth is 2. The
  // framebuffer's list of views has to follow the same order.
  std::vector<VkAttachmentReference> colorReferences;
  for (uint32_t i = 0; i < colorCount; i++) {
    colorReferences.push_back({i, attachments[i].initialLayout});
  }
  // Declared outside the branch because the subpass keeps its address until vkCreateRenderPass has
  // run.
  VkAttachmentReference depthReference = {};
  if (hasDepth) {
    depthReference = {colorCount, attachments[colorCount].initialLayout};
  }

  VkSubpassDescription subpass = {};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = uint32_t(colorReferences.size());
  subpass.pColorAttachments = colorReferences.data();
  subpass.pDepthStencilAttachment = hasDepth ? &depthReference : nullptr;

  VkRenderPassCreateInfo createInfo = {VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
  createInfo.attachmentCount = uint32_t(attachments.size());
  createInfo.pAttachments = attachments.data();
  // No subpass dependencies are given, so ordering against work before and after the pass has to
  // come from barriers recorded outside it.
  createInfo.subpassCount = 1;
  createInfo.pSubpasses = &subpass;
  VkRenderPass renderPass = VK_NULL_HANDLE;
  VkResult result = vkCreateRenderPass(device->vk, &createInfo, nullptr, &renderPass);
  if (result != VK_SUCCESS) {
    vulkanReportFailure("vkCreateRenderPass", result);
    return VK_NULL_HANDLE;
  }
  return renderPass;
}

// Needed only when a framebuffer describes a view of a depth texture that was passed without one.
RenderTextureViewDimension viewDimensionOf(RenderTextureDimension dimension) {
  switch (dimension) {
    case RenderTextureDimension::TEXTURE_1D: return RenderTextureViewDimension::TEXTURE_1D;
    case RenderTextureDimension::TEXTURE_2D: return RenderTextureViewDimension::TEXTURE_2D;
    case RenderTextureDimension::TEXTURE_3D: return RenderTextureViewDimension::TEXTURE_3D;
    default: return RenderTextureViewDimension::UNKNOWN;
  }
}

}  // namespace

// Loading keeps what the image already holds, so beginning the pass never clears it. The stencil
// operations do not matter because colour formats have no stencil part.
VulkanAttachmentSettings vulkanColorAttachmentSettings() {
  return {VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
          VK_ATTACHMENT_STORE_OP_DONT_CARE, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
}

// Stencil is treated like depth in each case, so a combined format keeps both parts.
VulkanAttachmentSettings vulkanDepthAttachmentSettings(bool readOnly, bool loadStoreOpNoneSupported) {
  if (!readOnly) {
    return {VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_LOAD,
            VK_ATTACHMENT_STORE_OP_STORE, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
  }
  // A store operation counts as a write to the attachment even if no draw changed it. The NONE
  // operations avoid that write for depth that is only read; without the extension, load and store
  // with the read-only layout still preserve the contents.
  if (loadStoreOpNoneSupported) {
    return {VK_ATTACHMENT_LOAD_OP_NONE_EXT, VK_ATTACHMENT_STORE_OP_NONE_EXT, VK_ATTACHMENT_LOAD_OP_NONE_EXT,
            VK_ATTACHMENT_STORE_OP_NONE_EXT, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL};
  }
  return {VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_LOAD,
          VK_ATTACHMENT_STORE_OP_STORE, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL};
}

// Builds the pass a pipeline is created against, without needing a framebuffer. Depth uses the
// writable settings even if the pipeline later draws with read-only depth: render pass
// compatibility depends on formats and sample counts, not on load and store operations or layouts.
VkRenderPass VulkanGraphicsPipeline::createRenderPass(VulkanDevice* device, const VkFormat* colorFormats,
                                                      uint32_t colorCount, VkFormat depthFormat,
                                                      VkSampleCountFlagBits samples) {
  std::vector<VkAttachmentDescription> attachments;
  for (uint32_t i = 0; i < colorCount; i++) {
    attachments.push_back(attachmentDescription(colorFormats[i], samples, vulkanColorAttachmentSettings()));
  }
  // An undefined depth format is how the caller says there is no depth attachment.
  bool hasDepth = depthFormat != VK_FORMAT_UNDEFINED;
  if (hasDepth) {
    attachments.push_back(attachmentDescription(depthFormat, samples, vulkanDepthAttachmentSettings(false, false)));
  }
  return createSingleSubpassRenderPass(device, attachments, colorCount, hasDepth);
}

// Collects descriptions and image views in step, colour first and depth last, then creates the
// render pass and finally the framebuffer that refers to it. The textures are kept as plain
// pointers, so they have to outlive any use of this object that reads them.
VulkanFramebuffer::VulkanFramebuffer(VulkanDevice* device, const RenderFramebufferDesc& desc)
    : device(device), depthAttachmentReadOnly(desc.depthAttachmentReadOnly) {
  std::vector<VkAttachmentDescription> attachments;
  std::vector<VkImageView> views;
  for (uint32_t i = 0; i < desc.colorAttachmentsCount; i++) {
    // A view takes precedence over the texture in the same slot. A null view array, or a null
    // entry in it, falls back to colorAttachments[i], which must then be non-null.
    const VulkanTextureView* view = nullptr;
    if (desc.colorAttachmentViews != nullptr) {
      view = static_cast<const VulkanTextureView*>(desc.colorAttachmentViews[i]);
    }
    const VulkanTexture* texture =
        view != nullptr ? view->texture : static_cast<const VulkanTexture*>(desc.colorAttachments[i]);
    // A view may reinterpret the texture in another format, and the render pass must be described
    // with the format of the view that is actually attached.
    RenderFormat format = view != nullptr ? view->desc.format : texture->desc.format;
    views.push_back(view != nullptr ? view->vk : texture->imageView);
    colorAttachments.push_back(texture);
    // The first colour texture sets the size. Vulkan requires every other attachment to be at
    // least that large.
    if (i == 0) {
      width = texture->desc.width;
      height = texture->desc.height;
    }
    // The cast relies on sampleCount having the value of Vulkan's flag bit, which equals the count
    // itself: 4 samples is VK_SAMPLE_COUNT_4_BIT, value 4.
    attachments.push_back(attachmentDescription(
        toVk(format), VkSampleCountFlagBits(texture->desc.multisampling.sampleCount), vulkanColorAttachmentSettings()));
  }

  bool hasDepth = desc.depthAttachment != nullptr || desc.depthAttachmentView != nullptr;
  if (hasDepth) {
    const VulkanTextureView* view = static_cast<const VulkanTextureView*>(desc.depthAttachmentView);
    // The const is cast away because the constructor of VulkanTextureView, used below, takes a
    // non-const texture.
    VulkanTexture* texture = view != nullptr ? view->texture
                                             : const_cast<VulkanTexture*>(
                                                   static_cast<const VulkanTexture*>(desc.depthAttachment));
    VkImageView nativeView = view != nullptr ? view->vk : texture->imageView;
    // Filled in even when the caller passed no view, since both the format test and the attachment
    // description below read it.
    RenderTextureViewDesc viewDesc;
    if (view != nullptr) {
      viewDesc = view->desc;
    } else {
      viewDesc.format = texture->desc.format;
      viewDesc.dimension = viewDimensionOf(texture->desc.dimension);
      viewDesc.mipLevels = texture->desc.mipLevels;
      viewDesc.arraySize = texture->desc.arraySize;
    }
    // For this format the framebuffer attaches a view of its own, even if the caller supplied one.
    // depthView owns it, so it lives as long as the framebuffer that uses it.
    if (viewDesc.format == RenderFormat::D32_FLOAT_S8_UINT) {
      depthView = std::make_unique<VulkanTextureView>(texture, viewDesc);
      nativeView = depthView->vk;
    }
    depthAttachment = texture;
    views.push_back(nativeView);
    attachments.push_back(attachmentDescription(
        toVk(viewDesc.format), VkSampleCountFlagBits(texture->desc.multisampling.sampleCount),
        vulkanDepthAttachmentSettings(depthAttachmentReadOnly, device->loadStoreOpNoneSupported)));
    // Only a depth-only framebuffer takes its size from the depth texture; otherwise the first
    // colour texture has already set it.
    if (desc.colorAttachmentsCount == 0) {
      width = texture->desc.width;
      height = texture->desc.height;
    }
  }

  renderPass = createSingleSubpassRenderPass(device, attachments, desc.colorAttachmentsCount, hasDepth);
  // Vulkan has no framebuffer of zero size: one without attachments keeps
  // its render pass and its 0 x 0 size but no native framebuffer.
  if (renderPass == VK_NULL_HANDLE || width == 0 || height == 0) {
    return;
  }

  VkFramebufferCreateInfo createInfo = {VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
  createInfo.renderPass = renderPass;
  // Must match the render pass's attachment count, which holds because each branch above adds one
  // view and one description together.
  createInfo.attachmentCount = uint32_t(views.size());
  createInfo.pAttachments = views.data();
  createInfo.width = width;
  createInfo.height = height;
  createInfo.layers = 1;
  VkResult result = vkCreateFramebuffer(device->vk, &createInfo, nullptr, &vk);
  // The render pass is kept after this failure and released by the destructor.
  if (result != VK_SUCCESS) {
    vulkanReportFailure("vkCreateFramebuffer", result);
    vk = VK_NULL_HANDLE;
  }
}

// The native framebuffer goes first, while the image views it refers to still exist: depthView is
// a member, so it is destroyed only after this body has run.
VulkanFramebuffer::~VulkanFramebuffer() {
  if (vk != VK_NULL_HANDLE) {
    vkDestroyFramebuffer(device->vk, vk, nullptr);
  }
  if (renderPass != VK_NULL_HANDLE) {
    vkDestroyRenderPass(device->vk, renderPass, nullptr);
  }
}

uint32_t VulkanFramebuffer::getWidth() const { return width; }

uint32_t VulkanFramebuffer::getHeight() const { return height; }

// Compares textures, not views, so a texture attached through a view is found as well.
bool VulkanFramebuffer::contains(const VulkanTexture* texture) const {
  // Without this test, a null argument would match the null depthAttachment of a colour-only
  // framebuffer and return true.
  if (texture == nullptr) {
    return false;
  }
  if (texture == depthAttachment) {
    return true;
  }
  for (const VulkanTexture* attachment : colorAttachments) {
    if (attachment == texture) {
      return true;
    }
  }
  return false;
}

// Never returns null for a failed native creation; the failure shows as a null `vk` or
// `renderPass` in the object. A null `vk` alone can also mean a framebuffer of zero size.
std::unique_ptr<RenderFramebuffer> VulkanDevice::createFramebuffer(const RenderFramebufferDesc& desc) {
  return std::make_unique<VulkanFramebuffer>(this, desc);
}

}  // namespace facet
