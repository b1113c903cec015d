// The conversion rules on synthetic big-endian files: every byte is given a
// distinct value, the rule runs, and the result must equal the input with
// exactly the fields of the kind's layout swapped.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pc_asset_endian.h"

namespace {

// One big-endian value by byte offset and width in bytes; swapped() reverses exactly those bytes.
struct Field {
  size_t off, width;
};

// Neighbouring bytes differ by 7 modulo 256, so reversing two or four of them shows in a
// comparison. Values repeat only after 256 bytes, since 7 is odd.
std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + 3);
  return v;
}

// Builds the expected result on a by-value copy, so the caller's buffer stays as input for the
// conversion. A field that crosses the end is skipped whole, which is how a cut record or tail is
// expected to stay. A field listed twice would be swapped back, so the lists must not overlap.
std::vector<uint8_t> swapped(std::vector<uint8_t> v, const std::vector<Field>& fields) {
  for (const Field& f : fields)
    if (f.off + f.width <= v.size()) std::reverse(v.begin() + long(f.off), v.begin() + long(f.off + f.width));
  return v;
}

// Fields of [first, last] of one width.
void span(std::vector<Field>& f, size_t first, size_t last, size_t width) {
  // The last offset is inclusive and a word must fit entirely: span(f, 0, 10, 4) gives offsets 0
  // and 4 and leaves bytes 8 to 10 out.
  for (size_t o = first; o + width - 1 <= last; o += width) f.push_back({o, width});
}

// Writes the high byte first whatever the host's order, so test data reads as the game's files do:
// 0x1122 becomes the bytes 11 22.
void put16(std::vector<uint8_t>& v, size_t off, uint16_t x) {
  v[off] = uint8_t(x >> 8);
  v[off + 1] = uint8_t(x);
}
void put32(std::vector<uint8_t>& v, size_t off, uint32_t x) {
  put16(v, off, uint16_t(x >> 16));
  put16(v, off + 2, uint16_t(x));
}
// Reads in the host's own order, so after a correct conversion it returns the number put16 wrote.
// The memcpy also allows odd offsets.
uint16_t host16(const std::vector<uint8_t>& v, size_t off) {
  uint16_t x;
  std::memcpy(&x, v.data() + off, 2);
  return x;
}
uint32_t host32(const std::vector<uint8_t>& v, size_t off) {
  uint32_t x;
  std::memcpy(&x, v.data() + off, 4);
  return x;
}

struct WholeCase {
  const char* name;
  size_t size;
  size_t width;  // 2 all u16, 4 all u32, 0 nothing
};

// The sizes are picked to leave tails: 11 bytes of u16 leave byte 10, 10 bytes of u32 leave bytes
// 8 and 9, and 7 bytes of u32 leave 4 to 6. The kind with width 0 must still report a conversion,
// because a known kind with nothing to swap differs from an unknown name.
TEST(AssetRules, WholeFileKindsSwapEveryWholeWordAndLeaveTheTail) {
  const WholeCase cases[] = {
      {"level/tpld", 11, 2},       {"level/l01/vert", 11, 2}, {"level/l12/cp2s", 6, 2},
      {"level/l03/kthg", 9, 2},    {"level/l01/path", 10, 4}, {"level/l02/aimf", 12, 4},
      {"level/l02/plst", 7, 4},    {"level/l05/pupp", 16, 0},
  };
  for (const WholeCase& c : cases) {
    std::vector<uint8_t> v = pattern(c.size);
    std::vector<Field> f;
    if (c.width) span(f, 0, c.size - 1, c.width);
    // Worked out before the call, because the conversion changes v in place.
    const std::vector<uint8_t> want = swapped(v, f);
    EXPECT_EQ(pc_asset_convert_named(c.name, v.data(), v.size()), PC_ASSET_CONVERTED) << c.name;
    EXPECT_EQ(v, want) << c.name;
  }
}

// A file made of equal records; the field offsets count from the start of a record and are
// repeated every stride bytes.
struct StrideCase {
  const char* name;
  size_t stride;
  std::vector<Field> fields;  // of one record
};

TEST(AssetRules, RecordKindsSwapTheirFieldsInEveryRecordInsideTheFile) {
  auto sect = std::vector<Field>{{0, 2}, {2, 2}, {56, 4}, {60, 2}};
  // Adds 22 u16 at +12 to +55, between the two leading halves and the u32 at +56.
  span(sect, 12, 55, 2);
  auto pthg = std::vector<Field>{{36, 4}, {40, 4}};
  // Bytes +32 to +35 and +44 to +47 appear in no field, so they must come out as they went in.
  span(pthg, 0, 31, 4), span(pthg, 48, 59, 4);
  auto sprt = std::vector<Field>{{2, 2}};
  // Five u32 from +8 to +27; bytes 0, 1 and 4 to 7 of the record stay.
  span(sprt, 8, 27, 4);
  auto invt = std::vector<Field>{{12, 4}};
  span(invt, 0, 11, 2);
  auto aicl = std::vector<Field>{};
  // The gap at +44 to +47 is deliberate: 11 words before it and 832 after it fill the 3376-byte
  // record, and those four bytes must stay.
  span(aicl, 0, 43, 4), span(aicl, 48, 3375, 4);
  const StrideCase cases[] = {
      {"level/l01/esrf", 8, {{0, 4}, {4, 2}}},
      {"level/l01/sect", 64, sect},
      {"level/l01/pthg", 60, pthg},
      {"level/l01/ptry", 4, {{0, 2}}},
      {"level/l01/ktrk", 56, {{4, 2}, {6, 2}, {8, 4}, {12, 4}, {16, 4}, {20, 2}, {50, 2}, {52, 4}}},
      {"level/l01/sprt", 28, sprt},
      {"level/l01/invt", 16, invt},
      {"level/l01/clnk", 6, {{0, 2}, {2, 2}}},
      {"level/l01/aicl", 3376, aicl},
  };
  for (const StrideCase& c : cases) {
    // Two whole records and a cut third one.
    const size_t size = 2 * c.stride + c.stride / 2 + 1;
    std::vector<uint8_t> v = pattern(size);
    std::vector<Field> f;
    // The cut record gets its fields too, and swapped() drops those that don't fit. With stride 8
    // the file has 21 bytes: the third record's u32 at 16 is still swapped, while its u16 at 20
    // would need byte 21 and stays.
    for (size_t r = 0; r < size; r += c.stride)
      for (const Field& x : c.fields) f.push_back({r + x.off, x.width});
    const std::vector<uint8_t> want = swapped(v, f);
    EXPECT_EQ(pc_asset_convert_named(c.name, v.data(), v.size()), PC_ASSET_CONVERTED) << c.name;
    EXPECT_EQ(v, want) << c.name;
  }
}

// Here the size or the first bytes decide as well as the name. A gamesave of 15 bytes stays wholly
// untouched although its first u32 would fit, while one of 20 bytes has its first 16 converted.
TEST(AssetRules, HeadedFilesFollowTheirSizeAndMagicRules) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<Field> fields;
  };
  std::vector<uint8_t> jpeg = pattern(32);
  // FF D8 is the JPEG start marker. With it a backdrop is a byte stream and must not be swapped,
  // whereas the same name without the marker has a 16-byte header to convert.
  jpeg[0] = 0xFF, jpeg[1] = 0xD8;
  std::vector<Field> fonts;
  // One u16 at the start of each 8-byte entry. The last lies at 2040, so byte 2048 of the
  // 2049-byte file is a tail.
  for (size_t k = 0; k < 256; ++k) fonts.push_back({8 * k, 2});
  std::vector<Field> world;
  span(world, 0, 15, 4), span(world, 16, 59, 2), span(world, 60, 75, 4), span(world, 76, 291, 2);
  const Case cases[] = {
      {"gamesave", pattern(20), {{0, 4}, {4, 4}, {8, 4}, {12, 2}, {14, 2}}},
      {"gamesave", pattern(15), {}},
      {"fonts/main", pattern(2049), fonts},
      {"fonts/main", pattern(1), {}},
      {"backdrop/sky", pattern(20), {{0, 4}, {4, 4}, {8, 2}, {10, 2}, {12, 4}}},
      {"backdrop/sky", jpeg, {}},
      {"backdrop/sky", pattern(1), {}},
      // 300 bytes: words up to +291 only; +292..+299 are bytes.
      {"level/l04/wrld", pattern(300), world},
      // Raw sample data: known, and left as it arrived.
      {"sound/sbank", pattern(64), {}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> v = c.bytes;
    const std::vector<uint8_t> want = swapped(v, c.fields);
    // The size goes into the message because several cases share a name.
    EXPECT_EQ(pc_asset_convert_named(c.name, v.data(), v.size()), PC_ASSET_CONVERTED) << c.name << " " << v.size();
    EXPECT_EQ(v, want) << c.name << " " << v.size();
  }
}

// The names fail at different points: a level folder with an unknown kind, a path outside the
// known folders, and known folders with an unknown file. Each must be reported as unhandled with
// its bytes intact, so the caller can tell it from a known file that needs no swap.
TEST(AssetRules, AnUnknownNameStaysBigEndian) {
  for (const char* name : {"level/l01/zzzz", "misc/thing", "level/lonely", "sound/other"}) {
    std::vector<uint8_t> v = pattern(64);
    const std::vector<uint8_t> want = v;
    EXPECT_EQ(pc_asset_convert_named(name, v.data(), v.size()), PC_ASSET_UNHANDLED) << name;
    EXPECT_EQ(v, want) << name;
  }
}

TEST(AssetRules, ChainedRecordsFollowTheirOwnLengths) {
  {  // portals: an entry with a list after it, then one without
    std::vector<uint8_t> v(6 + 6 + 6);
    // Byte 0 is 1 for the entry that has a list. The list's last word has its top bit set, and the
    // next entry follows directly at +12, so a walk that misjudged the list would lose its words
    // at 14 and 16.
    v[0] = 1;
    put16(v, 2, 0x1122), put16(v, 4, 0x3344);
    put16(v, 6, 0x0005), put16(v, 8, 0x0006), put16(v, 10, 0x8007);
    v[12] = 0;
    put16(v, 14, 0x5566), put16(v, 16, 0x7788);
    ASSERT_EQ(pc_asset_convert_named("level/l01/port", v.data(), v.size()), PC_ASSET_CONVERTED);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(host16(v, 2), 0x1122);
    EXPECT_EQ(host16(v, 10), 0x8007);
    EXPECT_EQ(host16(v, 16), 0x7788);
  }
  {  // effects: 6 + 2n bytes per record
    std::vector<uint8_t> v(6 + 4 + 6);
    // Byte 1 holds n. With n = 2 the first record takes 6 + 4 = 10 bytes, which puts the second
    // one's count at byte 11 and its word at 12.
    v[1] = 2;
    put16(v, 2, 0xABCD), put16(v, 6, 0x0102), put16(v, 8, 0x0304);
    v[11] = 0;
    put16(v, 12, 0x0506);
    ASSERT_EQ(pc_asset_convert_named("level/l01/snde", v.data(), v.size()), PC_ASSET_CONVERTED);
    EXPECT_EQ(host16(v, 2), 0xABCD);
    EXPECT_EQ(host16(v, 8), 0x0304);
    EXPECT_EQ(host16(v, 12), 0x0506);
  }
  {  // cog parameters: 96 + n rounded to 4 + 4n, the words at the end
    // Three name bytes round up to 4, so the three words start at 96 + 4 = 100 and end with the
    // file at 112.
    const size_t n = 3, size = 96 + 4 + 12;
    std::vector<uint8_t> v(size);
    v[1] = uint8_t(n);
    put16(v, 2, 0x1234), put16(v, 26, 0x5678), put32(v, size - 12, 0x01020304), put32(v, size - 4, 0x0A0B0C0D);
    // Four distinct bytes in the name area show a wrong swap: as a u32 the first byte would become
    // F3, as a u16 F1.
    put32(v, 96, 0xF0F1F2F3);
    ASSERT_EQ(pc_asset_convert_named("level/l01/cogp", v.data(), v.size()), PC_ASSET_CONVERTED);
    EXPECT_EQ(host16(v, 2), 0x1234);
    EXPECT_EQ(host16(v, 26), 0x5678);
    EXPECT_EQ(host32(v, size - 12), 0x01020304u);
    EXPECT_EQ(host32(v, size - 4), 0x0A0B0C0Du);
    EXPECT_EQ(v[96], 0xF0);  // the name area is bytes
  }
  {  // sample directory: stops at the 0xFFFF record
    std::vector<uint8_t> v(28 * 2 + 4);
    put16(v, 0, 7), put32(v, 4, 0x11223344);
    // The second 28-byte record starts with the end mark. Its word at +4 must stay big-endian, so
    // byte 32 is still 55 rather than 44.
    put16(v, 28, 0xFFFF), put32(v, 32, 0x55667788);
    ASSERT_EQ(pc_asset_convert_named("sound/sdir", v.data(), v.size()), PC_ASSET_CONVERTED);
    EXPECT_EQ(host16(v, 0), 7);
    EXPECT_EQ(host32(v, 4), 0x11223344u);
    EXPECT_EQ(v[32], 0x55);  // past the end record
  }
}

// The file opens with four table offsets, and each table is a chain of records that start with
// their own length. A length of 0, 4 or 0xFFFFFFFF stands where the first three chains stop, and
// the fourth runs into the end of the file.
TEST(AssetRules, SoundPoolChainsEndAtShortLengthsOrTheFileEnd) {
  std::vector<uint8_t> v(16 + 16 + 4 + 16 + 4 + 16 + 20 + 4);
  // Each table takes a 16-byte record and a 4-byte closing length, so the starts lie 20 apart: 16,
  // 36, 56 and 76.
  put32(v, 0, 16), put32(v, 4, 36), put32(v, 8, 56), put32(v, 12, 76);
  // table 0: one record of 16 bytes, then a zero length
  put32(v, 16, 16), put16(v, 20, 0x0101), put32(v, 24, 0xA1A2A3A4), put32(v, 28, 0xB1B2B3B4);
  put32(v, 32, 0);
  // table 1: length 16 carries four u16
  put32(v, 36, 16), put16(v, 40, 0x0202), put16(v, 44, 0xC1C2), put16(v, 50, 0xC7C8);
  put32(v, 52, 4);
  // table 2: one element pair
  put32(v, 56, 16), put16(v, 64, 0xD1D2), put16(v, 68, 0xD5D6);
  put32(v, 72, 0xFFFFFFFF);
  // table 3: count 1 of 12-byte elements (a 24-byte record)
  put32(v, 76, 24), put32(v, 84, 1), put16(v, 88, 0xE1E2), put16(v, 94, 0xE7E8);
  // The last record needs 76 + 24 = 100 bytes. Growing the 96-byte buffer completes it exactly,
  // leaving no closing length to read.
  v.resize(100);
  ASSERT_EQ(pc_asset_convert_named("sound/pool", v.data(), v.size()), PC_ASSET_CONVERTED);
  EXPECT_EQ(host32(v, 12), 76u);
  EXPECT_EQ(host32(v, 16), 16u);
  EXPECT_EQ(host16(v, 20), 0x0101);
  EXPECT_EQ(host32(v, 28), 0xB1B2B3B4u);
  EXPECT_EQ(host16(v, 44), 0xC1C2);
  EXPECT_EQ(host16(v, 50), 0xC7C8);
  EXPECT_EQ(host16(v, 64), 0xD1D2);
  EXPECT_EQ(host16(v, 68), 0xD5D6);
  EXPECT_EQ(host32(v, 84), 1u);
  EXPECT_EQ(host16(v, 88), 0xE1E2);
  EXPECT_EQ(host16(v, 94), 0xE7E8);
  EXPECT_EQ(v[72], 0xFF);
}

// Both groups name the list at 100. Swapping twice restores the file's order, so the conversion
// must remember which lists it has done: a second pass would make 0x0102 read as 0x0201 on a
// little-endian host.
TEST(AssetRules, ProjectListsSharedByTwoGroupsAreConvertedOnce) {
  std::vector<uint8_t> v(200, 0);
  // group 0 at 0 (type 2), next 40; group 1 at 40 (type 2), last
  put32(v, 0, 40), put16(v, 6, 2), put32(v, 8, 100);
  // 0xFFFFFFFF in the next-group word closes the chain. This group adds a list of its own at 110,
  // which shows that skipping the shared one doesn't stop the rest.
  put32(v, 40, 0xFFFFFFFF), put16(v, 46, 2), put32(v, 48, 100), put32(v, 52, 110);
  // A list has no count; 0xFFFF ends it.
  put16(v, 100, 0x0102), put16(v, 102, 0x0304), put16(v, 104, 0xFFFF);
  put16(v, 110, 0x0A0B), put16(v, 112, 0xFFFF);
  ASSERT_EQ(pc_asset_convert_named("sound/proj", v.data(), v.size()), PC_ASSET_CONVERTED);
  EXPECT_EQ(host32(v, 0), 40u);
  EXPECT_EQ(host32(v, 48), 100u);
  EXPECT_EQ(host16(v, 100), 0x0102);  // once, not twice
  EXPECT_EQ(host16(v, 102), 0x0304);
  EXPECT_EQ(host16(v, 110), 0x0A0B);
}

// The type byte at +4 selects how the middle of the 508-byte record is laid out, while the words
// at 0 and 504 are checked for each type.
TEST(AssetRules, ThingRecordsConvertTheirTypeSpecificPart) {
  struct Case {
    uint8_t type;
    size_t u32_at, u16_at, byte_at;  // a word of the type's part, a half and an untouched byte
  };
  // The offsets sit at layout borders. For type 3 a half at 296 is followed by bytes from 298 and
  // a word at 300, so a swap of the wrong width there would show. A u16_at of 0 means there is no
  // half to check.
  const Case cases[] = {{3, 300, 296, 298}, {6, 264, 332, 368}, {11, 292, 0, 288}, {13, 272, 0, 264}, {9, 348, 342, 340}};
  for (const Case& c : cases) {
    std::vector<uint8_t> v = pattern(508);
    v[4] = c.type;
    const std::vector<uint8_t> orig = v;
    pc_asset_convert_thing(v.data(), v.size());
    // Assembles the expected number from the untouched copy, high byte first, so it doesn't depend
    // on the code under test.
    auto be32 = [&](size_t o) { return uint32_t(orig[o]) << 24 | orig[o + 1] << 16 | orig[o + 2] << 8 | orig[o + 3]; };
    EXPECT_EQ(host32(v, c.u32_at), be32(c.u32_at)) << int(c.type);
    if (c.u16_at) EXPECT_EQ(host16(v, c.u16_at), uint16_t(orig[c.u16_at] << 8 | orig[c.u16_at + 1])) << int(c.type);
    EXPECT_EQ(v[c.byte_at], orig[c.byte_at]) << int(c.type);
    EXPECT_EQ(host32(v, 0), be32(0));
    EXPECT_EQ(host32(v, 504), be32(504));
    EXPECT_EQ(v[4], c.type);
  }
}

// Builds a small tree in which each area is reachable only through offsets stored in another. The
// walk must use an offset's host value while swapping it in place, and must not convert an area
// again when a second path leads there.
TEST(AssetRules, ModelTreeConvertsEveryReachedAreaOnce) {
  std::vector<uint8_t> v(1024, 0);
  // header: one object, u16 area at 1000
  put16(v, 0, 1), put32(v, 4, 1000);
  // The areas are spaced apart so that none overlaps another, and a stray swap lands in zeros or
  // on a checked value. The object record follows at 24.
  const size_t rec = 24, node = 200, child = 330, part = 460, mesh = 520, items = 540, list4 = 600;
  put32(v, rec + 0, node), put32(v, rec + 4, list4), put32(v, rec + 40 - 4, 0x11223344);
  // A count of 1 comes first, and the words at +4 and +8 belong to that single entry.
  put16(v, list4, 1), put32(v, list4 + 4, 0xAABBCCDD), put32(v, list4 + 8, 0x01020304);
  // node: a child and a part chain; the child shares the part (converted once)
  put32(v, node + 4, child), put32(v, node + 12, part);
  put32(v, child + 12, part);
  // The word just before the part belongs to it as well, so conversion has to begin 4 bytes ahead
  // of the offset the nodes store.
  put32(v, part - 4, 0x0000BEEF), put32(v, part + 32, mesh);
  put32(v, mesh + 8, items), put32(v, mesh + 12, 1);
  // one item of 24 bytes (size field 6): W0 with bit 3 (c = 4), t = 12 (4 u16 at +12..+19)
  put32(v, items, 0x00000008), put32(v, items + 4, (6u << 24) | (12u << 16));
  put16(v, items + 8, 0x7777);
  // These four halves fill +12 to +19 of the item. The byte at +20 is still inside its 24 bytes
  // but past the halves, so the 0x99 put there must not move.
  for (int k = 0; k < 4; ++k) put16(v, items + 12 + 2 * k, uint16_t(0x0100 + k));
  v[items + 20] = 0x99;
  // The u16 area has no stored length and runs to the end of the file; its first and last words,
  // at 1000 and 1022 of 1024, are checked.
  put16(v, 1000, 0x4242), put16(v, 1022, 0x5151);
  ASSERT_EQ(pc_asset_convert_named("models/car_HOB", v.data(), v.size()), PC_ASSET_CONVERTED);
  EXPECT_EQ(host16(v, 0), 1);
  EXPECT_EQ(host32(v, rec), node);
  EXPECT_EQ(host32(v, rec + 36), 0x11223344u);
  EXPECT_EQ(host32(v, list4 + 8), 0x01020304u);
  EXPECT_EQ(host32(v, node + 4), child);
  EXPECT_EQ(host32(v, child + 12), part);
  EXPECT_EQ(host32(v, part - 4), 0x0000BEEFu);
  EXPECT_EQ(host32(v, part + 32), mesh);  // once although two nodes reach it
  EXPECT_EQ(host32(v, mesh + 8), items);
  EXPECT_EQ(host32(v, items + 4), (6u << 24) | (12u << 16));
  EXPECT_EQ(host16(v, items + 8), 0x7777);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(host16(v, items + 12 + 2 * k), 0x0100 + k);
  EXPECT_EQ(v[items + 20], 0x99);
  EXPECT_EQ(host16(v, 1000), 0x4242);
  EXPECT_EQ(host16(v, 1022), 0x5151);
}

// A node that names itself would keep a plain walk going for ever. Remembering the converted nodes
// ends it, and reading 200 back shows the node was swapped once: twice would give 0xC8000000 on a
// little-endian host.
TEST(AssetRules, ModelTreeWithACycleEnds) {
  std::vector<uint8_t> v(400, 0);
  put16(v, 0, 1), put32(v, 24, 200);
  put32(v, 200, 200), put32(v, 204, 200);  // its own sibling and child
  ASSERT_EQ(pc_asset_convert_named("m_HOB", v.data(), v.size()), PC_ASSET_CONVERTED);
  EXPECT_EQ(host32(v, 200), 200u);
}

// A direct read may start anywhere in a file, so the offset matters along with the path: a
// backdrop read at 100 is left alone, header or not.
TEST(AssetRules, DirectReadsByPath) {
  PcAssetReadContext ctx;
  // Matches the read of txt_en at 12, where two u16 are swapped and the remaining six bytes stay
  // as text.
  ctx.text_string_count = 2;
  struct Case {
    const char* path;
    uint32_t offset;
    std::vector<uint8_t> bytes;
    PcAssetResult result;
    std::vector<Field> fields;
  };
  std::vector<uint8_t> jpeg = pattern(20);
  jpeg[0] = 0xFF, jpeg[1] = 0xD8;
  std::vector<Field> all16, all32;
  // On the 11-byte reads this gives five u16, leaving byte 10, or two u32, leaving bytes 8 to 10.
  span(all16, 0, 10, 2), span(all32, 0, 10, 4);
  const Case cases[] = {
      {"txt_en", 0, pattern(12), PC_ASSET_CONVERTED, {{0, 2}, {2, 2}, {4, 4}, {8, 4}}},
      {"txt_en", 12, pattern(10), PC_ASSET_CONVERTED, {{0, 2}, {2, 2}}},
      {"backdrop/a", 100, pattern(20), PC_ASSET_CONVERTED, {}},
      {"backdrop/a", 0, jpeg, PC_ASSET_CONVERTED, {}},
      {"level/toff", 8, pattern(4), PC_ASSET_CONVERTED, {{0, 4}}},
      {"level/oidx", 8, pattern(4), PC_ASSET_CONVERTED, {{0, 4}}},
      {"level/text", 0, pattern(8), PC_ASSET_CONVERTED, {}},
      {"level/l01/pnts", 0, pattern(11), PC_ASSET_CONVERTED, all16},
      {"level/l01/gsrf", 0, pattern(11), PC_ASSET_CONVERTED, all32},
      {"level/other", 0, pattern(8), PC_ASSET_UNHANDLED, {}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> v = c.bytes;
    const std::vector<uint8_t> want = swapped(v, c.fields);
    EXPECT_EQ(pc_asset_convert_direct(c.path, c.offset, v.data(), v.size(), ctx), c.result) << c.path;
    EXPECT_EQ(v, want) << c.path;
  }
}

// A host-order geometry entry.
std::vector<uint8_t> geo_entry(uint16_t flags, uint16_t idx3, uint16_t idx_off, uint16_t end, uint32_t units,
                               std::vector<uint16_t> descriptors) {
  // Room for a 34-byte head and eight 22-byte descriptors; passing more than eight would write
  // past the end. The fields are stored in host order because the rules read entries the game has
  // already loaded, and memcpy is needed for the u32 at +18, which is not aligned.
  std::vector<uint8_t> e(34 + 22 * 8, 0);
  std::memcpy(&e[0], &flags, 2);
  std::memcpy(&e[12], &idx3, 2);
  std::memcpy(&e[14], &idx_off, 2);
  std::memcpy(&e[16], &end, 2);
  std::memcpy(&e[18], &units, 4);
  for (size_t i = 0; i < descriptors.size(); ++i) std::memcpy(&e[34 + 22 * i], &descriptors[i], 2);
  return e;
}

TEST(AssetRules, GeometryReadsFollowTheMatchingEntry) {
  // Two parts: one without vertex data here, one with a vertex group of
  // (2 << 11 on its +2 word) 2 * 6 + 4 = 16 bytes; then one index triple.
  const std::vector<uint8_t> e = geo_entry(2, 1, 22, 28, 0x50, {0x8000, 0});
  const uint8_t* entries[] = {e.data()};
  PcAssetReadContext ctx;
  ctx.geo_entries = entries;
  ctx.geo_count = 1;
  std::vector<uint8_t> v = pattern(28);
  // The 6-byte part header and the 16-byte group end at 22, where the entry says the indices
  // begin. One triple then takes 22 to 27, so all 14 halves of the read are swapped.
  put16(v, 0, 0x1111), put16(v, 2, 1), put16(v, 4, 0);  // part header: one group, no skip
  put16(v, 6, 0x0AAA), put16(v, 8, 2 << 11);
  const std::vector<uint8_t> orig = v;
  std::vector<Field> f;
  span(f, 0, 21, 2), span(f, 22, 27, 2);
  // The entry is found by its position, units * 2: 0x50 * 2 = 0xA0.
  ASSERT_EQ(pc_asset_convert_direct("level/ogeo", 0xA0, v.data(), v.size(), ctx), PC_ASSET_CONVERTED);
  EXPECT_EQ(v, swapped(orig, f));
  EXPECT_FALSE(ctx.geo_unmatched);

  // Two bytes further on, no entry matches. A direct read then has no layout to follow and is
  // refused, and the flag records it.
  std::vector<uint8_t> w = pattern(28);
  EXPECT_EQ(pc_asset_convert_direct("level/ogeo", 0xA2, w.data(), w.size(), ctx), PC_ASSET_UNHANDLED);
  EXPECT_TRUE(ctx.geo_unmatched);
}

TEST(AssetRules, BlockReadsByPath) {
  // Block read of the entry's index words: offset = +14 + units * 2, length
  // (end - start + 1) & ~1, min(length / 2, count * 3) words.
  const std::vector<uint8_t> e = geo_entry(0, 2, 10, 40, 0x20, {});
  const uint8_t* entries[] = {e.data()};
  PcAssetReadContext ctx;
  ctx.geo_entries = entries;
  ctx.geo_count = 1;
  // The entry runs from 10 to 40, so the length is 31 & ~1 = 30 bytes or 15 words. Two triples
  // need only 6, so 12 bytes are swapped and the other 18 stay.
  std::vector<uint8_t> v = pattern(30);
  std::vector<Field> f;
  span(f, 0, 2 * 6 - 1, 2);
  const std::vector<uint8_t> want = swapped(v, f);
  ASSERT_EQ(pc_asset_convert_block("level/ogeo", 10 + 0x40, v.data(), v.size(), ctx), PC_ASSET_CONVERTED);
  EXPECT_EQ(v, want);

  // No matching entry: every 16-bit word.
  std::vector<uint8_t> u = pattern(9);
  std::vector<Field> g;
  span(g, 0, 8, 2);
  const std::vector<uint8_t> want_all = swapped(u, g);
  // Cleared first so that the check below proves this very call set it.
  ctx.geo_unmatched = false;
  // Unlike the direct read, a block without an entry is still converted, as plain halves: four of
  // them here, with byte 8 left.
  ASSERT_EQ(pc_asset_convert_block("level/ogeo", 3, u.data(), u.size(), ctx), PC_ASSET_CONVERTED);
  EXPECT_EQ(u, want_all);
  EXPECT_TRUE(ctx.geo_unmatched);

  // The 76-byte text record: where the extra u16 lies depends on its words.
  struct TextCase {
    uint32_t r, f;
    size_t u16_at;  // 0: none
  };
  // The extra half appears only in the cases where f has 0x100. Then 0x8000 in r puts it at 10,
  // 0x200 in r or 0x10 in f puts it at 74, and with none of these it is at 58.
  for (const TextCase& c : {TextCase{0x8000, 0x100, 10}, TextCase{0x200, 0x100, 74}, TextCase{0, 0x110, 74},
                            TextCase{0, 0x100, 58}, TextCase{0x8000, 0, 0}}) {
    std::vector<uint8_t> t = pattern(76);
    put32(t, 0, c.r), put32(t, 4, c.f);
    std::vector<Field> tf{{0, 4}, {4, 4}};
    if (c.u16_at) tf.push_back({c.u16_at, 2});
    const std::vector<uint8_t> want_t = swapped(t, tf);
    ASSERT_EQ(pc_asset_convert_block("level/text", 0, t.data(), t.size(), ctx), PC_ASSET_CONVERTED);
    EXPECT_EQ(t, want_t) << c.r << " " << c.f;
  }
  std::vector<uint8_t> k = pattern(8);
  EXPECT_EQ(pc_asset_convert_block("level/koff", 0, k.data(), k.size(), ctx), PC_ASSET_CONVERTED);
  EXPECT_EQ(host32(k, 4), uint32_t(pattern(8)[4]) << 24 | pattern(8)[5] << 16 | pattern(8)[6] << 8 | pattern(8)[7]);
  std::vector<uint8_t> x = pattern(8);
  // A known path whose data is bytes: reported as converted with nothing changed, so x can serve
  // again for the unknown path below.
  EXPECT_EQ(pc_asset_convert_block("level/l01/pvsd", 0, x.data(), x.size(), ctx), PC_ASSET_CONVERTED);
  EXPECT_EQ(x, pattern(8));
  EXPECT_EQ(pc_asset_convert_block("level/else", 0, x.data(), x.size(), ctx), PC_ASSET_UNHANDLED);
}

// The decompressed block is all halves, with byte 6 of 7 left over. The two drive tables have
// 32-byte records, and two of each are converted to show that the fields repeat at the stride.
TEST(AssetRules, DecompressedBlocksAndDriveRecords) {
  std::vector<uint8_t> v = pattern(7);
  std::vector<Field> f;
  span(f, 0, 5, 2);
  const std::vector<uint8_t> want = swapped(v, f);
  pc_asset_convert_decompressed(v.data(), v.size(), false);
  EXPECT_EQ(v, want);

  std::vector<uint8_t> table = pattern(64);
  const std::vector<uint8_t> want_table = swapped(table, {{24, 4}, {28, 4}, {56, 4}, {60, 4}});
  pc_asset_convert_volume_table(table.data(), table.size());
  EXPECT_EQ(table, want_table);

  std::vector<uint8_t> dir = pattern(64);
  const std::vector<uint8_t> want_dir =
      swapped(dir, {{0, 4}, {4, 4}, {8, 4}, {14, 2}, {32, 4}, {36, 4}, {40, 4}, {46, 2}});
  pc_asset_convert_directory(dir.data(), dir.size());
  EXPECT_EQ(dir, want_dir);
}

// A grid qualifies by its tile count and its padded tile size, where each tile grows by 4 columns
// and 2 rows. Each refused case breaks a condition, and zero sizes must be refused too rather than
// divided by.
TEST(AssetTiles, GridQualification) {
  struct Case {
    uint32_t W, H, w, h;
    bool ok;
  };
  const Case cases[] = {
      {12 * 24, 9 * 16, 24, 16, true},   // 108 tiles, 28 x 18 = 504
      {12 * 20, 9 * 16, 20, 16, false},  // width not a multiple of 8
      {13 * 24, 9 * 16, 24, 16, false},  // 117 tiles
      {64, 64, 32, 1, false},            // h below 2
      {64, 70, 32, 32, false},           // not a whole number of rows
      {64, 64, 64, 32, false},           // 68 x 34 = 2312 texels
      {0, 0, 0, 0, false},
  };
  for (const Case& c : cases) EXPECT_EQ(pc_asset_grid_qualifies(c.W, c.H, c.w, c.h), c.ok) << c.W << "x" << c.H;
  // Coordinates count 32 to a texel with 16 added. Corner 5 is at the far end on both axes: 24 *
  // 32 + 16 = 784 across and 16 * 32 + 16 = 528 down.
  EXPECT_EQ(pc_asset_padded_coord(0, 0, 24, 16), 16);
  EXPECT_EQ(pc_asset_padded_coord(5, 0, 24, 16), 24 * 32 + 16);
  EXPECT_EQ(pc_asset_padded_coord(5, 1, 24, 16), 16 * 32 + 16);
}

// Stand in for the caller's record of which tiles are ready; the first argument is the caller's
// own pointer, unused here.
bool all_decoded(const void*, uint32_t, uint32_t) { return true; }
bool only_first(const void*, uint32_t c, uint32_t r) { return c == 0 && r == 0; }

TEST(AssetTiles, PaddedTileTakesItsBorderFromNeighboursOrItsOwnEdge) {
  // A 2 x 1 grid of 8 x 2 tiles; texel value = x + 100 * y.
  const uint32_t cols = 2, rows = 1, w = 8, h = 2, pw = 12, ph = 4;
  std::vector<uint16_t> pic(cols * w * rows * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < cols * w; ++x) pic[y * cols * w + x] = uint16_t(x + 100 * y);
  std::vector<uint16_t> out(pw * ph);
  // Odd rows are stored with the two texel pairs of each group of four exchanged, and x ^ 2 undoes
  // that: (9, 1) is read from column 11, at out[23]. This needs a padded width that is a multiple
  // of 4.
  auto at = [&](uint32_t x, uint32_t y) { return out[y * pw + ((y & 1) ? (x ^ 2) : x)]; };

  // The border is one column left, three right and one row above and below, so padded (x, y) shows
  // picture (x - 1, y - 1). At (11, 3) that is column 10 and row 2, which is clamped to row 1: 10
  // + 100 = 110.
  pc_asset_build_padded_tile(pic.data(), cols, rows, w, h, 0, 0, pw, ph, all_decoded, nullptr, out.data());
  EXPECT_EQ(at(0, 0), 0);        // clamped at the picture's corner
  EXPECT_EQ(at(9, 1), 8);        // column 8 lies in the right neighbour
  EXPECT_EQ(at(1, 2), 100);      // row 1 of the picture
  EXPECT_EQ(at(11, 3), 110);     // clamped at the bottom edge

  // With only tile (0, 0) ready, columns past 7 repeat column 7, since the neighbour's texels may
  // not be there yet.
  pc_asset_build_padded_tile(pic.data(), cols, rows, w, h, 0, 0, pw, ph, only_first, nullptr, out.data());
  EXPECT_EQ(at(9, 1), 7);  // the neighbour is not decoded: the tile's own edge
  EXPECT_EQ(at(11, 2), 107);
}

}  // namespace
