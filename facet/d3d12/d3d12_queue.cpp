// Command queues, fences and semaphores: submission with GPU-side waits and
// signals, and the one CPU wait.
#include <cstdio>

#include "facet_d3d12.h"

namespace facet {

namespace {

// Submits command lists to a Direct3D queue and orders them with fences, which also stand in for
// semaphores. Semaphore waits and signals run on the GPU timeline, while waitForCommandFence
// blocks the calling thread on an event. Both objects count upwards: a semaphore stores the last
// value signalled, a fence the next value to signal. A submission sets signalPending on its fence,
// and the CPU wait clears it.
bool toNativeListType(RenderCommandListType type, D3D12_COMMAND_LIST_TYPE& native) {
  switch (type) {
    case RenderCommandListType::DIRECT:
      native = D3D12_COMMAND_LIST_TYPE_DIRECT;
      return true;
    case RenderCommandListType::COMPUTE:
      native = D3D12_COMMAND_LIST_TYPE_COMPUTE;
      return true;
    case RenderCommandListType::COPY:
      native = D3D12_COMMAND_LIST_TYPE_COPY;
      return true;
    default:
      return false;
  }
}

// Reused between submissions to save allocations, and kept per thread so that threads do not share
// the array.
thread_local std::vector<ID3D12CommandList*> executionVector;

}  // namespace

D3D12CommandQueue::D3D12CommandQueue(D3D12Device* device, RenderCommandListType type) : device(device), type(type) {
  D3D12_COMMAND_QUEUE_DESC queueDesc = {};
  if (!toNativeListType(type, queueDesc.Type)) {
    // An unknown list type returns before any native queue is requested.
    return;
  }
  queueDesc.Priority = 0;
  queueDesc.Flags = D3D12_COMMAND_QUEUE_FLAG_NONE;
  queueDesc.NodeMask = 0;
  const HRESULT result = device->d3d->CreateCommandQueue(&queueDesc, IID_PPV_ARGS(&d3d));
  if (FAILED(result)) {
    d3d = nullptr;
    d3d12ReportFailure("CreateCommandQueue", result);
  }
}

D3D12CommandQueue::~D3D12CommandQueue() {
  if (d3d != nullptr) {
    d3d->Release();
  }
}

std::unique_ptr<RenderCommandList> D3D12CommandQueue::createCommandList() {
  return std::make_unique<D3D12CommandList>(this);
}

std::unique_ptr<RenderSwapChain> D3D12CommandQueue::createSwapChain(const RenderSwapChainDesc& desc) {
  return std::make_unique<D3D12SwapChain>(this, desc);
}

// Queue operations take effect in the order they are issued, so the waits must come before the
// lists and the signals after them.
void D3D12CommandQueue::executeCommandLists(const RenderCommandList* const* commandLists, uint32_t commandListCount,
                                            RenderCommandSemaphore* const* waitSemaphores,
                                            uint32_t waitSemaphoreCount,
                                            RenderCommandSemaphore* const* signalSemaphores,
                                            uint32_t signalSemaphoreCount, RenderCommandFence* signalFence) {
  // Nothing runs on a removed device; a wait on the fence returns at once.
  if (device->isLost()) return;
  for (uint32_t i = 0; i < waitSemaphoreCount; i++) {
    auto* semaphore = static_cast<D3D12CommandSemaphore*>(waitSemaphores[i]);
    // Waits for the last value signalled and does not change it, so the count moves only on a
    // signal.
    d3d->Wait(semaphore->d3d, semaphore->semaphoreValue);
  }

  executionVector.clear();
  for (uint32_t i = 0; i < commandListCount; i++) {
    executionVector.push_back(static_cast<const D3D12CommandList*>(commandLists[i])->d3d);
  }
  // A submission without lists skips execution but still performs its waits and signals.
  if (!executionVector.empty()) {
    d3d->ExecuteCommandLists(UINT(executionVector.size()), executionVector.data());
  }

  for (uint32_t i = 0; i < signalSemaphoreCount; i++) {
    auto* semaphore = static_cast<D3D12CommandSemaphore*>(signalSemaphores[i]);
    // Raised before signalling, so each signal uses a new value. A fresh semaphore holds 1, its
    // first signal sends 2, and the next wait asks for 2.
    semaphore->semaphoreValue++;
    d3d->Signal(semaphore->d3d, semaphore->semaphoreValue);
  }

  if (signalFence != nullptr) {
    auto* fence = static_cast<D3D12CommandFence*>(signalFence);
    d3d->Signal(fence->d3d, fence->fenceValue);
    // The event fires when the GPU reaches this value, so it must be armed before the value is
    // raised for the next submission.
    fence->d3d->SetEventOnCompletion(fence->fenceValue, fence->fenceEvent);
    fence->fenceValue++;
    fence->signalPending = true;
  }
}

// Without a pending signal nothing would set the event and the infinite wait would never return,
// so that case leaves early.
void D3D12CommandQueue::waitForCommandFence(RenderCommandFence* fence) {
  auto* d3d12Fence = static_cast<D3D12CommandFence*>(fence);
  if (!d3d12Fence->signalPending) {
    // On a removed device the submission was dropped: nothing to wait for.
    if (!device->isLost()) {
      std::fprintf(stderr, "waitForCommandFence: no submission signals this fence; not waiting.\n");
    }
    return;
  }
  // A removed device completes its fences, so work submitted before the
  // removal is still waited for.
  WaitForSingleObjectEx(d3d12Fence->fenceEvent, INFINITE, FALSE);
  d3d12Fence->signalPending = false;
  // A removed device completes every fence with the largest value.
  if (d3d12Fence->d3d->GetCompletedValue() == UINT64_MAX) device->noteResult(device->d3d->GetDeviceRemovedReason());
}

D3D12CommandFence::D3D12CommandFence(D3D12Device* device) : device(device) {
  const HRESULT result = device->d3d->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&d3d));
  if (FAILED(result)) {
    d3d = nullptr;
    d3d12ReportFailure("CreateFence", result);
    return;
  }
  // The second argument makes the event reset itself once a wait succeeds, so the next submission
  // can use it again.
  fenceEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  // The native fence starts at 0, so the first signalled value, 1, has not been reached yet.
  fenceValue = 1;
}

D3D12CommandFence::~D3D12CommandFence() {
  if (d3d != nullptr) d3d->Release();
  if (fenceEvent != nullptr) CloseHandle(fenceEvent);
}

// The fence starts at 1 and semaphoreValue matches it, so a wait before any signal passes at once.
D3D12CommandSemaphore::D3D12CommandSemaphore(D3D12Device* device) : device(device) {
  const HRESULT result = device->d3d->CreateFence(1, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&d3d));
  if (FAILED(result)) {
    d3d = nullptr;
    d3d12ReportFailure("CreateFence", result);
    return;
  }
  semaphoreValue = 1;
}

D3D12CommandSemaphore::~D3D12CommandSemaphore() {
  if (d3d != nullptr) d3d->Release();
}

}  // namespace facet
