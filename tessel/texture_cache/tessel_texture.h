// One GPU texture of the texture cache: a decoded or raw TMEM upload, or a
// replacement image.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "facet.h"
#include "tessel_rdp_types.h"

namespace Tessel {

struct Texture {
  uint64_t creationFrame = 0;
  // What draw calls sample: the RGBA8 result of a decode upload or a
  // replacement image; null for a raw TMEM upload.
  std::unique_ptr<facet::RenderTexture> texture;
  // The raw TMEM bytes as a one-dimensional R8_UINT texture; null for
  // replacement images.
  std::unique_ptr<facet::RenderTexture> tmem;
  facet::RenderFormat format = facet::RenderFormat::UNKNOWN;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t tlut = 0;  // other-mode TLUT bits: 0, 0x8000 or 0xC000
  LoadTile loadTile;
  uint32_t mipmaps = 0;     // 0 for TMEM uploads
  uint64_t memorySize = 0;  // upload bytes of a replacement image
  std::vector<uint8_t> bytesTMEM;
  bool decode = false;

  Texture() = default;
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;
  // The byte copy first, then the TMEM texture, then the sampled one.
  ~Texture();
};

}  // namespace Tessel
