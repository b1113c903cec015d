// The screenshots a run of the synthetic boot cartridge writes with --shot=.
#pragma once

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace boot_test {

// A screenshot as 8-bit RGB rows.
struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  std::array<int, 3> at(int x, int y) const {
    const uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

// The PNG at path; an empty image when it cannot be read.
inline Image readPng(const std::filesystem::path& path) {
  Image image;
  int channels = 0;
  std::unique_ptr<uint8_t, void (*)(void*)> pixels(stbi_load(path.c_str(), &image.width, &image.height, &channels, 3),
                                                   stbi_image_free);
  if (pixels) image.rgb.assign(pixels.get(), pixels.get() + size_t(image.width) * image.height * 3);
  return image;
}

// The 8-bit colour a 5-bit channel shows.
inline int expand5(int v) { return (v << 3) | (v >> 2); }

// The colour an RGBA5551 pixel shows.
inline std::array<int, 3> rgbOf(uint16_t pixel) {
  return {expand5((pixel >> 11) & 31), expand5((pixel >> 6) & 31), expand5((pixel >> 1) & 31)};
}

}  // namespace boot_test
