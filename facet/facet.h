// The render interface: abstract classes through which the renderer reaches the
// GPU, implemented once per graphics API. Every create operation returns an
// owning pointer; objects keep plain pointers to the objects they were made
// from, which must outlive them. A failed native call prints one line naming
// the call and its result code, and the object is still returned without its
// native handle; only the factories and createDevice return empty.
//
// The order of the virtual operations in each class is part of the contract:
// the destructor first, then the operations in the order written here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "facet_builders.h"
#include "facet_enums.h"
#include "facet_types.h"

namespace facet {

class RenderDevice;
class RenderCommandList;
class RenderCommandQueue;
class RenderSwapChain;
class RenderBufferFormattedView;
class RenderDescriptorSet;
class RenderPipeline;
class RenderAccelerationStructure;
class RenderPool;
class RenderCommandFence;
class RenderCommandSemaphore;
class RenderFramebuffer;
class RenderQueryPool;

class RenderSampler {
 public:
  virtual ~RenderSampler() = default;
};

class RenderTextureView {
 public:
  virtual ~RenderTextureView() = default;
};

class RenderBufferFormattedView {
 public:
  virtual ~RenderBufferFormattedView() = default;
};

class RenderAccelerationStructure {
 public:
  virtual ~RenderAccelerationStructure() = default;
};

class RenderCommandFence {
 public:
  virtual ~RenderCommandFence() = default;
};

class RenderCommandSemaphore {
 public:
  virtual ~RenderCommandSemaphore() = default;
};

class RenderPipelineLayout {
 public:
  virtual ~RenderPipelineLayout() = default;
};

class RenderBuffer {
 public:
  virtual ~RenderBuffer() = default;
  // A null range means the whole buffer.
  virtual void* map(uint32_t subresource, const RenderRange* readRange) = 0;
  virtual void unmap(uint32_t subresource, const RenderRange* writtenRange) = 0;
  virtual std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat format) = 0;
  virtual void setName(const std::string& name) = 0;
  virtual uint64_t getDeviceAddress() const = 0;
};

class RenderTexture {
 public:
  virtual ~RenderTexture() = default;
  virtual std::unique_ptr<RenderTextureView> createTextureView(const RenderTextureViewDesc& desc) = 0;
  virtual void setName(const std::string& name) = 0;
};

class RenderShader {
 public:
  virtual ~RenderShader() = default;
  virtual void setName(const std::string& name) = 0;
};

class RenderPipeline {
 public:
  virtual ~RenderPipeline() = default;
  virtual void setName(const std::string& name) = 0;
  // Compute and graphics pipelines have only program 0.
  virtual RenderPipelineProgram getProgram(const std::string& name) const = 0;
};

// Descriptors are addressed by one flat index running over all ranges of the
// set's description. A null resource leaves the descriptor unwritten.
class RenderDescriptorSet {
 public:
  virtual ~RenderDescriptorSet() = default;
  // A bufferSize of 0 means the whole buffer.
  virtual void setBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize,
                         const RenderBufferStructuredView* bufferStructuredView,
                         const RenderBufferFormattedView* bufferFormattedView) = 0;
  virtual void setTexture(uint32_t descriptorIndex, const RenderTexture* texture, RenderTextureLayout textureLayout,
                          const RenderTextureView* textureView) = 0;
  virtual void setSampler(uint32_t descriptorIndex, const RenderSampler* sampler) = 0;
  virtual void setAccelerationStructure(uint32_t descriptorIndex,
                                        const RenderAccelerationStructure* accelerationStructure) = 0;
};

class RenderFramebuffer {
 public:
  virtual ~RenderFramebuffer() = default;
  virtual uint32_t getWidth() const = 0;
  virtual uint32_t getHeight() const = 0;
};

class RenderQueryPool {
 public:
  virtual ~RenderQueryPool() = default;
  // Reads every query back into the result array.
  virtual void queryResults() = 0;
  // Results in nanoseconds, one per query.
  virtual const uint64_t* getResults() const = 0;
  virtual uint32_t getCount() const = 0;
};

class RenderPool {
 public:
  virtual ~RenderPool() = default;
  virtual std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) = 0;
  virtual std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) = 0;
};

class RenderCommandList {
 public:
  virtual ~RenderCommandList() = default;
  virtual void begin() = 0;
  virtual void end() = 0;
  // stages: RenderBarrierStage bits of the work that follows.
  virtual void barriers(uint32_t stages, const RenderBufferBarrier* bufferBarriers, uint32_t bufferBarriersCount,
                        const RenderTextureBarrier* textureBarriers, uint32_t textureBarriersCount) = 0;
  virtual void dispatch(uint32_t threadGroupCountX, uint32_t threadGroupCountY, uint32_t threadGroupCountZ) = 0;
  virtual void traceRays(uint32_t width, uint32_t height, uint32_t depth, RenderBufferReference shaderBindingTable,
                         const RenderShaderBindingGroupsInfo& shaderBindingGroupsInfo) = 0;
  virtual void drawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount, uint32_t startVertexLocation,
                             uint32_t startInstanceLocation) = 0;
  virtual void drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount,
                                    uint32_t startIndexLocation, int32_t baseVertexLocation,
                                    uint32_t startInstanceLocation) = 0;
  virtual void setPipeline(const RenderPipeline* pipeline) = 0;
  virtual void setComputePipelineLayout(const RenderPipelineLayout* pipelineLayout) = 0;
  // A size of 0 pushes the range's whole size from the given offset.
  virtual void setComputePushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) = 0;
  virtual void setComputeDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) = 0;
  virtual void setGraphicsPipelineLayout(const RenderPipelineLayout* pipelineLayout) = 0;
  virtual void setGraphicsPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) = 0;
  virtual void setGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) = 0;
  virtual void setGraphicsRootDescriptor(RenderBufferReference bufferReference, uint32_t rootDescriptorIndex) = 0;
  virtual void setRaytracingPipelineLayout(const RenderPipelineLayout* pipelineLayout) = 0;
  virtual void setRaytracingPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) = 0;
  virtual void setRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) = 0;
  virtual void setIndexBuffer(const RenderIndexBufferView* view) = 0;
  virtual void setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t viewCount,
                                const RenderInputSlot* inputSlots) = 0;
  virtual void setViewports(const RenderViewport* viewports, uint32_t count) = 0;
  virtual void setScissors(const RenderRect* scissorRects, uint32_t count) = 0;
  virtual void setFramebuffer(const RenderFramebuffer* framebuffer) = 0;
  virtual void setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias) = 0;
  // No rectangles clears the whole framebuffer.
  virtual void clearColor(uint32_t attachmentIndex, RenderColor colorValue, const RenderRect* clearRects,
                          uint32_t clearRectsCount) = 0;
  virtual void clearDepthStencil(bool clearDepth, bool clearStencil, float depthValue, uint32_t stencilValue,
                                 const RenderRect* clearRects, uint32_t clearRectsCount) = 0;
  virtual void copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer,
                                uint64_t size) = 0;
  virtual void copyTextureRegion(const RenderTextureCopyLocation& dstLocation,
                                 const RenderTextureCopyLocation& srcLocation, uint32_t dstX, uint32_t dstY,
                                 uint32_t dstZ, const RenderBox* srcBox) = 0;
  virtual void copyBuffer(const RenderBuffer* dstBuffer, const RenderBuffer* srcBuffer) = 0;
  virtual void copyTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) = 0;
  virtual void resolveTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) = 0;
  virtual void resolveTextureRegion(const RenderTexture* dstTexture, uint32_t dstX, uint32_t dstY,
                                    const RenderTexture* srcTexture, const RenderRect* srcRect,
                                    RenderResolveMode resolveMode) = 0;
  virtual void buildBottomLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                  RenderBufferReference scratchBuffer,
                                  const RenderBottomLevelASBuildInfo& buildInfo) = 0;
  virtual void buildTopLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                               RenderBufferReference scratchBuffer, RenderBufferReference instancesBuffer,
                               const RenderTopLevelASBuildInfo& buildInfo) = 0;
  virtual void discardTexture(const RenderTexture* texture) = 0;
  virtual void resetQueryPool(const RenderQueryPool* queryPool, uint32_t queryFirstIndex, uint32_t queryCount) = 0;
  virtual void writeTimestamp(const RenderQueryPool* queryPool, uint32_t queryIndex) = 0;
};

class RenderSwapChain {
 public:
  virtual ~RenderSwapChain() = default;
  virtual bool present(uint32_t textureIndex, RenderCommandSemaphore** waitSemaphores,
                       uint32_t waitSemaphoreCount) = 0;
  // Blocks until presentation has caught up with the frame latency.
  virtual void wait() = 0;
  virtual bool resize() = 0;
  virtual bool needsResize() const = 0;
  virtual void setVsyncEnabled(bool vsyncEnabled) = 0;
  virtual bool isVsyncEnabled() const = 0;
  virtual uint32_t getWidth() const = 0;
  virtual uint32_t getHeight() const = 0;
  // Owned by the swap chain; replaced by every resize. Null when the swap
  // chain has no texture at that index (after a failed resize).
  virtual RenderTexture* getTexture(uint32_t textureIndex) = 0;
  virtual uint32_t getTextureCount() const = 0;
  virtual bool acquireTexture(RenderCommandSemaphore* signalSemaphore, uint32_t* textureIndex) = 0;
  virtual RenderWindow getWindow() const = 0;
  // No presentable surface: no swap chain, or a zero width or height.
  virtual bool isEmpty() const = 0;
  // Hertz; 0 when unknown.
  virtual uint32_t getRefreshRate() const = 0;
};

class RenderCommandQueue {
 public:
  virtual ~RenderCommandQueue() = default;
  virtual std::unique_ptr<RenderCommandList> createCommandList() = 0;
  virtual std::unique_ptr<RenderSwapChain> createSwapChain(const RenderSwapChainDesc& desc) = 0;
  virtual void executeCommandLists(const RenderCommandList* const* commandLists, uint32_t commandListCount,
                                   RenderCommandSemaphore* const* waitSemaphores, uint32_t waitSemaphoreCount,
                                   RenderCommandSemaphore* const* signalSemaphores, uint32_t signalSemaphoreCount,
                                   RenderCommandFence* signalFence) = 0;
  // Returns once the fence is signalled and resets it for reuse.
  virtual void waitForCommandFence(RenderCommandFence* fence) = 0;
};

class RenderDevice {
 public:
  virtual ~RenderDevice() = default;
  virtual std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetDesc& desc) = 0;
  virtual std::unique_ptr<RenderShader> createShader(const void* data, uint64_t size, const char* entryPointName,
                                                     RenderShaderFormat format) = 0;
  virtual std::unique_ptr<RenderSampler> createSampler(const RenderSamplerDesc& desc) = 0;
  virtual std::unique_ptr<RenderPipeline> createComputePipeline(const RenderComputePipelineDesc& desc) = 0;
  virtual std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) = 0;
  virtual std::unique_ptr<RenderPipeline> createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                                                                   const RenderPipeline* previousPipeline) = 0;
  virtual std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) = 0;
  virtual std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) = 0;
  virtual std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) = 0;
  virtual std::unique_ptr<RenderAccelerationStructure> createAccelerationStructure(
      const RenderAccelerationStructureDesc& desc) = 0;
  virtual std::unique_ptr<RenderPool> createPool(const RenderPoolDesc& desc) = 0;
  virtual std::unique_ptr<RenderPipelineLayout> createPipelineLayout(const RenderPipelineLayoutDesc& desc) = 0;
  virtual std::unique_ptr<RenderCommandFence> createCommandFence() = 0;
  virtual std::unique_ptr<RenderCommandSemaphore> createCommandSemaphore() = 0;
  virtual std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferDesc& desc) = 0;
  virtual std::unique_ptr<RenderQueryPool> createQueryPool(uint32_t queryCount) = 0;
  virtual void setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo,
                                         const RenderBottomLevelASMesh* meshes, uint32_t meshCount,
                                         bool preferFastBuild, bool preferFastTrace) = 0;
  virtual void setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo, const RenderTopLevelASInstance* instances,
                                      uint32_t instanceCount, bool preferFastBuild, bool preferFastTrace) = 0;
  virtual void setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo,
                                         const RenderShaderBindingGroups& groups, const RenderPipeline* pipeline,
                                         RenderDescriptorSet** descriptorSets, uint32_t descriptorSetCount) = 0;
  virtual const RenderDeviceCapabilities& getCapabilities() const = 0;
  virtual const RenderDeviceDescription& getDescription() const = 0;
  // Bit n set: 2^n samples per pixel are supported.
  virtual uint32_t getSampleCountsSupported(RenderFormat format) const = 0;
  // No back end supports frame captures; both return false.
  virtual bool beginCapture() = 0;
  virtual bool endCapture() = 0;
};

class RenderInterface {
 public:
  virtual ~RenderInterface() = default;
  // An empty or unknown name picks the device by the back end's own ranking.
  virtual std::unique_ptr<RenderDevice> createDevice(const std::string& preferredDeviceName) = 0;
  virtual const std::vector<std::string>& getDeviceNames() const = 0;
  virtual const RenderInterfaceCapabilities& getCapabilities() const = 0;
};

// Empty when the Vulkan loader could not be loaded or no instance could be made.
std::unique_ptr<RenderInterface> CreateVulkanInterface();
// Empty when the DXGI factory could not be made. Defined only in builds with
// the Direct3D 12 back end.
std::unique_ptr<RenderInterface> CreateD3D12Interface();

}  // namespace facet
