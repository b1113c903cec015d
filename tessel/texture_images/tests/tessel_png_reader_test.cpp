// PNG replacement images: decoded pixels, and files that lie.
#include <gtest/gtest.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

#include <functional>

#include "tessel_png_reader.h"

using namespace Tessel;

namespace {

// Compresses RGBA pixels to a PNG in memory. The writer hands its output to a callback, which
// appends to the vector passed as context, so it does not matter how many pieces arrive.
std::vector<uint8_t> encode(int w, int h, const std::vector<uint8_t>& rgba) {
  std::vector<uint8_t> out;
  stbi_write_png_to_func(
      [](void* context, void* data, int size) {
        auto* o = static_cast<std::vector<uint8_t>*>(context);
        o->insert(o->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
      },
      &out, w, h, 4, rgba.data(), w * 4);
  return out;
}

// Bytes that vary from texel to texel and channel to channel, so swapped channels or shifted rows
// would show. Values wrap at 256: index 7 gives 259 + 1 = 260, stored as 4.
std::vector<uint8_t> gradient(int w, int h) {
  std::vector<uint8_t> rgba(size_t(w) * h * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i * 37 + i / 7);
  return rgba;
}

// PNG stores its integers high byte first, unlike DDS.
void putBE32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}

// PNG is lossless, so the decoded bytes must equal the input exactly. Unequal sides also expose a
// swapped width and height.
TEST(PNGReader, DecodesToRGBA8) {
  const auto pixels = gradient(3, 2);
  const auto file = encode(3, 2, pixels);
  std::vector<uint8_t> rgba;
  uint32_t w = 0, h = 0;
  ASSERT_TRUE(decodePNG(file.data(), file.size(), rgba, w, h));
  EXPECT_EQ(w, 3u);
  EXPECT_EQ(h, 2u);
  EXPECT_EQ(rgba, pixels);
}

// A width of 16385 is one past the limit, while 16384 x 16384 passes it and is left to the bound
// on pixels per byte. A height of 100 passes both, so the decoder itself must notice that the data
// ends after 64 rows.
TEST(PNGReader, LyingFilesTable) {
  const auto good = encode(64, 64, gradient(64, 64));
  // IHDR: width at byte 16, height at byte 20 (big-endian), after the 8-byte signature.
  const std::pair<const char*, std::function<void(std::vector<uint8_t>&)>> cases[] = {
      {"a GIF", [](auto& b) { b = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61}; }},
      {"empty", [](auto& b) { b.clear(); }},
      {"signature only", [](auto& b) { b.resize(4); }},
      {"truncated pixel data", [](auto& b) { b.resize(b.size() / 2); }},
      {"zero width", [](auto& b) { putBE32(b, 16, 0); }},
      {"zero height", [](auto& b) { putBE32(b, 20, 0); }},
      {"wider than a texture", [](auto& b) { putBE32(b, 16, 16385); }},
      {"more pixels than the data can hold", [](auto& b) { putBE32(b, 16, 16384); putBE32(b, 20, 16384); }},
      {"claims more rows than it has", [](auto& b) { putBE32(b, 20, 100); }},
  };
  for (const auto& [what, damage] : cases) {
    std::vector<uint8_t> file = good;
    damage(file);
    // The outputs start out non-empty and non-zero, so the checks below prove that a refusal
    // resets them.
    std::vector<uint8_t> rgba{1};
    uint32_t w = 1, h = 1;
    EXPECT_FALSE(decodePNG(file.data(), file.size(), rgba, w, h)) << what;
    EXPECT_TRUE(rgba.empty()) << what;
    EXPECT_EQ(w, 0u) << what;
  }
}

}  // namespace
