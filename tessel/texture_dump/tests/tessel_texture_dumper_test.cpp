// Dump files of a texture: names, contents, the RDRAM ranges of its loads.
#include <gtest/gtest.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>
#pragma GCC diagnostic pop

#include "support/dump_fixture.h"

using namespace Tessel;

namespace {

std::string text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

std::vector<uint8_t> slice(const std::vector<uint8_t>& bytes, size_t start, size_t length) {
  return {bytes.begin() + start, bytes.begin() + start + length};
}

LoadTile ci8Tile() {
  LoadTile tile;
  tile.fmt = 2;
  tile.siz = 1;
  tile.line = 4;
  tile.tmem = 10;
  tile.uls = 1;
  return tile;
}

TEST(TextureDumper, WritesEveryFileOfANewHashOnce) {
  DumpFixture f;
  ASSERT_EQ(f.dumpDirectory, dumpFolderOfThisProcess());
  ASSERT_TRUE(std::filesystem::is_directory(f.dumpDirectory));
  // The texels came from a tile load of an 8-bit image 32 bytes wide at 0x1000.
  LoadOperation& texels = f.loads[10];
  texels.type = LoadOperation::Type::Tile;
  texels.texture = {0x1000, 2, 1, 32};
  texels.tile.uls = 2 * 4;
  texels.tile.ult = 3 * 4;
  texels.tile.lrt = 10 * 4;
  // The palette from a TLUT load of 256 16-bit entries at 0x2000.
  LoadOperation& palette = f.loads[256];
  palette.type = LoadOperation::Type::TLUT;
  palette.texture = {0x2000, 0, 2, 256};
  palette.tile.lrs = 255 * 4;

  testing::internal::CaptureStderr();
  TextureDumper dumper;
  dumper.dumpTexture(0x0123456789abcdefull, f.dumpDirectory, f.source(), ci8Tile(), 16, 12, 0x8000, copyingDecoder);
  const std::string trace = testing::internal::GetCapturedStderr();
  EXPECT_NE(trace.find("hash=0123456789abcdef w=16 h=12 tlut=32768 tile(fmt=2 siz=1 line=4 tmem=10 pal=0 cmt=0 cms=0 "
                       "masks=0 maskt=0 shifts=0 shiftt=0 uls=1 ult=0 lrs=0 lrt=0)\n"),
            std::string::npos)
      << trace;

  const std::string base = "0123456789abcdef.v5";
  EXPECT_EQ(f.readFile(base + ".tmem"), f.tmem);
  // Rows from row 3, byte 2 on: the larger of the load's 8 rows and the 12 rows the tile samples.
  EXPECT_EQ(f.readFile(base + ".rice.rdram"), slice(f.rdram, 0x1000 + 3 * 32 + 2, 12 * 32));
  // The palette range counts 8 bytes per entry (a TMEM palette entry's size).
  EXPECT_EQ(f.readFile(base + ".rice.palette.rdram"), slice(f.rdram, 0x2000, 256 * 8));
  EXPECT_EQ(text(f.readFile(base + ".rice.json")), R"({
    "texture": {
        "address": 4096,
        "fmt": 2,
        "siz": 1,
        "width": 32
    },
    "tile": {
        "cms": 0,
        "cmt": 0,
        "fmt": 0,
        "line": 0,
        "lrs": 0,
        "lrt": 40,
        "masks": 0,
        "maskt": 0,
        "palette": 0,
        "shifts": 0,
        "shiftt": 0,
        "siz": 0,
        "tmem": 0,
        "uls": 8,
        "ult": 12
    },
    "type": "Tile"
}
)");
  EXPECT_NE(text(f.readFile(base + ".rice.palette.json")).find(R"("type": "TLUT")"), std::string::npos);
  const std::string tileJson = text(f.readFile(base + ".tile.json"));
  EXPECT_EQ(tileJson.substr(0, 23), "{\n    \"height\": 12,\n   ");
  EXPECT_NE(tileJson.find("\"tlut\": \"RGBA16\",\n    \"width\": 16\n}\n"), std::string::npos) << tileJson;

  const std::vector<uint8_t> png = f.readFile(base + ".png");
  int w = 0, h = 0, n = 0;
  stbi_uc* pixels = stbi_load_from_memory(png.data(), int(png.size()), &w, &h, &n, 4);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 12);
  EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + 16 * 12 * 4), slice(f.tmem, 0, 16 * 12 * 4));
  stbi_image_free(pixels);

  // The same hash again writes nothing and prints nothing.
  std::filesystem::remove(f.dumpDirectory / (base + ".tmem"));
  testing::internal::CaptureStderr();
  dumper.dumpTexture(0x0123456789abcdefull, f.dumpDirectory, f.source(), ci8Tile(), 16, 12, 0x8000, copyingDecoder);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(f.exists(base + ".tmem"));
}

TEST(TextureDumper, BlockLoadsAndRangesOutsideRdram) {
  DumpFixture f;
  TextureDumper dumper;
  LoadTile tile;
  tile.siz = 2;
  tile.line = 8;
  // A block load of 2048 16-bit texels at 0x3000: 4096 bytes.
  f.loads[0].type = LoadOperation::Type::Block;
  f.loads[0].texture = {0x3000, 0, 2, 64};
  f.loads[0].tile.siz = 2;
  f.loads[0].tile.lrs = 2047;
  testing::internal::CaptureStderr();
  dumper.dumpTexture(1, f.dumpDirectory, f.source(), tile, 32, 32, 0, nullptr);
  EXPECT_EQ(f.readFile("0000000000000001.v5.rice.rdram"), slice(f.rdram, 0x3000, 4096));
  EXPECT_FALSE(f.exists("0000000000000001.v5.png"));
  EXPECT_FALSE(f.exists("0000000000000001.v5.rice.palette.json"));
  EXPECT_NE(text(f.readFile("0000000000000001.v5.tile.json")).find(R"("tlut": "None")"), std::string::npos);

  // Coordinates recorded upside down: the wrapped length is clipped at the end of RDRAM.
  f.loads[0].type = LoadOperation::Type::Tile;
  f.loads[0].texture = {0x8000, 0, 2, 64};
  f.loads[0].tile.ult = 40;
  f.loads[0].tile.lrt = 4;
  dumper.dumpTexture(2, f.dumpDirectory, f.source(), tile, 32, 32, 0, nullptr);
  EXPECT_EQ(f.readFile("0000000000000002.v5.rice.rdram"), slice(f.rdram, 0x8000 + 10 * 128, 0x8000 - 10 * 128));

  // An image that starts past RDRAM gives no RDRAM files; a palette range past it neither.
  f.loads[0].texture.address = 0x80000000;
  f.loads[256].type = LoadOperation::Type::TLUT;
  f.loads[256].texture = {0xFFFFFF00, 0, 2, 16};
  f.loads[256].tile.lrs = 15 * 4;
  dumper.dumpTexture(3, f.dumpDirectory, f.source(), tile, 32, 32, 0xC000, nullptr);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(f.exists("0000000000000003.v5.rice.rdram"));
  EXPECT_FALSE(f.exists("0000000000000003.v5.rice.json"));
  EXPECT_FALSE(f.exists("0000000000000003.v5.rice.palette.rdram"));
  EXPECT_TRUE(f.exists("0000000000000003.v5.rice.palette.json"));
  EXPECT_TRUE(f.exists("0000000000000003.v5.tmem"));

  // No folder: nothing is written anywhere, the working folder included.
  dumper.dumpTexture(4, std::filesystem::path(), f.source(), tile, 32, 32, 0, nullptr);
  EXPECT_FALSE(std::filesystem::exists("0000000000000004.v5.tmem"));
}

}  // namespace
