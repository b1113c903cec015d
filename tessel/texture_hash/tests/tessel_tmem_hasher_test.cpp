// The tile hash against XXH3 of the byte sequence each case must feed, built
// here by hand from TMEM ranges and the trailer.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xxhash.h>

#include <cstring>
#include <initializer_list>
#include <random>
#include <utility>
#include <vector>

#include "tessel_tmem_hasher.h"

using namespace Tessel;

namespace {

struct Tmem {
  uint8_t bytes[4096];
  explicit Tmem(uint32_t seed = 1) {
    std::mt19937 rng(seed);
    for (uint8_t& b : bytes) b = uint8_t(rng());
  }
};

// The expected stream: TMEM ranges [begin, end) in order, then the trailer.
uint64_t expected(const Tmem& t, std::initializer_list<std::pair<uint32_t, uint32_t>> ranges, uint16_t w, uint16_t h,
                  uint32_t tlut, const LoadTile& tile) {
  std::vector<uint8_t> s;
  for (auto [begin, end] : ranges) s.insert(s.end(), t.bytes + begin, t.bytes + end);
  const uint8_t trailer[] = {uint8_t(w),    uint8_t(w >> 8),         uint8_t(h),         uint8_t(h >> 8),
                             uint8_t(tlut), uint8_t(tlut >> 8),      uint8_t(tlut >> 16), uint8_t(tlut >> 24),
                             uint8_t(tile.line), uint8_t(tile.line >> 8), tile.siz,       tile.fmt};
  s.insert(s.end(), trailer, trailer + sizeof(trailer));
  return XXH3_64bits(s.data(), s.size());
}

LoadTile makeTile(uint8_t fmt, uint8_t siz, uint16_t line, uint16_t tmem, uint8_t palette = 0) {
  LoadTile tile;
  tile.fmt = fmt;
  tile.siz = siz;
  tile.line = line;
  tile.tmem = tmem;
  tile.palette = palette;
  return tile;
}

TEST(TMEMHasher, FourBitPaletteFeedsOnlyTheEntriesTheTexelsUse) {
  Tmem t;
  t.bytes[0] = 0x12;
  t.bytes[1] = 0x12;
  const LoadTile tile = makeTile(2, 0, 1, 0, 3);  // CI4, palette 3
  const uint32_t base = 2048 + 3 * 128;
  EXPECT_EQ(TMEMHasher::hash(t.bytes, tile, 4, 1, 0x8000, 5),
            expected(t, {{0, 2}, {base + 8, base + 16}, {base + 16, base + 24}}, 4, 1, 0x8000, tile));
  // Version 4 feeds the whole 16-entry palette.
  EXPECT_EQ(TMEMHasher::hash(t.bytes, tile, 4, 1, 0x8000, 4), expected(t, {{0, 2}, {base, base + 128}}, 4, 1, 0x8000, tile));
}

TEST(TMEMHasher, UnusedPaletteEntriesMatterOnlyBeforeVersion5) {
  Tmem a, b;
  a.bytes[0] = b.bytes[0] = 0x01;
  a.bytes[1] = b.bytes[1] = 0x02;
  b.bytes[2048 + 8 * 9] ^= 0xFF;  // entry 9: not used by the texels
  const LoadTile tile = makeTile(2, 1, 1, 0);  // CI8, 2 texels
  EXPECT_EQ(TMEMHasher::hash(a.bytes, tile, 2, 1, 0xC000, 5), TMEMHasher::hash(b.bytes, tile, 2, 1, 0xC000, 5));
  EXPECT_NE(TMEMHasher::hash(a.bytes, tile, 2, 1, 0xC000, 4), TMEMHasher::hash(b.bytes, tile, 2, 1, 0xC000, 4));
  b.bytes[2048 + 8 * 2] ^= 0xFF;  // entry 2 is used
  EXPECT_NE(TMEMHasher::hash(a.bytes, tile, 2, 1, 0xC000, 5), TMEMHasher::hash(b.bytes, tile, 2, 1, 0xC000, 5));
  EXPECT_EQ(TMEMHasher::hash(a.bytes, tile, 2, 1, 0xC000, 5),
            expected(a, {{0, 2}, {2048 + 8, 2048 + 24}}, 2, 1, 0xC000, tile));
}

TEST(TMEMHasher, OddRowsAreSwizzledFromVersion4) {
  Tmem t;
  const LoadTile tile = makeTile(0, 2, 1, 0);  // RGBA16, 3 texels = 6 bytes per row, stride 8
  struct Case {
    uint32_t version;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
  };
  const Case cases[] = {
      {5, {{0, 6}, {8, 10}, {12, 16}}},
      {4, {{0, 6}, {8, 10}, {12, 16}}},
      {3, {{0, 6}, {8, 14}}},
      {2, {{0, 6}, {8, 14}}},
      {1, {{0, 14}}},  // version 1 always feeds one contiguous span
      {0, {{0, 14}}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> s;
    for (auto [begin, end] : c.ranges) s.insert(s.end(), t.bytes + begin, t.bytes + end);
    const uint8_t trailer[] = {3, 0, 2, 0, 0, 0, 0, 0, 1, 0, 2, 0};
    s.insert(s.end(), trailer, trailer + sizeof(trailer));
    EXPECT_EQ(TMEMHasher::hash(t.bytes, tile, 3, 2, 0, c.version), XXH3_64bits(s.data(), s.size()))
        << "version " << c.version;
  }
  // Odd rows shorter than half a word read from its second half; a swizzled
  // row longer than a word feeds its whole words first.
  const LoadTile narrow = makeTile(0, 2, 2, 0);  // stride 16
  EXPECT_EQ(TMEMHasher::hash(t.bytes, narrow, 2, 2, 0, 5), expected(t, {{0, 4}, {20, 24}}, 2, 2, 0, narrow));
  EXPECT_EQ(TMEMHasher::hash(t.bytes, makeTile(0, 2, 4, 0), 6, 2, 0, 5),
            expected(t, {{0, 12}, {32, 40}, {44, 48}}, 6, 2, 0, makeTile(0, 2, 4, 0)));
}

TEST(TMEMHasher, RowsPastTheTexelAreaWrapToAddressZero) {
  Tmem t;
  // Contiguous rows (16 bytes per row, stride 16) starting 8 bytes before the end.
  const LoadTile tail = makeTile(0, 2, 2, 511);
  EXPECT_EQ(TMEMHasher::hash(t.bytes, tail, 8, 1, 0, 5), expected(t, {{4088, 4096}, {0, 8}}, 8, 1, 0, tail));
  // A span far longer than the area: the part after the wrap is no longer than the part before.
  const LoadTile huge = makeTile(0, 2, 1024, 1);
  EXPECT_EQ(TMEMHasher::hash(t.bytes, huge, 4096, 1, 0, 5), expected(t, {{8, 4096}, {0, 8}}, 4096, 1, 0, huge));
  // Separate rows wrap one by one: the second row starts at 4096 - 8 + 16, masked to 8.
  const LoadTile rows = makeTile(0, 2, 2, 511);
  EXPECT_EQ(TMEMHasher::hash(t.bytes, rows, 4, 2, 0, 3), expected(t, {{4088, 4096}, {8, 16}}, 4, 2, 0, rows));
}

TEST(TMEMHasher, Rgba32FeedsTheUpperHalfAfterTheLower) {
  Tmem t;
  const LoadTile rows = makeTile(0, 3, 2, 0);  // width 4: 8 bytes per row, stride 16
  EXPECT_EQ(TMEMHasher::hash(t.bytes, rows, 4, 2, 0, 5),
            expected(t, {{0, 8}, {16, 24}, {2048, 2056}, {2064, 2072}}, 4, 2, 0, rows));
  const LoadTile packed = makeTile(0, 3, 1, 0);  // stride 8: one span per half
  EXPECT_EQ(TMEMHasher::hash(t.bytes, packed, 4, 2, 0, 5), expected(t, {{0, 16}, {2048, 2064}}, 4, 2, 0, packed));
  // The RGBA32 area is 2048 bytes in every version.
  const LoadTile tail = makeTile(0, 3, 1, 255);
  EXPECT_EQ(TMEMHasher::hash(t.bytes, tail, 4, 2, 0, 1),
            expected(t, {{2040, 2048}, {0, 8}, {4088, 4096}, {2048, 2056}}, 4, 2, 0, tail));
}

TEST(TMEMHasher, PalettedTexelAreaShrinksToHalfFromVersion3) {
  Tmem t;
  const LoadTile tile = makeTile(2, 1, 2, 255);  // CI8 at byte 2040, 16 bytes per row
  EXPECT_EQ(TMEMHasher::hash(t.bytes, tile, 16, 1, 0x8000, 2),
            expected(t, {{2040, 2056}, {2048, 4096}}, 16, 1, 0x8000, tile));
  EXPECT_EQ(TMEMHasher::hash(t.bytes, tile, 16, 1, 0x8000, 3),
            expected(t, {{2040, 2048}, {0, 8}, {2048, 4096}}, 16, 1, 0x8000, tile));
  // Versions above 5 act as 5.
  EXPECT_EQ(TMEMHasher::hash(t.bytes, tile, 16, 1, 0x8000, 9), TMEMHasher::hash(t.bytes, tile, 16, 1, 0x8000, 5));
}

// The expected stream from ranges known only at run time.
uint64_t expectedOf(const Tmem& t, const std::vector<std::pair<uint32_t, uint32_t>>& ranges, uint16_t w, uint16_t h,
                    uint32_t tlut, const LoadTile& tile) {
  std::vector<uint8_t> s;
  for (auto [begin, end] : ranges) s.insert(s.end(), t.bytes + begin, t.bytes + end);
  const uint8_t trailer[] = {uint8_t(w),    uint8_t(w >> 8),         uint8_t(h),         uint8_t(h >> 8),
                             uint8_t(tlut), uint8_t(tlut >> 8),      uint8_t(tlut >> 16), uint8_t(tlut >> 24),
                             uint8_t(tile.line), uint8_t(tile.line >> 8), tile.siz,       tile.fmt};
  s.insert(s.end(), trailer, trailer + sizeof(trailer));
  return XXH3_64bits(s.data(), s.size());
}

// The palette entries of `used`, in runs of consecutive ones as the hash feeds them.
void appendUsedRuns(std::vector<std::pair<uint32_t, uint32_t>>& ranges, const std::vector<bool>& used, uint32_t base) {
  for (uint32_t e = 0; e < used.size(); ++e) {
    if (used[e]) ranges.push_back({base + 8 * e, base + 8 * e + 8});
  }
}

TEST(TMEMHasher, WholeTilesMatchTheirSequence) {
  const Tmem t(11);
  // Many short rows: more bytes than TMEM holds, the rows wrapping round.
  {
    const LoadTile tile = makeTile(4, 1, 2, 0);  // I8 8 wide, rows 16 bytes apart
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    for (uint32_t r = 0; r < 2000; ++r) ranges.push_back({(r * 16) & 4095, ((r * 16) & 4095) + 8});
    EXPECT_EQ(TMEMHasher::hash(t.bytes, tile, 8, 2000, 0, 5), expectedOf(t, ranges, 8, 2000, 0, tile));
  }
  // Random CI8 and CI4 texels: the entries their bytes name, every one once.
  {
    const LoadTile tile = makeTile(2, 1, 4, 0);  // CI8 32 x 32
    std::vector<bool> used(256);
    for (uint32_t i = 0; i < 1024; ++i) used[t.bytes[i]] = true;
    std::vector<std::pair<uint32_t, uint32_t>> ranges = {{0, 1024}};
    appendUsedRuns(ranges, used, 2048);
    EXPECT_EQ(TMEMHasher::hash(t.bytes, tile, 32, 32, 0x8000, 5), expectedOf(t, ranges, 32, 32, 0x8000, tile));
  }
  for (uint32_t texelBytes : {3u, 512u}) {  // a few entries, or all of them early on
    const LoadTile tile = makeTile(2, 0, 1, 0, 5);  // CI4, palette 5, one row
    std::vector<bool> used(16);
    for (uint32_t i = 0; i < texelBytes; ++i) used[t.bytes[i] & 15] = used[t.bytes[i] >> 4] = true;
    std::vector<std::pair<uint32_t, uint32_t>> ranges = {{0, texelBytes}};
    appendUsedRuns(ranges, used, 2048 + 5 * 128);
    const uint16_t width = uint16_t(texelBytes * 2);
    EXPECT_EQ(TMEMHasher::hash(t.bytes, tile, width, 1, 0x8000, 5), expectedOf(t, ranges, width, 1, 0x8000, tile))
        << texelBytes;
  }
}

TEST(TMEMHasher, HostileDescriptorsStayInsideTmem) {
  // TMEM sits between two inaccessible pages: a read outside it faults.
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  ASSERT_GE(page, 4096u);
  auto* region = static_cast<uint8_t*>(mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(region, MAP_FAILED);
  uint8_t* guarded = region + 2 * page - 4096;
  ASSERT_EQ(mprotect(region, page, PROT_NONE), 0);
  ASSERT_EQ(mprotect(region + 2 * page, page, PROT_NONE), 0);
  Tmem t;
  std::memcpy(guarded, t.bytes, 4096);
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; ++i) {
    LoadTile tile = makeTile(uint8_t(rng() % 8), uint8_t(rng()), uint16_t(rng()), uint16_t(rng()), uint8_t(rng()));
    // Mostly sizes of real tiles, now and then the largest the fields hold.
    const bool extreme = i % 100 == 0;
    const uint16_t w = uint16_t(extreme ? 0xFFFF : rng() & 0xFFF);
    const uint16_t h = uint16_t(extreme ? 0xFFFF : (rng() % 4 == 0 ? 0 : rng() & 0x3FF));
    const uint32_t tlut = (rng() & 1) ? 0x8000 : 0;
    (void)TMEMHasher::hash(guarded, tile, w, h, tlut, rng() % 7);
  }
  munmap(region, 3 * page);
  // Height 0 feeds only the palette and the trailer.
  const LoadTile tile = makeTile(0, 2, 1, 0);
  EXPECT_EQ(TMEMHasher::hash(t.bytes, tile, 4, 0, 0, 5), expected(t, {}, 4, 0, 0, tile));
}

}  // namespace
