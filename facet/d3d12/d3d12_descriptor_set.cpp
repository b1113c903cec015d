// Descriptor sets: ranges of the device's view and sampler heaps, written in
// place as resources are set.
#include <cstdio>

#include "d3d12_formats.h"
#include "d3d12_resource_descs.h"
#include "facet_d3d12.h"

namespace facet {

namespace {

// Takes slots for a descriptor set out of the device's two shared heaps and writes views straight
// into them. The constructor sizes both allocations from the layout's counts, and the destructor
// hands them back. setBuffer and setTexture ask the layout for the type at the flat index, then
// hand over to setSRV, setUAV or setCBV. Those three go through viewSlot, which turns the index
// into a CPU handle or refuses it. Samplers have their own allocation with the same bounds test.
// The device must outlive the set, whose destructor still uses its allocators.
void reportNoSpace() { std::fprintf(stderr, "Allocator was unable to find free space for the set."); }

}  // namespace

// The layout is built in the initializer list, so its counts are ready when the body asks the
// heaps for space.
D3D12DescriptorSet::D3D12DescriptorSet(D3D12Device* device, const RenderDescriptorSetDesc& desc)
    : device(device), layout(desc) {
  if (layout.viewCount > 0) {
    const uint32_t offset = device->viewHeapAllocator->allocate(layout.viewCount);
    if (offset == D3D12DescriptorHeapAllocator::NoSpace) {
      reportNoSpace();
      // Leaving here also skips the sampler allocation. The object still exists, and its setters
      // refuse slots through their bounds tests.
      return;
    }
    // Recorded only once the heap has granted the space, because the destructor decides by this
    // count what to free.
    viewAllocation = {offset, layout.viewCount};
  }
  if (layout.samplerCount > 0) {
    const uint32_t offset = device->samplerHeapAllocator->allocate(layout.samplerCount);
    if (offset == D3D12DescriptorHeapAllocator::NoSpace) {
      reportNoSpace();
      return;
    }
    samplerAllocation = {offset, layout.samplerCount};
  }
}

D3D12DescriptorSet::~D3D12DescriptorSet() {
  if (viewAllocation.count > 0) device->viewHeapAllocator->free(viewAllocation.offset, viewAllocation.count);
  if (samplerAllocation.count > 0) {
    device->samplerHeapAllocator->free(samplerAllocation.offset, samplerAllocation.count);
  }
}

// Translates a flat index into a handle in the shared view heap. With an allocation of 4 slots at
// offset 100, position 3 maps to heap slot 103, while position 4 is refused. On false the handle
// is left unset, so callers must not use it.
bool D3D12DescriptorSet::viewSlot(uint32_t descriptorIndex, D3D12_CPU_DESCRIPTOR_HANDLE& handle) const {
  const uint32_t position = layout.heapPositionAt(descriptorIndex);
  if (position >= viewAllocation.count) {
    // Past the set's own range the slot belongs to another set.
    std::fprintf(stderr, "Descriptor %u lies outside its set; it is not written.\n", descriptorIndex);
    return false;
  }
  handle = device->viewHeapAllocator->getCPUHandleAt(viewAllocation.offset + position);
  return true;
}

void D3D12DescriptorSet::setSRV(uint32_t descriptorIndex, ID3D12Resource* resource,
                                const D3D12_SHADER_RESOURCE_VIEW_DESC* viewDesc) {
  D3D12_CPU_DESCRIPTOR_HANDLE handle;
  // D3D12 accepts a null description for an existing resource and derives a default view from it,
  // but a null resource needs a description. setTexture relies on both forms.
  if (viewSlot(descriptorIndex, handle)) device->d3d->CreateShaderResourceView(resource, viewDesc, handle);
}

void D3D12DescriptorSet::setUAV(uint32_t descriptorIndex, ID3D12Resource* resource,
                                const D3D12_UNORDERED_ACCESS_VIEW_DESC* viewDesc) {
  D3D12_CPU_DESCRIPTOR_HANDLE handle;
  // The null second argument is the counter resource, so these views carry no append or consume
  // counter.
  if (viewSlot(descriptorIndex, handle)) device->d3d->CreateUnorderedAccessView(resource, nullptr, viewDesc, handle);
}

void D3D12DescriptorSet::setCBV(uint32_t descriptorIndex, ID3D12Resource* resource, uint64_t bufferSize) {
  D3D12_CPU_DESCRIPTOR_HANDLE handle;
  if (!viewSlot(descriptorIndex, handle)) return;
  D3D12_CONSTANT_BUFFER_VIEW_DESC viewDesc = {};
  // A constant buffer view takes a GPU address instead of a resource pointer. The resource is
  // dereferenced here, so it must not be null; setBuffer checks that before calling.
  viewDesc.BufferLocation = resource->GetGPUVirtualAddress();
  // D3D12 accepts constant buffer view sizes only in multiples of 256 bytes, so a request for 300
  // bytes becomes 512.
  viewDesc.SizeInBytes = UINT(alignUp(bufferSize, 256));
  device->d3d->CreateConstantBufferView(&viewDesc, handle);
}

// The layout's type for the index, not the kind of view passed in, decides what is written. A
// structured or formatted view only supplies the stride, first element or format for the types
// that need them.
void D3D12DescriptorSet::setBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize,
                                   const RenderBufferStructuredView* bufferStructuredView,
                                   const RenderBufferFormattedView* bufferFormattedView) {
  const auto* d3d12Buffer = static_cast<const D3D12Buffer*>(buffer);
  if (d3d12Buffer == nullptr || d3d12Buffer->d3d == nullptr) {
    return;
  }
  // A size of 0 stands for the whole buffer.
  const uint64_t size = bufferSize != 0 ? bufferSize : d3d12Buffer->desc.size;
  const auto* formatted = static_cast<const D3D12BufferFormattedView*>(bufferFormattedView);
  const RenderFormat format = formatted != nullptr ? formatted->format : RenderFormat::UNKNOWN;
  const uint32_t texelSize = renderFormatSize(format);
  const uint32_t stride = bufferStructuredView != nullptr ? bufferStructuredView->structureByteStride : 0;

  // Both descriptions start zeroed, so the cases below that don't set FirstElement begin at the
  // start of the buffer.
  D3D12_SHADER_RESOURCE_VIEW_DESC srv = {};
  srv.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
  srv.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
  D3D12_UNORDERED_ACCESS_VIEW_DESC uav = {};
  uav.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;

  switch (layout.typeAt(descriptorIndex)) {
    case RenderDescriptorRangeType::CONSTANT_BUFFER:
      setCBV(descriptorIndex, d3d12Buffer->d3d, size);
      return;
    case RenderDescriptorRangeType::FORMATTED_BUFFER:
      srv.Format = toDXGI(format);
      // Element counts are in texels: 1024 bytes of a 16-byte format give 64. A texel size of 0
      // gives 0 elements instead of a division by zero.
      srv.Buffer.NumElements = UINT(texelSize != 0 ? size / texelSize : 0);
      setSRV(descriptorIndex, d3d12Buffer->d3d, &srv);
      return;
    case RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER:
      uav.Format = toDXGI(format);
      uav.Buffer.NumElements = UINT(texelSize != 0 ? size / texelSize : 0);
      setUAV(descriptorIndex, d3d12Buffer->d3d, &uav);
      return;
    case RenderDescriptorRangeType::STRUCTURED_BUFFER:
      // Structured views must leave the format unknown, since the element size comes from
      // StructureByteStride.
      srv.Format = DXGI_FORMAT_UNKNOWN;
      srv.Buffer.FirstElement = bufferStructuredView != nullptr ? bufferStructuredView->firstElement : 0;
      srv.Buffer.NumElements = UINT(stride != 0 ? size / stride : 0);
      srv.Buffer.StructureByteStride = stride;
      setSRV(descriptorIndex, d3d12Buffer->d3d, &srv);
      return;
    case RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER:
      uav.Format = DXGI_FORMAT_UNKNOWN;
      uav.Buffer.FirstElement = bufferStructuredView != nullptr ? bufferStructuredView->firstElement : 0;
      uav.Buffer.NumElements = UINT(stride != 0 ? size / stride : 0);
      uav.Buffer.StructureByteStride = stride;
      setUAV(descriptorIndex, d3d12Buffer->d3d, &uav);
      return;
    case RenderDescriptorRangeType::BYTE_ADDRESS_BUFFER:
      // Raw views require this typeless format together with the RAW flag, and count 32-bit words:
      // 1024 bytes make 256 elements.
      srv.Format = DXGI_FORMAT_R32_TYPELESS;
      srv.Buffer.NumElements = UINT(size / 4);
      srv.Buffer.Flags = D3D12_BUFFER_SRV_FLAG_RAW;
      setSRV(descriptorIndex, d3d12Buffer->d3d, &srv);
      return;
    case RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER:
      uav.Format = DXGI_FORMAT_R32_TYPELESS;
      uav.Buffer.NumElements = UINT(size / 4);
      uav.Buffer.Flags = D3D12_BUFFER_UAV_FLAG_RAW;
      setUAV(descriptorIndex, d3d12Buffer->d3d, &uav);
      return;
    // Types that aren't buffers end here, as does the UNKNOWN that an empty layout reports, and
    // the slot is left as it was.
    default:
      return;
  }
}

// The texture layout argument is unnamed because nothing here depends on it. A null view asks for
// the default view of the whole resource.
void D3D12DescriptorSet::setTexture(uint32_t descriptorIndex, const RenderTexture* texture, RenderTextureLayout,
                                    const RenderTextureView* textureView) {
  const auto* d3d12Texture = static_cast<const D3D12Texture*>(texture);
  const auto* view = static_cast<const D3D12TextureView*>(textureView);
  const bool hasResource = d3d12Texture != nullptr && d3d12Texture->d3d != nullptr;
  switch (layout.typeAt(descriptorIndex)) {
    case RenderDescriptorRangeType::TEXTURE: {
      if (!hasResource) {
        // A null descriptor lets shaders read the slot without a texture bound. With no resource
        // to derive them from, the format and dimension have to be spelled out.
        D3D12_SHADER_RESOURCE_VIEW_DESC nullView = {};
        nullView.Format = DXGI_FORMAT_R32_FLOAT;
        nullView.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
        nullView.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
        setSRV(descriptorIndex, nullptr, &nullView);
        return;
      }
      if (view == nullptr) {
        setSRV(descriptorIndex, d3d12Texture->d3d, nullptr);
        return;
      }
      D3D12_SHADER_RESOURCE_VIEW_DESC srv = {};
      srv.Format = view->format;
      srv.Shader4ComponentMapping = view->shader4ComponentMapping;
      // An array size of 1 counts as a plain texture, so the shader has to declare the non-array
      // type for it.
      const bool array = view->arraySize >= 2;
      // Sample count belongs to the texture, not the view, and it selects a different view
      // dimension for 2D textures below.
      const bool multisampled = d3d12Texture->desc.multisampling.sampleCount > 1;
      switch (view->dimension) {
        case RenderTextureViewDimension::TEXTURE_1D:
          if (array) {
            srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE1DARRAY;
            srv.Texture1DArray = {view->mipSlice, view->mipLevels, view->arrayIndex, view->arraySize, 0.0f};
          } else {
            srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE1D;
            srv.Texture1D = {view->mipSlice, view->mipLevels, 0.0f};
          }
          break;
        case RenderTextureViewDimension::TEXTURE_2D:
          if (multisampled) {
            if (array) {
              srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2DMSARRAY;
              // Multisampled textures have no mip chain, so only the array slices are passed; the
              // non-array form has nothing to fill in at all.
              srv.Texture2DMSArray = {view->arrayIndex, view->arraySize};
            } else {
              srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2DMS;
            }
          } else if (array) {
            srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2DARRAY;
            srv.Texture2DArray = {view->mipSlice, view->mipLevels, view->arrayIndex, view->arraySize, 0, 0.0f};
          } else {
            srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
            srv.Texture2D = {view->mipSlice, view->mipLevels, 0, 0.0f};
          }
          break;
        case RenderTextureViewDimension::TEXTURE_3D:
          srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE3D;
          srv.Texture3D = {view->mipSlice, view->mipLevels, 0.0f};
          break;
        case RenderTextureViewDimension::TEXTURE_CUBE:
          // The array size counts faces here: 6 makes a single cube, while 12 makes an array of 12
          // / 6 = 2 cubes.
          if (view->arraySize < 7) {
            srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURECUBE;
            srv.TextureCube = {view->mipSlice, view->mipLevels, 0.0f};
          } else {
            srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURECUBEARRAY;
            srv.TextureCubeArray = {view->mipSlice, view->mipLevels, view->arrayIndex, view->arraySize / 6, 0.0f};
          }
          break;
        default:
          srv.ViewDimension = D3D12_SRV_DIMENSION_UNKNOWN;
          break;
      }
      setSRV(descriptorIndex, d3d12Texture->d3d, &srv);
      return;
    }
    case RenderDescriptorRangeType::READ_WRITE_TEXTURE: {
      // Unlike the TEXTURE case, no null descriptor is written, so the slot keeps its earlier
      // content.
      if (!hasResource) return;
      if (view == nullptr) {
        setUAV(descriptorIndex, d3d12Texture->d3d, nullptr);
        return;
      }
      D3D12_UNORDERED_ACCESS_VIEW_DESC uav = {};
      // An unordered access view addresses one mip level, which is why mipLevels is not used in
      // this branch.
      uav.Format = view->format;
      const bool array = view->arraySize >= 2;
      switch (view->dimension) {
        case RenderTextureViewDimension::TEXTURE_1D:
          if (array) {
            uav.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE1DARRAY;
            uav.Texture1DArray = {view->mipSlice, view->arrayIndex, view->arraySize};
          } else {
            uav.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE1D;
            uav.Texture1D = {view->mipSlice};
          }
          break;
        case RenderTextureViewDimension::TEXTURE_2D:
          if (array) {
            uav.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE2DARRAY;
            uav.Texture2DArray = {view->mipSlice, view->arrayIndex, view->arraySize, 0};
          } else {
            uav.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE2D;
            uav.Texture2D = {view->mipSlice, 0};
          }
          break;
        case RenderTextureViewDimension::TEXTURE_3D:
          uav.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE3D;
          uav.Texture3D = {view->mipSlice, 0, 0};
          break;
        default:
          uav.ViewDimension = D3D12_UAV_DIMENSION_UNKNOWN;
          break;
      }
      setUAV(descriptorIndex, d3d12Texture->d3d, &uav);
      return;
    }
    default:
      return;
  }
}

// Samplers live in a separate heap, so this repeats viewSlot's bounds test against
// samplerAllocation rather than calling it. A null sampler leaves the slot untouched.
void D3D12DescriptorSet::setSampler(uint32_t descriptorIndex, const RenderSampler* sampler) {
  if (sampler == nullptr) {
    return;
  }
  const uint32_t position = layout.heapPositionAt(descriptorIndex);
  if (position >= samplerAllocation.count) {
    std::fprintf(stderr, "Descriptor %u lies outside its set; it is not written.\n", descriptorIndex);
    return;
  }
  const auto* d3d12Sampler = static_cast<const D3D12Sampler*>(sampler);
  device->d3d->CreateSampler(&d3d12Sampler->samplerDesc,
                             device->samplerHeapAllocator->getCPUHandleAt(samplerAllocation.offset + position));
}

void D3D12DescriptorSet::setAccelerationStructure(uint32_t descriptorIndex,
                                                  const RenderAccelerationStructure* accelerationStructure) {
  if (accelerationStructure == nullptr) {
    return;
  }
  const auto* structure = static_cast<const D3D12AccelerationStructure*>(accelerationStructure);
  D3D12_SHADER_RESOURCE_VIEW_DESC srv = {};
  srv.Format = DXGI_FORMAT_UNKNOWN;
  srv.ViewDimension = D3D12_SRV_DIMENSION_RAYTRACING_ACCELERATION_STRUCTURE;
  srv.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
  // The structure is found by its GPU address alone; D3D12 requires the resource argument to be
  // null for this view dimension, hence the nullptr below.
  srv.RaytracingAccelerationStructure.Location = structure->address();
  setSRV(descriptorIndex, nullptr, &srv);
}

}  // namespace facet
