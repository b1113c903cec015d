/*
 * Turns image bytes into GPU textures by writing them to an upload buffer and recording the copies
 * on the caller's command list. loadTextureFromBytes() chooses between DDS and PNG by the leading
 * bytes, while setLowMipCache() makes many small textures from one file through a single buffer.
 * Nothing is submitted here, so the caller must keep the upload buffer and the textures alive
 * until the GPU has run the list. The textures are left in the copy-destination layout and need a
 * transition before shaders read them. Each false return comes before anything is recorded.
 */
#include "tessel_replacement_upload.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "tessel_dds_reader.h"
#include "tessel_low_mip_cache.h"
#include "tessel_png_reader.h"

namespace Tessel {

using facet::RenderFormat;
using facet::RenderTextureLayout;

namespace {

// In bytes: setRGBA32() pads its rows to this, and setDDS() uses it to tell rows that need no
// padding.
constexpr uint64_t RowPitchAlignment = 256;

// Rounds 400 up to 512 for a multiple of 256 and leaves 512 alone. Dividing, not masking, also
// serves multiples that are no power of two, such as 20 to 24 for 12. The multiple must not be
// zero.
uint64_t roundUp(uint64_t value, uint64_t multiple) { return (value + multiple - 1) / multiple * multiple; }

std::unique_ptr<facet::RenderBuffer> uploadBufferOf(facet::RenderDevice* device, uint64_t size) {
  facet::RenderBufferDesc desc;
  // At least one byte, so that an empty image does not ask for a buffer of size zero.
  desc.size = std::max<uint64_t>(size, 1);
  desc.heapType = facet::RenderHeapType::UPLOAD;
  return device->createBuffer(desc);
}

// The buffer's memory, or null when the device could not make the buffer.
uint8_t* mappedOf(facet::RenderBuffer* buffer) {
  return buffer == nullptr ? nullptr : static_cast<uint8_t*>(buffer->map(0, nullptr));
}

facet::RenderTextureDesc imageDesc(facet::RenderTextureDimension dimension, uint32_t width, uint32_t height,
                                   uint32_t mipLevels, RenderFormat format) {
  facet::RenderTextureDesc desc;
  desc.dimension = dimension;
  desc.width = width;
  desc.height = height;
  desc.depth = 1;
  desc.mipLevels = mipLevels;
  desc.arraySize = 1;
  desc.format = format;
  return desc;
}

facet::RenderTextureCopyLocation mipOf(const facet::RenderTexture* texture, uint32_t mip) {
  facet::RenderTextureCopyLocation location;
  location.texture = texture;
  location.type = facet::RenderTextureCopyType::SUBRESOURCE;
  location.subresource = {mip, 0};
  return location;
}

// rowWidth is the distance between rows in texels, padding included, while offset is in bytes;
// callers convert their byte pitches first.
facet::RenderTextureCopyLocation footprintOf(const facet::RenderBuffer* buffer, RenderFormat format, uint32_t width,
                                             uint32_t height, uint32_t rowWidth, uint64_t offset) {
  facet::RenderTextureCopyLocation location;
  location.buffer = buffer;
  location.type = facet::RenderTextureCopyType::PLACED_FOOTPRINT;
  location.placedFootprint = {format, width, height, 1, rowWidth, offset};
  return location;
}

void toCopyDestination(facet::RenderCommandList* list, facet::RenderTexture* texture) {
  facet::RenderTextureBarrier barrier = {texture, RenderTextureLayout::COPY_DEST};
  list->barriers(facet::RenderBarrierStage::COPY, nullptr, 0, &barrier, 1);
}

}  // namespace

// rowPitch is the distance in bytes between rows of the source, which may differ from the padded
// pitch in the buffer. On false the texture may already have its size and format set, so the
// caller has to discard it.
bool setRGBA32(Texture* texture, facet::RenderDevice* device, facet::RenderCommandList* list, const uint8_t* pixels,
               uint64_t byteCount, uint32_t width, uint32_t height, uint32_t rowPitch,
               std::unique_ptr<facet::RenderBuffer>& uploadBuffer) {
  texture->width = width;
  texture->height = height;
  texture->format = RenderFormat::R8G8B8A8_UNORM;
  texture->mipmaps = 1;
  texture->texture = device->createTexture(
      imageDesc(facet::RenderTextureDimension::TEXTURE_2D, width, height, 1, RenderFormat::R8G8B8A8_UNORM));
  const uint64_t pitch = roundUp(rowPitch, RowPitchAlignment);
  uploadBuffer = uploadBufferOf(device, pitch * height);
  // The padded size is what the pool accounts for: a 100 x 50 image has rows of 400 bytes padded
  // to 512, so it counts as 25600 and not 20000.
  texture->memorySize = pitch * height;
  uint8_t* mapped = mappedOf(uploadBuffer.get());
  if (texture->texture == nullptr || mapped == nullptr) return false;
  if (rowPitch < pitch) {
    const uint64_t rowBytes = std::min<uint64_t>(rowPitch, uint64_t(width) * 4);
    // A row is copied only when its source bytes end within byteCount: with a pitch of 400 and
    // 1000 bytes, rows 0 and 1 are copied and row 2, ending at 1200, is not. The 64-bit products
    // keep large images from overflowing.
    for (uint32_t row = 0; row < height && uint64_t(row) * rowPitch + rowBytes <= byteCount; ++row) {
      std::memcpy(mapped + row * pitch, pixels + uint64_t(row) * rowPitch, rowBytes);
    }
  } else {
    // Rounding up never lowers the pitch, so here both pitches are equal and the rows line up in
    // one copy.
    std::memcpy(mapped, pixels, std::min(pitch * height, byteCount));
  }
  uploadBuffer->unmap(0, nullptr);
  toCopyDestination(list, texture->texture.get());
  list->copyTextureRegion(mipOf(texture->texture.get(), 0),
                          footprintOf(uploadBuffer.get(), RenderFormat::R8G8B8A8_UNORM, width, height,
                                      uint32_t(pitch / 4), 0),
                          0, 0, 0, nullptr);
  return true;
}

bool setDDS(Texture* texture, facet::RenderDevice* device, facet::RenderCommandList* list, const uint8_t* bytes,
            uint64_t byteCount, std::unique_ptr<facet::RenderBuffer>& uploadBuffer) {
  DDSHeader header;
  DDSUploadLayout layout;
  // The layout is computed only from a header that decoded, and a failure of either leaves the
  // texture and the upload buffer untouched.
  if (!decodeDDSHeader(bytes, byteCount, header) || !computeDDSUploadLayout(header, byteCount, layout)) return false;
  const RenderFormat format = renderFormatFromDXGI(header.dxgiFormat);
  // A texture of a format the render interface lacks, a cube map (which has
  // no dimension here) or a one-dimensional texture with rows could not be
  // created.
  if (format == RenderFormat::UNKNOWN || header.type == DDSHeader::Type::Cubemap ||
      header.type == DDSHeader::Type::Unknown || (header.type == DDSHeader::Type::Texture1D && layout.height != 1)) {
    return false;
  }
  const facet::RenderTextureDimension dimension = header.type == DDSHeader::Type::Texture1D
                                                      ? facet::RenderTextureDimension::TEXTURE_1D
                                                  : header.type == DDSHeader::Type::Texture3D
                                                      ? facet::RenderTextureDimension::TEXTURE_3D
                                                      : facet::RenderTextureDimension::TEXTURE_2D;
  texture->texture = device->createTexture(imageDesc(dimension, layout.width, layout.height, header.mipCount, format));
  texture->mipmaps = header.mipCount;
  texture->width = layout.width;
  texture->height = layout.height;
  texture->format = format;

  uploadBuffer = uploadBufferOf(device, layout.totalSize);
  texture->memorySize = layout.totalSize;
  uint8_t* mapped = mappedOf(uploadBuffer.get());
  if (texture->texture == nullptr || mapped == nullptr) return false;
  // Clears the padding between rows and mips, which the copies below do not write.
  std::memset(mapped, 0, layout.totalSize);
  for (const DDSMipLayout& mip : layout.mips) {
    // Source rows lie rowBytes apart and buffer rows rowPitch apart. Rows of 512 bytes need no
    // padding, so the mip goes over in one piece, which relies on both distances being equal then;
    // rows of 100 bytes are placed one at a time.
    if (mip.rowBytes % RowPitchAlignment == 0) {
      std::memcpy(mapped + mip.offset, bytes + mip.source, uint64_t(mip.rows) * mip.rowBytes);
    } else {
      for (uint32_t row = 0; row < mip.rows; ++row) {
        std::memcpy(mapped + mip.offset + uint64_t(row) * mip.rowPitch,
                    bytes + mip.source + uint64_t(row) * mip.rowBytes, mip.rowBytes);
      }
    }
  }
  uploadBuffer->unmap(0, nullptr);

  // At least 1, because it divides below and a format of under 8 bits per element would give 0.
  const uint32_t elementBytes = std::max<uint32_t>(header.bitsPerElement / 8, 1);
  toCopyDestination(list, texture->texture.get());
  for (uint32_t m = 0; m < header.mipCount; ++m) {
    const DDSMipLayout& mip = layout.mips[m];
    // Converts bytes to texels through whole elements: a pitch of 256 with 8-byte elements and a
    // block width of 4 is 32 blocks, or 128 texels.
    const uint32_t rowWidth = (mip.rowPitch + elementBytes - 1) / elementBytes * layout.blockWidth;
    // Each dimension halves per mip but stops at 1: mip 3 of a 16 x 4 image is 2 x 1.
    list->copyTextureRegion(mipOf(texture->texture.get(), m),
                            footprintOf(uploadBuffer.get(), format, std::max(1u, layout.width >> m),
                                        std::max(1u, layout.height >> m), rowWidth, mip.offset),
                            0, 0, 0, nullptr);
  }
  return true;
}

namespace {

bool loadInto(Texture* texture, facet::RenderDevice* device, facet::RenderCommandList* list,
              const std::vector<uint8_t>& bytes, std::unique_ptr<facet::RenderBuffer>& uploadBuffer) {
  // The size test comes first, so the comparison does not read past a shorter input.
  if (bytes.size() >= 4 && std::memcmp(bytes.data(), "DDS ", 4) == 0) {
    return setDDS(texture, device, list, bytes.data(), bytes.size(), uploadBuffer);
  } else if (hasPNGSignature(bytes.data(), bytes.size())) {
    std::vector<uint8_t> rgba;
    uint32_t width = 0, height = 0;
    if (decodePNG(bytes.data(), bytes.size(), rgba, width, height)) {
      // The decoded pixels may go out of scope on return, because setRGBA32() has copied them into
      // the upload buffer by then; only that buffer has to outlive the call.
      return setRGBA32(texture, device, list, rgba.data(), rgba.size(), width, height, width * 4, uploadBuffer);
    }
  }
  return false;
}

}  // namespace

Texture* loadTextureFromBytes(facet::RenderDevice* device, facet::RenderCommandList* list,
                              const std::vector<uint8_t>& bytes, std::unique_ptr<facet::RenderBuffer>& uploadBuffer) {
  Texture* texture = new Texture();
  // A large image that does not fit in memory is refused like a damaged one.
  try {
    // On success the caller owns the returned texture.
    if (loadInto(texture, device, list, bytes, uploadBuffer)) return texture;
  } catch (const std::bad_alloc&) {
  }
  // Reached by a refused image and by an allocation failure alike. The upload buffer may have been
  // replaced by the attempt, so its being set does not mean that a load succeeded.
  delete texture;
  return nullptr;
}


// Works all or nothing: every record is checked and every texture created before a command is
// recorded, and a false return leaves lowMipTextures and total unchanged. The upload buffer may
// have been replaced even so.
bool setLowMipCache(facet::RenderDevice* device, facet::RenderCommandList* list, const uint8_t* bytes,
                    uint64_t byteCount, std::unique_ptr<facet::RenderBuffer>& uploadBuffer,
                    std::unordered_map<std::string, LowMipCacheTexture>& lowMipTextures, uint64_t& total) {
  std::vector<LowMipCacheRecord> records;
  if (!readLowMipCache(bytes, byteCount, records)) return false;
  // The GPU steps through a mip a whole number of texels or blocks per row,
  // which may be more than the pitch the record gives: those rows must fit too.
  for (const LowMipCacheRecord& record : records) {
    const uint32_t elementBytes = std::max<uint32_t>(dxgiBitsPerElement(record.dxgiFormat) / 8, 1);
    const uint32_t block = dxgiIsBlockCompressed(record.dxgiFormat) ? 4 : 1;
    for (size_t m = 0; m < record.mips.size(); ++m) {
      const uint64_t pitch = roundUp(record.mips[m].rowPitch, elementBytes);
      const uint64_t w = std::max<uint64_t>(1, record.width >> m), h = std::max<uint64_t>(1, record.height >> m);
      const uint64_t rowBytes = (w + block - 1) / block * elementBytes, rows = (h + block - 1) / block;
      // The last row needs no padding after it. For a 10 x 10 mip with 4 x 4 blocks of 8 bytes
      // there are 3 rows of 24 bytes; a recorded pitch of 20 is rounded to 24, so 2 * 24 + 24 = 72
      // bytes must be there.
      if ((rows - 1) * pitch + rowBytes > record.mips[m].size) return false;
    }
  }

  uploadBuffer = uploadBufferOf(device, byteCount);
  uint8_t* mapped = mappedOf(uploadBuffer.get());
  if (mapped == nullptr) return false;
  // The file is copied unchanged, so the mip offsets of the records serve directly as offsets into
  // the buffer.
  std::memcpy(mapped, bytes, byteCount);
  uploadBuffer->unmap(0, nullptr);

  // Holds a new texture until all are created. The record pointers stay valid because the records
  // vector no longer changes.
  struct Made {
    const LowMipCacheRecord* record;
    Texture* texture;
  };
  std::vector<Made> made;
  std::vector<facet::RenderTextureBarrier> barriers;
  uint64_t added = 0;
  for (const LowMipCacheRecord& record : records) {
    if (lowMipTextures.count(record.path) != 0) continue;
    bool repeated = false;  // a path twice in one file: the first record stands
    for (const Made& m : made) repeated = repeated || m.record->path == record.path;
    if (repeated) continue;
    Texture* texture = new Texture();
    texture->format = renderFormatFromDXGI(record.dxgiFormat);
    texture->width = record.width;
    texture->height = record.height;
    texture->mipmaps = uint32_t(record.mips.size());
    texture->texture = device->createTexture(imageDesc(facet::RenderTextureDimension::TEXTURE_2D, record.width,
                                                       record.height, texture->mipmaps, texture->format));
    if (texture->texture == nullptr) {
      delete texture;
      // Undoes the textures made so far. Their barriers have only been collected, so the command
      // list does not refer to them.
      for (const Made& m : made) delete m.texture;
      return false;
    }
    for (const LowMipCacheMip& mip : record.mips) texture->memorySize += mip.size;
    barriers.push_back({texture->texture.get(), RenderTextureLayout::COPY_DEST});
    added += texture->memorySize;
    made.push_back({&record, texture});
  }
  // One call moves all new textures at once; there are none when each path was already present.
  if (!barriers.empty()) {
    list->barriers(facet::RenderBarrierStage::COPY, nullptr, 0, barriers.data(), uint32_t(barriers.size()));
  }
  for (const Made& m : made) {
    const LowMipCacheRecord& record = *m.record;
    const uint32_t elementBytes = std::max<uint32_t>(dxgiBitsPerElement(record.dxgiFormat) / 8, 1);
    const uint32_t block = dxgiIsBlockCompressed(record.dxgiFormat) ? 4 : 1;
    for (uint32_t mip = 0; mip < record.mips.size(); ++mip) {
      const LowMipCacheMip& source = record.mips[mip];
      // Rounds up to whole elements just as the size check above does: a pitch of 20 with 8-byte
      // blocks gives 3 blocks, or 12 texels per row.
      const uint32_t rowWidth = (source.rowPitch + elementBytes - 1) / elementBytes * block;
      list->copyTextureRegion(mipOf(m.texture->texture.get(), mip),
                              footprintOf(uploadBuffer.get(), m.texture->format, std::max(1u, record.width >> mip),
                                          std::max(1u, record.height >> mip), rowWidth, source.offset),
                              0, 0, 0, nullptr);
    }
    // The map owns the texture from here on. The false records that it is still in the copy layout
    // and has yet to be moved for shader reads.
    lowMipTextures[record.path] = {m.texture, false};
  }
  total += added;
  return true;
}

}  // namespace Tessel
