// Load records as JSON: keys, their order, the texts of the kinds, readers.
#include <gtest/gtest.h>

#include "tessel_load_types.h"

using namespace Tessel;
using nlohmann::json;

namespace {

// Keys come out in alphabetical order, because the JSON object sorts them whatever order the
// fields were assigned in.
TEST(LoadTypesJson, TileAndTextureObjects) {
  EXPECT_EQ(json(LoadTile()).dump(),
            R"({"cms":0,"cmt":0,"fmt":0,"line":0,"lrs":0,"lrt":0,"masks":0,"maskt":0,"palette":0,"shifts":0,)"
            R"("shiftt":0,"siz":0,"tmem":0,"uls":0,"ult":0})");
  LoadTile tile;
  tile.uls = 65535;
  tile.palette = 15;
  tile.line = 0x1FF;
  tile.lrt = 0xFFFC;
  const json j = tile;
  EXPECT_EQ(j["uls"], 65535);
  EXPECT_EQ(j["palette"], 15);
  // A signed 65535 would pass the comparison above too, so the kind of number is checked on its
  // own.
  EXPECT_TRUE(j["uls"].is_number_unsigned());
  EXPECT_EQ(j.get<LoadTile>().lrt, 0xFFFC);
  LoadTexture texture;
  texture.address = 1048576;
  texture.width = 320;
  texture.siz = 2;
  EXPECT_EQ(json(texture).dump(), R"({"address":1048576,"fmt":0,"siz":2,"width":320})");
}

TEST(LoadTypesJson, KindTexts) {
  // Value 7 matches no kind and falls back to the first text, as 5 does for the TLUT kinds below.
  const std::pair<uint32_t, const char*> kinds[] = {{0, "Tile"}, {1, "Block"}, {2, "TLUT"}, {7, "Tile"}};
  for (auto [value, text] : kinds) EXPECT_EQ(json(LoadOperation::Type(value)), text);
  const std::pair<uint32_t, const char*> tluts[] = {{0, "None"}, {1, "RGBA16"}, {2, "IA16"}, {5, "None"}};
  for (auto [value, text] : tluts) EXPECT_EQ(json(LoadTLUT(value)), text);
  EXPECT_EQ(loadTLUTFromBits(0x8000), LoadTLUT::RGBA16);
  EXPECT_EQ(loadTLUTFromBits(0xC000), LoadTLUT::IA16);
  // Bit 0x4000 only selects between the two formats; without 0x8000 the lookup is off.
  EXPECT_EQ(loadTLUTFromBits(0x4000), LoadTLUT::None);
}

TEST(LoadTypesJson, Readers) {
  // Missing keys are no error: the fields keep their defaults.
  const LoadTile empty = json::object().get<LoadTile>();
  EXPECT_EQ(json(empty), json(LoadTile()));
  // Numbers are converted like C++ casts instead of being rejected: 2.9 truncates to 2, true
  // becomes 1, 65537 wraps to 1 in 16 bits and -1 wraps to 65535.
  const LoadTile read = json::parse(R"({"fmt": 2.9, "siz": true, "line": 65537, "uls": -1, "lrs": 1e300})").get<LoadTile>();
  EXPECT_EQ(read.fmt, 2);
  EXPECT_EQ(read.siz, 1);
  EXPECT_EQ(read.line, 1);
  EXPECT_EQ(read.uls, 0xFFFF);
  EXPECT_EQ(read.lrs, 0);
  // 4294967297 is 2^32 + 1, so 1 remains in 32 bits.
  EXPECT_EQ(json::parse(R"({"address": 4294967297})").get<LoadTexture>().address, 1u);
  const std::pair<const char*, const char*> errors[] = {
      {"[]", "[json.exception.type_error.306] cannot use value() with array"},
      {R"({"fmt": "2"})", "[json.exception.type_error.302] type must be number, but is string"},
      {R"({"width": null})", "[json.exception.type_error.302] type must be number, but is null"},
  };
  // The exact library texts are compared, so a JSON library that words its errors differently
  // fails here.
  for (auto [text, message] : errors) {
    try {
      (void)json::parse(text).get<LoadTexture>();
      // Reached only when the conversion did not throw.
      ADD_FAILURE() << text;
    } catch (const json::type_error& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
}

}  // namespace
