// The Direct3D 12 device: adapter choice, feature queries, the memory
// allocator, the descriptor heaps and the timestamp frequency.
#include <cstdio>

#include "d3d12_adapter_choice.h"
#include "d3d12_formats.h"
#include "facet_d3d12.h"

namespace facet {

namespace {

// What one adapter's device answered, before the choice.
struct AdapterProbe {
  // Holds the reference gained from D3D12CreateDevice. After a successful probe, chooseAdapter
  // either releases it or moves it into d3d.
  ID3D12Device8* device = nullptr;
  D3D_SHADER_MODEL shaderModel = D3D_SHADER_MODEL_6_0;
  bool resolveModes = false;
  bool sampleLocations = false;
  bool raytracing = false;
  bool raytracingStateUpdate = false;
  bool uma = false;
};

// Creates a device on the adapter and asks its features; false when the
// adapter cannot serve.
bool probeAdapter(IDXGIAdapter1* adapter, AdapterProbe& probe) {
  if (FAILED(D3D12CreateDevice(adapter, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&probe.device)))) {
    probe.device = nullptr;
    return false;
  }
  // The field works both ways: it goes in as the highest model asked about and comes back as the
  // highest supported, so nothing above 6.0 is ever reported.
  D3D12_FEATURE_DATA_SHADER_MODEL shaderModel = {D3D_SHADER_MODEL_6_0};
  HRESULT result = probe.device->CheckFeatureSupport(D3D12_FEATURE_SHADER_MODEL, &shaderModel, sizeof(shaderModel));
  // E_INVALIDARG means that the runtime doesn't know the model asked about, which is no reason to
  // reject the adapter. Other failures give the device back and clear the pointer.
  if (FAILED(result) && result != E_INVALIDARG) {
    probe.device->Release();
    probe.device = nullptr;
    return false;
  }
  probe.shaderModel = shaderModel.HighestShaderModel;

  // From here on a failed query doesn't reject the adapter; the features it covers simply stay
  // false.
  D3D12_FEATURE_DATA_D3D12_OPTIONS2 options2 = {};
  if (SUCCEEDED(probe.device->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS2, &options2, sizeof(options2)))) {
    // Set by the query succeeding at all, whereas sample locations depend on the tier it returned.
    probe.resolveModes = true;
    probe.sampleLocations = options2.ProgrammableSamplePositionsTier > D3D12_PROGRAMMABLE_SAMPLE_POSITIONS_TIER_NOT_SUPPORTED;
  }
  D3D12_FEATURE_DATA_D3D12_OPTIONS5 options5 = {};
  if (SUCCEEDED(probe.device->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS5, &options5, sizeof(options5)))) {
    // Tiers are ordered, so a device at tier 1.1 sets both flags and one at 1.0 only the first.
    probe.raytracing = options5.RaytracingTier >= D3D12_RAYTRACING_TIER_1_0;
    probe.raytracingStateUpdate = options5.RaytracingTier >= D3D12_RAYTRACING_TIER_1_1;
  }
  D3D12_FEATURE_DATA_ARCHITECTURE1 architecture = {};
  architecture.NodeIndex = 0;
  if (SUCCEEDED(probe.device->CheckFeatureSupport(D3D12_FEATURE_ARCHITECTURE1, &architecture, sizeof(architecture)))) {
    probe.uma = architecture.UMA != FALSE;
  }
  return true;
}

}  // namespace

// If no adapter qualifies, d3d stays null and setUp is skipped, so a caller has to check for that
// before using the device.
D3D12Device::D3D12Device(D3D12Interface* renderInterface, const std::string& preferredDeviceName)
    : renderInterface(renderInterface) {
  chooseAdapter(preferredDeviceName);
  if (d3d == nullptr) {
    std::fprintf(stderr, "Unable to create a D3D12 device with the required features.\n");
    return;
  }
  setUp();
}

// Adopts an existing device instead of choosing one. No AddRef is made here, yet release() drops
// one reference on each pointer, so the caller hands over a reference to both. Only the unified
// memory query is repeated; what a probe would otherwise fill in keeps its initial value.
D3D12Device::D3D12Device(D3D12Interface* renderInterface, ID3D12Device8* nativeDevice, IDXGIAdapter1* adapter)
    : d3d(nativeDevice), renderInterface(renderInterface), adapter(adapter) {
  D3D12_FEATURE_DATA_ARCHITECTURE1 architecture = {};
  if (SUCCEEDED(d3d->CheckFeatureSupport(D3D12_FEATURE_ARCHITECTURE1, &architecture, sizeof(architecture)))) {
    uma = architecture.UMA != FALSE;
  }
  setUp();
}

// Walks the adapters in DXGI order and keeps at most one in hand. A candidate that isn't taken has
// its references released before the next round.
void D3D12Device::chooseAdapter(const std::string& preferredDeviceName) {
  D3D12AdapterChoice choice(preferredDeviceName);
  for (UINT index = 0;; index++) {
    IDXGIAdapter1* candidate = nullptr;
    if (renderInterface->dxgiFactory->EnumAdapters1(index, &candidate) == DXGI_ERROR_NOT_FOUND) {
      break;
    }
    DXGI_ADAPTER_DESC1 adapterDesc = {};
    // Remote and software adapters are dropped before probing, which avoids creating a device on
    // them.
    if (FAILED(candidate->GetDesc1(&adapterDesc)) ||
        (adapterDesc.Flags & (DXGI_ADAPTER_FLAG_REMOTE | DXGI_ADAPTER_FLAG_SOFTWARE)) != 0) {
      candidate->Release();
      continue;
    }
    AdapterProbe probe;
    if (!probeAdapter(candidate, probe)) {
      candidate->Release();
      continue;
    }
    const std::string name = adapterNameOf(adapterDesc);
    // Only adapters that passed the probe are offered, so one that can't serve doesn't influence
    // the choice.
    const D3D12AdapterChoice::Decision decision = choice.offer(name, adapterDesc.DedicatedVideoMemory);
    if (decision == D3D12AdapterChoice::Decision::SKIP) {
      probe.device->Release();
      candidate->Release();
      continue;
    }

    // A later adapter may replace an earlier pick, whose device and adapter must be released
    // before the pointers are overwritten. On the first pick both are null and this does nothing.
    release();
    d3d = probe.device;
    adapter = candidate;
    shaderModel = probe.shaderModel;
    capabilities.resolveModes = probe.resolveModes;
    capabilities.sampleLocations = probe.sampleLocations;
    capabilities.raytracing = probe.raytracing;
    capabilities.raytracingStateUpdate = probe.raytracingStateUpdate;
    uma = probe.uma;
    description.name = name;
    description.vendor = adapterDesc.VendorId;
    description.dedicatedVideoMemory = adapterDesc.DedicatedVideoMemory;
    LARGE_INTEGER driverVersion = {};
    if (SUCCEEDED(adapter->CheckInterfaceSupport(__uuidof(IDXGIDevice), &driverVersion))) {
      description.driverVersion = uint64_t(driverVersion.QuadPart);
    }
    if (decision == D3D12AdapterChoice::Decision::TAKE_AND_STOP) {
      break;
    }
  }
}

// Shared tail of both constructors. It needs d3d, uma and the raytracing capability to be settled
// already, because they decide which of the objects below are created.
void D3D12Device::setUp() {
  allocator = std::make_unique<D3D12MemoryAllocator>(d3d);

  if (capabilities.raytracing) {
    RenderPipelineLayoutDesc layoutDesc;
    rtDummyGlobalPipelineLayout = std::make_unique<D3D12PipelineLayout>(this, layoutDesc);
    // The same description is reused, so the global layout has to be built before this flag is
    // switched on for the local one.
    layoutDesc.isLocal = true;
    rtDummyLocalPipelineLayout = std::make_unique<D3D12PipelineLayout>(this, layoutDesc);
  }

  capabilities.geometryShader = true;
  capabilities.descriptorIndexing = true;
  capabilities.scalarBlockLayout = true;
  capabilities.bufferDeviceAddress = true;
  capabilities.samplerMirrorClampToEdge = true;
  capabilities.presentWait = true;
  capabilities.displayTiming = false;
  capabilities.triangleFan = false;
  capabilities.dynamicDepthBias = false;
  capabilities.maxTextureSize = 16384;
  // The threshold is 512 MiB, and exactly that amount doesn't count: memory has to exceed it.
  capabilities.preferHDR = description.dedicatedVideoMemory > 0x20000000ull;
  capabilities.uma = uma;
  capabilities.cacheCoherentUMA = uma;

  viewHeapAllocator =
      std::make_unique<D3D12DescriptorHeapAllocator>(this, ViewHeapSize, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  samplerHeapAllocator =
      std::make_unique<D3D12DescriptorHeapAllocator>(this, SamplerHeapSize, D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
  colorTargetHeapAllocator =
      std::make_unique<D3D12DescriptorHeapAllocator>(this, TargetHeapSize, D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
  depthTargetHeapAllocator =
      std::make_unique<D3D12DescriptorHeapAllocator>(this, DepthTargetHeapSize, D3D12_DESCRIPTOR_HEAP_TYPE_DSV);

  // With unified memory, createBuffer sends GPU_UPLOAD buffers to this pool. Otherwise the pointer
  // stays null and they're created directly.
  if (uma) {
    RenderPoolDesc poolDesc;
    poolDesc.heapType = RenderHeapType::GPU_UPLOAD;
    poolDesc.minBlockCount = 0;
    poolDesc.maxBlockCount = 0;
    poolDesc.useLinearAlgorithm = false;
    poolDesc.allowOnlyBuffers = false;
    customUploadPool = std::make_unique<D3D12Pool>(this, poolDesc, true);
  }

  // D3D12 reports the timestamp frequency per queue, so a short-lived direct queue is made just to
  // ask. It's destroyed when setUp returns.
  D3D12CommandQueue timestampQueue(this, RenderCommandListType::DIRECT);
  if (timestampQueue.d3d != nullptr) {
    UINT64 frequency = 0;
    const HRESULT result = timestampQueue.d3d->GetTimestampFrequency(&frequency);
    // A frequency of zero is refused even with a success code, as it can't serve to convert ticks
    // into time. timestampFrequency then keeps its previous value, and the message shows code 0x0.
    if (SUCCEEDED(result) && frequency != 0) {
      timestampFrequency = frequency;
    } else {
      std::fprintf(stderr, "GetTimestampFrequency failed with error code 0x%lX. Timestamps will be inaccurate.\n",
                   static_cast<unsigned long>(uint32_t(result)));
    }
  }
}

// The resets are explicit because members are otherwise destroyed after this body, which would be
// after release(). Resetting an empty pointer does nothing, so a device whose setup was skipped
// passes through here too.
D3D12Device::~D3D12Device() {
  viewHeapAllocator.reset();
  samplerHeapAllocator.reset();
  rtDummyGlobalPipelineLayout.reset();
  rtDummyLocalPipelineLayout.reset();
  // The remaining heaps, the pool and the allocator only call the native
  // device while they are destroyed, so they go before it is released.
  customUploadPool.reset();
  depthTargetHeapAllocator.reset();
  colorTargetHeapAllocator.reset();
  allocator.reset();
  release();
}

// Clears each pointer after releasing it, so repeated calls do no harm; chooseAdapter and the
// destructor both rely on that.
void D3D12Device::release() {
  if (d3d != nullptr) {
    d3d->Release();
    d3d = nullptr;
  }
  if (adapter != nullptr) {
    adapter->Release();
    adapter = nullptr;
  }
}

// The result is non-null even when the heaps are full; the set then merely reports the shortage
// and refuses writes. It keeps a raw pointer to this device and must be destroyed first.
std::unique_ptr<RenderDescriptorSet> D3D12Device::createDescriptorSet(const RenderDescriptorSetDesc& desc) {
  return std::make_unique<D3D12DescriptorSet>(this, desc);
}

std::unique_ptr<RenderShader> D3D12Device::createShader(const void* data, uint64_t size, const char* entryPointName,
                                                        RenderShaderFormat format) {
  return std::make_unique<D3D12Shader>(this, data, size, entryPointName, format);
}

std::unique_ptr<RenderSampler> D3D12Device::createSampler(const RenderSamplerDesc& desc) {
  return std::make_unique<D3D12Sampler>(this, desc);
}

std::unique_ptr<RenderPipeline> D3D12Device::createComputePipeline(const RenderComputePipelineDesc& desc) {
  return std::make_unique<D3D12ComputePipeline>(this, desc);
}

std::unique_ptr<RenderPipeline> D3D12Device::createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) {
  return std::make_unique<D3D12GraphicsPipeline>(this, desc);
}

std::unique_ptr<RenderPipeline> D3D12Device::createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                                                                      const RenderPipeline* previousPipeline) {
  return std::make_unique<D3D12RaytracingPipeline>(this, desc, previousPipeline);
}

std::unique_ptr<RenderCommandQueue> D3D12Device::createCommandQueue(RenderCommandListType type) {
  return std::make_unique<D3D12CommandQueue>(this, type);
}

std::unique_ptr<RenderBuffer> D3D12Device::createBuffer(const RenderBufferDesc& desc) {
  // Testing the pool pointer also covers devices without unified memory, where it was never
  // created.
  if (desc.heapType == RenderHeapType::GPU_UPLOAD && customUploadPool != nullptr) {
    return customUploadPool->createBuffer(desc);
  }
  return std::make_unique<D3D12Buffer>(this, nullptr, desc);
}

std::unique_ptr<RenderTexture> D3D12Device::createTexture(const RenderTextureDesc& desc) {
  return std::make_unique<D3D12Texture>(this, nullptr, desc);
}

std::unique_ptr<RenderAccelerationStructure> D3D12Device::createAccelerationStructure(
    const RenderAccelerationStructureDesc& desc) {
  return std::make_unique<D3D12AccelerationStructure>(this, desc);
}

std::unique_ptr<RenderPool> D3D12Device::createPool(const RenderPoolDesc& desc) {
  // The last argument matches the one setUp passes for its own upload pool: true only for
  // GPU_UPLOAD on unified memory, false for other heap types even there.
  return std::make_unique<D3D12Pool>(this, desc, uma && desc.heapType == RenderHeapType::GPU_UPLOAD);
}

std::unique_ptr<RenderPipelineLayout> D3D12Device::createPipelineLayout(const RenderPipelineLayoutDesc& desc) {
  return std::make_unique<D3D12PipelineLayout>(this, desc);
}

std::unique_ptr<RenderCommandFence> D3D12Device::createCommandFence() {
  return std::make_unique<D3D12CommandFence>(this);
}

std::unique_ptr<RenderCommandSemaphore> D3D12Device::createCommandSemaphore() {
  return std::make_unique<D3D12CommandSemaphore>(this);
}

std::unique_ptr<RenderFramebuffer> D3D12Device::createFramebuffer(const RenderFramebufferDesc& desc) {
  return std::make_unique<D3D12Framebuffer>(this, desc);
}

std::unique_ptr<RenderQueryPool> D3D12Device::createQueryPool(uint32_t queryCount) {
  return std::make_unique<D3D12QueryPool>(this, queryCount);
}

const RenderDeviceCapabilities& D3D12Device::getCapabilities() const { return capabilities; }

const RenderDeviceDescription& D3D12Device::getDescription() const { return description; }

// Returns a mask in which each bit's value is the sample count itself, from 1 up to 64. A format
// supporting 1, 4 and 8 samples gives 1 + 4 + 8 = 13.
uint32_t D3D12Device::getSampleCountsSupported(RenderFormat format) const {
  uint32_t supported = 0;
  for (uint32_t bit = 0; bit <= 6; bit++) {
    D3D12_FEATURE_DATA_MULTISAMPLE_QUALITY_LEVELS levels = {};
    levels.Format = toDXGI(format);
    levels.SampleCount = 1u << bit;
    levels.Flags = D3D12_MULTISAMPLE_QUALITY_LEVELS_FLAG_NONE;
    // An unsupported count can also show up as a successful query with zero quality levels, so
    // both have to be tested.
    if (SUCCEEDED(d3d->CheckFeatureSupport(D3D12_FEATURE_MULTISAMPLE_QUALITY_LEVELS, &levels, sizeof(levels))) &&
        levels.NumQualityLevels > 0) {
      supported |= 1u << bit;
    }
  }
  return supported;
}

// Captures aren't implemented for this device, and false tells the caller that none was started.
bool D3D12Device::beginCapture() { return false; }

bool D3D12Device::endCapture() { return false; }

bool D3D12Device::isLost() const { return lost.load(); }

// The flag is only ever set, never cleared. Once a removal or reset has been seen, later calls
// return true even for a successful result, so the return value describes the device and not this
// one call.
bool D3D12Device::noteResult(HRESULT result) {
  if (result == DXGI_ERROR_DEVICE_REMOVED || result == DXGI_ERROR_DEVICE_RESET) lost.store(true);
  return lost.load();
}

}  // namespace facet
