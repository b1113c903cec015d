// Command lists: recording with lazily set heaps, topology, stencil
// reference and sample positions, and the resource-state barriers.
#include <cstring>

#include "d3d12_barrier_states.h"
#include "d3d12_formats.h"
#include "d3d12_root_layout.h"
#include "facet_d3d12.h"

namespace facet {

namespace {

// Records render-interface commands into a native command list between begin and end. Pipeline,
// layout and framebuffer setters remember the active object; draws then send topology and stencil
// reference when they changed and sample positions once per framebuffer, and descriptor heaps are
// bound with the first descriptor set. Barriers advance each resource's tracked state while
// recording and go out as one batch, apart from depth targets with custom sample positions. The
// end method clears what was remembered, because a reset native list starts with nothing bound.
thread_local std::vector<D3D12_RESOURCE_BARRIER> barrierVector;
// These vectors are scratch space shared by the lists recorded on one thread. Each user clears its
// vector before filling it, and the native calls read the arrays while recording, so nothing has
// to outlive the call.
thread_local std::vector<D3D12_VIEWPORT> viewportVector;
thread_local std::vector<D3D12_RECT> rectVector;
thread_local std::vector<D3D12_VERTEX_BUFFER_VIEW> bufferViewVector;
thread_local std::vector<D3D12_SAMPLE_POSITION> samplePositions;

D3D12_RECT toD3D12(const RenderRect& rect) { return {rect.left, rect.top, rect.right, rect.bottom}; }

D3D12_VIEWPORT toD3D12(const RenderViewport& viewport) {
  return {viewport.x, viewport.y, viewport.width, viewport.height, viewport.minDepth, viewport.maxDepth};
}

// The returned pointer refers to the shared scratch vector and holds only until the next call on
// the same thread. A zero count gives null, which the native clear calls take as the whole view.
const D3D12_RECT* fillRects(const RenderRect* rects, uint32_t count) {
  rectVector.clear();
  for (uint32_t i = 0; i < count; i++) rectVector.push_back(toD3D12(rects[i]));
  return count > 0 ? rectVector.data() : nullptr;
}

// A reference without a buffer gives address 0 and its offset is ignored, so the result is a plain
// null GPU address.
uint64_t addressOf(const RenderBufferReference& reference) {
  return reference.ref != nullptr ? static_cast<const D3D12Buffer*>(reference.ref)->getDeviceAddress() +
                                        reference.offset
                                  : 0;
}

D3D12_RESOURCE_BARRIER transition(ID3D12Resource* resource, D3D12_RESOURCE_STATES before,
                                  D3D12_RESOURCE_STATES after) {
  D3D12_RESOURCE_BARRIER barrier = {};
  barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  barrier.Flags = D3D12_RESOURCE_BARRIER_FLAG_NONE;
  barrier.Transition.pResource = resource;
  // One state is tracked for the whole buffer or texture, so each transition must move all mips
  // and layers together.
  barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
  barrier.Transition.StateBefore = before;
  barrier.Transition.StateAfter = after;
  return barrier;
}

// This barrier changes no state. It makes earlier unordered accesses to the resource finish before
// later ones start.
D3D12_RESOURCE_BARRIER unorderedAccess(ID3D12Resource* resource) {
  D3D12_RESOURCE_BARRIER barrier = {};
  barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_UAV;
  barrier.UAV.pResource = resource;
  return barrier;
}

// The native barrier for a resource going from `current` to `target`, if any.
bool nativeBarrier(bool copyQueue, ID3D12Resource* resource, D3D12_RESOURCE_STATES current,
                   D3D12_RESOURCE_STATES target, bool allowsUnorderedAccess, D3D12_RESOURCE_BARRIER& barrier) {
  // The output barrier is written only when the result is true, so a caller must not read it after
  // false.
  switch (barrierAction(copyQueue, current, target, allowsUnorderedAccess)) {
    case D3D12BarrierAction::UNORDERED_ACCESS:
      barrier = unorderedAccess(resource);
      return true;
    case D3D12BarrierAction::TRANSITION:
      barrier = transition(resource, current, target);
      return true;
    default:
      return false;
  }
}

// The type selects which half of the native union is filled. A location of another type comes back
// zeroed, with a null resource.
D3D12_TEXTURE_COPY_LOCATION toD3D12(const RenderTextureCopyLocation& location) {
  D3D12_TEXTURE_COPY_LOCATION native = {};
  if (location.type == RenderTextureCopyType::SUBRESOURCE) {
    const auto* texture = static_cast<const D3D12Texture*>(location.texture);
    native.pResource = texture != nullptr ? texture->d3d : nullptr;
    native.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    const uint32_t mipLevels = texture != nullptr ? texture->desc.mipLevels : 1;
    // Native subresources run through all mips of one layer before the next layer. Mip 2 of layer
    // 3 in a texture with 10 mips is 2 + 3 * 10 = 32.
    native.SubresourceIndex = location.subresource.index + location.subresource.arrayIndex * mipLevels;
  } else if (location.type == RenderTextureCopyType::PLACED_FOOTPRINT) {
    const auto* buffer = static_cast<const D3D12Buffer*>(location.buffer);
    native.pResource = buffer != nullptr ? buffer->d3d : nullptr;
    native.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
    native.PlacedFootprint.Offset = location.placedFootprint.offset;
    native.PlacedFootprint.Footprint =
        placedFootprint(location.placedFootprint.format, location.placedFootprint.width,
                        location.placedFootprint.height, location.placedFootprint.depth,
                        location.placedFootprint.rowWidth);
  }
  return native;
}

}  // namespace

// Creates the allocator first because the list is created on top of it. Each failure is reported
// and ends the constructor, so no later step runs without the object it needs.
D3D12CommandList::D3D12CommandList(const D3D12CommandQueue* queue) : queue(queue) {
  D3D12_COMMAND_LIST_TYPE type;
  switch (queue->type) {
    case RenderCommandListType::DIRECT:
      type = D3D12_COMMAND_LIST_TYPE_DIRECT;
      break;
    case RenderCommandListType::COMPUTE:
      type = D3D12_COMMAND_LIST_TYPE_COMPUTE;
      break;
    case RenderCommandListType::COPY:
      type = D3D12_COMMAND_LIST_TYPE_COPY;
      break;
    default:
      return;
  }
  ID3D12Device8* native = queue->device->d3d;
  HRESULT result = native->CreateCommandAllocator(type, IID_PPV_ARGS(&commandAllocator));
  if (FAILED(result)) {
    commandAllocator = nullptr;
    d3d12ReportFailure("CreateCommandAllocator", result);
    return;
  }
  result = native->CreateCommandList(0, type, commandAllocator, nullptr, IID_PPV_ARGS(&d3d));
  if (FAILED(result)) {
    d3d = nullptr;
    d3d12ReportFailure("CreateCommandList", result);
    return;
  }
  // These newer interfaces are optional at creation. Sample positions and region resolves go
  // through d3d1, ray tracing through d3d4, and those methods use the pointer without testing it,
  // so callers need a runtime that provides it.
  if (FAILED(d3d->QueryInterface(IID_PPV_ARGS(&d3d1)))) d3d1 = nullptr;
  if (FAILED(d3d->QueryInterface(IID_PPV_ARGS(&d3d4)))) d3d4 = nullptr;
  // A native list is created open, while begin resets it, and a reset is only valid on a closed
  // list.
  d3d->Close();
}

// Releases in the reverse order of creation. The null tests cover a constructor that stopped early
// and interfaces that were not available.
D3D12CommandList::~D3D12CommandList() {
  if (d3d4 != nullptr) d3d4->Release();
  if (d3d1 != nullptr) d3d1->Release();
  if (d3d != nullptr) d3d->Release();
  if (commandAllocator != nullptr) commandAllocator->Release();
}

void D3D12CommandList::begin() {
  // This reclaims the memory of the previous recording, so the GPU must have finished executing
  // that recording before begin is called.
  commandAllocator->Reset();
  d3d->Reset(commandAllocator, nullptr);
  open = true;
}

void D3D12CommandList::end() {
  // Has to come before Close, as a closed list accepts no more commands.
  resetSamplePositions();
  d3d->Close();
  targetFramebuffer = nullptr;
  targetFramebufferSamplePositionsSet = false;
  open = false;
  activeComputePipelineLayout = nullptr;
  activeGraphicsPipelineLayout = nullptr;
  activeGraphicsPipeline = nullptr;
  // The cached values return to what a reset list starts with: no heaps, undefined topology and
  // stencil reference 0. If they kept their old values, the next recording would skip calls it
  // needs.
  descriptorHeapsSet = false;
  activeTopology = D3D_PRIMITIVE_TOPOLOGY_UNDEFINED;
  activeStencilRef = 0;
}

// For each resource this derives the target state, builds a native barrier if one is needed and
// stores the new state. The state moves when the barrier is recorded, not when the GPU runs it, so
// lists that share a resource must be submitted in the order they were recorded. Null resources
// are skipped.
void D3D12CommandList::barriers(uint32_t stages, const RenderBufferBarrier* bufferBarriers,
                                uint32_t bufferBarriersCount, const RenderTextureBarrier* textureBarriers,
                                uint32_t textureBarriersCount) {
  const bool copyQueue = queue->type == RenderCommandListType::COPY;
  barrierVector.clear();
  for (uint32_t i = 0; i < bufferBarriersCount; i++) {
    auto* buffer = static_cast<D3D12Buffer*>(bufferBarriers[i].buffer);
    if (buffer == nullptr || buffer->d3d == nullptr) continue;
    const D3D12_RESOURCE_STATES target = bufferBarrierState(stages, bufferBarriers[i].accessBits, buffer->desc.flags);
    // Acceleration structure buffers have a single target state, so once there, every further
    // request becomes an unordered-access barrier. That is what makes a build finish before the
    // structure is used.
    const bool unordered = (buffer->desc.flags & (RenderBufferFlag::D3D12_UNORDERED_ACCESS |
                                                  RenderBufferFlag::ACCELERATION_STRUCTURE)) != 0;
    D3D12_RESOURCE_BARRIER barrier;
    if (nativeBarrier(copyQueue, buffer->d3d, buffer->resourceStates, target, unordered, barrier)) {
      barrierVector.push_back(barrier);
    }
    // Stored even when no barrier was recorded, so requests on a copy queue still advance the
    // tracked state.
    buffer->resourceStates = target;
  }

  bool separateBarrierIssued = false;
  for (uint32_t i = 0; i < textureBarriersCount; i++) {
    auto* texture = static_cast<D3D12Texture*>(textureBarriers[i].texture);
    if (texture == nullptr || texture->d3d == nullptr) continue;
    const D3D12_RESOURCE_STATES target = textureBarrierState(textureBarriers[i].layout, stages, texture->desc.flags);
    const bool unordered = (texture->desc.flags & RenderTextureFlag::UNORDERED_ACCESS) != 0;
    D3D12_RESOURCE_BARRIER barrier;
    const bool record = nativeBarrier(copyQueue, texture->d3d, texture->resourceStates, target, unordered, barrier);
    // State and layout are updated before the early continue below, which keeps them correct when
    // nothing is recorded.
    texture->resourceStates = target;
    texture->layout = textureBarriers[i].layout;
    if (!record) continue;
    // All three conditions are needed: custom positions matter only for a multisampled depth
    // target that has them enabled.
    const bool customDepthPositions = (texture->desc.flags & RenderTextureFlag::DEPTH_TARGET) &&
                                      texture->desc.multisampling.sampleCount > 1 &&
                                      texture->desc.multisampling.sampleLocationsEnabled;
    if (customDepthPositions) {
      // A depth target's transition reads its samples where they were written.
      setSamplePositions(texture);
      // Issued alone because sample positions are list state and apply to the whole native call.
      // Batched textures could each need different positions. These transitions therefore reach
      // the list before the batch below.
      d3d->ResourceBarrier(1, &barrier);
      separateBarrierIssued = true;
    } else {
      barrierVector.push_back(barrier);
    }
  }
  // Positions set for the depth transitions must not carry over to the batch or to later commands.
  if (separateBarrierIssued && activeSamplePositions) {
    resetSamplePositions();
  }
  // A call with only skipped or redundant requests leaves the batch empty, and then no native call
  // is made.
  if (!barrierVector.empty()) {
    d3d->ResourceBarrier(UINT(barrierVector.size()), barrierVector.data());
  }
}

void D3D12CommandList::dispatch(uint32_t threadGroupCountX, uint32_t threadGroupCountY, uint32_t threadGroupCountZ) {
  d3d->Dispatch(threadGroupCountX, threadGroupCountY, threadGroupCountZ);
}

void D3D12CommandList::traceRays(uint32_t width, uint32_t height, uint32_t depth,
                                 RenderBufferReference shaderBindingTable,
                                 const RenderShaderBindingGroupsInfo& groups) {
  const uint64_t base = addressOf(shaderBindingTable);
  // Finds a group's first record, or null for an empty group. With the table at 65536, offset 256,
  // start index 2 and stride 64, it begins at 65536 + 256 + 128 = 65920.
  auto start = [base](const RenderShaderBindingGroupInfo& group) -> uint64_t {
    return group.size != 0 ? base + group.offset + uint64_t(group.startIndex) * group.stride : 0;
  };
  D3D12_DISPATCH_RAYS_DESC desc = {};
  // A dispatch runs exactly one ray generation record, so this entry has a size but no stride,
  // unlike the three tables that follow.
  desc.RayGenerationShaderRecord.StartAddress = start(groups.rayGen);
  desc.RayGenerationShaderRecord.SizeInBytes = groups.rayGen.size;
  desc.MissShaderTable = {start(groups.miss), groups.miss.size, groups.miss.stride};
  desc.HitGroupTable = {start(groups.hitGroup), groups.hitGroup.size, groups.hitGroup.stride};
  desc.CallableShaderTable = {start(groups.callable), groups.callable.size, groups.callable.stride};
  desc.Width = width;
  desc.Height = height;
  desc.Depth = depth;
  d3d4->DispatchRays(&desc);
}

void D3D12CommandList::drawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount,
                                     uint32_t startVertexLocation, uint32_t startInstanceLocation) {
  // State that was only remembered by the setters must reach the list before the draw reads it.
  // Dispatches skip these checks because topology, stencil and sample positions affect graphics
  // work only.
  checkTopology();
  checkStencilRef();
  checkFramebufferSamplePositions();
  d3d->DrawInstanced(vertexCountPerInstance, instanceCount, startVertexLocation, startInstanceLocation);
}

void D3D12CommandList::drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount,
                                            uint32_t startIndexLocation, int32_t baseVertexLocation,
                                            uint32_t startInstanceLocation) {
  checkTopology();
  checkStencilRef();
  checkFramebufferSamplePositions();
  d3d->DrawIndexedInstanced(indexCountPerInstance, instanceCount, startIndexLocation, baseVertexLocation,
                            startInstanceLocation);
}

// The pipeline's own type tag decides the downcast, so it must match the real class. Only a
// graphics pipeline is remembered, since its topology and stencil reference are sent later by the
// draw checks; binding a compute or ray tracing pipeline leaves it in place.
void D3D12CommandList::setPipeline(const RenderPipeline* pipeline) {
  const auto* d3d12Pipeline = static_cast<const D3D12Pipeline*>(pipeline);
  switch (d3d12Pipeline->type) {
    case D3D12Pipeline::Type::Compute:
      d3d->SetPipelineState(static_cast<const D3D12ComputePipeline*>(pipeline)->d3d);
      break;
    case D3D12Pipeline::Type::Graphics: {
      const auto* graphics = static_cast<const D3D12GraphicsPipeline*>(pipeline);
      d3d->SetPipelineState(graphics->d3d);
      activeGraphicsPipeline = graphics;
      break;
    }
    case D3D12Pipeline::Type::Raytracing:
      // Ray tracing pipelines are state objects, which only the newer list interface can bind.
      d3d4->SetPipelineState1(static_cast<const D3D12RaytracingPipeline*>(pipeline)->stateObject);
      break;
    default:
      break;
  }
}

// Must come before compute push constants and descriptor sets, which look up their root indices in
// the remembered layout. Changing the root signature also invalidates the root arguments bound
// earlier, so they have to be set again.
void D3D12CommandList::setComputePipelineLayout(const RenderPipelineLayout* pipelineLayout) {
  activeComputePipelineLayout = static_cast<const D3D12PipelineLayout*>(pipelineLayout);
  d3d->SetComputeRootSignature(activeComputePipelineLayout->rootSignature);
}

void D3D12CommandList::setGraphicsPipelineLayout(const RenderPipelineLayout* pipelineLayout) {
  activeGraphicsPipelineLayout = static_cast<const D3D12PipelineLayout*>(pipelineLayout);
  d3d->SetGraphicsRootSignature(activeGraphicsPipelineLayout->rootSignature);
}

// Ray dispatches read their arguments from the compute root signature, so the ray tracing setters
// forward to the compute ones and share their state. Setting one replaces the other.
void D3D12CommandList::setRaytracingPipelineLayout(const RenderPipelineLayout* pipelineLayout) {
  setComputePipelineLayout(pipelineLayout);
}

// The range index is used directly as the root parameter index, so this relies on push constant
// ranges occupying the first root parameters, in order. The native call counts in 32-bit values,
// which is why size and offset are converted to a span first.
void D3D12CommandList::pushConstants(const D3D12PipelineLayout* layout, uint32_t rangeIndex, const void* data,
                                     uint32_t offset, uint32_t size, bool compute) {
  const uint32_t rangeSize = layout->pushConstantRanges[rangeIndex].size;
  const D3D12RootConstantSpan span = rootConstantSpan(rangeSize, offset, size);
  if (compute) {
    d3d->SetComputeRoot32BitConstants(rangeIndex, span.valueCount, data, span.destOffset);
  } else {
    d3d->SetGraphicsRoot32BitConstants(rangeIndex, span.valueCount, data, span.destOffset);
  }
}

void D3D12CommandList::setComputePushConstants(uint32_t rangeIndex, const void* data, uint32_t offset,
                                               uint32_t size) {
  pushConstants(activeComputePipelineLayout, rangeIndex, data, offset, size, true);
}

void D3D12CommandList::setGraphicsPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset,
                                                uint32_t size) {
  pushConstants(activeGraphicsPipelineLayout, rangeIndex, data, offset, size, false);
}

void D3D12CommandList::setRaytracingPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset,
                                                  uint32_t size) {
  setComputePushConstants(rangeIndex, data, offset, size);
}

// Binds the view heap and the sampler heap together, since a native call replaces both. Switching
// heaps can be costly, so it happens once per recording unless the flag is cleared.
void D3D12CommandList::checkDescriptorHeaps() {
  if (descriptorHeapsSet) return;
  ID3D12DescriptorHeap* heaps[] = {device()->viewHeapAllocator->heap, device()->samplerHeapAllocator->heap};
  d3d->SetDescriptorHeaps(2, heaps);
  descriptorHeapsSet = true;
}

// To be called after other code has bound its own heaps on this list; the next descriptor set then
// binds ours again.
void D3D12CommandList::notifyDescriptorHeapWasChangedExternally() { descriptorHeapsSet = false; }

void D3D12CommandList::setRootDescriptorTable(uint32_t rootIndex, uint64_t tableAddress, bool compute) {
  const D3D12_GPU_DESCRIPTOR_HANDLE handle = {tableAddress};
  if (compute) {
    d3d->SetComputeRootDescriptorTable(rootIndex, handle);
  } else {
    d3d->SetGraphicsRootDescriptorTable(rootIndex, handle);
  }
}

void D3D12CommandList::setDescriptorSet(const D3D12PipelineLayout* layout, RenderDescriptorSet* descriptorSet,
                                        uint32_t setIndex, bool compute) {
  // The heaps must be bound before any table is set, because table handles point into the heaps
  // bound at that time.
  checkDescriptorHeaps();
  const auto* set = static_cast<const D3D12DescriptorSet*>(descriptorSet);
  // Views and samplers live in separate heaps and so need separate root tables. A set without one
  // kind skips that table, and its root index is then not read.
  if (set->viewAllocation.count > 0) {
    setRootDescriptorTable(layout->setViewRootIndices[setIndex],
                           device()->viewHeapAllocator->getGPUHandleAt(set->viewAllocation.offset).ptr, compute);
  }
  if (set->samplerAllocation.count > 0) {
    setRootDescriptorTable(layout->setSamplerRootIndices[setIndex],
                           device()->samplerHeapAllocator->getGPUHandleAt(set->samplerAllocation.offset).ptr,
                           compute);
  }
}

void D3D12CommandList::setComputeDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) {
  setDescriptorSet(activeComputePipelineLayout, descriptorSet, setIndex, true);
}

void D3D12CommandList::setGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) {
  setDescriptorSet(activeGraphicsPipelineLayout, descriptorSet, setIndex, false);
}

void D3D12CommandList::setRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) {
  setComputeDescriptorSet(descriptorSet, setIndex);
}

// Binds a buffer by its GPU address without using a descriptor heap, so the heap check is not
// needed here. The index counts root descriptors within the layout, and the stored entry
// translates it to the real root parameter.
void D3D12CommandList::setRootDescriptor(const D3D12PipelineLayout* layout, RenderBufferReference bufferReference,
                                         uint32_t rootDescriptorIndex, bool compute) {
  const D3D12RootDescriptor& root = layout->rootDescriptors[rootDescriptorIndex];
  const uint64_t address = addressOf(bufferReference);
  switch (root.type) {
    case RenderRootDescriptorType::CONSTANT_BUFFER:
      compute ? d3d->SetComputeRootConstantBufferView(root.rootParameterIndex, address)
              : d3d->SetGraphicsRootConstantBufferView(root.rootParameterIndex, address);
      break;
    case RenderRootDescriptorType::SHADER_RESOURCE:
      compute ? d3d->SetComputeRootShaderResourceView(root.rootParameterIndex, address)
              : d3d->SetGraphicsRootShaderResourceView(root.rootParameterIndex, address);
      break;
    case RenderRootDescriptorType::UNORDERED_ACCESS:
      compute ? d3d->SetComputeRootUnorderedAccessView(root.rootParameterIndex, address)
              : d3d->SetGraphicsRootUnorderedAccessView(root.rootParameterIndex, address);
      break;
    default:
      break;
  }
}

void D3D12CommandList::setGraphicsRootDescriptor(RenderBufferReference bufferReference,
                                                 uint32_t rootDescriptorIndex) {
  setRootDescriptor(activeGraphicsPipelineLayout, bufferReference, rootDescriptorIndex, false);
}

void D3D12CommandList::setIndexBuffer(const RenderIndexBufferView* view) {
  // A null view unbinds the current index buffer.
  if (view == nullptr) {
    d3d->IASetIndexBuffer(nullptr);
    return;
  }
  D3D12_INDEX_BUFFER_VIEW native = {};
  native.BufferLocation = addressOf(view->buffer);
  native.SizeInBytes = view->size;
  native.Format = toDXGI(view->format);
  d3d->IASetIndexBuffer(&native);
}

// Sizes and addresses come from the views, strides from the input slots. When given, inputSlots
// must hold at least viewCount entries, as the search runs over that many.
void D3D12CommandList::setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t viewCount,
                                        const RenderInputSlot* inputSlots) {
  if (views == nullptr) {
    d3d->IASetVertexBuffers(startSlot, viewCount, nullptr);
    return;
  }
  // Clearing before the resize makes every element start zeroed. A resize alone would keep strides
  // from an earlier call, and a view without a matching slot would pick them up instead of 0.
  bufferViewVector.clear();
  bufferViewVector.resize(viewCount);
  for (uint32_t i = 0; i < viewCount; i++) {
    D3D12_VERTEX_BUFFER_VIEW& native = bufferViewVector[i];
    native.BufferLocation = addressOf(views[i].buffer);
    native.SizeInBytes = views[i].size;
    for (uint32_t s = 0; inputSlots != nullptr && s < viewCount; s++) {
      // Slots are matched by their index, not by array position. With startSlot 2, the view at i =
      // 1 takes its stride from the slot whose index is 3.
      if (inputSlots[s].index == startSlot + i) {
        native.StrideInBytes = inputSlots[s].stride;
        break;
      }
    }
  }
  d3d->IASetVertexBuffers(startSlot, viewCount, bufferViewVector.data());
}

void D3D12CommandList::setViewports(const RenderViewport* viewports, uint32_t count) {
  // The single-viewport case avoids the scratch vector. It reads the first element without looking
  // at the count, so the array must hold at least one viewport.
  if (count <= 1) {
    const D3D12_VIEWPORT viewport = toD3D12(viewports[0]);
    d3d->RSSetViewports(1, &viewport);
    return;
  }
  viewportVector.clear();
  for (uint32_t i = 0; i < count; i++) viewportVector.push_back(toD3D12(viewports[i]));
  d3d->RSSetViewports(count, viewportVector.data());
}

void D3D12CommandList::setScissors(const RenderRect* scissorRects, uint32_t count) {
  // As with viewports, the array must hold at least one rectangle.
  if (count <= 1) {
    const D3D12_RECT rect = toD3D12(scissorRects[0]);
    d3d->RSSetScissorRects(1, &rect);
    return;
  }
  d3d->RSSetScissorRects(count, fillRects(scissorRects, count));
}

void D3D12CommandList::setFramebuffer(const RenderFramebuffer* framebuffer) {
  if (framebuffer == nullptr) {
    d3d->OMSetRenderTargets(0, nullptr, FALSE, nullptr);
    targetFramebuffer = nullptr;
    return;
  }
  const auto* d3d12Framebuffer = static_cast<const D3D12Framebuffer*>(framebuffer);
  // A null depth pointer binds no depth target, so a framebuffer without one must not pass its
  // unused handle.
  const D3D12_CPU_DESCRIPTOR_HANDLE* depth =
      d3d12Framebuffer->depthTarget != nullptr ? &d3d12Framebuffer->depthHandle : nullptr;
  d3d->OMSetRenderTargets(UINT(d3d12Framebuffer->colorHandles.size()),
                          d3d12Framebuffer->colorHandles.empty() ? nullptr : d3d12Framebuffer->colorHandles.data(),
                          FALSE, depth);
  targetFramebuffer = d3d12Framebuffer;
  // The new framebuffer may have a depth target with other sample positions, so the next draw or
  // clear has to check them again.
  targetFramebufferSamplePositionsSet = false;
}

void D3D12CommandList::setDepthBias(float, float, float) {}

// Needs a framebuffer to be set, since the attachment index selects one of its color handles.
// Without rectangles the whole attachment is cleared.
void D3D12CommandList::clearColor(uint32_t attachmentIndex, RenderColor colorValue, const RenderRect* clearRects,
                                  uint32_t clearRectsCount) {
  checkFramebufferSamplePositions();
  const float color[4] = {colorValue.r, colorValue.g, colorValue.b, colorValue.a};
  d3d->ClearRenderTargetView(targetFramebuffer->colorHandles[attachmentIndex], color, clearRectsCount,
                             fillRects(clearRects, clearRectsCount));
}

void D3D12CommandList::clearDepthStencil(bool clearDepth, bool clearStencil, float depthValue, uint32_t stencilValue,
                                         const RenderRect* clearRects, uint32_t clearRectsCount) {
  // A clear of multisampled depth depends on the sample positions in force, so they are applied
  // here just as for a draw.
  checkFramebufferSamplePositions();
  uint32_t flags = 0;
  if (clearDepth) flags |= D3D12_CLEAR_FLAG_DEPTH;
  if (clearStencil) flags |= D3D12_CLEAR_FLAG_STENCIL;
  // Native stencil values have 8 bits, so only the low byte is used: 255 stays 255, while 256
  // becomes 0.
  d3d->ClearDepthStencilView(targetFramebuffer->depthHandle, D3D12_CLEAR_FLAGS(flags), depthValue,
                             uint8_t(stencilValue), clearRectsCount, fillRects(clearRects, clearRectsCount));
}

// Both references must hold a buffer, as they are dereferenced without a test. Offsets and size
// are in bytes.
void D3D12CommandList::copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer,
                                        uint64_t size) {
  d3d->CopyBufferRegion(static_cast<const D3D12Buffer*>(dstBuffer.ref)->d3d, dstBuffer.offset,
                        static_cast<const D3D12Buffer*>(srcBuffer.ref)->d3d, srcBuffer.offset, size);
}

void D3D12CommandList::copyTextureRegion(const RenderTextureCopyLocation& dstLocation,
                                         const RenderTextureCopyLocation& srcLocation, uint32_t dstX, uint32_t dstY,
                                         uint32_t dstZ, const RenderBox* srcBox) {
  const bool toTexture = dstLocation.type == RenderTextureCopyType::SUBRESOURCE && dstLocation.texture != nullptr;
  // Sample positions are list state that affects work on multisampled depth. The destination's
  // positions are in force for this copy and are dropped again afterwards. Copies into a buffer
  // have no such positions to apply.
  if (toTexture) setSamplePositions(dstLocation.texture);
  const D3D12_TEXTURE_COPY_LOCATION dst = toD3D12(dstLocation);
  const D3D12_TEXTURE_COPY_LOCATION src = toD3D12(srcLocation);
  D3D12_BOX box = {};
  if (srcBox != nullptr) {
    box = {UINT(srcBox->left), UINT(srcBox->top), UINT(srcBox->front),
           UINT(srcBox->right), UINT(srcBox->bottom), UINT(srcBox->back)};
  }
  // A null box copies the whole source subresource, so the zeroed box must not be passed in its
  // place; an empty box would copy nothing.
  d3d->CopyTextureRegion(&dst, dstX, dstY, dstZ, &src, srcBox != nullptr ? &box : nullptr);
  if (toTexture) resetSamplePositions();
}

// Copies the whole resource, which requires both buffers to have the same size.
void D3D12CommandList::copyBuffer(const RenderBuffer* dstBuffer, const RenderBuffer* srcBuffer) {
  d3d->CopyResource(static_cast<const D3D12Buffer*>(dstBuffer)->d3d, static_cast<const D3D12Buffer*>(srcBuffer)->d3d);
}

void D3D12CommandList::copyTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) {
  // The native copy covers all subresources and has to run between setting and resetting the
  // destination's positions.
  setSamplePositions(dstTexture);
  d3d->CopyResource(static_cast<const D3D12Texture*>(dstTexture)->d3d,
                    static_cast<const D3D12Texture*>(srcTexture)->d3d);
  resetSamplePositions();
}

void D3D12CommandList::resolveTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) {
  const auto* dst = static_cast<const D3D12Texture*>(dstTexture);
  setSamplePositions(dstTexture);
  // Resolves only subresource 0, the first mip of the first layer, and interprets the data in the
  // destination's format.
  d3d->ResolveSubresource(dst->d3d, 0, static_cast<const D3D12Texture*>(srcTexture)->d3d, 0, toDXGI(dst->desc.format));
  resetSamplePositions();
}

void D3D12CommandList::resolveTextureRegion(const RenderTexture* dstTexture, uint32_t dstX, uint32_t dstY,
                                            const RenderTexture* srcTexture, const RenderRect* srcRect,
                                            RenderResolveMode resolveMode) {
  const auto* dst = static_cast<const D3D12Texture*>(dstTexture);
  setSamplePositions(dstTexture);
  D3D12_RECT rect = {};
  if (srcRect != nullptr) rect = toD3D12(*srcRect);
  // Averaging is the result for any mode other than MIN and MAX.
  D3D12_RESOLVE_MODE mode = D3D12_RESOLVE_MODE_AVERAGE;
  if (resolveMode == RenderResolveMode::MIN) mode = D3D12_RESOLVE_MODE_MIN;
  if (resolveMode == RenderResolveMode::MAX) mode = D3D12_RESOLVE_MODE_MAX;
  // Unlike the plain resolve, this takes a destination position and a source rectangle; a null
  // rectangle resolves the whole source subresource.
  d3d1->ResolveSubresourceRegion(dst->d3d, 0, dstX, dstY, static_cast<const D3D12Texture*>(srcTexture)->d3d, 0,
                                 srcRect != nullptr ? &rect : nullptr, toDXGI(dst->desc.format), mode);
  resetSamplePositions();
}

// The destination and scratch buffers are passed as GPU addresses and used when the list executes,
// so both must stay alive until then. The two preference flags are independent bits here, but the
// native API does not allow them together.
void D3D12CommandList::buildBottomLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                          RenderBufferReference scratchBuffer,
                                          const RenderBottomLevelASBuildInfo& buildInfo) {
  const auto* destination = static_cast<const D3D12AccelerationStructure*>(dstAccelerationStructure);
  D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC desc = {};
  desc.DestAccelerationStructureData = destination->address();
  desc.ScratchAccelerationStructureData = addressOf(scratchBuffer);
  desc.Inputs.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL;
  desc.Inputs.Flags = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAGS(
      (buildInfo.preferFastTrace ? D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PREFER_FAST_TRACE : 0) |
      (buildInfo.preferFastBuild ? D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PREFER_FAST_BUILD : 0));
  desc.Inputs.NumDescs = buildInfo.meshCount;
  desc.Inputs.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
  // The build data is a raw byte array that must already contain meshCount native geometry
  // descriptions. This array is read on the CPU during the call, although the vertex and index
  // data it points to is read later by the GPU.
  desc.Inputs.pGeometryDescs = reinterpret_cast<const D3D12_RAYTRACING_GEOMETRY_DESC*>(buildInfo.buildData.data());
  d3d4->BuildRaytracingAccelerationStructure(&desc, 0, nullptr);
}

void D3D12CommandList::buildTopLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                       RenderBufferReference scratchBuffer, RenderBufferReference instancesBuffer,
                                       const RenderTopLevelASBuildInfo& buildInfo) {
  const auto* destination = static_cast<const D3D12AccelerationStructure*>(dstAccelerationStructure);
  D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC desc = {};
  desc.DestAccelerationStructureData = destination->address();
  desc.ScratchAccelerationStructureData = addressOf(scratchBuffer);
  desc.Inputs.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL;
  desc.Inputs.Flags = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAGS(
      (buildInfo.preferFastTrace ? D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PREFER_FAST_TRACE : 0) |
      (buildInfo.preferFastBuild ? D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PREFER_FAST_BUILD : 0));
  desc.Inputs.NumDescs = buildInfo.instanceCount;
  desc.Inputs.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
  // Instances, unlike geometry descriptions, are given by GPU address and read at execution. The
  // buffer must hold instanceCount native instance records and keep them unchanged until the build
  // has run.
  desc.Inputs.InstanceDescs = addressOf(instancesBuffer);
  d3d4->BuildRaytracingAccelerationStructure(&desc, 0, nullptr);
}

void D3D12CommandList::discardTexture(const RenderTexture* texture) {
  // A null region discards the entire texture, after which its contents are undefined until
  // written again.
  d3d->DiscardResource(static_cast<const D3D12Texture*>(texture)->d3d, nullptr);
}

// Native timestamp queries can be reused without a reset, so there is nothing to record.
void D3D12CommandList::resetQueryPool(const RenderQueryPool*, uint32_t, uint32_t) {}

// A timestamp has only an end, so no matching begin is recorded. The value is resolved straight
// into the pool's readback buffer, where each query owns 8 bytes: query 3 lands at byte 24. The
// CPU may read it only after the GPU has executed the list.
void D3D12CommandList::writeTimestamp(const RenderQueryPool* queryPool, uint32_t queryIndex) {
  const auto* pool = static_cast<const D3D12QueryPool*>(queryPool);
  d3d->EndQuery(pool->d3d, D3D12_QUERY_TYPE_TIMESTAMP, queryIndex);
  d3d->ResolveQueryData(pool->d3d, D3D12_QUERY_TYPE_TIMESTAMP, queryIndex, 1,
                        static_cast<const D3D12Buffer*>(pool->readbackBuffer.get())->d3d,
                        uint64_t(queryIndex) * sizeof(uint64_t));
}

// Compares with the last topology sent, so consecutive draws with the same pipeline add no extra
// calls. Without a graphics pipeline it does nothing.
void D3D12CommandList::checkTopology() {
  if (activeGraphicsPipeline != nullptr && activeGraphicsPipeline->topology != activeTopology) {
    d3d->IASetPrimitiveTopology(activeGraphicsPipeline->topology);
    activeTopology = activeGraphicsPipeline->topology;
  }
}

// The cache starts at 0, the native default, so a pipeline with reference 0 needs no call at the
// start of a recording.
void D3D12CommandList::checkStencilRef() {
  if (activeGraphicsPipeline != nullptr && activeGraphicsPipeline->stencilReference != activeStencilRef) {
    d3d->OMSetStencilRef(activeGraphicsPipeline->stencilReference);
    activeStencilRef = activeGraphicsPipeline->stencilReference;
  }
}

// Runs its work once per framebuffer, at the first draw or clear after it was set. Deferring it
// avoids sending positions for a framebuffer that is bound but never used.
void D3D12CommandList::checkFramebufferSamplePositions() {
  if (targetFramebufferSamplePositionsSet || targetFramebuffer == nullptr) return;
  if (targetFramebuffer->depthTarget != nullptr) {
    setSamplePositions(targetFramebuffer->depthTarget);
  }
  // Set last, because setSamplePositions can clear this flag while it returns to the default
  // positions.
  targetFramebufferSamplePositionsSet = true;
}

// Applies a texture's custom positions, or goes back to the defaults if it has none and others are
// active. The texture must not be null.
void D3D12CommandList::setSamplePositions(const RenderTexture* texture) {
  const auto* d3d12Texture = static_cast<const D3D12Texture*>(texture);
  const RenderMultisampling& multisampling = d3d12Texture->desc.multisampling;
  if (multisampling.sampleLocationsEnabled) {
    samplePositions.clear();
    for (uint32_t i = 0; i < multisampling.sampleCount && i < RenderMaxSampleLocations; i++) {
      samplePositions.push_back({multisampling.sampleLocations[i].x, multisampling.sampleLocations[i].y});
    }
    // The second argument is the number of pixels in the pattern. With 1, every pixel repeats the
    // same layout, so 4 samples need 4 entries.
    d3d1->SetSamplePositions(multisampling.sampleCount, 1, samplePositions.data());
    activeSamplePositions = true;
  } else if (activeSamplePositions) {
    // Zero counts with a null array restore the standard positions. Clearing the framebuffer flag
    // makes the next draw or clear apply the framebuffer's positions again.
    d3d1->SetSamplePositions(0, 0, nullptr);
    activeSamplePositions = false;
    targetFramebufferSamplePositionsSet = false;
  }
}

// The flag keeps this from touching d3d1 unless custom positions were set, so lists that never use
// them do not need that interface here.
void D3D12CommandList::resetSamplePositions() {
  if (activeSamplePositions) {
    d3d1->SetSamplePositions(0, 0, nullptr);
    activeSamplePositions = false;
  }
}

}  // namespace facet
