/*
 * Builds texture files in memory and puts them on disk for tests. Each builder returns or extends
 * a plain byte vector, which TemporaryFolder::write stores below its own root. Texels come from a
 * generator seeded by the caller, so a test can recompute with lowMipTexels what
 * appendLowMipRecord stored instead of keeping a copy. Header integers in DDS files and records
 * are written low byte first whatever the host's order, while texels are copied as they lie in
 * memory.
 */
#include "support/pack_fixture.h"

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace tessel_test {

namespace fs = std::filesystem;

namespace {

// Overwrites in place, so b must already hold at + 4 bytes; 0x1007 is stored as 07 10 00 00.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

void append32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// The encoder hands context back untouched; appending lets the output arrive in any number of
// pieces.
void appendPng(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

}  // namespace

std::vector<uint8_t> pngFile(uint32_t width, uint32_t height, const std::vector<uint32_t>& pixels) {
  std::vector<uint8_t> out;
  stbi_write_png_to_func(appendPng, &out, int(width), int(height), 4, pixels.data(), int(width * 4));
  return out;
}

std::vector<uint8_t> ddsFile(uint32_t width, uint32_t height, uint32_t mips, uint32_t dxgiFormat,
                             const std::vector<uint8_t>& data) {
  // 4 bytes of magic, the 124-byte header and the 20-byte DX10 extension, which starts at 128;
  // fields not set below stay zero.
  std::vector<uint8_t> b(148, 0);
  std::memcpy(b.data(), "DDS ", 4);
  put32(b, 4, 124);
  // The mip-count flag is added for a real chain: 4 mips give 0x21007, 1 mip gives 0x1007.
  put32(b, 8, 0x1007 | (mips > 1 ? 0x20000 : 0));
  put32(b, 12, height);
  put32(b, 16, width);
  put32(b, 28, mips);
  put32(b, 76, 32);
  put32(b, 80, 0x4);
  std::memcpy(&b[84], "DX10", 4);
  put32(b, 128, dxgiFormat);
  put32(b, 132, 3);  // a 2-D texture
  put32(b, 140, 1);
  b.resize(148 + data.size());
  if (!data.empty()) std::memcpy(&b[148], data.data(), data.size());
  return b;
}

std::vector<uint32_t> patternPixels(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint32_t> pixels(count);
  for (uint32_t& pixel : pixels) pixel = random();
  return pixels;
}

// Adding mip to the seed gives each level its own pattern. Sizes stop at 1: mip 2 of 8 x 2 is 2 x
// 1.
std::vector<uint32_t> lowMipTexels(uint32_t width, uint32_t height, uint32_t mip, uint32_t seed) {
  const uint32_t w = std::max(1u, width >> mip), h = std::max(1u, height >> mip);
  return patternPixels(size_t(w) * h, seed + mip);
}

void appendLowMipRecord(std::vector<uint8_t>& file, const std::string& path, uint32_t width, uint32_t height,
                        uint32_t mips, uint32_t seed, uint32_t version) {
  std::vector<uint32_t> sizes, pitches;
  for (uint32_t m = 0; m < mips; ++m) {
    const uint32_t w = std::max(1u, width >> m), h = std::max(1u, height >> m);
    pitches.push_back(w * 4);
    sizes.push_back(w * 4 * h);
  }
  file.insert(file.end(), {'L', 'O', 'M', 'C'});
  append32(file, version);
  append32(file, width);
  append32(file, height);
  append32(file, 28);
  append32(file, mips);
  append32(file, uint32_t(path.size()));
  for (uint32_t size : sizes) append32(file, size);
  for (uint32_t pitch : pitches) append32(file, pitch);
  file.insert(file.end(), path.begin(), path.end());
  for (uint32_t m = 0; m < mips; ++m) {
    // Each mip starts at a multiple of 512 counted from the start of the file, not of the record:
    // 700 grows to 1024, and 1024 stays.
    file.resize((file.size() + 511) / 512 * 512, 0);
    const std::vector<uint32_t> texels = lowMipTexels(width, height, m, seed);
    const size_t at = file.size();
    file.resize(at + texels.size() * 4);
    std::memcpy(&file[at], texels.data(), texels.size() * 4);
  }
}

TemporaryFolder::TemporaryFolder() {
  std::random_device device;
  root = fs::temp_directory_path() / ("tessel-pack-" + std::to_string(device()) + std::to_string(device()));
  fs::create_directories(root);
}

TemporaryFolder::~TemporaryFolder() {
  // The overload taking an error code reports failure without a filesystem exception, which would
  // end the process if it left a destructor.
  std::error_code error;
  fs::remove_all(root, error);
}

fs::path TemporaryFolder::write(const std::string& relative, const std::vector<uint8_t>& bytes) const {
  const fs::path path = root / relative;
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

fs::path TemporaryFolder::write(const std::string& relative, const std::string& text) const {
  return write(relative, std::vector<uint8_t>(text.begin(), text.end()));
}

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace tessel_test
