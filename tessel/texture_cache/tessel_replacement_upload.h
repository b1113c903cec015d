// Replacement images onto the GPU: one pack file (DDS or PNG) into a new
// texture, and a pack's whole low-mip cache into its stand-in textures. Each
// records its copies on a command list the caller has begun and will submit;
// the pixels wait in an upload buffer the caller keeps until then. New
// textures are left in the copy-destination layout.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "facet.h"
#include "tessel_replacement_map.h"
#include "tessel_texture.h"

namespace Tessel {

// A new texture from the bytes of a replacement file, or null when they are
// neither a DDS ("DDS ") nor a PNG (89 50 4E 47) image, or cannot be decoded.
// `uploadBuffer` is replaced by the buffer holding the pixels.
Texture* loadTextureFromBytes(facet::RenderDevice* device, facet::RenderCommandList* list,
                              const std::vector<uint8_t>& bytes, std::unique_ptr<facet::RenderBuffer>& uploadBuffer);

// Makes `texture` a one-mip RGBA8 image of `width` x `height` from rows
// `rowPitch` bytes apart; rows go to the GPU 256-byte aligned. False when
// the device could not make the texture or its upload buffer.
bool setRGBA32(Texture* texture, facet::RenderDevice* device, facet::RenderCommandList* list, const uint8_t* pixels,
               uint64_t byteCount, uint32_t width, uint32_t height, uint32_t rowPitch,
               std::unique_ptr<facet::RenderBuffer>& uploadBuffer);

// Makes `texture` the image of a DDS file with its mips; false (nothing
// created) for a header that is not understood, a format or kind of texture
// the render interface cannot hold, mips that run past the file, or a
// texture or upload buffer the device could not make.
bool setDDS(Texture* texture, facet::RenderDevice* device, facet::RenderCommandList* list, const uint8_t* bytes,
            uint64_t byteCount, std::unique_ptr<facet::RenderBuffer>& uploadBuffer);

// Makes the stand-ins of a low-mip cache file, one upload for all, adding
// those whose path `lowMipTextures` does not hold yet and their byte sizes
// to `total`. False, with the map and the total unchanged, unless the whole
// file is valid and its upload buffer could be made.
bool setLowMipCache(facet::RenderDevice* device, facet::RenderCommandList* list, const uint8_t* bytes,
                    uint64_t byteCount, std::unique_ptr<facet::RenderBuffer>& uploadBuffer,
                    std::unordered_map<std::string, LowMipCacheTexture>& lowMipTextures, uint64_t& total);

}  // namespace Tessel
