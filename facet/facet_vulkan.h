// The Vulkan back end of the render interface: interface, device, queues,
// command lists and swap chains. Resources, descriptor sets, pipelines and
// framebuffers are declared in their own headers; the device's create
// operations for them are defined beside those classes.
#pragma once

#include <volk.h>
#include <vk_mem_alloc.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "facet.h"

namespace facet {

struct VulkanInterface;
struct VulkanDevice;
struct VulkanCommandQueue;
struct VulkanSwapChain;
// Declared with the resources, descriptor sets, pipelines and framebuffers.
struct VulkanBuffer;
struct VulkanTexture;
struct VulkanTextureView;
struct VulkanFramebuffer;
struct VulkanPipelineLayout;
struct VulkanDescriptorSet;

// The failure line of a native call ("<call> failed with error code
// 0x<result>."), and the shared format and layout tables.
void vulkanReportFailure(const char* call, VkResult result);
VkFormat toVk(RenderFormat format);
VkImageLayout toVk(RenderTextureLayout layout);

// Defined with the descriptor sets: destroys the shared descriptor pools of a
// device, which calls it while it is released so that no pool outlives it.
void vulkanReleaseSharedDescriptorPools(const VulkanDevice* device);

// Fills `items` through a native two-call enumeration: `call(&count, nullptr)`
// for the count, then `call(&count, data)` when the first succeeded with a
// count above 0. Returns the last call's result.
template <typename T, typename Call>
VkResult vulkanEnumerate(std::vector<T>& items, Call call) {
  uint32_t count = 0;
  VkResult result = call(&count, nullptr);
  items.resize(count);
  if (result == VK_SUCCESS && count > 0) {
    result = call(&count, items.data());
    items.resize(count);
  }
  return result;
}

using VulkanExtensionSet = std::unordered_set<std::string>;

// The instance extensions a window surface needs: the surface extension and
// the window system's own, as SDL names them once its video subsystem is up.
const VulkanExtensionSet& RequiredInstanceExtensions();
const VulkanExtensionSet& OptionalInstanceExtensions();
const VulkanExtensionSet& RequiredDeviceExtensions();
const VulkanExtensionSet& OptionalDeviceExtensions();

// Checks the extensions a driver lists against the required and optional
// sets. Returns the optional ones it has in `supported`, or prints every
// missing required one and "Unable to create <what>. Required extensions are
// missing." and returns false.
bool checkVulkanExtensions(const std::vector<VkExtensionProperties>& available, const VulkanExtensionSet& required,
                           const VulkanExtensionSet& optional, const char* what, VulkanExtensionSet& supported);

// What a device-choice step sees of one physical device.
struct VulkanDeviceCandidate {
  std::string name;
  VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
};

// Index of the device to use, or -1 when none qualifies. An exact name match
// wins; otherwise the best type (discrete, integrated, virtual, CPU) enumerated
// first. Devices of type other are chosen only by name.
int32_t chooseVulkanPhysicalDevice(const std::vector<VulkanDeviceCandidate>& candidates,
                                   const std::string& preferredName);

// Queue families for the direct, compute and copy slots, and how many queues
// to open in each family (0 for families not used).
struct VulkanQueueFamilyChoice {
  std::array<uint32_t, 3> familyIndices = {0, 0, 0};
  std::vector<uint32_t> queueCounts;
};

constexpr uint32_t VulkanMaxQueuesPerFamily = 4;

VulkanQueueFamilyChoice chooseVulkanQueueFamilies(const std::vector<VkQueueFamilyProperties>& families);

// One native queue, shared by the command queues placed on it. Its mutex
// serialises every submission and present on it.
struct VulkanQueue {
  VkQueue vk = VK_NULL_HANDLE;
  std::unique_ptr<std::mutex> mutex;
  std::unordered_set<VulkanCommandQueue*> virtualQueues;
};

struct VulkanQueueFamily {
  std::vector<VulkanQueue> queues;

  // Places the command queue on the least-used native queue of the family.
  void add(VulkanCommandQueue* commandQueue);
  void remove(VulkanCommandQueue* commandQueue);
};

struct VulkanInterface : RenderInterface {
  VkInstance instance = VK_NULL_HANDLE;
  VkApplicationInfo appInfo = {};
  RenderInterfaceCapabilities capabilities;
  std::vector<std::string> deviceNames;

  VulkanInterface();
  ~VulkanInterface() override;
  std::unique_ptr<RenderDevice> createDevice(const std::string& preferredDeviceName) override;
  const std::vector<std::string>& getDeviceNames() const override;
  const RenderInterfaceCapabilities& getCapabilities() const override;
  bool isValid() const { return instance != VK_NULL_HANDLE; }
};

struct VulkanDevice : RenderDevice {
  VkDevice vk = VK_NULL_HANDLE;
  VulkanInterface* renderInterface = nullptr;
  VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
  VkPhysicalDeviceProperties physicalDeviceProperties = {};
  VmaAllocator allocator = VK_NULL_HANDLE;
  // Direct, compute and copy, in that order.
  std::array<uint32_t, 3> queueFamilyIndices = {0, 0, 0};
  std::vector<VulkanQueueFamily> queueFamilies;
  RenderDeviceCapabilities capabilities;
  RenderDeviceDescription description;
  VkPhysicalDeviceRayTracingPipelinePropertiesKHR rtPipelineProperties = {};
  VkPhysicalDeviceSampleLocationsPropertiesEXT sampleLocationProperties = {};
  // Bound in place of a missing vertex buffer when the device has no null descriptors.
  std::unique_ptr<VulkanBuffer> nullBuffer;
  bool loadStoreOpNoneSupported = false;
  bool nullDescriptorSupported = false;
  // Set by the first native call that answered VK_ERROR_DEVICE_LOST.
  std::atomic<bool> lost{false};

  VulkanDevice(VulkanInterface* renderInterface, const std::string& preferredDeviceName);
  ~VulkanDevice() override;

  std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetDesc& desc) override;
  std::unique_ptr<RenderShader> createShader(const void* data, uint64_t size, const char* entryPointName,
                                             RenderShaderFormat format) override;
  std::unique_ptr<RenderSampler> createSampler(const RenderSamplerDesc& desc) override;
  std::unique_ptr<RenderPipeline> createComputePipeline(const RenderComputePipelineDesc& desc) override;
  std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) override;
  std::unique_ptr<RenderPipeline> createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                                                           const RenderPipeline* previousPipeline) override;
  std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) override;
  std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) override;
  std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) override;
  std::unique_ptr<RenderAccelerationStructure> createAccelerationStructure(
      const RenderAccelerationStructureDesc& desc) override;
  std::unique_ptr<RenderPool> createPool(const RenderPoolDesc& desc) override;
  std::unique_ptr<RenderPipelineLayout> createPipelineLayout(const RenderPipelineLayoutDesc& desc) override;
  std::unique_ptr<RenderCommandFence> createCommandFence() override;
  std::unique_ptr<RenderCommandSemaphore> createCommandSemaphore() override;
  std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferDesc& desc) override;
  std::unique_ptr<RenderQueryPool> createQueryPool(uint32_t queryCount) override;
  void setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo, const RenderBottomLevelASMesh* meshes,
                                 uint32_t meshCount, bool preferFastBuild, bool preferFastTrace) override;
  void setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo, const RenderTopLevelASInstance* instances,
                              uint32_t instanceCount, bool preferFastBuild, bool preferFastTrace) override;
  void setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo, const RenderShaderBindingGroups& groups,
                                 const RenderPipeline* pipeline, RenderDescriptorSet** descriptorSets,
                                 uint32_t descriptorSetCount) override;
  const RenderDeviceCapabilities& getCapabilities() const override;
  const RenderDeviceDescription& getDescription() const override;
  uint32_t getSampleCountsSupported(RenderFormat format) const override;
  bool beginCapture() override;
  bool endCapture() override;
  bool isLost() const override;

  bool isValid() const { return vk != VK_NULL_HANDLE; }
  // Notes a lost device from a native result; true when the device is lost.
  bool noteResult(VkResult result);
  // Family index of the slot a command-list type uses.
  uint32_t familyIndexFor(RenderCommandListType type) const;
  void release();
};

struct VulkanCommandFence : RenderCommandFence {
  VkFence vk = VK_NULL_HANDLE;
  VulkanDevice* device = nullptr;
  // Set when the submission that carried the fence failed, so that a wait on
  // it returns instead of blocking on a signal that will never come.
  std::atomic<bool> submissionFailed{false};

  explicit VulkanCommandFence(VulkanDevice* device);
  ~VulkanCommandFence() override;
};

struct VulkanCommandSemaphore : RenderCommandSemaphore {
  VkSemaphore vk = VK_NULL_HANDLE;
  VulkanDevice* device = nullptr;

  explicit VulkanCommandSemaphore(VulkanDevice* device);
  ~VulkanCommandSemaphore() override;
};

// The native handles of a list of semaphores.
std::vector<VkSemaphore> toVkSemaphores(RenderCommandSemaphore* const* semaphores, uint32_t count);

struct VulkanCommandQueue : RenderCommandQueue {
  VulkanQueue* queue = nullptr;
  VulkanDevice* device = nullptr;
  uint32_t familyIndex = 0;
  uint32_t queueIndex = 0;
  std::unordered_set<VulkanSwapChain*> swapChains;
  RenderCommandListType type = RenderCommandListType::UNKNOWN;

  VulkanCommandQueue(VulkanDevice* device, RenderCommandListType type);
  ~VulkanCommandQueue() override;
  std::unique_ptr<RenderCommandList> createCommandList() override;
  std::unique_ptr<RenderSwapChain> createSwapChain(const RenderSwapChainDesc& desc) override;
  void executeCommandLists(const RenderCommandList* const* commandLists, uint32_t commandListCount,
                           RenderCommandSemaphore* const* waitSemaphores, uint32_t waitSemaphoreCount,
                           RenderCommandSemaphore* const* signalSemaphores, uint32_t signalSemaphoreCount,
                           RenderCommandFence* signalFence) override;
  void waitForCommandFence(RenderCommandFence* fence) override;
};

// The stages a submission's wait semaphores block, by the queue's type.
VkPipelineStageFlags waitStageMaskFor(RenderCommandListType type);

struct VulkanCommandList : RenderCommandList {
  VkCommandBuffer vk = VK_NULL_HANDLE;
  VkCommandPool commandPool = VK_NULL_HANDLE;
  const VulkanCommandQueue* commandQueue = nullptr;
  const VulkanFramebuffer* targetFramebuffer = nullptr;
  const VulkanPipelineLayout* activeComputePipelineLayout = nullptr;
  const VulkanPipelineLayout* activeGraphicsPipelineLayout = nullptr;
  const VulkanPipelineLayout* activeRaytracingPipelineLayout = nullptr;
  VkRenderPass activeRenderPass = VK_NULL_HANDLE;

  explicit VulkanCommandList(const VulkanCommandQueue* commandQueue);
  ~VulkanCommandList() override;
  void begin() override;
  void end() override;
  void barriers(uint32_t stages, const RenderBufferBarrier* bufferBarriers, uint32_t bufferBarriersCount,
                const RenderTextureBarrier* textureBarriers, uint32_t textureBarriersCount) override;
  void dispatch(uint32_t threadGroupCountX, uint32_t threadGroupCountY, uint32_t threadGroupCountZ) override;
  void traceRays(uint32_t width, uint32_t height, uint32_t depth, RenderBufferReference shaderBindingTable,
                 const RenderShaderBindingGroupsInfo& shaderBindingGroupsInfo) override;
  void drawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount, uint32_t startVertexLocation,
                     uint32_t startInstanceLocation) override;
  void drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount, uint32_t startIndexLocation,
                            int32_t baseVertexLocation, uint32_t startInstanceLocation) override;
  void setPipeline(const RenderPipeline* pipeline) override;
  void setComputePipelineLayout(const RenderPipelineLayout* pipelineLayout) override;
  void setComputePushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) override;
  void setComputeDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) override;
  void setGraphicsPipelineLayout(const RenderPipelineLayout* pipelineLayout) override;
  void setGraphicsPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) override;
  void setGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) override;
  void setGraphicsRootDescriptor(RenderBufferReference bufferReference, uint32_t rootDescriptorIndex) override;
  void setRaytracingPipelineLayout(const RenderPipelineLayout* pipelineLayout) override;
  void setRaytracingPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) override;
  void setRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) override;
  void setIndexBuffer(const RenderIndexBufferView* view) override;
  void setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t viewCount,
                        const RenderInputSlot* inputSlots) override;
  void setViewports(const RenderViewport* viewports, uint32_t count) override;
  void setScissors(const RenderRect* scissorRects, uint32_t count) override;
  void setFramebuffer(const RenderFramebuffer* framebuffer) override;
  void setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias) override;
  void clearColor(uint32_t attachmentIndex, RenderColor colorValue, const RenderRect* clearRects,
                  uint32_t clearRectsCount) override;
  void clearDepthStencil(bool clearDepth, bool clearStencil, float depthValue, uint32_t stencilValue,
                         const RenderRect* clearRects, uint32_t clearRectsCount) override;
  void copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer, uint64_t size) override;
  void copyTextureRegion(const RenderTextureCopyLocation& dstLocation, const RenderTextureCopyLocation& srcLocation,
                         uint32_t dstX, uint32_t dstY, uint32_t dstZ, const RenderBox* srcBox) override;
  void copyBuffer(const RenderBuffer* dstBuffer, const RenderBuffer* srcBuffer) override;
  void copyTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) override;
  void resolveTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) override;
  void resolveTextureRegion(const RenderTexture* dstTexture, uint32_t dstX, uint32_t dstY,
                            const RenderTexture* srcTexture, const RenderRect* srcRect,
                            RenderResolveMode resolveMode) override;
  void buildBottomLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                          RenderBufferReference scratchBuffer, const RenderBottomLevelASBuildInfo& buildInfo) override;
  void buildTopLevelAS(const RenderAccelerationStructure* dstAccelerationStructure, RenderBufferReference scratchBuffer,
                       RenderBufferReference instancesBuffer, const RenderTopLevelASBuildInfo& buildInfo) override;
  void discardTexture(const RenderTexture* texture) override;
  void resetQueryPool(const RenderQueryPool* queryPool, uint32_t queryFirstIndex, uint32_t queryCount) override;
  void writeTimestamp(const RenderQueryPool* queryPool, uint32_t queryIndex) override;

  const VulkanDevice* device() const { return commandQueue->device; }

 private:
  void openRenderPass();
  void closeRenderPass();
  void fillClearRects(std::vector<VkClearRect>& rects, const RenderRect* clearRects, uint32_t clearRectsCount) const;
  void pushConstants(const VulkanPipelineLayout* layout, VkShaderStageFlags stageLimit, uint32_t rangeIndex,
                     const void* data, uint32_t offset, uint32_t size);
  void bindDescriptorSet(VkPipelineBindPoint bindPoint, const VulkanPipelineLayout* layout,
                         RenderDescriptorSet* descriptorSet, uint32_t setIndex);
};

// Pipeline stages of a set of barrier-stage bits, with the geometry-shader
// and ray-tracing stages when the device has them.
VkPipelineStageFlags toVkPipelineStages(uint32_t barrierStages, bool geometryShader, bool raytracing);

// The native range a push into range (rangeOffset, rangeSize) covers; a size
// of 0 means the rest of the range from the offset.
struct VulkanPushConstantSpan {
  uint32_t offset;
  uint32_t size;
};
VulkanPushConstantSpan pushConstantSpan(uint32_t rangeOffset, uint32_t rangeSize, uint32_t offset, uint32_t size);

// Converts timestamp ticks to nanoseconds with the device's tick period.
uint64_t timestampTicksToNanoseconds(uint64_t ticks, float timestampPeriod);

struct VulkanQueryPool : RenderQueryPool {
  VulkanDevice* device = nullptr;
  std::vector<uint64_t> results;
  VkQueryPool vk = VK_NULL_HANDLE;

  VulkanQueryPool(VulkanDevice* device, uint32_t queryCount);
  ~VulkanQueryPool() override;
  void queryResults() override;
  const uint64_t* getResults() const override;
  uint32_t getCount() const override;
};

struct VulkanSwapChain : RenderSwapChain {
  RenderSwapChainDesc desc;
  VkSwapchainKHR vk = VK_NULL_HANDLE;
  VulkanCommandQueue* commandQueue = nullptr;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  uint32_t width = 0;
  uint32_t height = 0;
  VkSwapchainCreateInfoKHR createInfo = {};
  VkSurfaceFormatKHR pickedSurfaceFormat = {};
  VkPresentModeKHR currentPresentMode = VK_PRESENT_MODE_FIFO_KHR;
  VkPresentModeKHR requestedPresentMode = VK_PRESENT_MODE_FIFO_KHR;
  VkCompositeAlphaFlagBitsKHR pickedAlphaFlag = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  std::vector<std::unique_ptr<VulkanTexture>> textures;
  uint64_t presentCount = 0;
  bool immediatePresentModeSupported = false;
  // Set when the surface reported the chain out of date, so that a resize is
  // asked for even when the window kept its size.
  bool outOfDate = false;

  VulkanSwapChain(VulkanCommandQueue* commandQueue, const RenderSwapChainDesc& desc);
  ~VulkanSwapChain() override;
  bool present(uint32_t textureIndex, RenderCommandSemaphore** waitSemaphores, uint32_t waitSemaphoreCount) override;
  void wait() override;
  bool resize() override;
  bool needsResize() const override;
  void setVsyncEnabled(bool vsyncEnabled) override;
  bool isVsyncEnabled() const override;
  uint32_t getWidth() const override;
  uint32_t getHeight() const override;
  RenderTexture* getTexture(uint32_t textureIndex) override;
  uint32_t getTextureCount() const override;
  bool acquireTexture(RenderCommandSemaphore* signalSemaphore, uint32_t* textureIndex) override;
  RenderWindow getWindow() const override;
  bool isEmpty() const override;
  uint32_t getRefreshRate() const override;

  // The window's current drawable size in pixels.
  void getWindowSize(uint32_t& windowWidth, uint32_t& windowHeight) const;

 private:
  void releaseTextures();
};

// The image count a swap chain asks for: the wanted count within the
// surface's limits, where a maximum below the minimum (0 included) means the
// minimum.
uint32_t clampSwapChainImageCount(uint32_t wanted, uint32_t minImageCount, uint32_t maxImageCount);

}  // namespace facet
