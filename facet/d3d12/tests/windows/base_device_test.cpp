// The Direct3D 12 back end over a base device (see base_device.h).
#include "windows/base_device.h"

namespace facet {
namespace {

TEST_F(BaseDevice, FourDescriptorHeapsWithHandlesAtTheirIncrements) {
  // The order matters: the two heaps that shaders read come first, which the `i < 2` below relies
  // on.
  D3D12DescriptorHeapAllocator* heaps[] = {device->viewHeapAllocator.get(), device->samplerHeapAllocator.get(),
                                           device->colorTargetHeapAllocator.get(),
                                           device->depthTargetHeapAllocator.get()};
  // A full free count also shows that the tests run before this one gave everything back, because
  // the device and its heaps are shared by the whole suite.
  const uint32_t sizes[] = {65536, 1024, 16384, 16384};
  for (int i = 0; i < 4; i++) {
    // Fatal, because the handles below are computed from this heap.
    ASSERT_NE(heaps[i]->heap, nullptr) << i;
    EXPECT_EQ(heaps[i]->getFreeCount(), sizes[i]) << i;
    EXPECT_GT(heaps[i]->descriptorHandleIncrement, 0u) << i;
    // Handles are plain addresses, so descriptor 7 lies seven increments after descriptor 0. The
    // increment differs between devices and heap types and must be asked for, not assumed.
    EXPECT_EQ(heaps[i]->getCPUHandleAt(7).ptr - heaps[i]->getCPUHandleAt(0).ptr,
              7ull * heaps[i]->descriptorHandleIncrement)
        << i;
    // Direct3D 12 lets only view and sampler heaps be shader visible. The two target heaps have no
    // GPU address, and their GPU handle must be zero.
    const bool shaderVisible = i < 2;
    EXPECT_EQ(heaps[i]->getGPUHandleAt(0).ptr != 0, shaderVisible) << i;
  }
  // Printed and not checked, since both values depend on the device.
  std::printf("[ device   ] timestamp frequency %llu, unified memory %d\n",
              static_cast<unsigned long long>(device->timestampFrequency), int(device->uma));
}

TEST_F(BaseDevice, HeapAllocatorOverARealHeap) {
  D3D12DescriptorHeapAllocator& views = *device->viewHeapAllocator;
  // The literal offsets hold only if the heap is entirely free at this point. A test that keeps a
  // view descriptor would make this one fail.
  EXPECT_EQ(views.allocate(10), 0u);
  EXPECT_EQ(views.allocate(20), 10u);
  EXPECT_EQ(views.allocate(10), 30u);
  // [10,30) and then [0,10) merge into [0,30), while [30,40) stays in use.
  views.free(10, 20);
  views.free(0, 10);
  EXPECT_EQ(views.allocate(25), 0u);  // the merged block of 30 is the best fit
  // Taking 25 left [25,30), which fits exactly. Now [0,40) is out again, hence the 40 missing from
  // the free count.
  EXPECT_EQ(views.allocate(5), 25u);
  EXPECT_EQ(views.getFreeCount(), 65536u - 40u);
  EXPECT_EQ(views.allocate(65536), D3D12DescriptorHeapAllocator::NoSpace);
  testing::internal::CaptureStderr();
  // The first call is valid and the second repeats it. Only 10 descriptors may come back, so 30
  // are still missing afterwards.
  views.free(0, 10);
  views.free(0, 10);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("was not allocated"), std::string::npos);
  EXPECT_EQ(views.getFreeCount(), 65536u - 30u);
  // One call returns pieces of three allocations: the rest of the 25, the 5 and the 10. The
  // allocator checks that a range is in use, not that it matches what a single allocate()
  // returned.
  views.free(10, 30);  // what is still out: [10, 40)
  EXPECT_EQ(views.getFreeCount(), 65536u);
  // Getting the whole heap as one range proves that all the freed pieces merged.
  EXPECT_EQ(views.allocate(65536), 0u);
  // Later tests expect a full heap, so this must be returned.
  views.free(0, 65536);
}

TEST_F(BaseDevice, DescriptorSetsAndFramebuffersGiveTheirDescriptorsBack) {
  RenderDescriptorRange ranges[2];
  ranges[0].type = RenderDescriptorRangeType::TEXTURE;
  ranges[0].count = 4;
  ranges[1].type = RenderDescriptorRangeType::SAMPLER;
  ranges[1].count = 2;
  RenderDescriptorSetDesc setDesc;
  setDesc.descriptorRanges = ranges;
  setDesc.descriptorRangesCount = 2;
  {
    // The set lives only in this scope. Its destructor gives the descriptors back, which the
    // checks after the brace depend on.
    std::unique_ptr<RenderDescriptorSet> set = device->createDescriptorSet(setDesc);
    auto* d3d12Set = static_cast<D3D12DescriptorSet*>(set.get());
    // The two ranges are allocated separately, 4 from the view heap and 2 from the sampler heap,
    // as their types decide.
    EXPECT_EQ(d3d12Set->viewAllocation.count, 4u);
    EXPECT_EQ(d3d12Set->samplerAllocation.count, 2u);
    EXPECT_EQ(device->viewHeapAllocator->getFreeCount(), 65536u - 4u);
    EXPECT_EQ(device->samplerHeapAllocator->getFreeCount(), 1024u - 2u);
    // Null textures write a null descriptor; samplers land in the sampler heap.
    set->setTexture(0, nullptr, RenderTextureLayout::SHADER_READ, nullptr);
    std::unique_ptr<RenderSampler> sampler = device->createSampler(RenderSamplerDesc());
    // Index 5 counts through both ranges and is the second sampler. Index 6 below is the first one
    // past the end and must be refused with a message.
    set->setSampler(5, sampler.get());
    testing::internal::CaptureStderr();
    set->setSampler(6, sampler.get());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("outside its set"), std::string::npos);
  }
  EXPECT_EQ(device->viewHeapAllocator->getFreeCount(), 65536u);
  EXPECT_EQ(device->samplerHeapAllocator->getFreeCount(), 1024u);

  RenderTextureDesc colorDesc;
  colorDesc.dimension = RenderTextureDimension::TEXTURE_2D;
  colorDesc.width = 32;
  colorDesc.height = 16;
  colorDesc.depth = 1;
  colorDesc.mipLevels = 1;
  colorDesc.arraySize = 1;
  colorDesc.format = RenderFormat::R8G8B8A8_UNORM;
  colorDesc.flags = RenderTextureFlag::RENDER_TARGET;
  std::unique_ptr<RenderTexture> color0 = device->createTexture(colorDesc);
  std::unique_ptr<RenderTexture> color1 = device->createTexture(colorDesc);
  // Copied so that the depth texture has the same 32 by 16 size as the colour textures it is used
  // with.
  RenderTextureDesc depthDesc = colorDesc;
  depthDesc.format = RenderFormat::D32_FLOAT;
  depthDesc.flags = RenderTextureFlag::DEPTH_TARGET;
  std::unique_ptr<RenderTexture> depth = device->createTexture(depthDesc);
  // Creation returns an object even when the native resource could not be made, so `d3d` is what
  // tells success.
  ASSERT_NE(static_cast<D3D12Texture*>(depth.get())->d3d, nullptr);
  const RenderTexture* colors[] = {color0.get(), color1.get()};
  RenderFramebufferDesc framebufferDesc;
  framebufferDesc.colorAttachments = colors;
  framebufferDesc.colorAttachmentsCount = 2;
  framebufferDesc.depthAttachment = depth.get();
  framebufferDesc.depthAttachmentReadOnly = true;
  {
    std::unique_ptr<RenderFramebuffer> framebuffer = device->createFramebuffer(framebufferDesc);
    EXPECT_EQ(framebuffer->getWidth(), 32u);
    EXPECT_EQ(framebuffer->getHeight(), 16u);
    // One colour descriptor per attachment and one for depth, held for as long as the framebuffer
    // lives.
    EXPECT_EQ(device->colorTargetHeapAllocator->getFreeCount(), 16384u - 2u);
    EXPECT_EQ(device->depthTargetHeapAllocator->getFreeCount(), 16384u - 1u);
    // Clearing through the framebuffer's descriptors records and runs.
    run([&](D3D12CommandList& list) {
      // Both textures must be in their writable layouts before the clears, as Direct3D 12 requires
      // for target writes.
      RenderTextureBarrier barriers[2] = {{color0.get(), RenderTextureLayout::COLOR_WRITE},
                                          {depth.get(), RenderTextureLayout::DEPTH_WRITE}};
      list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, 2);
      // Must come before the clears, which name attachments of the framebuffer currently set:
      // colour 0 is color0.
      list.setFramebuffer(framebuffer.get());
      list.clearColor(0, RenderColor{1.0f, 0.5f, 0.0f, 1.0f}, nullptr, 0);
      list.clearDepthStencil(true, false, 1.0f, 0, nullptr, 0);
    });
  }
  // run() waited for the GPU, so the framebuffer could be destroyed at the brace without the list
  // still using its descriptors.
  EXPECT_EQ(device->colorTargetHeapAllocator->getFreeCount(), 16384u);
  EXPECT_EQ(device->depthTargetHeapAllocator->getFreeCount(), 16384u);
}

TEST_F(BaseDevice, FencesAndSemaphores) {
  std::unique_ptr<RenderCommandFence> fence = device->createCommandFence();
  std::unique_ptr<RenderCommandSemaphore> semaphore = device->createCommandSemaphore();
  auto* d3d12Fence = static_cast<D3D12CommandFence*>(fence.get());
  auto* d3d12Semaphore = static_cast<D3D12CommandSemaphore*>(semaphore.get());
  ASSERT_NE(d3d12Fence->d3d, nullptr);
  ASSERT_NE(d3d12Semaphore->d3d, nullptr);
  // The fence counter holds the value the next signal will write. A new native fence has completed
  // 0, so starting at 1 keeps it from looking signalled already.
  EXPECT_EQ(d3d12Fence->fenceValue, 1u);

  // A wait that no submission will end reports and returns.
  testing::internal::CaptureStderr();
  // Nothing will ever reach the value waited for, so blocking here would hang the suite.
  queue->waitForCommandFence(fence.get());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("no submission signals this fence"), std::string::npos);

  // No lists: the signals still happen; a semaphore signalled twice is waited
  // for at its second value.
  RenderCommandSemaphore* semaphores[] = {semaphore.get()};
  queue->executeCommandLists(nullptr, 0, nullptr, 0, semaphores, 1, nullptr);
  queue->executeCommandLists(nullptr, 0, nullptr, 0, semaphores, 1, nullptr);
  // The semaphore's native fence also completes at 3 below, so this counter is the last value
  // signalled. The command fence's counter is instead the next one: it starts at 1 and its first
  // signal completes 1.
  EXPECT_EQ(d3d12Semaphore->semaphoreValue, 3u);
  // The queue waits for the semaphore before it signals the fence. Once the CPU wait on the fence
  // returns, the semaphore must have reached 3 as well.
  queue->executeCommandLists(nullptr, 0, semaphores, 1, nullptr, 0, fence.get());
  queue->waitForCommandFence(fence.get());
  EXPECT_EQ(d3d12Fence->d3d->GetCompletedValue(), 1u);
  EXPECT_EQ(d3d12Semaphore->d3d->GetCompletedValue(), 3u);
  // The same fence is used again without a reset. Its value only grows, from 1 to 2, so the second
  // wait cannot be satisfied by the first signal.
  queue->executeCommandLists(nullptr, 0, nullptr, 0, nullptr, 0, fence.get());
  queue->waitForCommandFence(fence.get());
  EXPECT_EQ(d3d12Fence->d3d->GetCompletedValue(), 2u);
}

TEST_F(BaseDevice, BufferCopiesRoundTrip) {
  std::vector<uint32_t> words(256);
  // The multiplier is odd, so the products stay distinct modulo 2^32. A word copied to the wrong
  // place cannot match by chance.
  for (uint32_t i = 0; i < words.size(); i++) words[i] = i * 2654435761u;
  const uint64_t size = words.size() * sizeof(uint32_t);
  std::unique_ptr<D3D12Buffer> upload = buffer(RenderHeapType::UPLOAD, size);
  std::unique_ptr<D3D12Buffer> onDevice = buffer(RenderHeapType::DEFAULT, size, RenderBufferFlag::STORAGE);
  std::unique_ptr<D3D12Buffer> readback = buffer(RenderHeapType::READBACK, size);
  ASSERT_NE(upload->d3d, nullptr);
  // Direct3D 12 requires these states for upload and readback heaps, and resources there stay in
  // them. Only the buffer in the default heap is moved by barriers below.
  EXPECT_EQ(upload->resourceStates, D3D12_RESOURCE_STATE_GENERIC_READ);
  EXPECT_EQ(readback->resourceStates, D3D12_RESOURCE_STATE_COPY_DEST);
  EXPECT_EQ(onDevice->resourceStates, D3D12_RESOURCE_STATE_COMMON);
  EXPECT_NE(onDevice->getDeviceAddress(), 0u);
  fill(*upload, words.data(), size);

  run([&](D3D12CommandList& list) {
    RenderBufferBarrier toWrite = {onDevice.get(), RenderBufferAccess::WRITE};
    list.barriers(RenderBarrierStage::COPY, &toWrite, 1, nullptr, 0);
    // Copied in two halves so that a non-zero offset is used on both sides.
    list.copyBufferRegion({onDevice.get(), 0}, {upload.get(), 0}, size / 2);
    list.copyBufferRegion({onDevice.get(), size / 2}, {upload.get(), size / 2}, size / 2);
    // The second barrier makes the copied data visible to the next copy, which reads the same
    // buffer.
    RenderBufferBarrier toRead = {onDevice.get(), RenderBufferAccess::READ};
    list.barriers(RenderBarrierStage::COPY, &toRead, 1, nullptr, 0);
    list.copyBuffer(readback.get(), onDevice.get());
  });
  // COPY stage with READ access resolves to the copy source state. It is recorded on the buffer
  // itself, so it outlives the list and is where the next barrier starts from.
  EXPECT_EQ(onDevice->resourceStates, D3D12_RESOURCE_STATE_COPY_SOURCE);
  const std::vector<uint8_t> bytes = read(*readback, size);
  EXPECT_EQ(std::memcmp(bytes.data(), words.data(), size), 0);

  std::unique_ptr<D3D12Buffer> constants = buffer(RenderHeapType::UPLOAD, 100, RenderBufferFlag::CONSTANT);
  D3D12_RESOURCE_DESC constantsDesc;
  constants->d3d->GetDesc(&constantsDesc);
  // A constant buffer view must cover a multiple of 256 bytes, so the requested 100 are rounded
  // up.
  EXPECT_EQ(constantsDesc.Width, 256u);
}

TEST_F(BaseDevice, TextureFootprintCopiesRoundTrip) {
  constexpr uint32_t width = 4, height = 4, rowWidth = 64;  // rows 256 bytes apart, the native row alignment
  // Zeroes fill the 60 unused texels at the end of each row. Alpha is 0xFF in the real ones, so
  // padding read by mistake differs from any of them. The texel at x 2, y 3 is 0xFF000302.
  std::vector<uint32_t> texels(rowWidth * height, 0);
  for (uint32_t y = 0; y < height; y++)
    for (uint32_t x = 0; x < width; x++) texels[y * rowWidth + x] = 0xFF000000u | (y << 8) | x;
  const uint64_t size = texels.size() * sizeof(uint32_t);
  std::unique_ptr<D3D12Buffer> upload = buffer(RenderHeapType::UPLOAD, size);
  std::unique_ptr<D3D12Buffer> readback = buffer(RenderHeapType::READBACK, size);
  fill(*upload, texels.data(), size);

  RenderTextureDesc desc;
  desc.dimension = RenderTextureDimension::TEXTURE_2D;
  desc.width = width;
  desc.height = height;
  desc.depth = 1;
  desc.mipLevels = 1;
  desc.arraySize = 1;
  desc.format = RenderFormat::R8G8B8A8_UNORM;
  std::unique_ptr<RenderTexture> texture = device->createTexture(desc);
  auto* d3d12Texture = static_cast<D3D12Texture*>(texture.get());
  ASSERT_NE(d3d12Texture->d3d, nullptr);
  // No layout is known until the first barrier, so that barrier has to come before any copy.
  EXPECT_EQ(d3d12Texture->layout, RenderTextureLayout::UNKNOWN);

  RenderTextureCopyLocation inTexture;
  inTexture.type = RenderTextureCopyType::SUBRESOURCE;
  inTexture.texture = texture.get();
  inTexture.subresource.index = 0;
  inTexture.subresource.arrayIndex = 0;
  // Describes the same linear layout for either buffer, so both directions share one set of
  // numbers. The result keeps a plain pointer to the buffer, which must outlive the list's
  // execution.
  auto footprint = [&](D3D12Buffer* in) {
    RenderTextureCopyLocation location;
    location.type = RenderTextureCopyType::PLACED_FOOTPRINT;
    location.buffer = in;
    location.placedFootprint.format = RenderFormat::R8G8B8A8_UNORM;
    location.placedFootprint.width = width;
    location.placedFootprint.height = height;
    location.placedFootprint.depth = 1;
    // Given in texels, not bytes: 64 texels of 4 bytes make the 256-byte pitch.
    location.placedFootprint.rowWidth = rowWidth;
    location.placedFootprint.offset = 0;
    return location;
  };
  run([&](D3D12CommandList& list) {
    RenderTextureBarrier toDest = {texture.get(), RenderTextureLayout::COPY_DEST};
    list.barriers(RenderBarrierStage::COPY, nullptr, 0, &toDest, 1);
    list.copyTextureRegion(inTexture, footprint(upload.get()), 0, 0, 0, nullptr);
    // The texture was just written, so it must leave the destination layout before the second copy
    // can read it.
    RenderTextureBarrier toSource = {texture.get(), RenderTextureLayout::COPY_SOURCE};
    list.barriers(RenderBarrierStage::COPY, nullptr, 0, &toSource, 1);
    list.copyTextureRegion(footprint(readback.get()), inTexture, 0, 0, 0, nullptr);
  });
  EXPECT_EQ(d3d12Texture->layout, RenderTextureLayout::COPY_SOURCE);
  EXPECT_EQ(d3d12Texture->resourceStates, D3D12_RESOURCE_STATE_COPY_SOURCE);
  const std::vector<uint8_t> bytes = read(*readback, size);
  // Rows are compared one at a time and only over their 16 bytes of texels, because the copy does
  // not define the padding in the readback buffer. Row 3 starts at byte 3 * 64 * 4 = 768.
  for (uint32_t y = 0; y < height; y++) {
    EXPECT_EQ(std::memcmp(bytes.data() + y * rowWidth * 4, &texels[y * rowWidth], width * 4), 0) << "row " << y;
  }
}

TEST_F(BaseDevice, ACopyQueueTracksStatesWithoutBarriers) {
  // Local to this test. run() waits for the submission, so the queue is idle by the time it is
  // destroyed.
  D3D12CommandQueue copyQueue(device.get(), RenderCommandListType::COPY);
  ASSERT_NE(copyQueue.d3d, nullptr);
  std::unique_ptr<D3D12Buffer> onDevice = buffer(RenderHeapType::DEFAULT, 256, RenderBufferFlag::VERTEX);
  std::unique_ptr<D3D12Buffer> upload = buffer(RenderHeapType::UPLOAD, 256);
  run(
      [&](D3D12CommandList& list) {
        // The barrier call is made on the copy list like on any other. What is checked afterwards
        // is the state it leaves recorded on the buffer.
        RenderBufferBarrier toWrite = {onDevice.get(), RenderBufferAccess::WRITE};
        list.barriers(RenderBarrierStage::COPY, &toWrite, 1, nullptr, 0);
        list.copyBufferRegion({onDevice.get(), 0}, {upload.get(), 0}, 256);
      },
      &copyQueue);
  EXPECT_EQ(onDevice->resourceStates, D3D12_RESOURCE_STATE_COPY_DEST);
  // The direct queue then transitions from the state the copy queue left.
  run([&](D3D12CommandList& list) {
    // The state comes from the stage, the access and the buffer's own usage. A read in the copy
    // stage gives copy source elsewhere, while a graphics read of this vertex buffer gives the
    // vertex and constant buffer state.
    RenderBufferBarrier toRead = {onDevice.get(), RenderBufferAccess::READ};
    list.barriers(RenderBarrierStage::GRAPHICS, &toRead, 1, nullptr, 0);
  });
  EXPECT_EQ(onDevice->resourceStates, D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER);
}

TEST_F(BaseDevice, PoolsPlaceBuffersInTheirOwnHeaps) {
  RenderPoolDesc poolDesc;
  poolDesc.heapType = RenderHeapType::DEFAULT;
  poolDesc.allowOnlyBuffers = true;
  // Exactly one block, so both buffers must share a heap and the pool can be filled on purpose.
  poolDesc.minBlockCount = 1;
  poolDesc.maxBlockCount = 1;
  std::unique_ptr<RenderPool> pool = device->createPool(poolDesc);
  ASSERT_NE(static_cast<D3D12Pool*>(pool.get())->d3d, nullptr);
  RenderBufferDesc desc;
  // More than one 64 KiB placement unit and less than two, so each buffer takes two pages and the
  // second starts at page 2.
  desc.size = 100000;
  desc.heapType = RenderHeapType::DEFAULT;
  std::unique_ptr<RenderBuffer> first = pool->createBuffer(desc);
  std::unique_ptr<RenderBuffer> second = pool->createBuffer(desc);
  auto* a = static_cast<D3D12Buffer*>(first.get());
  auto* b = static_cast<D3D12Buffer*>(second.get());
  ASSERT_NE(a->d3d, nullptr);
  ASSERT_NE(b->d3d, nullptr);
  // Fatal, since two null heaps would pass the equality check that follows.
  ASSERT_NE(a->allocation->getHeap(), nullptr);
  EXPECT_EQ(a->allocation->getHeap(), b->allocation->getHeap());
  EXPECT_EQ(a->allocation->getOffset(), 0u);
  EXPECT_EQ(b->allocation->getOffset(), 2 * D3D12MemoryPool::PageSize);

  // A freed range is reused; a pool at its block limit refuses what does not fit.
  first.reset();
  // The reset has destroyed the buffer that `a` points to, so `a` must not be used from here on.
  // `b` remains valid while `second` owns it.
  std::unique_ptr<RenderBuffer> third = pool->createBuffer(desc);
  EXPECT_EQ(static_cast<D3D12Buffer*>(third.get())->allocation->getOffset(), 0u);
  // Pages 0 and 1 belong to `third`, 2 and 3 to `second`. In a block of N pages N - 4 are free,
  // and this asks for N - 3.
  desc.size = D3D12MemoryPool::DefaultBlockSize - 3 * D3D12MemoryPool::PageSize;  // one page more than is free
  testing::internal::CaptureStderr();
  std::unique_ptr<RenderBuffer> tooLarge = pool->createBuffer(desc);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("CreateResource failed"), std::string::npos);
  // A refused request still returns a buffer object, one with no native resource. Callers have to
  // test `d3d`, not the returned pointer.
  EXPECT_EQ(static_cast<D3D12Buffer*>(tooLarge.get())->d3d, nullptr);

  // The pool's buffers copy like any other.
  std::unique_ptr<D3D12Buffer> upload = buffer(RenderHeapType::UPLOAD, 16);
  std::unique_ptr<D3D12Buffer> readback = buffer(RenderHeapType::READBACK, 16);
  // Fifteen characters and the terminator fill the array exactly, so all 16 compared bytes are
  // known.
  const char text[16] = "placed buffers!";
  fill(*upload, text, 16);
  run([&](D3D12CommandList& list) {
    // Offset 64 is relative to the buffer, not to the heap it is placed in, where `b` itself
    // begins two pages in.
    list.copyBufferRegion({b, 64}, {upload.get(), 0}, 16);
    RenderBufferBarrier toRead = {b, RenderBufferAccess::READ};
    list.barriers(RenderBarrierStage::COPY, &toRead, 1, nullptr, 0);
    list.copyBufferRegion({readback.get(), 0}, {b, 64}, 16);
  });
  EXPECT_EQ(std::memcmp(read(*readback, 16).data(), text, 16), 0);
}

TEST_F(BaseDevice, GpuUploadBuffersOfAUnifiedMemoryDeviceUseItsCustomHeap) {
  // Without unified memory there is no custom heap of this kind to test, so the test is skipped
  // and not failed.
  if (!device->uma) {
    GTEST_SKIP() << "the device does not report unified memory";
  }
  ASSERT_NE(device->customUploadPool, nullptr);
  ASSERT_NE(device->customUploadPool->d3d, nullptr);
  std::unique_ptr<D3D12Buffer> shared = buffer(RenderHeapType::GPU_UPLOAD, 64);
  ASSERT_NE(shared->d3d, nullptr);
  // The request named no pool. The device chose its own custom pool because of the heap type.
  EXPECT_EQ(shared->pool, device->customUploadPool.get());
  // Unlike a plain upload buffer, which stays in the generic read state, this one starts in the
  // common state and is moved by barriers.
  EXPECT_EQ(shared->resourceStates, D3D12_RESOURCE_STATE_COMMON);
  const char text[16] = "written by CPU";
  // The CPU writes straight into the buffer that the GPU then reads, with no upload buffer in
  // between.
  fill(*shared, text, 16);
  std::unique_ptr<D3D12Buffer> readback = buffer(RenderHeapType::READBACK, 16);
  run([&](D3D12CommandList& list) {
    RenderBufferBarrier toRead = {shared.get(), RenderBufferAccess::READ};
    list.barriers(RenderBarrierStage::COPY, &toRead, 1, nullptr, 0);
    list.copyBufferRegion({readback.get(), 0}, {shared.get(), 0}, 16);
  });
  EXPECT_EQ(std::memcmp(read(*readback, 16).data(), text, 16), 0);
}

TEST_F(BaseDevice, MultisampledTargetsResolve) {
  // Each bit stands for the sample count of the same value, so 0x4 asks about 4 samples.
  if ((device->getSampleCountsSupported(RenderFormat::R8G8B8A8_UNORM) & 0x4u) == 0) {
    GTEST_SKIP() << "no 4x multisampling";
  }
  RenderTextureDesc desc;
  desc.dimension = RenderTextureDimension::TEXTURE_2D;
  desc.width = 8;
  desc.height = 8;
  desc.depth = 1;
  desc.mipLevels = 1;
  desc.arraySize = 1;
  desc.format = RenderFormat::R8G8B8A8_UNORM;
  desc.flags = RenderTextureFlag::RENDER_TARGET;
  desc.multisampling.sampleCount = 4;
  std::unique_ptr<RenderTexture> multisampled = device->createTexture(desc);
  // Only the sample count and flags change. Size and format stay the same, as a resolve needs them
  // to match.
  desc.multisampling.sampleCount = 1;
  desc.flags = RenderTextureFlag::NONE;
  std::unique_ptr<RenderTexture> resolved = device->createTexture(desc);
  ASSERT_NE(static_cast<D3D12Texture*>(multisampled.get())->d3d, nullptr);
  const RenderTexture* colors[] = {multisampled.get()};
  RenderFramebufferDesc framebufferDesc;
  framebufferDesc.colorAttachments = colors;
  framebufferDesc.colorAttachmentsCount = 1;
  std::unique_ptr<RenderFramebuffer> framebuffer = device->createFramebuffer(framebufferDesc);
  // Eight rows of 64 texels of 4 bytes, 2048 bytes. The rows are wider than the texture because of
  // the 256-byte row alignment.
  std::unique_ptr<D3D12Buffer> readback = buffer(RenderHeapType::READBACK, 64 * 8 * 4);

  run([&](D3D12CommandList& list) {
    RenderTextureBarrier toTarget = {multisampled.get(), RenderTextureLayout::COLOR_WRITE};
    list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toTarget, 1);
    list.setFramebuffer(framebuffer.get());
    list.clearColor(0, RenderColor{0.0f, 1.0f, 0.0f, 1.0f}, nullptr, 0);
    // Both sides of the resolve need their own layout, and the source must leave the target layout
    // it was cleared in.
    RenderTextureBarrier toResolve[2] = {{multisampled.get(), RenderTextureLayout::RESOLVE_SOURCE},
                                         {resolved.get(), RenderTextureLayout::RESOLVE_DEST}};
    list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, toResolve, 2);
    list.resolveTexture(resolved.get(), multisampled.get());
    // Only the resolved texture goes on to the copy. A multisampled one cannot be copied into a
    // buffer, which is why the resolve is needed to read pixels back.
    RenderTextureBarrier toSource = {resolved.get(), RenderTextureLayout::COPY_SOURCE};
    list.barriers(RenderBarrierStage::COPY, nullptr, 0, &toSource, 1);
    RenderTextureCopyLocation from;
    from.type = RenderTextureCopyType::SUBRESOURCE;
    from.texture = resolved.get();
    from.subresource.index = 0;
    from.subresource.arrayIndex = 0;
    RenderTextureCopyLocation to;
    to.type = RenderTextureCopyType::PLACED_FOOTPRINT;
    to.buffer = readback.get();
    to.placedFootprint.format = RenderFormat::R8G8B8A8_UNORM;
    to.placedFootprint.width = 8;
    to.placedFootprint.height = 8;
    to.placedFootprint.depth = 1;
    to.placedFootprint.rowWidth = 64;
    list.copyTextureRegion(to, from, 0, 0, 0, nullptr);
  });
  const std::vector<uint8_t> pixels = read(*readback, 64 * 8 * 4);
  // Texel x 4, y 4, away from the edges: (4 * 64 + 4) * 4 = byte 1040.
  const size_t texel = (4 * 64 + 4) * 4;
  // Bytes are in R, G, B, A order, so the clear to opaque green reads 0, 255, 0, 255.
  EXPECT_EQ(pixels[texel + 0], 0);
  EXPECT_EQ(pixels[texel + 1], 255);
  EXPECT_EQ(pixels[texel + 3], 255);
}

TEST_F(BaseDevice, TimestampsReadBackInNanoseconds) {
  std::unique_ptr<RenderQueryPool> queries = device->createQueryPool(2);
  ASSERT_EQ(queries->getCount(), 2u);
  run([&](D3D12CommandList& list) {
    list.writeTimestamp(queries.get(), 0);
    list.writeTimestamp(queries.get(), 1);
  });
  // Called only after run() has waited, because the GPU must have written the timestamps before
  // they can be fetched. getResults() is read after this call.
  queries->queryResults();
  // Equal values are allowed: two timestamps written back to back can fall on the same tick.
  EXPECT_LE(queries->getResults()[0], queries->getResults()[1]);
  // Ten ticks at 10 MHz are 100 ns each, so 1000 ns.
  EXPECT_EQ(timestampTicksToNanoseconds(10, 10000000), 1000u);
}

TEST_F(BaseDevice, RootSignaturesSerialise) {
  RenderPushConstantRange constants;
  constants.size = 16;
  RenderDescriptorRange set0[2];
  set0[0].type = RenderDescriptorRangeType::TEXTURE;
  set0[0].count = 4;
  set0[1].type = RenderDescriptorRangeType::SAMPLER;
  set0[1].count = 1;
  RenderDescriptorRange set1[1];
  set1[0].type = RenderDescriptorRangeType::CONSTANT_BUFFER;
  set1[0].count = 1;
  RenderDescriptorSetDesc sets[2];
  sets[0].descriptorRanges = set0;
  sets[0].descriptorRangesCount = 2;
  sets[1].descriptorRanges = set1;
  sets[1].descriptorRangesCount = 1;
  RenderPipelineLayoutDesc desc;
  desc.pushConstantRanges = &constants;
  desc.pushConstantRangesCount = 1;
  desc.descriptorSetDescs = sets;
  desc.descriptorSetDescsCount = 2;
  desc.allowInputLayout = true;
  std::unique_ptr<RenderPipelineLayout> layout = device->createPipelineLayout(desc);
  auto* d3d12Layout = static_cast<D3D12PipelineLayout*>(layout.get());
  EXPECT_NE(d3d12Layout->rootSignature, nullptr);
  // One parameter for the constants, two for set 0 and one for set 1. The constants take index 0,
  // so the tables start at 1.
  EXPECT_EQ(d3d12Layout->rootCount, 4u);
  EXPECT_EQ(d3d12Layout->setViewRootIndices, (std::vector<uint32_t>{1, 3}));
  // Set 1 has no samplers and records 4, equal to rootCount. No such parameter exists, so the
  // entry must not be used to bind a table.
  EXPECT_EQ(d3d12Layout->setSamplerRootIndices, (std::vector<uint32_t>{2, 4}));

  // A pipeline without a shader the driver accepts has no native state;
  // this build has no DXIL compiler, so nothing here makes one.
  std::unique_ptr<RenderShader> shader = device->createShader("not DXIL", 8, "main", RenderShaderFormat::DXIL);
  RenderComputePipelineDesc computeDesc;
  computeDesc.pipelineLayout = layout.get();
  computeDesc.computeShader = shader.get();
  std::unique_ptr<RenderPipeline> pipeline = device->createComputePipeline(computeDesc);
  // Like textures and buffers, a pipeline that could not be made is returned as an object with a
  // null `d3d`.
  EXPECT_EQ(static_cast<D3D12ComputePipeline*>(pipeline.get())->d3d, nullptr);
}

TEST_F(BaseDevice, ASwapChainWithoutAWindowIsEmpty) {
  // No window is set, so the native creation fails while the description is otherwise complete.
  RenderSwapChainDesc desc;
  desc.format = RenderFormat::B8G8R8A8_UNORM;
  desc.textureCount = 2;
  testing::internal::CaptureStderr();
  std::unique_ptr<RenderSwapChain> swapChain = queue->createSwapChain(desc);
  // Only the text before the code is matched, since the error value can differ between systems.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("CreateSwapChainForHwnd failed with error code 0x"),
            std::string::npos);
  // Failure does not give a null pointer. The caller gets a swap chain that reports itself empty
  // and in need of a resize.
  ASSERT_NE(swapChain, nullptr);
  EXPECT_TRUE(swapChain->isEmpty());
  EXPECT_TRUE(swapChain->needsResize());
  EXPECT_EQ(swapChain->getRefreshRate(), 0u);
  // The count is the one requested, although no textures exist: getTexture(0) is null even for an
  // index below it.
  EXPECT_EQ(swapChain->getTextureCount(), 2u);
  EXPECT_EQ(swapChain->getTexture(0), nullptr);
  EXPECT_TRUE(swapChain->isVsyncEnabled());
}

TEST_F(BaseDevice, SampleCounts) {
  // Bit 0 stands for one sample, which an ordinary colour format must support on any device.
  EXPECT_EQ(device->getSampleCountsSupported(RenderFormat::R8G8B8A8_UNORM) & 1u, 1u);
  // Higher counts depend on the driver, so they are printed for the log and not compared. The call
  // for UNKNOWN only has to return.
  std::printf("[ device   ] R8G8B8A8_UNORM sample counts 0x%x, UNKNOWN 0x%x\n",
              device->getSampleCountsSupported(RenderFormat::R8G8B8A8_UNORM),
              device->getSampleCountsSupported(RenderFormat::UNKNOWN));
}

}  // namespace
}  // namespace facet
