// The cartridge builder read back byte by byte: the volume table, headers,
// depth-first directories with subtree sizes, raw and zlib contents with the
// pad byte, and the manifest's refusals.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "cart_builder.h"

namespace {

// The image is big-endian, so the word is put together byte by byte, whatever the host's order.
// Each cast comes before its shift because a byte promoted to int could overflow at bit 31. The
// index is not checked here: at + 3 has to lie inside the image.
uint32_t be32(const RomImage& rom, uint32_t at) {
  return uint32_t(rom.bytes[at]) << 24 | uint32_t(rom.bytes[at + 1]) << 16 | uint32_t(rom.bytes[at + 2]) << 8 |
         rom.bytes[at + 3];
}

// Each entry sets up a case checked below: seven bytes of text force a pad byte, the second name
// fills all 16 characters, three paths share levels but must yield one node for it, and font takes
// the sized form. extra has no files, only the nodir word.
const char* kManifest = R"(# two volumes
volume main
file levels/one/map raw text:abcdefg
file levels/one/exactly16chars.. zlib pattern:9000:3
file levels/two raw hex:00ff10
file font sized text:FONT
volume extra nodir
)";

TEST(CartBuilder, ManifestWritesTableHeadersDirectoriesAndFiles) {
  std::vector<CartVolume> volumes;
  std::string error;
  ASSERT_TRUE(cart_parse_manifest(kManifest, &volumes, &error)) << error;
  ASSERT_EQ(volumes.size(), 2u);
  // 2 MiB is enough: past the data base at 0x10C290 it leaves 0xF3D70 bytes for both volumes.
  RomImage rom = rom_new(0x200000);
  CartLayout layout;
  ASSERT_TRUE(cart_place_volumes(&rom, volumes, &layout, &error)) << error;

  EXPECT_STREQ(reinterpret_cast<const char*>(&rom.bytes[CART_VOLUME_TABLE_ROM]), "main");
  // A table entry is 32 bytes, with the nodir word at +24 and the volume's offset at +28. The
  // first volume starts right at the data base, hence offset 0.
  EXPECT_EQ(be32(rom, CART_VOLUME_TABLE_ROM + 24), 0u);
  EXPECT_EQ(be32(rom, CART_VOLUME_TABLE_ROM + 28), 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(&rom.bytes[CART_VOLUME_TABLE_ROM + 32]), "extra");
  // Second entry: 32 + 24 = 56 for the nodir word and 32 + 28 = 60 for the offset.
  EXPECT_EQ(be32(rom, CART_VOLUME_TABLE_ROM + 56), 1u);
  EXPECT_EQ(CART_DATA_BASE_ROM + be32(rom, CART_VOLUME_TABLE_ROM + 60), layout.volume_rom[1]);

  const uint32_t base = layout.volume_rom[0];
  EXPECT_EQ(base, CART_DATA_BASE_ROM);
  // The header's first word counts from the volume's own base, not from the data base as the
  // table's offsets do.
  EXPECT_EQ(base + be32(rom, base), layout.directory_rom[0]);
  EXPECT_EQ(be32(rom, base + 4), 0x80000000u | 6u * 32);  // levels, one, map, 16, two, font
  ASSERT_EQ(layout.node_count[0], 6u);

  // Depth-first: a directory's subtree bytes count its own node.
  struct Node { const char* name; uint8_t flags; uint16_t subtree; };
  // levels spans itself, one, map, exactly16chars.. and two: 5 * 32 = 160 bytes. Adding that to
  // its own position lands on font, its next sibling. Files carry 0.
  const Node want[] = {{"levels", 0x80, 5 * 32}, {"one", 0x80, 3 * 32}, {"map", 0, 0},
                       {"exactly16chars..", 0, 0}, {"two", 0, 0}, {"font", 0x04, 0}};
  for (uint32_t i = 0; i < 6; ++i) {
    const uint32_t n = layout.directory_rom[0] + 32 * i;
    // The name is the last 16 bytes of the node and a 16-character name has no terminator, so
    // strnlen stops at 16 instead of running into the next node.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&rom.bytes[n + 16]), strnlen(reinterpret_cast<const char*>(&rom.bytes[n + 16]), 16)), want[i].name);
    EXPECT_EQ(rom.bytes[n + 12], want[i].flags) << i;
    EXPECT_EQ(uint16_t(rom.bytes[n + 14] << 8 | rom.bytes[n + 15]), want[i].subtree) << i;
  }
  ASSERT_EQ(layout.files.size(), 4u);
  // Raw: stored length 0xFFFFFFFF; the pad byte keeps the next file even.
  const CartPlaced& map = layout.files[0];
  EXPECT_EQ(be32(rom, map.node_rom + 8), CART_STORED_RAW);
  EXPECT_EQ(be32(rom, map.node_rom + 4), 7u);
  EXPECT_EQ(std::memcmp(&rom.bytes[map.data_rom], "abcdefg", 7), 0);
  EXPECT_EQ(layout.files[1].data_rom, map.data_rom + 8);
  // Zlib: inflates to the stated size.
  const CartPlaced& z = layout.files[1];
  EXPECT_EQ(be32(rom, z.node_rom + 8), z.stored);
  std::vector<uint8_t> out(9000);
  // uncompress reads the buffer's capacity from out_len and writes the inflated length back, so it
  // must be set before the call.
  uLongf out_len = out.size();
  ASSERT_EQ(uncompress(out.data(), &out_len, &rom.bytes[z.data_rom], z.stored), Z_OK);
  EXPECT_EQ(out, cart_pattern_bytes(9000, 3));
  // Sized raw: flag 0x04 and the size in the stored-length field.
  EXPECT_EQ(be32(rom, layout.files[3].node_rom + 8), 4u);
}

TEST(CartBuilder, FileContentsComeFromAnotherBuildStepsOutput) {
  const std::string path = testing::TempDir() + "cart_from_input.bin";
  // The explicit length matters: the first byte is NUL, and a plain C string would end there.
  const std::string bytes("\x00\x01\xff\n\x7f", 5);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // manifest is parsed.
  std::ofstream(path, std::ios::binary) << bytes;
  std::vector<CartVolume> volumes;
  std::string error;
  ASSERT_TRUE(cart_parse_manifest("volume v\nfile sound/sbank raw from:" + path + "\n", &volumes, &error)) << error;
  ASSERT_EQ(volumes.size(), 1u);
  ASSERT_EQ(volumes[0].files.size(), 1u);
  EXPECT_EQ(std::string(volumes[0].files[0].data.begin(), volumes[0].files[0].data.end()), bytes);
}

TEST(CartBuilder, RefusesWhatDoesNotFit) {
  struct Case { const char* manifest; const char* says; };
  const Case cases[] = {
      {"file a raw text:x\n", "after a volume"},
      {"volume v\nfile a bogus text:x\n", "unknown storage"},
      {"volume v\nfile a raw hex:abc\n", "odd number"},
      {"volume v\nfile a raw nothing\n", "unknown contents"},
      {"volume v\nfrobnicate\n", "unknown word"},
      {"volume v\nfile a raw from:/nonexistent/cart-input\n", "cannot read"},
  };
  for (const Case& c : cases) {
    std::vector<CartVolume> volumes;
    std::string error;
    EXPECT_FALSE(cart_parse_manifest(c.manifest, &volumes, &error)) << c.manifest;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
  struct Bad { std::vector<CartVolume> volumes; const char* says; };
  // Built by hand, since these faults are found when volumes are placed: a 17-character component,
  // "a" as both file and directory, a name over 23 characters, and three volumes for a two-entry
  // table.
  const Bad bad[] = {
      {{{"v", false, {{"a/seventeen_chars_x", {1}, CartStore::raw}}}}, "longer than 16"},
      {{{"v", false, {{"a", {1}, CartStore::raw}, {"a/b", {1}, CartStore::raw}}}}, "clashes"},
      {{{"a_volume_name_of_24_chars", false, {}}}, "1 to 23"},
      {{{"a"}, {"b"}, {"c"}}, "at most two"},
  };
  for (const Bad& b : bad) {
    RomImage rom = rom_new(0x200000);
    CartLayout layout;
    std::string error;
    EXPECT_FALSE(cart_place_volumes(&rom, b.volumes, &layout, &error));
    EXPECT_NE(error.find(b.says), std::string::npos) << error;
  }
}

TEST(CartBuilder, CommandLineWritesA32MiBImage) {
  const std::string out = std::string(DOV_BUILD_DIR) + "/tools/cart/small_test.z64";
  const std::string cmd = std::string(DOV_BUILD_DIR) + "/tools/cart/dov-cartwrite " + DOV_SOURCE_DIR +
                          "/tools/cart/tests/data/small.manifest " + out;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(out, std::ios::binary);
  RomImage rom;
  rom.bytes.assign(std::istreambuf_iterator<char>(in), {});
  ASSERT_EQ(rom.bytes.size(), size_t(CART_ROM_BYTES));
  EXPECT_STREQ(reinterpret_cast<const char*>(&rom.bytes[CART_VOLUME_TABLE_ROM]), "main");
  EXPECT_EQ(be32(rom, CART_DATA_BASE_ROM + 4), 0x80000000u | 4u * 32);  // text, hello, data, blob
  // A manifest with a fault: a line naming it, status 1.
  const std::string bad = std::string(DOV_BUILD_DIR) + "/tools/cart/bad.manifest";
  std::ofstream(bad) << "file x raw text:y\n";
  EXPECT_NE(std::system((std::string(DOV_BUILD_DIR) + "/tools/cart/dov-cartwrite " + bad + " " + out + ".bad 2>/dev/null").c_str()), 0);
}

TEST(CartBuilder, CommandLineWritesOverABaseImageWithTheHeadersClockRate) {
  const std::string dir = std::string(DOV_BUILD_DIR) + "/tools/cart/";
  const std::string base = dir + "base_test.z64", out = dir + "based_test.z64";
  {
    std::ofstream b(base, std::ios::binary);
    // The base covers only 0 to 0x1FFF, well below the volume table, so its bytes and the file
    // system cannot overlap.
    const std::string head(0x2000, '\x5A');
    b << head;
  }
  const std::string tool = dir + "dov-cartwrite ";
  ASSERT_EQ(std::system((tool + "--base " + base + " --clock 0x5968E48 " + DOV_SOURCE_DIR +
                         "/tools/cart/tests/data/small.manifest " + out).c_str()),
            0);
  std::ifstream in(out, std::ios::binary);
  RomImage rom;
  rom.bytes.assign(std::istreambuf_iterator<char>(in), {});
  ASSERT_EQ(rom.bytes.size(), size_t(CART_ROM_BYTES));
  // The tool copies the base first and the clock after it; in the other order these four bytes
  // would read 0x5A5A5A5A.
  EXPECT_EQ(be32(rom, 4), 0x5968E48u);  // the clock rate word
  EXPECT_EQ(rom.bytes[0], 0x5A);        // the base image kept
  EXPECT_EQ(rom.bytes[0x1FFF], 0x5A);
  EXPECT_EQ(rom.bytes[0x2000], 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(&rom.bytes[CART_VOLUME_TABLE_ROM]), "main");
  // Refusals: a clock of 0, a missing base, an option without its value.
  for (const std::string& args : {std::string("--clock 0 "), std::string("--base ") + dir + "missing.z64 ",
                                  std::string("--clock ")}) {
    // With a bare --clock the manifest path is taken as its value; strtoul stops at a character
    // that is no digit and the tool answers with its usage text.
    const std::string cmd = tool + args + DOV_SOURCE_DIR + "/tools/cart/tests/data/small.manifest " + out +
                            ".bad 2>/dev/null";
    EXPECT_NE(std::system(cmd.c_str()), 0) << args;
  }
}

}  // namespace
