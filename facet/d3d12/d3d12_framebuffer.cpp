// Framebuffers: render-target and depth-stencil descriptors of their
// attachments, taken from the device's target heaps.
#include <cstdio>

#include "d3d12_formats.h"
#include "facet_d3d12.h"

namespace facet {

namespace {

void reportNoSpace() { std::fprintf(stderr, "Allocator was unable to find free space for the set."); }

// The dimension, first layer and layer count a target view covers: the
// view's when there is one, else the whole texture's at mip 0.
struct TargetSpan {
  RenderTextureViewDimension dimension;
  uint32_t mipSlice;
  uint32_t arrayIndex;
  uint32_t arraySize;
};

TargetSpan targetSpanOf(const D3D12Texture* texture, const D3D12TextureView* view) {
  if (view != nullptr) {
    return {view->dimension, view->mipSlice, view->arrayIndex, view->arraySize};
  }
  // Stays UNKNOWN for a texture dimension the switch does not list; the callers' own switches then
  // take their default case.
  RenderTextureViewDimension dimension = RenderTextureViewDimension::UNKNOWN;
  switch (texture->desc.dimension) {
    case RenderTextureDimension::TEXTURE_1D:
      dimension = RenderTextureViewDimension::TEXTURE_1D;
      break;
    case RenderTextureDimension::TEXTURE_2D:
      dimension = RenderTextureViewDimension::TEXTURE_2D;
      break;
    case RenderTextureDimension::TEXTURE_3D:
      dimension = RenderTextureViewDimension::TEXTURE_3D;
      break;
    default:
      break;
  }
  return {dimension, 0, 0, texture->desc.arraySize};
}

}  // namespace

// Each attachment is given either as a view, which also names its texture, or as a bare texture. A
// view wins when both are present. The device pointer is kept for the destructor, so the device
// has to outlive the framebuffer.
D3D12Framebuffer::D3D12Framebuffer(D3D12Device* device, const RenderFramebufferDesc& desc) : device(device) {
  for (uint32_t i = 0; i < desc.colorAttachmentsCount; i++) {
    // The view array may be null as a whole or hold null entries. colorAttachments is read only
    // for an index without a view, so it may be null when each index has one.
    const auto* view = desc.colorAttachmentViews != nullptr
                           ? static_cast<const D3D12TextureView*>(desc.colorAttachmentViews[i])
                           : nullptr;
    const D3D12Texture* texture =
        view != nullptr ? view->texture : static_cast<const D3D12Texture*>(desc.colorAttachments[i]);
    if (texture == nullptr) continue;
    createRenderTargetHeap(texture, view);
    // Attachment 0 alone sets the size; the sizes of later attachments are not compared with it.
    if (i == 0) {
      width = uint32_t(texture->desc.width);
      height = texture->desc.height;
    }
  }
  const auto* depthView = static_cast<const D3D12TextureView*>(desc.depthAttachmentView);
  const D3D12Texture* depthTexture =
      depthView != nullptr ? depthView->texture : static_cast<const D3D12Texture*>(desc.depthAttachment);
  if (depthTexture != nullptr) {
    createDepthStencilHeap(depthTexture, depthView, desc.depthAttachmentReadOnly);
    // Depth gives the size only when no colour attachments were asked for, otherwise it would
    // overwrite the size taken from attachment 0.
    if (desc.colorAttachmentsCount == 0) {
      width = depthTexture->desc.width;
      height = depthTexture->desc.height;
    }
  }
}

D3D12Framebuffer::~D3D12Framebuffer() { releaseTargetHeap(); }

uint32_t D3D12Framebuffer::getWidth() const { return width; }

uint32_t D3D12Framebuffer::getHeight() const { return height; }

void D3D12Framebuffer::createRenderTargetHeap(const D3D12Texture* texture, const D3D12TextureView* view) {
  // One descriptor per attachment. When the heap is full the attachment is left out with a message
  // and the constructor carries on, so a framebuffer can hold fewer targets than its description
  // lists.
  const uint32_t position = device->colorTargetHeapAllocator->allocate(1);
  if (position == D3D12DescriptorHeapAllocator::NoSpace) {
    reportNoSpace();
    return;
  }
  D3D12_RENDER_TARGET_VIEW_DESC rtv = {};
  rtv.Format = toDXGI(view != nullptr ? view->desc.format : texture->desc.format);
  const TargetSpan span = targetSpanOf(texture, view);
  // Multisampled textures have a single mip level, which is why the multisampled view forms below
  // take no mip slice.
  const bool multisampled = texture->desc.multisampling.sampleCount > 1;
  // The texture decides between the single and the array forms; a view only
  // says which layers.
  const bool array = texture->desc.arraySize >= 2;
  switch (span.dimension) {
    case RenderTextureViewDimension::TEXTURE_1D:
      if (array) {
        rtv.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE1DARRAY;
        // The braces fill the native fields in their declared order: mip slice, first layer, layer
        // count. A view of layers 2 to 4 at mip 1 gives {1, 2, 3}.
        rtv.Texture1DArray = {span.mipSlice, span.arrayIndex, span.arraySize};
      } else {
        rtv.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE1D;
        rtv.Texture1D = {span.mipSlice};
      }
      break;
    case RenderTextureViewDimension::TEXTURE_2D:
      if (array) {
        if (multisampled) {
          rtv.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2DMSARRAY;
          rtv.Texture2DMSArray = {span.arrayIndex, span.arraySize};
        } else {
          rtv.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2DARRAY;
          // The last 0 is the plane slice.
          rtv.Texture2DArray = {span.mipSlice, span.arrayIndex, span.arraySize, 0};
        }
      } else if (multisampled) {
        // The native structure of this form has no field that needs a value, so only the dimension
        // is set.
        rtv.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2DMS;
      } else {
        rtv.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2D;
        rtv.Texture2D = {span.mipSlice, 0};
      }
      break;
    case RenderTextureViewDimension::TEXTURE_3D:
      rtv.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE3D;
      // First depth slice 0 and a count of 1: the target covers only the front slice of the
      // volume, whatever layers the span names.
      rtv.Texture3D = {span.mipSlice, 0, 1};
      break;
    default:
      rtv.ViewDimension = D3D12_RTV_DIMENSION_UNKNOWN;
      break;
  }
  // The position is an index into the heap; the handle is the CPU address of that descriptor,
  // which the next call writes.
  const D3D12_CPU_DESCRIPTOR_HANDLE handle = device->colorTargetHeapAllocator->getCPUHandleAt(position);
  device->d3d->CreateRenderTargetView(texture->d3d, &rtv, handle);
  // The three vectors grow together, so one index names the texture, its handle and its heap
  // position. The textures are plain pointers that take no reference here.
  colorTargets.push_back(texture);
  colorHandles.push_back(handle);
  colorHeapAllocations.push_back(position);
}

void D3D12Framebuffer::createDepthStencilHeap(const D3D12Texture* texture, const D3D12TextureView* view,
                                              bool readOnly) {
  const uint32_t position = device->depthTargetHeapAllocator->allocate(1);
  if (position == D3D12DescriptorHeapAllocator::NoSpace) {
    reportNoSpace();
    return;
  }
  D3D12_DEPTH_STENCIL_VIEW_DESC dsv = {};
  // A combined depth-stencil texture has typeless storage, so its view needs the typed
  // depth-stencil form; toDXGI would return the typeless one.
  dsv.Format = toDXGIDepthStencil(view != nullptr ? view->desc.format : texture->desc.format);
  // A read-only view allows depth testing without writes, so the texture can be in a depth-read
  // state while it is bound.
  dsv.Flags = readOnly ? D3D12_DSV_FLAG_READ_ONLY_DEPTH : D3D12_DSV_FLAG_NONE;
  const TargetSpan span = targetSpanOf(texture, view);
  const bool multisampled = texture->desc.multisampling.sampleCount > 1;
  const bool array = texture->desc.arraySize >= 2;
  switch (span.dimension) {
    case RenderTextureViewDimension::TEXTURE_1D:
      if (array) {
        dsv.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE1DARRAY;
        dsv.Texture1DArray = {span.mipSlice, span.arrayIndex, span.arraySize};
      } else {
        dsv.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE1D;
        dsv.Texture1D = {span.mipSlice};
      }
      break;
    case RenderTextureViewDimension::TEXTURE_2D:
      if (array) {
        if (multisampled) {
          dsv.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2DMSARRAY;
          dsv.Texture2DMSArray = {span.arrayIndex, span.arraySize};
        } else {
          dsv.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2DARRAY;
          dsv.Texture2DArray = {span.mipSlice, span.arrayIndex, span.arraySize};
        }
      } else if (multisampled) {
        dsv.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2DMS;
      } else {
        dsv.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2D;
        dsv.Texture2D = {span.mipSlice};
      }
      break;
    // Volumes end up here too, since Direct3D 12 has no 3D form of a depth-stencil view.
    default:
      dsv.ViewDimension = D3D12_DSV_DIMENSION_UNKNOWN;
      break;
  }
  depthHandle = device->depthTargetHeapAllocator->getCPUHandleAt(position);
  device->d3d->CreateDepthStencilView(texture->d3d, &dsv, depthHandle);
  depthTarget = texture;
  // releaseTargetHeap looks at this field to know whether a descriptor is held, so it is set only
  // on the path where allocate succeeded.
  depthHeapAllocation = position;
}

// Gives back each descriptor as a range of 1, just as it was allocated. Clearing the lists and
// resetting the depth position makes a second call do nothing, where it would otherwise free the
// same positions twice.
void D3D12Framebuffer::releaseTargetHeap() {
  for (uint32_t position : colorHeapAllocations) {
    device->colorTargetHeapAllocator->free(position, 1);
  }
  colorTargets.clear();
  colorHandles.clear();
  colorHeapAllocations.clear();
  // Position 0 is a valid descriptor, so a sentinel and not zero marks the absence of one.
  if (depthHeapAllocation != NoHeapPosition) {
    device->depthTargetHeapAllocator->free(depthHeapAllocation, 1);
    depthHeapAllocation = NoHeapPosition;
  }
  depthTarget = nullptr;
  depthHandle = {};
}

}  // namespace facet
