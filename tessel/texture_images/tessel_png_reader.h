// Reading PNG replacement images into 8-bit RGBA pixels. The size a PNG
// header claims is checked before anything is allocated for it: a file too
// small to hold that many pixels, or larger than a texture can be, is refused.
#pragma once

#include <cstdint>
#include <vector>

namespace Tessel {

// True when `bytes` begin with the PNG signature 89 50 4E 47.
bool hasPNGSignature(const uint8_t* bytes, uint64_t size);

// Decodes a whole PNG file to `width` x `height` RGBA8 pixels (16-bit images
// reduced to 8 bits); false for anything else, damaged data, a size of 0 or
// above 16384, or a size the compressed data cannot hold.
bool decodePNG(const uint8_t* bytes, uint64_t size, std::vector<uint8_t>& rgba, uint32_t& width, uint32_t& height);

}  // namespace Tessel
