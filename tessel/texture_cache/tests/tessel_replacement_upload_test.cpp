// Replacement images and low-mip caches onto the software Vulkan device: the
// texels read back equal the files', and the upload sizes are the pool's.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <unordered_map>

#include "support/pack_fixture.h"
#include "support/texture_cache_test.h"
#include "tessel_replacement_upload.h"

using facet::RenderFormat;
using tessel_test::TextureCacheTest;

namespace {

// Loads replacement images and low-mip cache files through a recorded command list and compares
// what the device holds with what went in. The fixture's load serves single images: it records the
// upload, waits for the queue and hands over the texture, or null when the bytes were refused. The
// image tests build PNG and DDS files in memory, read the mips back and check the byte sizes. The
// low-mip test calls its loader directly, because that one fills a map and a running total.
class ReplacementUploadTest : public TextureCacheTest {
 protected:
  // Loads `bytes` with a recorded list that is submitted and waited for.
  std::unique_ptr<Tessel::Texture> load(const std::vector<uint8_t>& bytes) {
    // Declared outside the lambda so that the upload buffer outlives the recording; it may go only
    // after the wait has ended, when the copy no longer reads it.
    std::unique_ptr<facet::RenderBuffer> buffer;
    Tessel::Texture* texture = nullptr;
    submitAndWait(readQueue.get(), [&](facet::RenderCommandList* list) {
      texture = Tessel::loadTextureFromBytes(device.get(), list, bytes, buffer);
    });
    // The loader returns a raw pointer, which is owned from here on; a refused file stays null, so
    // callers test it before any access.
    return std::unique_ptr<Tessel::Texture>(texture);
  }
};

std::vector<uint8_t> bytesOf(const std::vector<uint32_t>& texels) {
  std::vector<uint8_t> bytes(texels.size() * 4);
  std::memcpy(bytes.data(), texels.data(), bytes.size());
  return bytes;
}

}  // namespace

TEST_F(ReplacementUploadTest, PngTexelsArriveWithAlignedRows) {
  struct Case {
    uint32_t width, height;
    uint64_t memorySize;
  };
  // Rows are padded to 256 bytes: 3 texels take 12 bytes, so 2 rows count 512; 64 texels fill 256
  // exactly, giving 16384; 65 texels need 260, which rounds up to 512 a row and 1536 for 3 rows.
  for (const Case c : {Case{3, 2, 512}, Case{64, 64, 16384}, Case{65, 3, 1536}}) {
    SCOPED_TRACE(c.width);
    const std::vector<uint32_t> pixels = tessel_test::patternPixels(size_t(c.width) * c.height, c.width);
    std::unique_ptr<Tessel::Texture> texture = load(tessel_test::pngFile(c.width, c.height, pixels));
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->width, c.width);
    EXPECT_EQ(texture->height, c.height);
    EXPECT_EQ(texture->format, RenderFormat::R8G8B8A8_UNORM);
    EXPECT_EQ(texture->mipmaps, 1u);
    EXPECT_EQ(texture->memorySize, c.memorySize);
    EXPECT_EQ(readTexels(texture->texture.get(), 0, c.width, c.height), pixels);
  }
}

TEST_F(ReplacementUploadTest, DdsMipsArriveFromTheirOffsets) {
  const uint32_t size = 256;
  std::vector<std::vector<uint32_t>> mips;
  std::vector<uint8_t> data;
  for (uint32_t m = 0; m < 3; ++m) {
    // Each mip gets its own seed, so a level read from another level's offset would not match.
    mips.push_back(tessel_test::patternPixels(size_t(size >> m) * (size >> m), 40 + m));
    const std::vector<uint8_t> bytes = bytesOf(mips.back());
    data.insert(data.end(), bytes.begin(), bytes.end());
  }
  std::unique_ptr<Tessel::Texture> texture = load(tessel_test::ddsFile(size, size, 3, 28, data));
  ASSERT_TRUE(texture);
  EXPECT_EQ(texture->mipmaps, 3u);
  // 262144 for 256 x 256, 65536 for 128 x 128 and 16384 for 64 x 64; these rows are already
  // multiples of 256 bytes, so no padding is added.
  EXPECT_EQ(texture->memorySize, 344064u);
  for (uint32_t m = 0; m < 3; ++m) EXPECT_EQ(readTexels(texture->texture.get(), m, size >> m, size >> m), mips[m]);

  // Block-compressed: a 10 x 10 BC1 image becomes a 12 x 12 texture.
  std::unique_ptr<Tessel::Texture> bc1 = load(tessel_test::ddsFile(10, 10, 1, 71, std::vector<uint8_t>(3 * 3 * 8, 0x5A)));
  ASSERT_TRUE(bc1);
  EXPECT_EQ(bc1->width, 12u);
  EXPECT_EQ(bc1->height, 12u);
  EXPECT_EQ(bc1->format, RenderFormat::BC1_UNORM);
  // 10 texels need 3 blocks of 8 bytes, 24 bytes a row, padded to 256; 3 block rows make 768.
  EXPECT_EQ(bc1->memorySize, 768u);
}

TEST_F(ReplacementUploadTest, OtherFilesGiveNoTexture) {
  // Holds data for six 4 x 4 faces, so that a short file is not the reason for the refusal.
  std::vector<uint8_t> cube = tessel_test::ddsFile(4, 4, 1, 28, std::vector<uint8_t>(6 * 64, 0));
  cube[136] = 0x4;  // the cube-map flag of the DX10 header
  std::vector<uint8_t> rows1D = tessel_test::ddsFile(4, 4, 1, 28, std::vector<uint8_t>(64, 0));
  rows1D[132] = 2;  // a one-dimensional texture that claims four rows
  std::vector<uint8_t> truncatedPng = tessel_test::pngFile(8, 8, tessel_test::patternPixels(64, 1));
  truncatedPng.resize(truncatedPng.size() / 2);
  const std::vector<std::vector<uint8_t>> files = {
      {},
      {0x89, 0x50, 0x4E},
      {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 1, 0, 1, 0, 0, 0, 0},  // a GIF
      tessel_test::ddsFile(8, 8, 1, 28, std::vector<uint8_t>(100, 0)),  // mip past the end
      tessel_test::ddsFile(4, 4, 1, 85, std::vector<uint8_t>(32, 0)),   // a format the renderer lacks
      cube,
      rows1D,
      truncatedPng,
  };
  for (size_t i = 0; i < files.size(); ++i) EXPECT_FALSE(load(files[i])) << i;
}

TEST_F(ReplacementUploadTest, LowMipCacheTexturesAndRejection) {
  std::vector<uint8_t> file;
  tessel_test::appendLowMipRecord(file, "tex\\a.png", 8, 4, 2, 10);
  tessel_test::appendLowMipRecord(file, "b.dds", 4, 4, 3, 20, 0);
  tessel_test::appendLowMipRecord(file, "held.png", 2, 2, 1, 30);

  std::unordered_map<std::string, Tessel::LowMipCacheTexture> map;
  Tessel::Texture* held = new Tessel::Texture();
  map["held.png"].texture = held;  // an earlier pack has it
  // Starts above zero to show that the loader adds to the total and does not overwrite it.
  uint64_t total = 5;
  std::unique_ptr<facet::RenderBuffer> buffer;
  bool loaded = false;
  submitAndWait(readQueue.get(), [&](facet::RenderCommandList* list) {
    loaded = Tessel::setLowMipCache(device.get(), list, file.data(), file.size(), buffer, map, total);
  });
  ASSERT_TRUE(loaded);
  // Comes before the look-ups below, since operator[] would itself insert a missing path and hide
  // a wrong count.
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map["held.png"].texture, held);
  Tessel::Texture* a = map["tex/a.png"].texture;
  Tessel::Texture* b = map["b.dds"].texture;
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(map["tex/a.png"].transitioned);
  EXPECT_EQ(a->mipmaps, 2u);
  // Counted without row padding: 128 bytes for 8 x 4 and 32 for 4 x 2, 160 in all.
  EXPECT_EQ(a->memorySize, 8u * 4 * 4 + 4 * 2 * 4);
  EXPECT_EQ(total, 5 + a->memorySize + b->memorySize);
  EXPECT_EQ(readTexels(a->texture.get(), 0, 8, 4), tessel_test::lowMipTexels(8, 4, 0, 10));
  EXPECT_EQ(readTexels(a->texture.get(), 1, 4, 2), tessel_test::lowMipTexels(8, 4, 1, 10));
  EXPECT_EQ(readTexels(b->texture.get(), 2, 1, 1), tessel_test::lowMipTexels(4, 4, 2, 20));

  // One bad record rejects the whole file and leaves the map alone.
  struct Bad {
    const char* what;
    std::vector<uint8_t> file;
  };
  std::vector<uint8_t> badMagic = file, badVersion, truncated = file;
  // A third record whose magic is wrong; records only align their mips, so
  // it starts right after the last one.
  std::vector<uint8_t> third;
  tessel_test::appendLowMipRecord(third, "c", 2, 2, 1, 1);
  third[0] = 'X';
  badMagic.insert(badMagic.end(), third.begin(), third.end());
  tessel_test::appendLowMipRecord(badVersion, "d", 2, 2, 1, 1, 4);
  truncated.pop_back();
  for (const Bad& bad : {Bad{"magic", badMagic}, Bad{"version", badVersion}, Bad{"truncated", truncated}}) {
    SCOPED_TRACE(bad.what);
    std::unordered_map<std::string, Tessel::LowMipCacheTexture> untouched;
    uint64_t unchanged = 7;
    bool accepted = true;
    submitAndWait(readQueue.get(), [&](facet::RenderCommandList* list) {
      accepted = Tessel::setLowMipCache(device.get(), list, bad.file.data(), bad.file.size(), buffer, untouched,
                                        unchanged);
    });
    EXPECT_FALSE(accepted);
    EXPECT_TRUE(untouched.empty());
    EXPECT_EQ(unchanged, 7u);
  }
  // The map holds plain pointers, so the test frees the loaded textures and the held one itself.
  for (auto& [path, lowMip] : map) delete lowMip.texture;
}
