// The records the upload thread passes along: one queued TMEM image, and
// what a batch adds to the texture map when it is published.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "facet.h"
#include "facet_builders.h"
#include "tessel_rdp_types.h"
#include "tessel_texture.h"

namespace Tessel {

struct TextureUpload {
  uint64_t hash = 0;
  uint64_t creationFrame = 0;
  int32_t width = 0, height = 0;
  uint32_t tlut = 0;  // 0, 0x8000 RGBA16 palette or 0xC000 IA16 palette
  LoadTile loadTile;
  std::vector<uint8_t> bytesTMEM;  // the whole TMEM, or empty for an empty upload
  bool decode = false;             // decode to RGBA8 on the GPU
};

// A new texture of a batch; null when the upload was dropped.
struct TextureMapAddition {
  uint64_t hash = 0;
  Texture* texture = nullptr;
};

// A replacement a batch attaches to a cached texture when it is published.
struct ReplacementMapAddition {
  uint64_t hash = 0;
  Texture* texture = nullptr;
  uint32_t shift = 0;    // the resolved ReplacementShift
  bool counted = false;  // the slot holds a reference on it
};

// The decode program's resources for one upload position of a batch: the
// TMEM texture to read and the RGBA8 texture to write.
struct TextureDecodeDescriptorSet : facet::RenderDescriptorSetBase {
  uint32_t TMEM = 0;
  uint32_t RGBA32 = 0;

  explicit TextureDecodeDescriptorSet(facet::RenderDevice* device) {
    builder.begin();
    TMEM = builder.addRange(facet::RenderDescriptorRangeType::TEXTURE, 1);
    RGBA32 = builder.addRange(facet::RenderDescriptorRangeType::READ_WRITE_TEXTURE, 2);
    builder.end();
    descriptorSet = builder.create(device);
  }
};

}  // namespace Tessel
