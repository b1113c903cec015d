// The Direct3D 12 back end of the render interface: interface, device,
// descriptor heaps, queues, fences, semaphores, command lists, swap chains,
// resources, descriptor sets, framebuffers, layouts and pipelines. Windows
// only; the rules these classes follow live in the d3d12_*.h headers beside
// this one and build everywhere.
#pragma once

// The platform headers first, so they are read with the back end's settings.
#include "d3d12_native.h"

#include <dxgi1_6.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "d3d12_descriptor_layout.h"
#include "d3d12_free_blocks.h"
#include "d3d12_memory.h"
#include "d3d12_pipeline_desc.h"
#include "d3d12_present.h"
#include "d3d12_sampler.h"
#include "facet.h"

namespace facet {

// Declares the objects through which render-interface calls reach Direct3D 12. The interface makes
// the device, the device makes resources, layouts, pipelines and queues, and a queue makes command
// lists and swap chains. Objects point back to their maker with plain pointers, so a maker must
// outlive what it made. Descriptor sets and framebuffers take ranges from the device's shared
// descriptor heaps, and command lists bind those heaps and translate set indices into root
// parameters through the active layout. Native pointers are raw and owned by hand, so copying one
// of these objects would release them twice.
struct D3D12Device;
struct D3D12CommandQueue;
struct D3D12Texture;
struct D3D12Pool;
struct D3D12PipelineLayout;

// The failure line of a native call ("<call> failed with error code 0x<result>.").
void d3d12ReportFailure(const char* call, HRESULT result);

// UTF-16 and UTF-8 conversions for adapter names, debug names and exports.
std::string toUtf8(const wchar_t* text);
std::wstring toUtf16(const std::string& text);
// An adapter's description as UTF-8 (the native field holds up to 128
// characters, without a terminator when it is full).
std::string adapterNameOf(const DXGI_ADAPTER_DESC1& desc);

// The constructor cannot return an error, so isValid has to be asked before a device is created.
struct D3D12Interface : RenderInterface {
  IDXGIFactory4* dxgiFactory = nullptr;
  RenderInterfaceCapabilities capabilities;
  std::vector<std::string> deviceNames;
  // Read by the swap chain's constructor when it picks the creation flags, so it must be settled
  // before the first swap chain.
  bool tearingSupported = false;

  D3D12Interface();
  ~D3D12Interface() override;
  std::unique_ptr<RenderDevice> createDevice(const std::string& preferredDeviceName) override;
  const std::vector<std::string>& getDeviceNames() const override;
  const RenderInterfaceCapabilities& getCapabilities() const override;
  bool isValid() const { return dxgiFactory != nullptr; }
};

// A thread-safe best-fit allocator of descriptor ranges in one native heap.
struct D3D12DescriptorHeapAllocator {
  // Zero is a usable offset, so failure has its own value; compare with it before turning a result
  // into a handle.
  static constexpr uint32_t NoSpace = D3D12FreeBlocks::NoSpace;

  ID3D12DescriptorHeap* heap = nullptr;
  uint32_t heapSize = 0;
  D3D12Device* device = nullptr;
  D3D12_CPU_DESCRIPTOR_HANDLE cpuDescriptorHandle = {};
  // Direct3D 12 gives GPU handles only to shader-visible heaps; render-target and depth heaps are
  // reached by CPU handle alone.
  D3D12_GPU_DESCRIPTOR_HANDLE gpuDescriptorHandle = {};
  // The spacing differs between devices and heap types. With an increment of 32, descriptor 3
  // starts 96 bytes after the heap's first handle.
  uint32_t descriptorHandleIncrement = 0;
  std::unique_ptr<D3D12FreeBlocks> freeBlocks;
  // Sets and framebuffers made on different threads share these heaps, so freeBlocks must not be
  // touched outside this lock.
  std::mutex allocationMutex;

  D3D12DescriptorHeapAllocator(D3D12Device* device, uint32_t heapSize, D3D12_DESCRIPTOR_HEAP_TYPE heapType);
  ~D3D12DescriptorHeapAllocator();
  // First descriptor of a free range of `count`, or NoSpace.
  uint32_t allocate(uint32_t count);
  // The caller has to keep the count as well as the offset, and hand back the range just as it was
  // allocated. The GPU must be done with the descriptors, since the range can be given out again
  // at once.
  void free(uint32_t offset, uint32_t count);
  uint32_t getFreeCount();
  D3D12_CPU_DESCRIPTOR_HANDLE getCPUHandleAt(uint32_t index) const;
  D3D12_GPU_DESCRIPTOR_HANDLE getGPUHandleAt(uint32_t index) const;
};

// Owns the allocator and the descriptor heaps that other objects draw on, so it has to be
// destroyed after them.
struct D3D12Device : RenderDevice {
  // The heap sizes count descriptors, not bytes. They are shared by all sets or framebuffers of
  // the device, so running out shows up as NoSpace from the allocator.
  static constexpr uint32_t ViewHeapSize = 65536;
  // Direct3D 12 limits a shader-visible sampler heap to 2048 descriptors, far fewer than a view
  // heap, so this one cannot grow much.
  static constexpr uint32_t SamplerHeapSize = 1024;
  static constexpr uint32_t TargetHeapSize = 16384;
  static constexpr uint32_t DepthTargetHeapSize = 16384;

  ID3D12Device8* d3d = nullptr;
  D3D12Interface* renderInterface = nullptr;
  IDXGIAdapter1* adapter = nullptr;
  // Members are destroyed in reverse order, so standing above customUploadPool lets the pool go
  // before the allocator.
  std::unique_ptr<D3D12MemoryAllocator> allocator;
  D3D_SHADER_MODEL shaderModel = D3D_SHADER_MODEL(0);
  std::unique_ptr<D3D12PipelineLayout> rtDummyGlobalPipelineLayout;
  std::unique_ptr<D3D12PipelineLayout> rtDummyLocalPipelineLayout;
  // One heap per descriptor type: Direct3D 12 keeps views, samplers, render targets and depth
  // targets in separate heaps, and a list can bind only one view heap and one sampler heap at a
  // time.
  std::unique_ptr<D3D12DescriptorHeapAllocator> viewHeapAllocator;
  std::unique_ptr<D3D12DescriptorHeapAllocator> samplerHeapAllocator;
  std::unique_ptr<D3D12DescriptorHeapAllocator> colorTargetHeapAllocator;
  std::unique_ptr<D3D12DescriptorHeapAllocator> depthTargetHeapAllocator;
  std::unique_ptr<D3D12Pool> customUploadPool;
  RenderDeviceCapabilities capabilities;
  RenderDeviceDescription description;
  // Ticks per second. Starting at 1 keeps a conversion from dividing by zero; at 10,000,000, a
  // span of 25,000 ticks is 2,500,000 nanoseconds.
  uint64_t timestampFrequency = 1;
  bool uma = false;
  // Set by the first native call that reported the device removed or reset.
  std::atomic<bool> lost{false};

  // Chooses an adapter and sets the device up on it.
  D3D12Device(D3D12Interface* renderInterface, const std::string& preferredDeviceName);
  // Sets the device up on a native device made elsewhere (ownership moves);
  // the heaps, allocator and queues then use only the base device's calls.
  D3D12Device(D3D12Interface* renderInterface, ID3D12Device8* nativeDevice, IDXGIAdapter1* adapter);
  ~D3D12Device() override;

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
  // The swap chain asks this before it acquires or presents, and answers false once the device is
  // lost.
  bool isLost() const override;
  // Notes a removed device from a native result; true when it is lost.
  bool noteResult(HRESULT result);

  // A constructor that fails has no return value to say so; this is how the caller finds out.
  bool isValid() const { return d3d != nullptr; }
  void release();

 private:
  void chooseAdapter(const std::string& preferredDeviceName);
  void setUp();
};

// Lists and swap chains made here keep a pointer to the queue and reach the device through it, so
// the queue must be destroyed after them.
struct D3D12CommandQueue : RenderCommandQueue {
  ID3D12CommandQueue* d3d = nullptr;
  D3D12Device* device = nullptr;
  RenderCommandListType type = RenderCommandListType::UNKNOWN;

  D3D12CommandQueue(D3D12Device* device, RenderCommandListType type);
  ~D3D12CommandQueue() override;
  std::unique_ptr<RenderCommandList> createCommandList() override;
  std::unique_ptr<RenderSwapChain> createSwapChain(const RenderSwapChainDesc& desc) override;
  // The lists must be closed by end before they are submitted, and their allocators must stay
  // untouched until the GPU has finished, which signalFence lets the CPU find out.
  void executeCommandLists(const RenderCommandList* const* commandLists, uint32_t commandListCount,
                           RenderCommandSemaphore* const* waitSemaphores, uint32_t waitSemaphoreCount,
                           RenderCommandSemaphore* const* signalSemaphores, uint32_t signalSemaphoreCount,
                           RenderCommandFence* signalFence) override;
  void waitForCommandFence(RenderCommandFence* fence) override;
};

// Lets the CPU wait for the GPU. A native fence counts as reached once its value is at or above
// the one waited for, so fenceValue must rise with each submission: after a signal of 1, waiting
// for 1 again would return at once.
struct D3D12CommandFence : RenderCommandFence {
  ID3D12Fence* d3d = nullptr;
  D3D12Device* device = nullptr;
  // A Win32 event for a blocking wait; it is a kernel handle and needs closing, unlike the fence,
  // which is released.
  HANDLE fenceEvent = nullptr;
  uint64_t fenceValue = 0;
  // Set by a submission that signals the fence, cleared by the wait: a wait
  // with nothing submitted would never return, so it reports and returns.
  bool signalPending = false;

  explicit D3D12CommandFence(D3D12Device* device);
  ~D3D12CommandFence() override;
};

// Direct3D 12 has no semaphore object, so a fence with a counter does the job: one queue signals a
// value and another waits for it on the GPU, without blocking the CPU.
struct D3D12CommandSemaphore : RenderCommandSemaphore {
  ID3D12Fence* d3d = nullptr;
  D3D12Device* device = nullptr;
  // The signalling and the waiting submission have to agree on this value, so the signal must be
  // submitted with it before the next one raises it.
  uint64_t semaphoreValue = 0;

  explicit D3D12CommandSemaphore(D3D12Device* device);
  ~D3D12CommandSemaphore() override;
};

struct D3D12Buffer : RenderBuffer {
  ID3D12Resource* d3d = nullptr;
  // The state a transition barrier has to name as its starting point. Direct3D 12 fixes it for
  // mappable heaps: upload buffers stay in generic read and readback buffers in copy destination.
  D3D12_RESOURCE_STATES resourceStates = D3D12_RESOURCE_STATE_COMMON;
  D3D12Device* device = nullptr;
  // The memory behind d3d, so the resource must be released before this is.
  std::unique_ptr<D3D12Allocation> allocation;
  D3D12Pool* pool = nullptr;
  RenderBufferDesc desc;

  D3D12Buffer(D3D12Device* device, D3D12Pool* pool, const RenderBufferDesc& desc);
  ~D3D12Buffer() override;
  // A buffer has a single subresource, 0. Direct3D 12 reads a null read range as the CPU possibly
  // reading everything, and a range whose end equals its beginning as no read at all.
  void* map(uint32_t subresource, const RenderRange* readRange) override;
  void unmap(uint32_t subresource, const RenderRange* writtenRange) override;
  std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat format) override;
  void setName(const std::string& name) override;
  uint64_t getDeviceAddress() const override;
};

// Holds no native view; it pairs a buffer with a format for setBuffer to describe, so the buffer
// must outlive it.
struct D3D12BufferFormattedView : RenderBufferFormattedView {
  RenderFormat format = RenderFormat::UNKNOWN;
  D3D12Buffer* buffer = nullptr;

  D3D12BufferFormattedView(D3D12Buffer* buffer, RenderFormat format) : format(format), buffer(buffer) {}
};

struct D3D12Texture : RenderTexture {
  ID3D12Resource* d3d = nullptr;
  // One state for the whole resource: mip levels or array slices cannot be tracked in different
  // states. The allocating constructor starts it at common, the swap chain at present.
  D3D12_RESOURCE_STATES resourceStates = D3D12_RESOURCE_STATE_COMMON;
  RenderTextureLayout layout = RenderTextureLayout::UNKNOWN;
  D3D12Device* device = nullptr;
  // Stays null for a swap-chain texture, whose memory belongs to the chain; the swap chain drops
  // the resource itself on resize and destruction.
  std::unique_ptr<D3D12Allocation> allocation;
  D3D12Pool* pool = nullptr;
  // optimizedClearValue is a pointer copied from the caller's description, so rely on it only
  // while the constructor runs.
  RenderTextureDesc desc;

  // A swap-chain texture: no resource until the swap chain gives it one.
  D3D12Texture() = default;
  D3D12Texture(D3D12Device* device, D3D12Pool* pool, const RenderTextureDesc& desc);
  ~D3D12Texture() override;
  std::unique_ptr<RenderTextureView> createTextureView(const RenderTextureViewDesc& desc) override;
  void setName(const std::string& name) override;
};

// Keeps the values a native view is described with rather than a descriptor; those are written
// into the heap of the set or framebuffer that uses it.
struct D3D12TextureView : RenderTextureView {
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
  D3D12Texture* texture = nullptr;
  RenderTextureViewDesc desc;
  RenderTextureViewDimension dimension = RenderTextureViewDimension::UNKNOWN;
  // This and arraySize hold the clamped counts, while desc keeps the ones asked for; use these for
  // native views.
  uint32_t mipLevels = 0;
  uint32_t mipSlice = 0;
  uint32_t arraySize = 0;
  uint32_t arrayIndex = 0;
  uint32_t shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;

  D3D12TextureView(D3D12Texture* texture, const RenderTextureViewDesc& desc);
};

// The pool hands its native pool to the allocator when a resource is created in it, so it must
// outlive those resources.
struct D3D12Pool : RenderPool {
  std::unique_ptr<D3D12MemoryPool> d3d;
  D3D12Device* device = nullptr;
  RenderPoolDesc desc;

  // `customUploadHeap`: the heap of a unified-memory device's upload pool.
  D3D12Pool(D3D12Device* device, const RenderPoolDesc& desc, bool customUploadHeap);
  ~D3D12Pool() override;
  std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) override;
  std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) override;
};

// Direct3D 12 cannot read a query heap from the CPU: results are first resolved into a readback
// buffer by the GPU. Call queryResults after that work has finished, then getResults, whose
// pointer leads into the results vector.
struct D3D12QueryPool : RenderQueryPool {
  D3D12Device* device = nullptr;
  ID3D12QueryHeap* d3d = nullptr;
  std::vector<uint64_t> results;
  std::unique_ptr<RenderBuffer> readbackBuffer;

  D3D12QueryPool(D3D12Device* device, uint32_t queryCount);
  ~D3D12QueryPool() override;
  void queryResults() override;
  const uint64_t* getResults() const override;
  uint32_t getCount() const override;
};

// Ticks of a timestamp counter running at `frequency` as nanoseconds.
uint64_t timestampTicksToNanoseconds(uint64_t ticks, uint64_t frequency);

// Takes up to two ranges, because samplers and views cannot share a heap. The setters write into
// heaps the GPU reads, so a slot must not be rewritten while submitted work still uses it.
struct D3D12DescriptorSet : RenderDescriptorSet {
  struct HeapAllocation {
    uint32_t offset = 0;
    // Zero means that nothing is held; offset cannot tell, since 0 is a valid position.
    uint32_t count = 0;
  };

  D3D12Device* device = nullptr;
  HeapAllocation viewAllocation;
  HeapAllocation samplerAllocation;
  D3D12DescriptorLayout layout;

  D3D12DescriptorSet(D3D12Device* device, const RenderDescriptorSetDesc& desc);
  ~D3D12DescriptorSet() override;
  void setBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize,
                 const RenderBufferStructuredView* bufferStructuredView,
                 const RenderBufferFormattedView* bufferFormattedView) override;
  void setTexture(uint32_t descriptorIndex, const RenderTexture* texture, RenderTextureLayout textureLayout,
                  const RenderTextureView* textureView) override;
  void setSampler(uint32_t descriptorIndex, const RenderSampler* sampler) override;
  void setAccelerationStructure(uint32_t descriptorIndex,
                                const RenderAccelerationStructure* accelerationStructure) override;

  // An acceleration structure is the special case in Direct3D 12: the resource has to be null and
  // the address goes into the view description.
  void setSRV(uint32_t descriptorIndex, ID3D12Resource* resource, const D3D12_SHADER_RESOURCE_VIEW_DESC* viewDesc);
  void setUAV(uint32_t descriptorIndex, ID3D12Resource* resource, const D3D12_UNORDERED_ACCESS_VIEW_DESC* viewDesc);
  // Direct3D 12 takes constant buffer views only in multiples of 256 bytes and up to 65,536, so
  // 100 bytes of data need a view of 256.
  void setCBV(uint32_t descriptorIndex, ID3D12Resource* resource, uint64_t bufferSize);

 private:
  // The CPU handle of a flat index's slot in the view heap, or false when the
  // slot lies outside the set's allocation.
  bool viewSlot(uint32_t descriptorIndex, D3D12_CPU_DESCRIPTOR_HANDLE& handle) const;
};

struct D3D12Framebuffer : RenderFramebuffer {
  // Marks a target without a descriptor. Zero would not do, as it is the heap's first position.
  static constexpr uint32_t NoHeapPosition = 0xFFFFFFFF;

  D3D12Device* device = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<const D3D12Texture*> colorTargets;
  // Runs parallel to colorTargets and colorHeapAllocations: one index means the same attachment in
  // all of them.
  std::vector<D3D12_CPU_DESCRIPTOR_HANDLE> colorHandles;
  std::vector<uint32_t> colorHeapAllocations;
  const D3D12Texture* depthTarget = nullptr;
  D3D12_CPU_DESCRIPTOR_HANDLE depthHandle = {};
  uint32_t depthHeapAllocation = NoHeapPosition;

  D3D12Framebuffer(D3D12Device* device, const RenderFramebufferDesc& desc);
  ~D3D12Framebuffer() override;
  uint32_t getWidth() const override;
  uint32_t getHeight() const override;

  void createRenderTargetHeap(const D3D12Texture* texture, const D3D12TextureView* view);
  // A read-only depth view lets shaders sample the same texture while it is bound for depth
  // testing.
  void createDepthStencilHeap(const D3D12Texture* texture, const D3D12TextureView* view, bool readOnly);
  // Gives the target descriptors back to the device's heaps, so the device has to be alive when a
  // framebuffer is destroyed.
  void releaseTargetHeap();
};

// The type decides which native call binds the address, as constant buffer, shader resource and
// unordered access views each have their own.
struct D3D12RootDescriptor {
  uint32_t rootParameterIndex = 0;
  RenderRootDescriptorType type = RenderRootDescriptorType::UNKNOWN;
};

// Keeps, beside the root signature, the tables that turn set, range and descriptor numbers into
// root parameter indices. A root signature holds 64 DWORDs: eight tables at 1 each, one root
// descriptor at 2 and 32 bytes of constants at 8 come to 18.
struct D3D12PipelineLayout : RenderPipelineLayout {
  ID3D12RootSignature* rootSignature = nullptr;
  D3D12Device* device = nullptr;
  std::vector<RenderPushConstantRange> pushConstantRanges;
  // Indexed by set. Views and samplers have separate lists because Direct3D 12 does not let one
  // descriptor table mix them, so a set can need two root parameters.
  std::vector<uint32_t> setViewRootIndices;
  std::vector<uint32_t> setSamplerRootIndices;
  std::vector<D3D12RootDescriptor> rootDescriptors;
  uint32_t setCount = 0;
  uint32_t rootCount = 0;

  D3D12PipelineLayout(D3D12Device* device, const RenderPipelineLayoutDesc& desc);
  ~D3D12PipelineLayout() override;
};

struct D3D12Pipeline : RenderPipeline {
  enum class Type : uint32_t {
    Unknown = 0,
    Compute = 1,
    Graphics = 2,
    Raytracing = 3,
  };

  D3D12Device* device = nullptr;
  // Tells which derived struct stands behind a base pointer, so check it before casting down; the
  // native object is held there.
  Type type = Type::Unknown;

  D3D12Pipeline(D3D12Device* device, Type type) : device(device), type(type) {}
};

struct D3D12ComputePipeline : D3D12Pipeline {
  ID3D12PipelineState* d3d = nullptr;

  D3D12ComputePipeline(D3D12Device* device, const RenderComputePipelineDesc& desc);
  ~D3D12ComputePipeline() override;
  void setName(const std::string& name) override;
  RenderPipelineProgram getProgram(const std::string& name) const override;
};

struct D3D12GraphicsPipeline : D3D12Pipeline {
  ID3D12PipelineState* d3d = nullptr;
  // Direct3D 12 takes the vertex stride with the vertex buffer view, not from the pipeline state.
  std::vector<RenderInputSlot> inputSlots;
  // The native pipeline state knows only the topology class, such as triangles; list or strip has
  // to be set on the command list, as does the stencil reference.
  D3D12_PRIMITIVE_TOPOLOGY topology = D3D_PRIMITIVE_TOPOLOGY_UNDEFINED;
  uint32_t stencilReference = 0;

  D3D12GraphicsPipeline(D3D12Device* device, const RenderGraphicsPipelineDesc& desc);
  ~D3D12GraphicsPipeline() override;
  void setName(const std::string& name) override;
  RenderPipelineProgram getProgram(const std::string& name) const override;
};

struct D3D12RaytracingPipeline : D3D12Pipeline {
  // Answered by getProgram for a name the pipeline does not define.
  static constexpr RenderPipelineProgram UnknownProgram = 0xFFFFFFFF;

  ID3D12StateObject* stateObject = nullptr;
  // A second interface of stateObject, with a reference of its own to release.
  ID3D12StateObjectProperties* stateObjectProperties = nullptr;
  // The pointers lead into memory owned by the state object and are good only while it lives;
  // binding tables copy the bytes behind them.
  std::vector<void*> programShaderIdentifiers;
  std::unordered_map<std::string, RenderPipelineProgram> nameProgramMap;
  const RenderPipelineLayout* pipelineLayout = nullptr;

  D3D12RaytracingPipeline(D3D12Device* device, const RenderRaytracingPipelineDesc& desc,
                          const RenderPipeline* previousPipeline);
  ~D3D12RaytracingPipeline() override;
  void setName(const std::string& name) override;
  RenderPipelineProgram getProgram(const std::string& name) const override;
};

// Has no native object: it is a stretch of a buffer, which must outlive it and stay in the
// acceleration-structure state.
struct D3D12AccelerationStructure : RenderAccelerationStructure {
  D3D12Device* device = nullptr;
  const D3D12Buffer* buffer = nullptr;
  uint64_t offset = 0;
  uint64_t size = 0;
  RenderAccelerationStructureType type = RenderAccelerationStructureType::UNKNOWN;

  D3D12AccelerationStructure(D3D12Device* device, const RenderAccelerationStructureDesc& desc);
  // The buffer's GPU address plus offset, so 0x10000 with an offset of 0x200 gives 0x10200.
  // Direct3D 12 wants the result aligned to 256 bytes.
  uint64_t address() const;
};

struct D3D12SwapChain : RenderSwapChain {
  RenderSwapChainDesc desc;
  IDXGISwapChain3* d3d = nullptr;
  HANDLE waitableObject = nullptr;
  // Not owned. Present and resize reach the device through it, so the queue must outlive the swap
  // chain.
  D3D12CommandQueue* commandQueue = nullptr;
  std::vector<std::unique_ptr<D3D12Texture>> textures;
  DXGI_FORMAT nativeFormat = DXGI_FORMAT_UNKNOWN;
  // The client size last read from the window, not a live value; 0 while the window is minimised.
  uint32_t width = 0;
  uint32_t height = 0;
  // Read at each present, so a change takes effect with the next frame and needs no new buffers.
  bool vsyncEnabled = true;
  // Kept from creation because ResizeBuffers has to be given the same flags again.
  UINT swapChainFlags = 0;

  D3D12SwapChain(D3D12CommandQueue* commandQueue, const RenderSwapChainDesc& desc);
  ~D3D12SwapChain() override;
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
  // The index is that of the current back buffer and goes stale at the next present, so it has to
  // be fetched for each frame.
  bool acquireTexture(RenderCommandSemaphore* signalSemaphore, uint32_t* textureIndex) override;
  RenderWindow getWindow() const override;
  bool isEmpty() const override;
  uint32_t getRefreshRate() const override;

  void getWindowSize(uint32_t& windowWidth, uint32_t& windowHeight) const;
  void setTextures();
};

// The native window of a render window: SDL's Win32 window handle, looked up
// through the SDL library the program runs with. Null when there is none.
HWND nativeWindowOf(RenderWindow window);


// Records one native list between begin and end. The active members mirror what the native list
// has bound; resetting that list clears its state, so they must be cleared with it or needed calls
// would be skipped.
struct D3D12CommandList : RenderCommandList {
  ID3D12GraphicsCommandList* d3d = nullptr;
  // This and d3d4 are later interfaces of the same list, not further lists. Sample positions and
  // region resolves need the first, ray tracing the second.
  ID3D12GraphicsCommandList1* d3d1 = nullptr;
  ID3D12GraphicsCommandList4* d3d4 = nullptr;
  // Holds the recorded commands, so it may be reset only after the GPU has finished with them.
  ID3D12CommandAllocator* commandAllocator = nullptr;
  const D3D12CommandQueue* queue = nullptr;
  const D3D12Framebuffer* targetFramebuffer = nullptr;
  bool targetFramebufferSamplePositionsSet = false;
  bool open = false;
  // Set and range numbers mean nothing without a layout, so it has to be set before descriptor
  // sets and push constants. Direct3D 12 drops the root bindings when the root signature changes,
  // and they must then be set again.
  const D3D12PipelineLayout* activeComputePipelineLayout = nullptr;
  const D3D12PipelineLayout* activeGraphicsPipelineLayout = nullptr;
  const D3D12GraphicsPipeline* activeGraphicsPipeline = nullptr;
  bool descriptorHeapsSet = false;
  // What the native list was last given, compared with the active pipeline's topology so that a
  // draw sets it only on a change; activeStencilRef serves the stencil reference likewise.
  D3D12_PRIMITIVE_TOPOLOGY activeTopology = D3D_PRIMITIVE_TOPOLOGY_UNDEFINED;
  uint32_t activeStencilRef = 0;
  bool activeSamplePositions = false;

  explicit D3D12CommandList(const D3D12CommandQueue* queue);
  ~D3D12CommandList() override;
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
  // Direct3D 12 traces rays with the compute root signature, so this layout and the compute one
  // take the same place on the list, and setting one replaces the other.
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

  // Binds the device's view and sampler heaps once per recording.
  void checkDescriptorHeaps();
  // Call this after other code has bound its own heaps on the native list. descriptorHeapsSet
  // would otherwise still hold, and tables would point into the wrong heaps.
  void notifyDescriptorHeapWasChangedExternally();
  void setSamplePositions(const RenderTexture* texture);

 private:
  // The topology, stencil reference and sample positions depend on calls that may come in any
  // order, so they are settled just before they are needed.
  void checkTopology();
  void checkStencilRef();
  void checkFramebufferSamplePositions();
  void resetSamplePositions();
  // One path for both kinds of binding: compute picks between the native compute and graphics root
  // calls, and the layout must be the active one of that kind.
  void setDescriptorSet(const D3D12PipelineLayout* layout, RenderDescriptorSet* descriptorSet, uint32_t setIndex,
                        bool compute);
  // The address is a GPU descriptor handle, so it has to lie in the heap that is bound at the
  // time.
  void setRootDescriptorTable(uint32_t rootIndex, uint64_t tableAddress, bool compute);
  void setRootDescriptor(const D3D12PipelineLayout* layout, RenderBufferReference bufferReference,
                         uint32_t rootDescriptorIndex, bool compute);
  // Direct3D 12 counts root constants in 4-byte values: 16 bytes at byte offset 8 are four values
  // from position 2.
  void pushConstants(const D3D12PipelineLayout* layout, uint32_t rangeIndex, const void* data, uint32_t offset,
                     uint32_t size, bool compute);
  const D3D12Device* device() const { return queue->device; }
};

}  // namespace facet
