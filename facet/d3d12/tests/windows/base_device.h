// The back end's classes over a base Direct3D 12 device. Wine's Direct3D 12
// offers only the base device interface, so the device is set up on it
// directly; the heaps, allocator, queues, fences, lists, resources, copies,
// descriptor sets, framebuffers, layouts and swap chains reach the native
// device only through calls of that base interface, which the version-8
// interface begins with.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "facet_d3d12.h"

namespace facet {

// One device for the whole suite (making one takes seconds under Wine);
// every test gives back what it takes from the heaps.
class BaseDevice : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    renderInterface = std::make_unique<D3D12Interface>();
    ID3D12Device* base = nullptr;
    if (!renderInterface->isValid() ||
        FAILED(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&base)))) {
      return;
    }
    device = std::make_unique<D3D12Device>(renderInterface.get(), reinterpret_cast<ID3D12Device8*>(base), nullptr);
    queue = std::make_unique<D3D12CommandQueue>(device.get(), RenderCommandListType::DIRECT);
  }

  static void TearDownTestSuite() {
    queue.reset();
    device.reset();
    renderInterface.reset();
  }

  void SetUp() override {
    ASSERT_NE(device, nullptr) << "no base Direct3D 12 device";
    ASSERT_NE(queue->d3d, nullptr);
  }

  std::unique_ptr<D3D12Buffer> buffer(RenderHeapType heap, uint64_t size, uint32_t flags = 0) {
    RenderBufferDesc desc;
    desc.size = size;
    desc.heapType = heap;
    desc.flags = flags;
    return std::unique_ptr<D3D12Buffer>(static_cast<D3D12Buffer*>(device->createBuffer(desc).release()));
  }

  // Records with `record`, submits and waits.
  template <typename Record>
  void run(Record record, D3D12CommandQueue* on = nullptr) {
    D3D12CommandQueue* target = on != nullptr ? on : queue.get();
    std::unique_ptr<RenderCommandList> list = target->createCommandList();
    std::unique_ptr<RenderCommandFence> fence = device->createCommandFence();
    list->begin();
    record(static_cast<D3D12CommandList&>(*list));
    list->end();
    const RenderCommandList* lists[] = {list.get()};
    target->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    target->waitForCommandFence(fence.get());
  }

  void fill(D3D12Buffer& target, const void* data, size_t size) {
    void* mapped = target.map(0, nullptr);
    ASSERT_NE(mapped, nullptr);
    std::memcpy(mapped, data, size);
    target.unmap(0, nullptr);
  }

  std::vector<uint8_t> read(D3D12Buffer& source, size_t size) {
    std::vector<uint8_t> bytes(size);
    const RenderRange range = {0, size};
    const void* mapped = source.map(0, &range);
    EXPECT_NE(mapped, nullptr);
    if (mapped != nullptr) std::memcpy(bytes.data(), mapped, size);
    source.unmap(0, nullptr);
    return bytes;
  }

  static inline std::unique_ptr<D3D12Interface> renderInterface;
  static inline std::unique_ptr<D3D12Device> device;
  static inline std::unique_ptr<D3D12CommandQueue> queue;
};

}  // namespace facet
