/*
 * Decodes a PNG in memory with a private copy of stb_image, going from cheap checks to costly
 * ones: signature, claimed dimensions, pixel count against file size, then the full decode. The
 * outputs are reset first and filled last, so a refusal leaves them empty and zero.
 */
#include "tessel_png_reader.h"

#include <climits>
#include <cstring>

#include "tessel_dds_reader.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace Tessel {

namespace {
// Deflate expands at most about 1032 times; a 1-bit image needs an eighth of
// a byte per pixel. Anything claiming more pixels than that is a lie.
constexpr uint64_t MaxPixelsPerCompressedByte = 8 * 1100;
}  // namespace

bool hasPNGSignature(const uint8_t* bytes, uint64_t size) {
  static const uint8_t signature[4] = {0x89, 0x50, 0x4E, 0x47};
  return size >= 4 && std::memcmp(bytes, signature, 4) == 0;
}

bool decodePNG(const uint8_t* bytes, uint64_t size, std::vector<uint8_t>& rgba, uint32_t& width, uint32_t& height) {
  rgba.clear();
  width = height = 0;
  // stb_image takes the length as an int, so a larger size must be refused before the casts below.
  if (!hasPNGSignature(bytes, size) || size > uint64_t(INT_MAX)) return false;
  int w = 0, h = 0, channels = 0;
  if (!stbi_info_from_memory(bytes, int(size), &w, &h, &channels)) return false;
  if (w <= 0 || h <= 0 || uint32_t(w) > DDSMaxDimension || uint32_t(h) > DDSMaxDimension) return false;
  // A claim of 16384 x 16384, or 268435456 pixels, needs a file of at least 30505 bytes to pass.
  if (uint64_t(w) * uint64_t(h) > size * MaxPixelsPerCompressedByte) return false;
  // The final 4 asks for four channels whatever the file stores, which the size computed below
  // relies on.
  stbi_uc* pixels = stbi_load_from_memory(bytes, int(size), &w, &h, &channels, 4);
  if (!pixels) return false;
  rgba.assign(pixels, pixels + size_t(w) * size_t(h) * 4);
  stbi_image_free(pixels);
  width = uint32_t(w);
  height = uint32_t(h);
  return true;
}

}  // namespace Tessel
