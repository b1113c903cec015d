// DDS headers, their upload layout, and files that lie about either.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "tessel_dds_reader.h"

using namespace Tessel;

namespace {

// Writes a little-endian field into bytes that must already exist.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// A DDS file: legacy header with a four-character code, or DX10 with `dxgi`.
std::vector<uint8_t> dds(uint32_t width, uint32_t height, uint32_t mips, const char* code, uint32_t dxgi,
                         size_t dataBytes) {
  // The DX10 form has 20 more header bytes, so its pixel data starts at 148 instead of 128. With
  // any other code the dxgi argument is ignored.
  const bool dx10 = std::strcmp(code, "DX10") == 0;
  // Data bytes are zero and their number is the caller's choice, which lets a test build a file
  // too short for its header.
  std::vector<uint8_t> b((dx10 ? 148 : 128) + dataBytes, 0);
  std::memcpy(b.data(), "DDS ", 4);
  put32(b, 4, 124);
  put32(b, 8, 0x1007 | (mips > 1 ? 0x20000 : 0));
  put32(b, 12, height);
  put32(b, 16, width);
  put32(b, 28, mips);
  put32(b, 76, 32);
  put32(b, 80, 0x4);
  std::memcpy(&b[84], code, 4);
  if (dx10) {
    put32(b, 128, dxgi);
    put32(b, 132, 3);
    put32(b, 140, 1);
  }
  return b;
}

// Ten texels need three 4-texel blocks, so the texture grows to 12 x 12. A row is 3 * 8 = 24
// bytes, its pitch rounds up to 256, and three such rows make the total of 768.
TEST(DDSReader, Bc1LayoutRoundsUpToBlocks) {
  const auto file = dds(10, 10, 1, "DXT1", 0, 3 * 3 * 8);
  DDSHeader header;
  ASSERT_TRUE(decodeDDSHeader(file.data(), file.size(), header));
  EXPECT_EQ(header.dxgiFormat, 71u);
  EXPECT_EQ(header.type, DDSHeader::Type::Texture2D);
  EXPECT_EQ(header.bitsPerElement, 64u);
  EXPECT_EQ(header.headerSize, 128u);
  DDSUploadLayout layout;
  ASSERT_TRUE(computeDDSUploadLayout(header, file.size(), layout));
  EXPECT_EQ(layout.width, 12u);
  EXPECT_EQ(layout.height, 12u);
  ASSERT_EQ(layout.mips.size(), 1u);
  EXPECT_EQ(layout.mips[0].rowBytes, 24u);
  EXPECT_EQ(layout.mips[0].rowPitch, 256u);
  EXPECT_EQ(layout.mips[0].rows, 3u);
  EXPECT_EQ(layout.totalSize, 768u);
  EXPECT_EQ(renderFormatFromDXGI(header.dxgiFormat), facet::RenderFormat::BC1_UNORM);
}

// Mip 0 has 256 rows of 1024 bytes, or 262144, where mip 1 starts. Mip 1 adds 128 * 512 = 65536,
// giving 327680, and mip 2 adds 64 * 256 = 16384, giving 344064.
TEST(DDSReader, MipsStartOn512ByteBoundaries) {
  const auto file = dds(256, 256, 3, "DX10", 28, 4 * (65536 + 16384 + 4096));
  DDSHeader header;
  ASSERT_TRUE(decodeDDSHeader(file.data(), file.size(), header));
  EXPECT_EQ(header.headerSize, 148u);
  DDSUploadLayout layout;
  ASSERT_TRUE(computeDDSUploadLayout(header, file.size(), layout));
  ASSERT_EQ(layout.mips.size(), 3u);
  EXPECT_EQ(layout.mips[0].offset, 0u);
  EXPECT_EQ(layout.mips[1].offset, 262144u);
  EXPECT_EQ(layout.mips[2].offset, 327680u);
  // These rows are already multiples of 256 bytes, so nothing is padded and the file position
  // differs from the buffer offset only by the header.
  EXPECT_EQ(layout.mips[1].source, 148u + 262144u);
  EXPECT_EQ(layout.totalSize, 344064u);
}

TEST(DDSReader, DxgiToRenderFormatTable) {
  // Pairs of DXGI number and expected render format number, with 0 where there is no counterpart.
  // The two numberings drift apart after gaps: 18 stays 18, but 27 becomes 19.
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0, 0},   {1, 1},   {18, 18}, {19, 0},  {26, 0},  {27, 19}, {28, 20}, {29, 0},  {30, 21}, {32, 23},
      {33, 25}, {38, 30}, {39, 31}, {40, 32}, {41, 34}, {43, 36}, {44, 0},  {47, 0},  {48, 37}, {64, 53},
      {65, 0},  {69, 0},  {70, 54}, {84, 68}, {85, 0},  {86, 0},  {87, 24}, {88, 0},  {93, 0},  {94, 69},
      {99, 74}, {100, 0}, {115, 0},
  };
  // The DXGI number is streamed into the message because a failure in a loop would not otherwise
  // tell which pair broke.
  for (auto [dxgi, render] : cases) EXPECT_EQ(uint32_t(renderFormatFromDXGI(dxgi)), render) << dxgi;
}

// Each case starts from a generated file and damages it or leaves it as built. The flag tells
// which of the two steps must refuse it, so a refusal at the wrong step fails too.
TEST(DDSReader, LyingFilesTable) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    std::function<void(std::vector<uint8_t>&)> damage;
    bool headerOk;  // the header alone is accepted; the layout then fails
  };
  // Several cases sit just past a limit. A 16 x 16 image has five mips (16, 8, 4, 2, 1), so six
  // are refused; a 10 x 10 DXT1 image needs 72 data bytes and gets 71. The 64 bytes of the last
  // case would suffice for 4x4 blocks of 16 bytes, so its refusal depends on counting it texel by
  // texel.
  const Case cases[] = {
      {"not a DDS file", dds(4, 4, 1, "DXT1", 0, 8), [](auto& b) { b[0] = 'G'; }, false},
      {"truncated header", dds(4, 4, 1, "DXT1", 0, 8), [](auto& b) { b.resize(100); }, false},
      {"wrong header size", dds(4, 4, 1, "DXT1", 0, 8), [](auto& b) { put32(b, 4, 120); }, false},
      {"zero width", dds(0, 4, 1, "DXT1", 0, 8), [](auto&) {}, false},
      {"zero height", dds(4, 0, 1, "DXT1", 0, 8), [](auto&) {}, false},
      {"huge width", dds(65536, 4, 1, "DXT1", 0, 8), [](auto&) {}, false},
      {"more mips than the size has", dds(16, 16, 6, "DXT1", 0, 4096), [](auto&) {}, false},
      {"unknown code", dds(4, 4, 1, "ABCD", 0, 8), [](auto&) {}, false},
      {"unknown DX10 format", dds(4, 4, 1, "DX10", 200, 64), [](auto&) {}, false},
      {"truncated DX10 header", dds(4, 4, 1, "DX10", 28, 0), [](auto& b) { b.resize(140); }, false},
      {"truncated pixel data", dds(10, 10, 1, "DXT1", 0, 71), [](auto&) {}, true},
      {"truncated mip chain", dds(8, 8, 4, "DX10", 28, 4 * 64 + 4 * 16 + 4 * 4), [](auto&) {}, true},
      {"typeless BC7 counted as 1x1 blocks", dds(8, 8, 1, "DX10", 97, 4 * 16), [](auto&) {}, true},
  };
  for (const Case& c : cases) {
    // The table is const, so the damage is done to a copy.
    std::vector<uint8_t> file = c.file;
    c.damage(file);
    DDSHeader header;
    const bool headerOk = decodeDDSHeader(file.data(), file.size(), header);
    EXPECT_EQ(headerOk, c.headerOk) << c.what;
    // A refused header gives no layout to compute.
    if (!headerOk) continue;
    DDSUploadLayout layout;
    EXPECT_FALSE(computeDDSUploadLayout(header, file.size(), layout)) << c.what;
  }
  // One byte more than the truncated chain above completes it.
  const auto whole = dds(8, 8, 4, "DX10", 28, 4 * 64 + 4 * 16 + 4 * 4 + 4);
  DDSHeader header;
  DDSUploadLayout layout;
  ASSERT_TRUE(decodeDDSHeader(whole.data(), whole.size(), header));
  // The last 4 bytes are the single texel of the 1x1 mip: 256 + 64 + 16 + 4 = 340 data bytes, with
  // none to spare.
  EXPECT_TRUE(computeDDSUploadLayout(header, whole.size(), layout));
}

}  // namespace
