// Texture packs made at test time: PNG and DDS images, low-mip cache records,
// folders in a fresh temporary directory and ".tpz" archives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tessel_test {

// An RGBA8 PNG of `pixels` (R + G << 8 + B << 16 + A << 24, row by row).
std::vector<uint8_t> pngFile(uint32_t width, uint32_t height, const std::vector<uint32_t>& pixels);
// A 2-D DDS file with a DX10 header of `dxgiFormat` holding `data` (the mips
// back to back).
std::vector<uint8_t> ddsFile(uint32_t width, uint32_t height, uint32_t mips, uint32_t dxgiFormat,
                             const std::vector<uint8_t>& data);
// `count` RGBA8 texels with distinct values starting from `seed`.
std::vector<uint32_t> patternPixels(size_t count, uint32_t seed);

// One record of a low-mip cache file appended to `file`: RGBA8 (DXGI 28)
// mips of `width` x `height` and below, rows `rowPitch` bytes apart with
// pattern texels from `seed`.
void appendLowMipRecord(std::vector<uint8_t>& file, const std::string& path, uint32_t width, uint32_t height,
                        uint32_t mips, uint32_t seed, uint32_t version = 3);
// The texels of mip `mip` of such a record, packed without row padding.
std::vector<uint32_t> lowMipTexels(uint32_t width, uint32_t height, uint32_t mip, uint32_t seed);

// A fresh, empty folder under the system's temporary directory, removed
// with everything in it when the object goes.
class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  const std::filesystem::path& path() const { return root; }
  // Writes `bytes` to `relative` below the folder, making its folders.
  std::filesystem::path write(const std::string& relative, const std::vector<uint8_t>& bytes) const;
  std::filesystem::path write(const std::string& relative, const std::string& text) const;

 private:
  std::filesystem::path root;
};

std::string readText(const std::filesystem::path& path);

}  // namespace tessel_test
