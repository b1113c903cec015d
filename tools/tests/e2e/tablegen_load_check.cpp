// End to end: the game image written by dov-elfwrite, its ROM by dov-romwrite
// and its built-in tables by dov-tablegen (all at build time), loaded by the
// ROM-backed loader and, for comparison, from the ELF itself.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dov_sha256.h"
#include "elf32_reader.h"
#include "pc_embedded_tables.h"
#include "pc_guestmem.h"
#include "pc_loader.h"
#include "pc_loader_elf.h"
#include "pc_loader_embedded.h"

extern "C" {
// The loader joins these functions to the image's symbols by name, so they need C names and a
// place in the symbol table: `used` keeps them emitted although the calls are never made here.
__attribute__((noinline, used)) int e2e_boot(void) { return 1; }
__attribute__((noinline, used)) int e2e_tick(void) { return 2; }
// An alias and not another function: both names share one host address.
int e2e_tick_label(void) __attribute__((alias("e2e_tick"), copy(e2e_tick)));
__attribute__((noinline, used)) int e2e_ovl_fn(void) { return 3; }
}

namespace {

const std::string kDir = std::string(DOV_BUILD_DIR) + "/tools/e2e/";

std::vector<uint8_t> file_bytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(read_whole_file(path, &bytes, &error)) << error;
  return bytes;
}

// Copying the bytes out avoids any demand on alignment; the value is read in the host's byte
// order.
template <class T>
T at(uint32_t addr) {
  T v;
  std::memcpy(&v, guest_ptr<void>(addr), sizeof v);
  return v;
}

// Pointers in guest data are 32 bits wide, so a fixed-up word is compared with the low 32 bits of
// the host address.
uint32_t host32(int (*fn)(void)) { return uint32_t(reinterpret_cast<uintptr_t>(fn)); }

// Both load paths must pass these same checks. Numbers read back as host values, byte strings keep
// their order, and words that point to a known function hold its host address.
void expect_loaded_image() {
  EXPECT_EQ(at<uint32_t>(0x40000400), 0x27BDFFE8u);
  EXPECT_EQ(at<uint32_t>(0x41000004), 0x24020007u);
  EXPECT_EQ(at<uint32_t>(0x40044C00), host32(e2e_boot));
  EXPECT_EQ(at<uint32_t>(0x40044C04), host32(e2e_tick));
  EXPECT_EQ(at<uint32_t>(0x40044C08), 0x2Au);
  EXPECT_EQ(std::memcmp(guest_ptr<void>(0x40044C0C), "\x01\x02\x03\x04", 4), 0);
  EXPECT_EQ(at<double>(0x40044C10), 1.5);
  EXPECT_EQ(std::memcmp(guest_ptr<void>(0x40044C18), "hello!!!", 8), 0) << "a byte string keeps its order";
  EXPECT_EQ(at<uint16_t>(0x40044C24), 0x9ABC);
  EXPECT_EQ(at<uint8_t>(0x40044C27), 0xFF);
  // Read through the kseg0 alias, the word still has its guest address; the fix-up shows only at
  // 0x40044C00 itself.
  EXPECT_EQ(at<uint32_t>(kseg0_alias(0x40044C00)), 0x40000400u);
  EXPECT_EQ(at<uint32_t>(0x410B49B0), host32(e2e_ovl_fn));
  // No listed function starts at 0x41000004 (e2e_ovl_fn starts at 0x41000000), so this word keeps
  // its guest value.
  EXPECT_EQ(at<uint32_t>(0x410B49B4), 0x41000004u);
}

class GeneratedTables : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pc_guestmem_init(), 0);
    // Filled with a non-zero pattern before each test, so that the zero read at 0x4006858C after a
    // load proves that the loader cleared the range.
    std::memset(guest_ptr<void>(0x40068580), 0xEE, 0x10);
  }
};

TEST_F(GeneratedTables, DescribeTheImageTheyCameFrom) {
  const std::vector<uint8_t> elf = file_bytes(kDir + "game.elf");
  ASSERT_EQ(pc_loader_has_embedded(), 1);
  EXPECT_EQ(pc_embedded_blob_len, elf.size());
  EXPECT_EQ(std::string(pc_embedded_elf_sha256), dov_sha256_hex(elf.data(), elf.size()));

  ASSERT_EQ(pc_embedded_sections_count, 5u) << ".rel.text is not a game section";
  EXPECT_STREQ(pc_embedded_sections[1].name, ".main.data");
  EXPECT_EQ(pc_embedded_sections[1].rom_offset, 0x2000u);
  EXPECT_EQ(pc_embedded_sections[2].kind, PC_SECTION_ZERO);
  EXPECT_EQ(pc_embedded_sections[4].size, 8u);

  ASSERT_EQ(pc_embedded_fns_count, 4u);
  const char* names[] = {"e2e_boot", "e2e_tick", "e2e_tick_label", "e2e_ovl_fn"};
  for (uint32_t i = 0; i < 4; ++i) EXPECT_STREQ(pc_embedded_fns[i].name, names[i]);
  EXPECT_EQ(pc_embedded_fns[3].guest_addr, 0x41000000u);
}

TEST_F(GeneratedTables, LoadFromTheRom) {
  const std::vector<uint8_t> rom = file_bytes(kDir + "game.z64");
  PcLoadSection records[16];
  PcLoadStats stats;
  ASSERT_EQ(pc_loader_load_embedded(rom.data(), rom.size(), records, 16, &stats), 5);
  // The three words are those at 0x40044C00, 0x40044C04 and 0x410B49B0.
  EXPECT_EQ(stats.fnptr_fixups, 3u);
  EXPECT_EQ(stats.unresolved, 0u);
  EXPECT_EQ(stats.bss_bytes, 0x10u);
  EXPECT_EQ(at<uint32_t>(0x4006858C), 0u);
  expect_loaded_image();
}

TEST_F(GeneratedTables, LoadFromTheElfGivesTheSameMemory) {
  PcLoadSection records[16];
  PcLoadStats stats;
  ASSERT_EQ(pc_loader_load_elf((kDir + "game.elf").c_str(), records, 16, &stats), 5);
  EXPECT_EQ(stats.entry, 0x40000400u);
  EXPECT_EQ(stats.fnptr_fixups, 3u);
  expect_loaded_image();
}

// The same load in a copy of this program without its symbol table: no name
// can be joined, no data word is fixed, and the load still succeeds.
TEST_F(GeneratedTables, StrippedProgramLoadsWithoutFixUps) {
  // The stripped copy runs this same test. The variable tells it that it is the child; without it
  // the child would start another child in turn.
  if (std::getenv("DOV_STRIPPED_CHILD")) {
    // Starts at 1 so that the 0 expected below must have been written by the call.
    uint32_t count = 1;
    EXPECT_EQ(read_host_syms(&count), nullptr);
    EXPECT_EQ(count, 0u);
    const std::vector<uint8_t> rom = file_bytes(kDir + "game.z64");
    PcLoadStats stats;
    ASSERT_EQ(pc_loader_load_embedded(rom.data(), rom.size(), nullptr, 0, &stats), 5);
    EXPECT_EQ(stats.fnptr_fixups, 0u);
    // One for each of the four entries in the function table, the alias included.
    EXPECT_EQ(stats.unresolved, 4u);
    EXPECT_EQ(at<uint32_t>(0x40044C00), 0x40000400u);
    EXPECT_EQ(at<double>(0x40044C10), 1.5);
    return;
  }
  // The path is in single quotes so that the shell takes a build directory with spaces as one
  // word.
  const std::string command = "DOV_STRIPPED_CHILD=1 '" + std::string(DOV_BUILD_DIR) +
                              "/tools/tools_tablegen_load_test.stripped' "
                              "--gtest_filter=GeneratedTables.StrippedProgramLoadsWithoutFixUps >/dev/null";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
