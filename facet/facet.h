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

// A sampler: filtering, addressing and comparison state for shaders.
class RenderSampler {
 public:
  virtual ~RenderSampler() = default;
};

// A view of a texture's mips, layers, format and swizzle, for descriptor
// sets and framebuffers.
class RenderTextureView {
 public:
  virtual ~RenderTextureView() = default;
};

// A typed (texel) view of a buffer for formatted-buffer descriptors.
class RenderBufferFormattedView {
 public:
  virtual ~RenderBufferFormattedView() = default;
};

// A ray-tracing acceleration structure living in a buffer range; it is
// filled by the command list's build commands.
class RenderAccelerationStructure {
 public:
  virtual ~RenderAccelerationStructure() = default;
};

// Signalled by a submission; the host waits on it through its queue.
class RenderCommandFence {
 public:
  virtual ~RenderCommandFence() = default;
};

// A binary semaphore: each signal (a submission or an acquire) is followed by
// exactly one wait (a submission or a present).
class RenderCommandSemaphore {
 public:
  virtual ~RenderCommandSemaphore() = default;
};

// The descriptor-set layouts and push-constant ranges pipelines are made
// against and command lists bind with.
class RenderPipelineLayout {
 public:
  virtual ~RenderPipelineLayout() = default;
};

class RenderBuffer {
 public:
  virtual ~RenderBuffer() = default;
  // Maps a host-visible buffer and returns its CPU address, with what the GPU
  // wrote in `readRange` (null: the whole buffer) made visible to the host.
  // Null when the memory could not be mapped. Every successful map is paired
  // with one unmap.
  virtual void* map(uint32_t subresource, const RenderRange* readRange) = 0;
  // Makes the host's writes in `writtenRange` (null: the whole buffer)
  // visible to the GPU and ends the mapping.
  virtual void unmap(uint32_t subresource, const RenderRange* writtenRange) = 0;
  // A typed view of the whole buffer for formatted-buffer descriptors.
  virtual std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat format) = 0;
  // A name for debugging tools; may do nothing.
  virtual void setName(const std::string& name) = 0;
  // The buffer's GPU address, for acceleration-structure inputs, scratch
  // space and binding tables; usable only when the device reports
  // bufferDeviceAddress.
  virtual uint64_t getDeviceAddress() const = 0;
};

class RenderTexture {
 public:
  virtual ~RenderTexture() = default;
  // A view of some of the texture's mips and layers, with its own format,
  // dimension and swizzle; counts past the texture's end are clamped to it.
  virtual std::unique_ptr<RenderTextureView> createTextureView(const RenderTextureViewDesc& desc) = 0;
  // A name for debugging tools; may do nothing.
  virtual void setName(const std::string& name) = 0;
};

// Shader bytecode of the interface's shaderFormat, ready for pipelines.
class RenderShader {
 public:
  virtual ~RenderShader() = default;
  // A name for debugging tools; may do nothing.
  virtual void setName(const std::string& name) = 0;
};

// A compute, graphics or ray-tracing pipeline.
class RenderPipeline {
 public:
  virtual ~RenderPipeline() = default;
  // A name for debugging tools; may do nothing.
  virtual void setName(const std::string& name) = 0;
  // The shader group a ray-tracing pipeline registered under an export or
  // hit-group name, for binding tables. A name the pipeline does not define
  // prints a line and gives RenderPipelineProgramUnknown. Compute and graphics
  // pipelines have only program 0, whatever the name.
  virtual RenderPipelineProgram getProgram(const std::string& name) const = 0;
};

// Descriptors are addressed by one flat index running over all ranges of the
// set's description. A null resource leaves the descriptor unwritten.
class RenderDescriptorSet {
 public:
  virtual ~RenderDescriptorSet() = default;
  // Writes a buffer descriptor: `bufferSize` bytes (0: the whole buffer),
  // starting at the structured view's first element when one is given, or
  // through the formatted view when one is given.
  virtual void setBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize,
                         const RenderBufferStructuredView* bufferStructuredView,
                         const RenderBufferFormattedView* bufferFormattedView) = 0;
  // Writes a texture descriptor through `textureView` (null: the texture's
  // whole default view); `textureLayout` is the layout the texture will be in
  // when a shader reads it.
  virtual void setTexture(uint32_t descriptorIndex, const RenderTexture* texture, RenderTextureLayout textureLayout,
                          const RenderTextureView* textureView) = 0;
  // Writes a sampler descriptor.
  virtual void setSampler(uint32_t descriptorIndex, const RenderSampler* sampler) = 0;
  // Writes an acceleration-structure descriptor (a top-level structure that
  // ray-tracing shaders trace against).
  virtual void setAccelerationStructure(uint32_t descriptorIndex,
                                        const RenderAccelerationStructure* accelerationStructure) = 0;
};

// The colour and depth attachments a command list draws into.
class RenderFramebuffer {
 public:
  virtual ~RenderFramebuffer() = default;
  // Width in pixels, taken from the attachments.
  virtual uint32_t getWidth() const = 0;
  // Height in pixels, taken from the attachments.
  virtual uint32_t getHeight() const = 0;
};

// Timestamp queries written by command lists.
class RenderQueryPool {
 public:
  virtual ~RenderQueryPool() = default;
  // Reads every query back into the result array. Call it once the
  // submission that wrote them has finished; when the results cannot be read
  // a line is printed and the array keeps its earlier values.
  virtual void queryResults() = 0;
  // Results in nanoseconds, one per query.
  virtual const uint64_t* getResults() const = 0;
  // The number of queries the pool was made with.
  virtual uint32_t getCount() const = 0;
};

// A memory pool that resources are allocated from.
class RenderPool {
 public:
  virtual ~RenderPool() = default;
  // As RenderDevice::createBuffer, for a buffer that belongs to this pool; a
  // back end may place it in the pool's memory.
  virtual std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) = 0;
  // As RenderDevice::createTexture, for a texture that belongs to this pool.
  virtual std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) = 0;
};

// Records GPU work for one queue: begin, record, end, then the queue
// executes it. Recorded by one thread at a time; begun again only once the
// fence of its last submission has been waited on. Recording operations do
// not check their arguments: objects without native handles, or draws with no
// framebuffer set, are caller errors.
class RenderCommandList {
 public:
  virtual ~RenderCommandList() = default;
  // Starts recording, discarding what was recorded before.
  virtual void begin() = 0;
  // Finishes recording; the list can then be executed. A failure prints a
  // line and leaves the list unusable until the next begin.
  virtual void end() = 0;
  // Makes earlier work on the named resources visible to the work that
  // follows and moves each texture to its barrier's layout. `stages`: the
  // RenderBarrierStage bits of the work that follows. Barriers naming a null
  // resource, or one without its native handle, are skipped.
  virtual void barriers(uint32_t stages, const RenderBufferBarrier* bufferBarriers, uint32_t bufferBarriersCount,
                        const RenderTextureBarrier* textureBarriers, uint32_t textureBarriersCount) = 0;
  // Runs the bound compute pipeline over that many thread groups.
  virtual void dispatch(uint32_t threadGroupCountX, uint32_t threadGroupCountY, uint32_t threadGroupCountZ) = 0;
  // Launches width × height × depth rays of the bound ray-tracing pipeline,
  // with the binding table uploaded at `shaderBindingTable` and laid out as
  // setShaderBindingTableInfo reported.
  virtual void traceRays(uint32_t width, uint32_t height, uint32_t depth, RenderBufferReference shaderBindingTable,
                         const RenderShaderBindingGroupsInfo& shaderBindingGroupsInfo) = 0;
  // Draws with the bound graphics pipeline into the bound framebuffer.
  virtual void drawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount, uint32_t startVertexLocation,
                             uint32_t startInstanceLocation) = 0;
  // Draws through the bound index buffer; `baseVertexLocation` is added to
  // every index.
  virtual void drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount,
                                    uint32_t startIndexLocation, int32_t baseVertexLocation,
                                    uint32_t startInstanceLocation) = 0;
  // Binds a compute, graphics or ray-tracing pipeline at the bind point of
  // its kind.
  virtual void setPipeline(const RenderPipeline* pipeline) = 0;
  // Remembers the layout that later compute push constants and descriptor
  // sets are bound with.
  virtual void setComputePipelineLayout(const RenderPipelineLayout* pipelineLayout) = 0;
  // Pushes `size` bytes of `data` into push-constant range `rangeIndex` of
  // the remembered compute layout, `offset` bytes into the range. A size of 0
  // pushes the rest of the range from the offset.
  virtual void setComputePushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) = 0;
  // Binds a descriptor set at set index `setIndex` of the remembered compute
  // layout.
  virtual void setComputeDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) = 0;
  // As setComputePipelineLayout, for graphics pipelines.
  virtual void setGraphicsPipelineLayout(const RenderPipelineLayout* pipelineLayout) = 0;
  // As setComputePushConstants, with the remembered graphics layout.
  virtual void setGraphicsPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) = 0;
  // As setComputeDescriptorSet, with the remembered graphics layout.
  virtual void setGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) = 0;
  // Binds a buffer to a root descriptor of the graphics layout; back ends
  // without root descriptors ignore it.
  virtual void setGraphicsRootDescriptor(RenderBufferReference bufferReference, uint32_t rootDescriptorIndex) = 0;
  // As setComputePipelineLayout, for ray-tracing pipelines.
  virtual void setRaytracingPipelineLayout(const RenderPipelineLayout* pipelineLayout) = 0;
  // As setComputePushConstants, with the remembered ray-tracing layout.
  virtual void setRaytracingPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) = 0;
  // As setComputeDescriptorSet, with the remembered ray-tracing layout.
  virtual void setRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) = 0;
  // Binds the index buffer of indexed draws; null binds nothing.
  virtual void setIndexBuffer(const RenderIndexBufferView* view) = 0;
  // Binds `viewCount` vertex buffers from slot `startSlot`, each with the
  // stride of its input slot (one per view).
  virtual void setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t viewCount,
                                const RenderInputSlot* inputSlots) = 0;
  // Sets `count` viewports from the first.
  virtual void setViewports(const RenderViewport* viewports, uint32_t count) = 0;
  // Sets `count` scissor rectangles from the first.
  virtual void setScissors(const RenderRect* scissorRects, uint32_t count) = 0;
  // Sets the framebuffer later draws and clears go to.
  virtual void setFramebuffer(const RenderFramebuffer* framebuffer) = 0;
  // The depth bias of pipelines made with dynamicDepthBiasEnabled; takes
  // effect only where the device reports dynamicDepthBias.
  virtual void setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias) = 0;
  // Clears colour attachment `attachmentIndex` of the bound framebuffer in
  // the given rectangles; none clears the whole attachment.
  virtual void clearColor(uint32_t attachmentIndex, RenderColor colorValue, const RenderRect* clearRects,
                          uint32_t clearRectsCount) = 0;
  // Clears the depth and/or stencil of the bound framebuffer's depth
  // attachment, in the rectangles given or everywhere.
  virtual void clearDepthStencil(bool clearDepth, bool clearStencil, float depthValue, uint32_t stencilValue,
                                 const RenderRect* clearRects, uint32_t clearRectsCount) = 0;
  // Copies `size` bytes between two buffer ranges.
  virtual void copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer,
                                uint64_t size) = 0;
  // Copies between a texture subresource and another subresource or a
  // buffer footprint, to (dstX, dstY, dstZ) of the destination; `srcBox`
  // null copies the whole source (a footprint's size, or the subresource's
  // mip level).
  virtual void copyTextureRegion(const RenderTextureCopyLocation& dstLocation,
                                 const RenderTextureCopyLocation& srcLocation, uint32_t dstX, uint32_t dstY,
                                 uint32_t dstZ, const RenderBox* srcBox) = 0;
  // Copies a whole buffer into one of the same size.
  virtual void copyBuffer(const RenderBuffer* dstBuffer, const RenderBuffer* srcBuffer) = 0;
  // Copies every mip level of a whole texture into one of the same size.
  virtual void copyTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) = 0;
  // Resolves a multisampled texture into a single-sampled one, averaging.
  virtual void resolveTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) = 0;
  // Resolves `srcRect` of the source (null: all of it) to (dstX, dstY) of
  // the destination. Back ends without resolve modes always average.
  virtual void resolveTextureRegion(const RenderTexture* dstTexture, uint32_t dstX, uint32_t dstY,
                                    const RenderTexture* srcTexture, const RenderRect* srcRect,
                                    RenderResolveMode resolveMode) = 0;
  // Builds a bottom-level structure from the meshes setBottomLevelASBuildInfo
  // described, using `scratchBuffer` (at least the reported scratch size).
  virtual void buildBottomLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                  RenderBufferReference scratchBuffer,
                                  const RenderBottomLevelASBuildInfo& buildInfo) = 0;
  // Builds a top-level structure from the instance records, which the
  // caller uploaded from the build information to `instancesBuffer`.
  virtual void buildTopLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                               RenderBufferReference scratchBuffer, RenderBufferReference instancesBuffer,
                               const RenderTopLevelASBuildInfo& buildInfo) = 0;
  // Says the texture's contents are no longer needed; may do nothing.
  virtual void discardTexture(const RenderTexture* texture) = 0;
  // Resets `queryCount` queries from `queryFirstIndex` before they are
  // written again.
  virtual void resetQueryPool(const RenderQueryPool* queryPool, uint32_t queryFirstIndex, uint32_t queryCount) = 0;
  // Writes a GPU timestamp into query `queryIndex` once earlier work is done.
  virtual void writeTimestamp(const RenderQueryPool* queryPool, uint32_t queryIndex) = 0;
};

// Presents textures in a native window. Made without its native swap chain:
// the first resize creates it. Out-of-date or lost surfaces make present and
// acquireTexture answer false; the caller recovers by resizing.
class RenderSwapChain {
 public:
  virtual ~RenderSwapChain() = default;
  // Presents texture `textureIndex` once the wait semaphores are signalled.
  // False when the surface did not take it (out of date, lost); not printed.
  virtual bool present(uint32_t textureIndex, RenderCommandSemaphore** waitSemaphores,
                       uint32_t waitSemaphoreCount) = 0;
  // Blocks until presentation has caught up with the frame latency (for
  // swap chains made with presentWaitEnabled), at most about 100 ms.
  virtual void wait() = 0;
  // Recreates the swap chain for the window's current size and the
  // requested vsync. True when a new swap chain with its textures exists;
  // false for a minimised window (the old one stays) or a failure (printed).
  virtual bool resize() = 0;
  // True when there is no swap chain yet, the window's size changed, or a
  // vsync change waits for a resize.
  virtual bool needsResize() const = 0;
  // Asks for vsync on or off; it takes effect at the next resize. Off falls
  // back to on where the surface cannot present without it.
  virtual void setVsyncEnabled(bool vsyncEnabled) = 0;
  // Whether the current swap chain waits for vertical blanks.
  virtual bool isVsyncEnabled() const = 0;
  // The width of the swap chain's textures, in pixels.
  virtual uint32_t getWidth() const = 0;
  // The height of the swap chain's textures, in pixels.
  virtual uint32_t getHeight() const = 0;
  // Owned by the swap chain; replaced by every resize. Null when the swap
  // chain has no texture at that index (after a failed resize).
  virtual RenderTexture* getTexture(uint32_t textureIndex) = 0;
  // The number of textures in use, which may exceed the count asked for.
  virtual uint32_t getTextureCount() const = 0;
  // Takes the next texture to render into, writing its index to
  // `textureIndex`; `signalSemaphore` is signalled when it may be written.
  // False when no texture could be acquired.
  virtual bool acquireTexture(RenderCommandSemaphore* signalSemaphore, uint32_t* textureIndex) = 0;
  // The window the swap chain presents into.
  virtual RenderWindow getWindow() const = 0;
  // No presentable surface: no swap chain, or a zero width or height.
  virtual bool isEmpty() const = 0;
  // Hertz; 0 when unknown. Meaningful only where the device reports
  // displayTiming.
  virtual uint32_t getRefreshRate() const = 0;
};

// A queue of one RenderCommandListType. Submissions and presents of queues
// that share a native queue are serialised, so queues may be used from
// several threads.
class RenderCommandQueue {
 public:
  virtual ~RenderCommandQueue() = default;
  // A command list for this queue's type.
  virtual std::unique_ptr<RenderCommandList> createCommandList() = 0;
  // A swap chain presenting from this queue into the described window.
  virtual std::unique_ptr<RenderSwapChain> createSwapChain(const RenderSwapChainDesc& desc) = 0;
  // Submits the lists in order. The work starts once every wait semaphore
  // is signalled; when it is done the signal semaphores and `signalFence`
  // (may be null) are signalled. A failed submission prints a line, and a
  // wait on its fence then returns instead of blocking.
  virtual void executeCommandLists(const RenderCommandList* const* commandLists, uint32_t commandListCount,
                                   RenderCommandSemaphore* const* waitSemaphores, uint32_t waitSemaphoreCount,
                                   RenderCommandSemaphore* const* signalSemaphores, uint32_t signalSemaphoreCount,
                                   RenderCommandFence* signalFence) = 0;
  // Returns once the fence is signalled and resets it for reuse; returns at
  // once for a fence whose submission failed. A failed wait prints a line.
  virtual void waitForCommandFence(RenderCommandFence* fence) = 0;
};

// One GPU. Its create operations may be called from several threads at
// once. Each returns the object even when a native call failed (the failure
// is printed and the object has no native handle, so it must not be used).
class RenderDevice {
 public:
  virtual ~RenderDevice() = default;
  // A descriptor set of the described ranges, addressed by flat indices.
  virtual std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetDesc& desc) = 0;
  // A shader from `size` bytes of bytecode in `format` (the interface's
  // shaderFormat); `entryPointName` names its entry function (null or empty:
  // the back end's default).
  virtual std::unique_ptr<RenderShader> createShader(const void* data, uint64_t size, const char* entryPointName,
                                                     RenderShaderFormat format) = 0;
  // A sampler of the described filtering, addressing and comparison.
  virtual std::unique_ptr<RenderSampler> createSampler(const RenderSamplerDesc& desc) = 0;
  // A compute pipeline of one shader against a layout, with its
  // specialisation constants.
  virtual std::unique_ptr<RenderPipeline> createComputePipeline(const RenderComputePipelineDesc& desc) = 0;
  // A graphics pipeline of the described shaders and fixed-function state,
  // for framebuffers of the described attachment formats.
  virtual std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) = 0;
  // A ray-tracing pipeline with one shader group per ray-generation and miss
  // symbol and per hit group, named for getProgram. `previousPipeline` is one
  // to extend, where the device reports raytracingStateUpdate; may be null.
  virtual std::unique_ptr<RenderPipeline> createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                                                                   const RenderPipeline* previousPipeline) = 0;
  // A queue of the given type, placed on the least-used native queue that
  // can run it.
  virtual std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) = 0;
  // A buffer of `desc.size` bytes in the described heap, usable as its flags
  // say.
  virtual std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) = 0;
  // A texture, in layout UNKNOWN until a barrier moves it.
  virtual std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) = 0;
  // An acceleration structure in the described buffer range, of the size
  // its build information reported.
  virtual std::unique_ptr<RenderAccelerationStructure> createAccelerationStructure(
      const RenderAccelerationStructureDesc& desc) = 0;
  // A memory pool in the described heap.
  virtual std::unique_ptr<RenderPool> createPool(const RenderPoolDesc& desc) = 0;
  // A layout of the described descriptor sets and push-constant ranges.
  virtual std::unique_ptr<RenderPipelineLayout> createPipelineLayout(const RenderPipelineLayoutDesc& desc) = 0;
  // An unsignalled fence.
  virtual std::unique_ptr<RenderCommandFence> createCommandFence() = 0;
  // An unsignalled binary semaphore.
  virtual std::unique_ptr<RenderCommandSemaphore> createCommandSemaphore() = 0;
  // A framebuffer over the described colour and depth attachments (or views
  // of them).
  virtual std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferDesc& desc) = 0;
  // A pool of `queryCount` timestamp queries.
  virtual std::unique_ptr<RenderQueryPool> createQueryPool(uint32_t queryCount) = 0;
  // Fills `buildInfo` for a bottom-level build of `meshCount` triangle
  // meshes: the native geometry records, each mesh's primitive count and
  // their sum, and the structure and scratch sizes (multiples of 256).
  virtual void setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo,
                                         const RenderBottomLevelASMesh* meshes, uint32_t meshCount,
                                         bool preferFastBuild, bool preferFastTrace) = 0;
  // Fills `buildInfo` for a top-level build: the native instance records the
  // caller uploads for buildTopLevelAS, and the sizes (multiples of 256).
  virtual void setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo, const RenderTopLevelASInstance* instances,
                                      uint32_t instanceCount, bool preferFastBuild, bool preferFastTrace) = 0;
  // Lays out a shader binding table for `pipeline` (a ray-tracing pipeline):
  // one record per program index of each group, regions in the order ray
  // generation, miss, hit, callable, and the table bytes the caller uploads
  // for traceRays. The descriptor sets are for back ends with local root
  // arguments. A program index that is not one of the pipeline's shader
  // groups, or a failed native call, prints a line and leaves `tableInfo` as
  // it was.
  virtual void setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo,
                                         const RenderShaderBindingGroups& groups, const RenderPipeline* pipeline,
                                         RenderDescriptorSet** descriptorSets, uint32_t descriptorSetCount) = 0;
  // What the device can do; fixed once it is made.
  virtual const RenderDeviceCapabilities& getCapabilities() const = 0;
  // Name, type, vendor, driver version and video memory of the GPU.
  virtual const RenderDeviceDescription& getDescription() const = 0;
  // Bit n set: 2^n samples per pixel are supported.
  virtual uint32_t getSampleCountsSupported(RenderFormat format) const = 0;
  // Would start a frame capture for a debugging tool; no back end supports
  // captures, so it returns false.
  virtual bool beginCapture() = 0;
  // Would end a frame capture; returns false.
  virtual bool endCapture() = 0;
  // True once the GPU was lost (a submission, fence wait, acquisition or
  // present reported the device lost or removed); it never clears. From then
  // on submissions are dropped (a wait on their fence returns at once) and
  // acquisitions and presents fail, so no thread waits for GPU work that
  // cannot finish. A fence of work submitted before the loss is still waited
  // for (Vulkan answers such a wait in finite time), so that work has ended
  // before what it uses is released.
  virtual bool isLost() const = 0;
};

// One graphics API, made by a factory below. Destroyed after every device
// made from it.
class RenderInterface {
 public:
  virtual ~RenderInterface() = default;
  // The device whose name is `preferredDeviceName`; an empty or unknown name
  // picks the device by the back end's own ranking. Empty when no device
  // could be made (the reason is printed).
  virtual std::unique_ptr<RenderDevice> createDevice(const std::string& preferredDeviceName) = 0;
  // The names createDevice accepts, in the order the API lists the devices.
  virtual const std::vector<std::string>& getDeviceNames() const = 0;
  // What the interface offers; its shaderFormat is the bytecode createShader
  // takes.
  virtual const RenderInterfaceCapabilities& getCapabilities() const = 0;
};

// Empty when the Vulkan loader could not be loaded or no instance could be made.
std::unique_ptr<RenderInterface> CreateVulkanInterface();
// Empty when the DXGI factory could not be made. Defined only in builds with
// the Direct3D 12 back end.
std::unique_ptr<RenderInterface> CreateD3D12Interface();

}  // namespace facet
