// Flip-model swap chains presenting into the game window.
#include "d3d12_formats.h"
#include "facet_d3d12.h"

namespace facet {

// Creates a flip-model chain for the window's client area and wraps its back buffers in textures,
// so that a frame acquires an index, renders to that texture and presents. A failed native call is
// reported and leaves d3d null, which isEmpty shows; acquiring and presenting need a chain that
// was created. The size in width and height is the last one read from the window and drives
// needsResize and resize. The GPU has to be done with the back buffers before a resize or
// destruction, since both drop the references to them.
D3D12SwapChain::D3D12SwapChain(D3D12CommandQueue* commandQueue, const RenderSwapChainDesc& desc)
    : desc(desc), commandQueue(commandQueue) {
  nativeFormat = toDXGI(desc.format);
  getWindowSize(width, height);
  // The namespace has to be spelled out, because the member of the same name hides the function
  // inside the class.
  swapChainFlags = facet::swapChainFlags(commandQueue->device->renderInterface->tearingSupported);

  const HWND window = nativeWindowOf(desc.renderWindow);
  DXGI_SWAP_CHAIN_DESC1 chainDesc = {};
  chainDesc.Width = width;
  chainDesc.Height = height;
  chainDesc.Format = nativeFormat;
  chainDesc.Stereo = FALSE;
  // Flip-model buffers cannot be multisampled, so multisampled rendering has to be resolved into
  // them.
  chainDesc.SampleDesc.Count = 1;
  chainDesc.SampleDesc.Quality = 0;
  chainDesc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  chainDesc.BufferCount = desc.textureCount;
  chainDesc.Scaling = DXGI_SCALING_STRETCH;
  chainDesc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
  chainDesc.AlphaMode = DXGI_ALPHA_MODE_UNSPECIFIED;
  chainDesc.Flags = swapChainFlags;

  IDXGIFactory4* factory = commandQueue->device->renderInterface->dxgiFactory;
  IDXGISwapChain1* chain1 = nullptr;
  // Direct3D 12 wants the command queue here rather than the device, as presents are queued behind
  // that queue's work.
  HRESULT result =
      factory->CreateSwapChainForHwnd(commandQueue->d3d, window, &chainDesc, nullptr, nullptr, &chain1);
  if (FAILED(result)) {
    d3d12ReportFailure("CreateSwapChainForHwnd", result);
    return;
  }
  // Keeps DXGI from answering Alt+Enter with its own switch to full screen.
  result = factory->MakeWindowAssociation(window, DXGI_MWA_NO_ALT_ENTER);
  if (FAILED(result)) {
    d3d12ReportFailure("MakeWindowAssociation", result);
    chain1->Release();
    return;
  }
  result = chain1->QueryInterface(IID_PPV_ARGS(&d3d));
  // QueryInterface took a reference of its own, so the first one is dropped whether or not it
  // succeeded.
  chain1->Release();
  if (FAILED(result)) {
    d3d = nullptr;
    d3d12ReportFailure("QueryInterface", result);
    return;
  }
  // DXGI allows this call and the next only on a chain created with the waitable-object flag.
  d3d->SetMaximumFrameLatency(desc.maxFrameLatency);
  waitableObject = d3d->GetFrameLatencyWaitableObject();

  textures.resize(desc.textureCount);
  for (std::unique_ptr<D3D12Texture>& texture : textures) {
    texture = std::make_unique<D3D12Texture>();
    texture->device = commandQueue->device;
    texture->desc.dimension = RenderTextureDimension::TEXTURE_2D;
    texture->desc.format = desc.format;
    texture->desc.depth = 1;
    texture->desc.mipLevels = 1;
    texture->desc.arraySize = 1;
    texture->desc.multisampling.sampleCount = 1;
    texture->desc.flags = RenderTextureFlag::RENDER_TARGET;
  }
  setTextures();
}

D3D12SwapChain::~D3D12SwapChain() {
  for (std::unique_ptr<D3D12Texture>& texture : textures) {
    // Clearing the pointer after the release keeps the texture's own destructor from releasing the
    // buffer a second time.
    if (texture->d3d != nullptr) {
      texture->d3d->Release();
      texture->d3d = nullptr;
    }
  }
  if (d3d != nullptr) d3d->Release();
  if (waitableObject != nullptr) CloseHandle(waitableObject);
  textures.clear();
}

// GetBuffer adds a reference, so the old pointers must be released before this runs again. A
// buffer that can't be fetched stays null and getTexture answers null for it.
void D3D12SwapChain::setTextures() {
  for (uint32_t i = 0; i < textures.size(); i++) {
    D3D12Texture& texture = *textures[i];
    if (FAILED(d3d->GetBuffer(i, IID_PPV_ARGS(&texture.d3d)))) {
      texture.d3d = nullptr;
    }
    texture.desc.width = width;
    texture.desc.height = height;
    texture.resourceStates = D3D12_RESOURCE_STATE_PRESENT;
    texture.layout = RenderTextureLayout::PRESENT;
  }
}

// The index and semaphores are ignored: DXGI presents its current back buffer, in order with the
// queue's work.
bool D3D12SwapChain::present(uint32_t, RenderCommandSemaphore**, uint32_t) {
  if (commandQueue->device->isLost()) return false;
  const D3D12PresentParameters parameters = presentParameters(vsyncEnabled, desc.presentWaitEnabled, swapChainFlags);
  const HRESULT result = d3d->Present(parameters.syncInterval, parameters.flags);
  commandQueue->device->noteResult(result);
  // Success codes that are not S_OK, such as the one for an occluded window, count as presented.
  return SUCCEEDED(result);
}

void D3D12SwapChain::wait() {
  if (waitableObject != nullptr) WaitForSingleObject(waitableObject, INFINITE);
}

bool D3D12SwapChain::resize() {
  getWindowSize(width, height);
  // A minimised window gives 0 x 0, which is stored, so isEmpty holds; once it is back at 1280 x
  // 720, needsResize sees the difference.
  if (width == 0 || height == 0) {
    return false;
  }
  // ResizeBuffers fails while a reference to a back buffer is still held.
  for (std::unique_ptr<D3D12Texture>& texture : textures) {
    if (texture->d3d != nullptr) {
      texture->d3d->Release();
      texture->d3d = nullptr;
    }
  }
  // The zeros and the unknown format keep the buffer count and format and take the size from the
  // window; the flags must repeat those of creation.
  const HRESULT result = d3d->ResizeBuffers(0, 0, 0, DXGI_FORMAT_UNKNOWN, swapChainFlags);
  if (FAILED(result)) {
    d3d12ReportFailure("ResizeBuffers", result);
    return false;
  }
  setTextures();
  return true;
}

bool D3D12SwapChain::needsResize() const {
  if (d3d == nullptr) {
    return true;
  }
  uint32_t windowWidth = 0;
  uint32_t windowHeight = 0;
  getWindowSize(windowWidth, windowHeight);
  return windowWidth != width || windowHeight != height;
}

void D3D12SwapChain::setVsyncEnabled(bool enabled) { vsyncEnabled = enabled; }

bool D3D12SwapChain::isVsyncEnabled() const { return vsyncEnabled; }

uint32_t D3D12SwapChain::getWidth() const { return width; }

uint32_t D3D12SwapChain::getHeight() const { return height; }

RenderTexture* D3D12SwapChain::getTexture(uint32_t textureIndex) {
  if (textureIndex >= textures.size() || textures[textureIndex]->d3d == nullptr) {
    return nullptr;
  }
  return textures[textureIndex].get();
}

uint32_t D3D12SwapChain::getTextureCount() const { return desc.textureCount; }

// The semaphore is not signalled, and on false the caller's index is left untouched.
bool D3D12SwapChain::acquireTexture(RenderCommandSemaphore*, uint32_t* textureIndex) {
  // The back buffer is always at hand; only a removed device has none to give.
  if (commandQueue->device->isLost()) return false;
  *textureIndex = d3d->GetCurrentBackBufferIndex();
  return true;
}

RenderWindow D3D12SwapChain::getWindow() const { return desc.renderWindow; }

bool D3D12SwapChain::isEmpty() const { return d3d == nullptr || width == 0 || height == 0; }

uint32_t D3D12SwapChain::getRefreshRate() const { return 0; }

void D3D12SwapChain::getWindowSize(uint32_t& windowWidth, uint32_t& windowHeight) const {
  RECT rect = {};
  const HWND window = nativeWindowOf(desc.renderWindow);
  if (window == nullptr || !GetClientRect(window, &rect)) {
    windowWidth = 0;
    windowHeight = 0;
    return;
  }
  windowWidth = uint32_t(rect.right - rect.left);
  windowHeight = uint32_t(rect.bottom - rect.top);
}

}  // namespace facet
