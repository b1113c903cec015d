// Low-mip cache files: records read back, and files rejected whole.
#include <gtest/gtest.h>

#include <cstring>

#include "tessel_low_mip_cache.h"

using namespace Tessel;

namespace {

// What a record should claim, valid or not. The sizes also decide the mip count and how many data
// bytes are written; pitches must have as many entries as sizes, or the tables no longer match the
// count.
struct RecordPlan {
  std::string path;
  uint32_t width, height, dxgi, version = 3;
  std::vector<uint32_t> sizes, pitches;
};

void add32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// Writes fields in the order the reader expects: header, all sizes, all pitches, path, then each
// mip after zero padding to the next multiple of 512 in the file. The padding depends on what the
// buffer already holds, so records must be appended in file order.
void appendRecord(std::vector<uint8_t>& b, const RecordPlan& r) {
  b.insert(b.end(), {'L', 'O', 'M', 'C'});
  add32(b, r.version);
  add32(b, r.width);
  add32(b, r.height);
  add32(b, r.dxgi);
  add32(b, uint32_t(r.sizes.size()));
  add32(b, uint32_t(r.path.size()));
  for (uint32_t s : r.sizes) add32(b, s);
  for (uint32_t p : r.pitches) add32(b, p);
  b.insert(b.end(), r.path.begin(), r.path.end());
  for (uint32_t s : r.sizes) {
    b.resize((b.size() + 511) / 512 * 512, 0);
    b.resize(b.size() + s, 0xAB);
  }
}

// An 8x8 RGBA8 image with 4 mips, and a 4x4 BC1 image with one.
const RecordPlan rgba{"tex\\a.png", 8, 8, 28, 0, {256, 64, 16, 4}, {32, 16, 8, 4}};
// Between them the two plans use versions 0 and 3, both ends of the accepted range.
const RecordPlan bc1{"b.dds", 4, 4, 71, 3, {8}, {8}};

// The first record's header, tables and path take 28 + 32 + 9 = 69 bytes, so its mips start at
// 512, 1024, 1536 and 2048. It ends at 2052, and the second record's mip lies at 2560 to 2568, the
// end of the file.
TEST(LowMipCache, RecordsReadBack) {
  std::vector<uint8_t> file;
  appendRecord(file, rgba);
  appendRecord(file, bc1);
  std::vector<LowMipCacheRecord> records;
  ASSERT_TRUE(readLowMipCache(file.data(), file.size(), records));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].path, "tex/a.png");
  EXPECT_EQ(records[0].mips.size(), 4u);
  EXPECT_EQ(records[0].mips[0].offset, 512u);
  EXPECT_EQ(records[0].mips[1].offset, 1024u);
  EXPECT_EQ(records[0].mips[3].size, 4u);
  EXPECT_EQ(records[1].path, "b.dds");
  EXPECT_EQ(records[1].mips[0].offset % 512, 0u);
  EXPECT_EQ(records[1].mips[0].offset + 8, file.size());
  // An empty file counts as a valid cache of no records, and the call must drop those of the
  // previous read.
  EXPECT_TRUE(readLowMipCache(file.data(), 0, records));
  EXPECT_TRUE(records.empty());
}

TEST(LowMipCache, RejectedFilesTable) {
  // Takes the plan by value, so the shared constants stay intact for the other cases.
  auto with = [](RecordPlan r, auto change) {
    change(r);
    return r;
  };
  struct Case {
    const char* what;
    std::vector<RecordPlan> records;
    size_t cut;  // bytes cut off the end
    std::vector<uint8_t> trailer;
  };
  // Cases that alter a plan change one field. Format 19 has no render format; a pitch of 16 is
  // below the 32 bytes of a row; a size of 255 is one short of 7 * 32 + 32 = 256.
  const Case cases[] = {
      {"a third record without the magic", {rgba, bc1}, 0, {'L', 'O', 'M', 'X', 3, 0, 0, 0}},
      {"version 4", {rgba, with(bc1, [](auto& r) { r.version = 4; })}, 0, {}},
      {"last mip cut short", {rgba, bc1}, 1, {}},
      {"header cut short", {bc1}, 0, {'L', 'O', 'M', 'C', 0, 0}},
      {"trailing bytes", {bc1}, 0, {0}},
      {"zero width", {with(bc1, [](auto& r) { r.width = 0; })}, 0, {}},
      {"huge height", {with(bc1, [](auto& r) { r.height = 1u << 20; })}, 0, {}},
      {"unknown format", {with(bc1, [](auto& r) { r.dxgi = 19; })}, 0, {}},
      {"pitch below a row", {with(rgba, [](auto& r) { r.pitches[0] = 16; })}, 0, {}},
      {"mip smaller than its rows", {with(rgba, [](auto& r) { r.sizes[0] = 255; })}, 0, {}},
      {"mip size past the end", {with(bc1, [](auto& r) { r.sizes[0] = 0xFFFFFFF0; })}, 0, {}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file;
    for (const RecordPlan& r : c.records) {
      if (r.sizes[0] > (1u << 20)) {
        // Claims a size the file does not hold: write the header alone.
        RecordPlan header = r;
        header.sizes = {8};
        appendRecord(file, header);
        // Offset 28 is the first entry of the size table. This holds because such a record is the
        // first in its file.
        std::memcpy(&file[28], &r.sizes[0], 4);
      } else {
        appendRecord(file, r);
      }
    }
    file.resize(file.size() - c.cut);
    file.insert(file.end(), c.trailer.begin(), c.trailer.end());
    // Starts with one record, so the check for emptiness proves that the reader cleared it.
    std::vector<LowMipCacheRecord> records{LowMipCacheRecord()};
    EXPECT_FALSE(readLowMipCache(file.data(), file.size(), records)) << c.what;
    EXPECT_TRUE(records.empty()) << c.what;
  }
  // A path length past the end.
  std::vector<uint8_t> file;
  appendRecord(file, bc1);
  // The path length at offset 24 goes from 5 to 65535, while the file has only 520 bytes.
  file[24] = 0xFF;
  file[25] = 0xFF;
  std::vector<LowMipCacheRecord> records;
  EXPECT_FALSE(readLowMipCache(file.data(), file.size(), records));
  // A mip count whose tables would not fit.
  file.clear();
  appendRecord(file, bc1);
  // The count at offset 20 becomes 0xFFFFFFFF, which the limit of 15 refuses before the table size
  // is worked out from it.
  std::memset(&file[20], 0xFF, 4);
  EXPECT_FALSE(readLowMipCache(file.data(), file.size(), records));
}

}  // namespace
