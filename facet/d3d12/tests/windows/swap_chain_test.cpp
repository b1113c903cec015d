// Swap chains on a window of the test's own, through Wine's DXGI. The game's
// windows come from SDL; a small stand-in for SDL3.dll hands the swap chain
// this test's window instead.
#include "windows/base_device.h"

extern "C" __declspec(dllimport) void d3d12TestSetWindow(void* window);

namespace facet {
namespace {

class SwapChains : public BaseDevice {
 protected:
  void SetUp() override {
    BaseDevice::SetUp();
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"facet swap chain test";
    // The result is not checked because SetUp runs once per test: the class stays registered for
    // the life of the process, so a second registration fails and CreateWindowW uses the first.
    RegisterClassW(&windowClass);
    RECT rect = {0, 0, 320, 240};
    // Grows the rectangle from the wanted client area to the outer window. Left and top become
    // negative, so the window size is the difference of the edges, and the client area comes out
    // at 320 by 240.
    AdjustWindowRect(&rect, WS_OVERLAPPEDWINDOW, FALSE);
    window = CreateWindowW(windowClass.lpszClassName, L"facet", WS_OVERLAPPEDWINDOW, 0, 0, rect.right - rect.left,
                           rect.bottom - rect.top, nullptr, nullptr, windowClass.hInstance, nullptr);
    // A fatal failure here skips the test body but still runs TearDown, which is why that checks
    // the window for null.
    ASSERT_NE(window, nullptr);
    ShowWindow(window, SW_SHOWNORMAL);
    d3d12TestSetWindow(window);
  }

  void TearDown() override {
    d3d12TestSetWindow(nullptr);
    if (window != nullptr) DestroyWindow(window);
  }

  // Handles the messages already queued and returns without blocking. It must run on the thread
  // that created the window, since a queue belongs to its thread.
  void pump() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }

  // Any non-null value names the stand-in's window.
  RenderWindow renderWindow() const { return reinterpret_cast<RenderWindow>(uintptr_t(1)); }

  HWND window = nullptr;
};

TEST_F(SwapChains, PresentResizeAndMinimise) {
  RenderSwapChainDesc desc;
  desc.renderWindow = renderWindow();
  desc.format = RenderFormat::B8G8R8A8_UNORM;
  desc.textureCount = 2;
  desc.maxFrameLatency = 1;
  std::unique_ptr<RenderSwapChain> swapChain = queue->createSwapChain(desc);
  ASSERT_FALSE(swapChain->isEmpty());
  EXPECT_FALSE(swapChain->needsResize());
  EXPECT_EQ(swapChain->getWidth(), 320u);
  EXPECT_EQ(swapChain->getHeight(), 240u);
  EXPECT_EQ(swapChain->getWindow(), renderWindow());
  // Fatal on a mismatch, because the loops below index textures 0 and 1.
  ASSERT_EQ(swapChain->getTextureCount(), 2u);
  for (uint32_t i = 0; i < 2; i++) {
    auto* texture = static_cast<D3D12Texture*>(swapChain->getTexture(i));
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->layout, RenderTextureLayout::PRESENT);
    EXPECT_EQ(texture->desc.width, 320u);
  }

  // A row is 320 * 4 = 1280 bytes, a multiple of the 256 that Direct3D 12 requires for row pitch,
  // so the rows are packed without padding and 307200 bytes hold the image.
  std::unique_ptr<D3D12Buffer> readback = buffer(RenderHeapType::READBACK, 320 * 240 * 4);
  for (int frame = 0; frame < 3; frame++) {
    swapChain->wait();
    // 99 is no valid index, so an acquire that succeeds without writing the index fails the
    // comparison below.
    uint32_t index = 99;
    ASSERT_TRUE(swapChain->acquireTexture(nullptr, &index));
    EXPECT_EQ(index, static_cast<D3D12SwapChain*>(swapChain.get())->d3d->GetCurrentBackBufferIndex());
    RenderTexture* texture = swapChain->getTexture(index);
    const RenderTexture* colors[] = {texture};
    RenderFramebufferDesc framebufferDesc;
    framebufferDesc.colorAttachments = colors;
    framebufferDesc.colorAttachmentsCount = 1;
    std::unique_ptr<RenderFramebuffer> framebuffer = device->createFramebuffer(framebufferDesc);
    run([&](D3D12CommandList& list) {
      RenderTextureBarrier toTarget = {texture, RenderTextureLayout::COLOR_WRITE};
      list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toTarget, 1);
      list.setFramebuffer(framebuffer.get());
      // Green changes with each frame (0, 0.25, 0.5), so pixels left over from an earlier frame
      // would not pass the check.
      list.clearColor(0, RenderColor{0.0f, 0.25f * float(frame), 1.0f, 1.0f}, nullptr, 0);
      RenderTextureBarrier toSource = {texture, RenderTextureLayout::COPY_SOURCE};
      list.barriers(RenderBarrierStage::COPY, nullptr, 0, &toSource, 1);
      RenderTextureCopyLocation from;
      from.type = RenderTextureCopyType::SUBRESOURCE;
      from.texture = texture;
      from.subresource.index = 0;
      from.subresource.arrayIndex = 0;
      RenderTextureCopyLocation to;
      to.type = RenderTextureCopyType::PLACED_FOOTPRINT;
      to.buffer = readback.get();
      to.placedFootprint.format = RenderFormat::B8G8R8A8_UNORM;
      to.placedFootprint.width = 320;
      to.placedFootprint.height = 240;
      to.placedFootprint.depth = 1;
      to.placedFootprint.rowWidth = 320;
      to.placedFootprint.offset = 0;
      list.copyTextureRegion(to, from, 0, 0, 0, nullptr);
      // The buffer has to be back in the present layout before present is called, so this barrier
      // is recorded last, after the copy.
      RenderTextureBarrier toPresent = {texture, RenderTextureLayout::PRESENT};
      list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toPresent, 1);
    });
    // The frame's clear colour, read back from the buffer about to be shown.
    const std::vector<uint8_t> pixels = read(*readback, 320 * 240 * 4);
    // Row 120, column 160: (38400 + 160) * 4 = byte 154240. The format stores blue first, then
    // green, red and alpha.
    const size_t middle = (120 * 320 + 160) * 4;
    EXPECT_EQ(pixels[middle + 0], 255) << "blue, frame " << frame;
    // 0.25 * 255 is 63.75 and 0.5 * 255 is 127.5, so the stored values are near 64 and 128; the
    // tolerance of 1 covers either rounding of the half.
    EXPECT_NEAR(pixels[middle + 1], 64 * frame, 1) << "green, frame " << frame;
    EXPECT_EQ(pixels[middle + 2], 0) << "red, frame " << frame;
    EXPECT_TRUE(swapChain->present(index, nullptr, 0)) << "frame " << frame;
    pump();
  }

  // A bigger window: the buffers follow it and come back in the present layout.
  RECT rect = {0, 0, 400, 300};
  AdjustWindowRect(&rect, WS_OVERLAPPEDWINDOW, FALSE);
  // SWP_NOMOVE makes the two zero coordinates ignored, so only the size changes.
  SetWindowPos(window, nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top, SWP_NOMOVE | SWP_NOZORDER);
  pump();
  EXPECT_TRUE(swapChain->needsResize());
  // Puts a wrong layout on the tracked texture on purpose, so the check after the resize proves
  // that the layout is set anew and not just left over.
  static_cast<D3D12Texture*>(swapChain->getTexture(0))->layout = RenderTextureLayout::COLOR_WRITE;
  ASSERT_TRUE(swapChain->resize());
  EXPECT_EQ(swapChain->getWidth(), 400u);
  EXPECT_EQ(swapChain->getHeight(), 300u);
  for (uint32_t i = 0; i < 2; i++) {
    auto* texture = static_cast<D3D12Texture*>(swapChain->getTexture(i));
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->desc.width, 400u);
    EXPECT_EQ(texture->layout, RenderTextureLayout::PRESENT);
    // The native state is tracked beside the layout, and the two must agree or the next barrier
    // would start from the wrong state.
    EXPECT_EQ(texture->resourceStates, D3D12_RESOURCE_STATE_PRESENT);
  }

  // Minimised: nothing to present into, and the buffers stay as they are.
  ShowWindow(window, SW_MINIMIZE);
  pump();
  RECT client = {};
  GetClientRect(window, &client);
  // The checks run only if minimising really emptied the client area; otherwise resize would have
  // a surface to work with and the expectations would not apply.
  if (client.right - client.left == 0) {
    EXPECT_FALSE(swapChain->resize());
    EXPECT_TRUE(swapChain->isEmpty());
    // A resize refused for a zero size keeps the old textures, although isEmpty now answers true.
    EXPECT_NE(swapChain->getTexture(0), nullptr);
  } else {
    std::printf("[ note     ] this window manager keeps a client area when minimised\n");
  }
}

// The device reports its removal the way DXGI does for a present; from then
// on nothing reaches the device and nothing waits for it.
TEST_F(SwapChains, ARemovedDeviceDropsWorkAndGivesNoBackBuffer) {
  RenderSwapChainDesc desc;
  desc.renderWindow = renderWindow();
  desc.format = RenderFormat::B8G8R8A8_UNORM;
  desc.textureCount = 2;
  std::unique_ptr<RenderSwapChain> swapChain = queue->createSwapChain(desc);
  ASSERT_FALSE(swapChain->isEmpty());
  EXPECT_FALSE(device->noteResult(E_OUTOFMEMORY)) << "other failures do not lose the device";
  EXPECT_FALSE(device->isLost());
  // Nothing is really removed: passing this code to noteResult is enough to mark the device lost,
  // and the true result tells the caller so.
  EXPECT_TRUE(device->noteResult(DXGI_ERROR_DEVICE_REMOVED));
  EXPECT_TRUE(device->isLost());
  uint32_t index = 99;
  EXPECT_FALSE(swapChain->acquireTexture(nullptr, &index));
  // A failed acquire must leave the caller's index untouched.
  EXPECT_EQ(index, 99u);
  EXPECT_FALSE(swapChain->present(0, nullptr, 0));
  std::unique_ptr<RenderCommandFence> fence = device->createCommandFence();
  testing::internal::CaptureStderr();
  // An empty submission that carries only a fence. As it is dropped, nothing will signal the
  // fence, so the wait has to return by itself and print nothing.
  queue->executeCommandLists(nullptr, 0, nullptr, 0, nullptr, 0, fence.get());
  queue->waitForCommandFence(fence.get());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the dropped submission is not waited for";
  // The native device still works, so the mark is taken back before the fence and swap chain go
  // out of scope and are destroyed.
  device->lost = false;
}

}  // namespace
}  // namespace facet
