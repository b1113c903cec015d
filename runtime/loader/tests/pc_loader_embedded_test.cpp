// The ROM-backed load over a small synthetic game: one code range, a KUSEG data
// section with fields of every width, a BSS range and a KSEG0 data section.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "elf32_image.h"
#include "pc_embedded_tables.h"
#include "pc_guestmem.h"
#include "pc_loader.h"
#include "pc_loader_embedded.h"
#include "pc_loader_fnptr.h"
#include "pc_loader_hostsyms.h"
#include "pc_loader_place.h"
#include "pc_loader_tables.h"
#include "rom_writer.h"

// Host functions standing for game functions. Distinct bodies, so that no two
// are folded into one.
extern "C" {
__attribute__((noinline, used)) int ldr_fn_alpha(void) { return 1; }
__attribute__((noinline, used)) int ldr_fn_beta(void) { return 2; }
int ldr_fn_beta_label(void) __attribute__((alias("ldr_fn_beta"), copy(ldr_fn_beta)));
__attribute__((noinline, used)) int ldr_fn_gamma(void) { return 3; }
__attribute__((noinline, used)) int __wrap_ldr_fn_gamma(void) { return 30 + ldr_fn_gamma(); }
__attribute__((noinline, used)) int ldr_fn_delta(void) { return 4; }
__attribute__((noinline, used)) int ldr_fn_epsilon(void) { return 5; }
}

namespace {

constexpr uint32_t kText = 0x40000400, kData = 0x40001000, kBss = 0x40002000, kK0Data = 0x80300000;
constexpr uint32_t kAlpha = 0x40000400, kBeta = 0x40000408, kGamma = 0x4000040C, kDelta = 0x40000410,
                   kMissing = 0x40000414;

}  // namespace

const PcEmbeddedSection pc_embedded_sections[] = {
    {kText, 0x20, 0x100, PC_SECTION_CODE, ".main.text"},
    {kData, 0x40, 0x200, PC_SECTION_DATA, ".main.data"},
    {kBss, 0x40, 0, PC_SECTION_ZERO, ".bss_40002000"},
    {kK0Data, 0x10, 0x300, PC_SECTION_DATA, ".k0.data"},
};
const uint32_t pc_embedded_sections_count = 4;

const PcEmbeddedFn pc_embedded_fns[] = {
    {kAlpha, 0, "ldr_fn_alpha"},     {kBeta, 0, "ldr_fn_beta"},       {kBeta, 0, "ldr_fn_beta_label"},
    {kGamma, 0, "ldr_fn_gamma"},     {kDelta, 0, "ldr_fn_delta"},     {kDelta, 0, "ldr_fn_epsilon"},
    {kMissing, 0, "ldr_fn_missing"},
};
const uint32_t pc_embedded_fns_count = 7;

const PcDataLayoutRow g_pc_data_layout[] = {
    {kData + 0x00, 4, 1, {}},  {kData + 0x04, 4, 2, {}},  {kData + 0x08, 16, 4, {}}, {kData + 0x18, 8, 8, {}},
    {kData + 0x20, 16, 4, {}}, {kData + 0x30, 16, 1, {}}, {kK0Data, 8, 4, {}},       {kK0Data + 8, 8, 2, {}},
};
const uint32_t g_pc_data_layout_count = 8;

const char pc_embedded_elf_sha256[65] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const uint32_t pc_embedded_blob_len = 4096;

namespace {

template <class T>
T at(uint32_t addr) {
  T v;
  std::memcpy(&v, guest_ptr<void>(addr), sizeof v);
  return v;
}

uint32_t host32(int (*fn)(void)) { return uint32_t(reinterpret_cast<uintptr_t>(fn)); }

RomImage synthetic_rom() {
  RomImage rom = rom_new(0x310, 0xCC);
  std::vector<uint8_t> text;
  for (uint32_t i = 0; i < 8; ++i) be_put32(text, 0x27BD0000 + i);
  rom_place(&rom, 0x100, text.data(), text.size(), nullptr);

  std::vector<uint8_t> data = {'T', 'A', 'G', '!'};
  be_put16(data, 0x1122);
  be_put16(data, 0x3344);
  for (uint32_t w : {kAlpha, kBeta, 0x12345678u, kGamma}) be_put32(data, w);
  uint64_t one_and_half;
  double d = 1.5;
  std::memcpy(&one_and_half, &d, 8);
  be_put64(data, one_and_half);
  // kAlpha here is a count that happens to equal a function address.
  for (uint32_t w : {kDelta, kAlpha, kMissing, 0u}) be_put32(data, w);
  for (int i = 0; i < 16; ++i) data.push_back(uint8_t(0xA0 + i));
  rom_place(&rom, 0x200, data.data(), data.size(), nullptr);

  std::vector<uint8_t> k0;
  be_put32(k0, kAlpha);
  be_put32(k0, 7);
  be_put16(k0, 0xBEEF);
  be_put16(k0, 0x0102);
  be_put32(k0, 0xDDCCBBAA);
  rom_place(&rom, 0x300, k0.data(), k0.size(), nullptr);
  return rom;
}

class EmbeddedLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_EQ(pc_guestmem_init(), 0);
    std::memset(guest_ptr<void>(kBss), 0xEE, 0x40);
  }
};

TEST_F(EmbeddedLoad, PlacesCodeDataAndBssAndFixesFunctionWords) {
  ASSERT_EQ(pc_loader_has_embedded(), 1);
  RomImage rom = synthetic_rom();
  PcLoadSection records[3];
  std::memset(records, 0x5A, sizeof records);
  PcLoadStats stats;
  ASSERT_EQ(pc_loader_load_embedded(rom.bytes.data(), rom.bytes.size(), records, 2, &stats), 4);

  // Only the records the caller made room for.
  EXPECT_STREQ(records[0].name, ".main.text");
  EXPECT_EQ(records[1].guest_addr, kData);
  EXPECT_EQ(records[1].is_data, 1);
  EXPECT_EQ(records[1].is_zero, 0);
  EXPECT_EQ(records[2].guest_addr, 0x5A5A5A5Au);

  EXPECT_EQ(stats.sections, 4u);
  EXPECT_EQ(stats.data_bytes, 0x50u);
  EXPECT_EQ(stats.bss_bytes, 0x40u);
  EXPECT_EQ(stats.fnptr_fixups, 6u);  // alpha, beta, gamma, delta, alpha-the-count, alpha in KSEG0
  EXPECT_EQ(stats.unresolved, 1u);
  EXPECT_EQ(stats.entry, 0u);
  EXPECT_EQ(pc_fnptr_table_total(), 7u);
  EXPECT_EQ(pc_fnptr_table_count(), 6u);

  // Code: host-order words at the address and at its KSEG0 alias.
  for (uint32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(at<uint32_t>(kText + 4 * i), 0x27BD0000 + i);
    EXPECT_EQ(at<uint32_t>(kseg0_alias(kText) + 4 * i), 0x27BD0000 + i);
  }
  for (uint32_t i = 0; i < 0x40; i += 4) EXPECT_EQ(at<uint32_t>(kBss + i), 0u);

  // Every width converts; bytes stay as they are.
  EXPECT_EQ(std::memcmp(guest_ptr<void>(kData), "TAG!", 4), 0);
  EXPECT_EQ(at<uint16_t>(kData + 4), 0x1122);
  EXPECT_EQ(at<uint16_t>(kData + 6), 0x3344);
  EXPECT_EQ(at<double>(kData + 0x18), 1.5);
  EXPECT_EQ(at<uint8_t>(kData + 0x30), 0xA0);
  EXPECT_EQ(at<uint8_t>(kData + 0x3F), 0xAF);

  // KUSEG copy: host addresses, a wrap preferred over the routine it wraps.
  EXPECT_EQ(at<uint32_t>(kData + 0x08), host32(ldr_fn_alpha));
  EXPECT_EQ(at<uint32_t>(kData + 0x0C), host32(ldr_fn_beta));
  EXPECT_EQ(at<uint32_t>(kData + 0x10), 0x12345678u);
  EXPECT_EQ(at<uint32_t>(kData + 0x14), host32(__wrap_ldr_fn_gamma));
  const uint32_t delta_word = at<uint32_t>(kData + 0x20);
  EXPECT_TRUE(delta_word == host32(ldr_fn_delta) || delta_word == host32(ldr_fn_epsilon)) << std::hex << delta_word;
  EXPECT_EQ(at<uint32_t>(kData + 0x24), host32(ldr_fn_alpha)) << "a number equal to a function address is replaced";
  EXPECT_EQ(at<uint32_t>(kData + 0x28), kMissing) << "no host function: left alone";

  // KSEG0 copy of the KUSEG section: converted, but with the game's addresses.
  const uint32_t k0 = kseg0_alias(kData);
  EXPECT_EQ(at<uint16_t>(k0 + 4), 0x1122);
  EXPECT_EQ(at<uint32_t>(k0 + 0x08), kAlpha);
  EXPECT_EQ(at<uint32_t>(k0 + 0x14), kGamma);
  EXPECT_EQ(at<double>(k0 + 0x18), 1.5);

  // A KSEG0 section is placed once, fixed in place.
  EXPECT_EQ(at<uint32_t>(kK0Data), host32(ldr_fn_alpha));
  EXPECT_EQ(at<uint32_t>(kK0Data + 4), 7u);
  EXPECT_EQ(at<uint16_t>(kK0Data + 8), 0xBEEF);
  EXPECT_EQ(at<uint16_t>(kK0Data + 12), 0xDDCC);

  EXPECT_EQ(pc_fnptr_lookup(kGamma), uint64_t(reinterpret_cast<uintptr_t>(__wrap_ldr_fn_gamma)));
  EXPECT_EQ(pc_fnptr_lookup(kMissing), 0u);
  EXPECT_EQ(pc_fnptr_lookup(kBeta), uint64_t(reinterpret_cast<uintptr_t>(ldr_fn_beta)));
}

TEST_F(EmbeddedLoad, NoTextMirrorLeavesCodeZero) {
  setenv("QAVO_NO_TEXT_MIRROR", "", 1);
  RomImage rom = synthetic_rom();
  PcLoadStats stats;
  ASSERT_EQ(pc_loader_load_embedded(rom.bytes.data(), rom.bytes.size(), nullptr, 0, &stats), 4);
  for (uint32_t i = 0; i < 0x20; i += 4) {
    EXPECT_EQ(at<uint32_t>(kText + i), 0u);
    EXPECT_EQ(at<uint32_t>(kseg0_alias(kText) + i), 0u);
  }
  EXPECT_EQ(at<uint16_t>(kData + 4), 0x1122);
  EXPECT_EQ(at<uint32_t>(kData + 0x08), host32(ldr_fn_alpha));
  EXPECT_EQ(stats.fnptr_fixups, 6u);
}

TEST_F(EmbeddedLoad, RefusesMissingOrShortRomAndUnmappedDestinations) {
  RomImage rom = synthetic_rom();
  PcLoadStats stats;
  EXPECT_EQ(pc_loader_load_embedded(nullptr, 0, nullptr, 0, &stats), -1);
  EXPECT_EQ(pc_loader_load_embedded(rom.bytes.data(), 0, nullptr, 0, &stats), -1);
  // The KSEG0 section's last byte is one past the image.
  EXPECT_EQ(pc_loader_load_embedded(rom.bytes.data(), 0x30F, nullptr, 0, &stats), -1);

  // Destinations outside every guest window: the gap below KUSEG, KUSEG's end,
  // and a KUSEG range whose KSEG0 twin would be fine but which itself is not.
  const PcEmbeddedSection outside[] = {
      {0x30000000, 0x10, 0x100, PC_SECTION_CODE, ".text"},
      {0x47FFFFF0, 0x20, 0x100, PC_SECTION_CODE, ".text"},
      {0x3FFFFFF0, 0x20, 0, PC_SECTION_ZERO, ".bss"},
      {0xBFFFFFF8, 0x10, 0x200, PC_SECTION_DATA, ".data"},
  };
  const PcDataLayoutRow layout[] = {{0xBFFFFFF8, 0x10, 1, {}}};
  for (const PcEmbeddedSection& s : outside) {
    PcLoaderTables tables = pc_loader_builtin_tables();
    tables.sections = &s;
    tables.section_count = 1;
    tables.layout = layout;
    tables.layout_count = 1;
    EXPECT_EQ(pc_loader_load_rom(tables, rom.bytes.data(), rom.bytes.size(), nullptr, 0, &stats), -1)
        << std::hex << s.guest_addr;
  }
}

// The load fails with the FATAL line and start-up ends with status 1; the
// process is not killed by a signal.
TEST_F(EmbeddedLoad, LayoutRowOnePastTheSectionIsFatal) {
  RomImage rom = synthetic_rom();
  const PcDataLayoutRow layout[] = {{kData, 0x30, 4, {}}, {kData + 0x30, 0x11, 1, {}}};
  PcLoaderTables tables = pc_loader_builtin_tables();
  tables.layout = layout;
  tables.layout_count = 2;
  PcLoadStats stats;
  testing::internal::CaptureStderr();
  EXPECT_EQ(pc_loader_load_rom(tables, rom.bytes.data(), rom.bytes.size(), nullptr, 0, &stats), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[pc_loader] FATAL: typed layout covered 48 / 64 B of section @0x40001000\n"), std::string::npos)
      << err;
}

TEST_F(EmbeddedLoad, HostFunctionOutsideTheImageIsFatal) {
  const PlatSymbol outside[] = {{"ldr_fn_alpha", 0x7F0000001000ull}};
  PcHostSymbols host = pc_loader_host_symbols();
  host.symbols = outside;
  host.count = 1;
  pc_fnptr_table_reset();
  EXPECT_DEATH(pc_fnptr_join(kAlpha, "ldr_fn_alpha", host),
               "FATAL: host fnptr ldr_fn_alpha \\(guest 0x40000400\\) resolved outside PE image range: 0x7f0000001000");
}

TEST_F(EmbeddedLoad, HostFunctionAbove4GiBIsFatalAtFixUp) {
  // An image range that reaches past 4 GiB lets the row in; the fix-up refuses it.
  const PlatSymbol high[] = {{"ldr_fn_alpha", 0x120000000ull}};
  const PcHostSymbols host = {high, 1, 0, 1ull << 40};
  pc_fnptr_table_reset();
  ASSERT_EQ(pc_fnptr_join(kAlpha, "ldr_fn_alpha", host), 1);
  pc_fnptr_table_sort();
  std::vector<uint8_t> data;
  be_put32(data, kAlpha);
  const PcDataLayoutRow layout[] = {{kData, 4, 4, {}}};
  PcLoadStats stats = {};
  EXPECT_DEATH(pc_loader_convert_data(layout, 1, ".main.data", kData, data.data(), data.size(), &stats),
               "FATAL: fnptr @0x40001000 -> 0x120000000 >= 4 GiB");
}

}  // namespace
