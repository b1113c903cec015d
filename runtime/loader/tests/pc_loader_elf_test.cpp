// Loading the game image from a big-endian ELF32 file, and refusing damaged ones.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "elf32_writer.h"
#include "pc_embedded_tables.h"
#include "pc_guestmem.h"
#include "pc_loader.h"
#include "pc_loader_elf.h"

extern "C" {
// C linkage and `used` keep these functions in the program under the plain names that the ELF
// image's symbols carry, so the join can find them; `noinline` keeps calls from being folded away.
__attribute__((noinline, used)) int elf_fn_one(void) { return 1; }
__attribute__((noinline, used)) int elf_fn_two(void) { return 2; }
}

namespace {
constexpr uint32_t kText = 0x40010000, kData = 0x40011000, kBss = 0x40012000;
}

// The ELF source has no built-in sections or names, only the layout of its data.
const PcEmbeddedSection pc_embedded_sections[1] = {};
// Zero counts keep a load from reading the one-element arrays, which are there because a C++ array
// cannot have zero length.
const uint32_t pc_embedded_sections_count = 0;
const PcEmbeddedFn pc_embedded_fns[1] = {};
const uint32_t pc_embedded_fns_count = 0;
// Rows are in address order, as the conversion's search needs, and add up to the 16 data bytes:
// two words, two halfwords and four single bytes.
const PcDataLayoutRow g_pc_data_layout[] = {{kData, 8, 4, {}}, {kData + 8, 4, 2, {}}, {kData + 12, 4, 1, {}}};
const uint32_t g_pc_data_layout_count = 3;
const char pc_embedded_elf_sha256[65] = "";
const uint32_t pc_embedded_blob_len = 0;

namespace {

// Builds the valid image that the tests load as it is or damage. Three of its sections belong to
// the game and three do not, and its symbols mix functions the host defines with names that must
// stay without a row.
Elf32Image game_image() {
  Elf32Image image;
  image.entry = 0x40010004;
  std::vector<uint8_t> text, data;
  for (uint32_t w : {0x03E00008u, 0x24020001u, 0x27BDFFF0u, 0x00000000u}) be_put32(text, w);
  // The only data word equal to a function address, so a load makes exactly one fix-up; the 42
  // after it must stay as it is.
  be_put32(data, kText + 8);  // elf_fn_two
  be_put32(data, 42);
  be_put16(data, 0x1234);
  be_put16(data, 0x5678);
  data.insert(data.end(), {'a', 'b', 'c', 'd'});
  image.sections.push_back(elf32_code(".text", kText, text));
  image.sections.push_back(elf32_data(".data", kData, data));
  image.sections.push_back(elf32_bss(".bss_40012000", kBss, 0x20));
  // Relocation and note sections carry ".text"/".data" in their names but are
  // not part of the image.
  Elf32Section rel, rela, comment;
  rel.name = ".rel.text";
  rel.type = ELF32_SHT_REL;
  rel.flags = 0;
  rel.bytes = std::vector<uint8_t>(8, 0x11);
  rela.name = ".rela.data";
  rela.type = ELF32_SHT_RELA;
  rela.flags = 0;
  rela.bytes = std::vector<uint8_t>(12, 0x22);
  comment.name = ".comment.data";
  comment.flags = 0;
  comment.bytes = {'x', 0};
  image.sections.push_back(rel);
  image.sections.push_back(rela);
  image.sections.push_back(comment);
  // The first two names have a host function. The label shares elf_fn_two's address but counts as
  // unresolved, while the data object and the zero-valued symbol must not be counted.
  image.symbols.push_back({"elf_fn_one", kText, 8, ELF32_STT_FUNC, ELF32_STB_GLOBAL, 0});
  image.symbols.push_back({"elf_fn_two", kText + 8, 8, ELF32_STT_FUNC, ELF32_STB_GLOBAL, 0});
  image.symbols.push_back({"elf_label_no_host", kText + 8, 0, ELF32_STT_NOTYPE, ELF32_STB_LOCAL, 0});
  image.symbols.push_back({"g_data_object", kData, 16, ELF32_STT_OBJECT, ELF32_STB_GLOBAL, 0});
  image.symbols.push_back({"zero_value", 0, 0, ELF32_STT_NOTYPE, ELF32_STB_GLOBAL, 0});
  return image;
}
// Index 0 is ELF's reserved null section and the six sections take 1 to 6, so the tables follow at
// 7 and 8.
constexpr uint32_t kSymtabIndex = 7, kStrtabIndex = 8;  // after the six sections above

// The process id keeps parallel runs apart. A repeated tag overwrites the earlier file, and the
// caller removes it.
std::string write_temp(const std::string& tag, const std::vector<uint8_t>& bytes) {
  std::string path = ::testing::TempDir() + "pc_loader_elf_" + tag + "_" + std::to_string(getpid()) + ".elf";
  FILE* f = std::fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return path;
}

// Reads guest memory in host byte order, through memcpy so that the address needs no alignment for
// T.
template <class T>
T at(uint32_t addr) {
  T v;
  std::memcpy(&v, guest_ptr<void>(addr), sizeof v);
  return v;
}

class ElfLoad : public ::testing::Test {
 protected:
  // A failed assertion here makes GoogleTest skip the test body, so no test runs without guest
  // memory.
  void SetUp() override { ASSERT_EQ(pc_guestmem_init(), 0); }
};

TEST_F(ElfLoad, LoadsCodeDataAndBssAndIgnoresRelocations) {
  // Filled with 0xEE so that the zero read back at the end proves the load cleared it.
  std::memset(guest_ptr<void>(kBss), 0xEE, 0x20);
  const std::string path = write_temp("good", elf32_write(game_image()));
  PcLoadSection records[8] = {};
  PcLoadStats stats;
  ASSERT_EQ(pc_loader_load_elf(path.c_str(), records, 8, &stats), 3);
  std::remove(path.c_str());

  EXPECT_STREQ(records[0].name, ".text");
  EXPECT_STREQ(records[1].name, ".data");
  EXPECT_EQ(records[1].is_data, 1);
  EXPECT_STREQ(records[2].name, ".bss_40012000");
  EXPECT_EQ(records[2].is_zero, 1);
  EXPECT_EQ(records[2].size, 0x20u);
  // Eight records were offered and three sections loaded, so the fourth stays blank.
  EXPECT_EQ(records[3].name[0], '\0');

  EXPECT_EQ(stats.entry, 0x40010004u);
  EXPECT_EQ(stats.sections, 3u);
  EXPECT_EQ(stats.data_bytes, 16u);
  EXPECT_EQ(stats.bss_bytes, 0x20u);
  EXPECT_EQ(stats.fnptr_fixups, 1u);
  EXPECT_EQ(stats.unresolved, 1u) << "the label without a host function";
  EXPECT_EQ(pc_fnptr_table_count(), 2u);

  EXPECT_EQ(at<uint32_t>(kText), 0x03E00008u);
  EXPECT_EQ(at<uint32_t>(kseg0_alias(kText) + 12), 0u);
  EXPECT_EQ(at<uint32_t>(kseg0_alias(kText) + 4), 0x24020001u);
  EXPECT_EQ(at<uint32_t>(kData), uint32_t(reinterpret_cast<uintptr_t>(elf_fn_two)));
  EXPECT_EQ(at<uint32_t>(kData + 4), 42u);
  // Offset 10 is the second halfword: its two bytes are swapped as a pair, not as part of a
  // four-byte word.
  EXPECT_EQ(at<uint16_t>(kData + 10), 0x5678);
  EXPECT_EQ(std::memcmp(guest_ptr<void>(kData + 12), "abcd", 4), 0);
  EXPECT_EQ(at<uint32_t>(kseg0_alias(kData)), kText + 8) << "the KSEG0 copy keeps the game's address";
  EXPECT_EQ(at<uint32_t>(kBss + 0x1C), 0u);
  EXPECT_EQ(pc_fnptr_lookup(kText), uint64_t(reinterpret_cast<uintptr_t>(elf_fn_one)));
}

// Writes big-endian, highest byte first: 0x01000000 becomes 01 00 00 00.
void put32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) f[at + i] = uint8_t(v >> (24 - 8 * i));
}
uint32_t get32(const std::vector<uint8_t>& f, size_t at) { return be_get32(f.data() + at); }
// Byte 32 of an ELF32 header holds the file offset of the section headers, which are 40 bytes
// each.
size_t shdr(const std::vector<uint8_t>& f, uint32_t index) { return get32(f, 32) + 40 * index; }

// Each case damages a fresh copy of the valid image. The load must return -1 and leave the 0xA5
// markers in the code and data ranges, which a write before the refusal would replace.
TEST_F(ElfLoad, DamagedFilesAreRefusedBeforeAnythingIsWritten) {
  using Damage = std::function<void(std::vector<uint8_t>&)>;
  struct Case { const char* what; Damage damage; };
  // Offsets follow the ELF32 layout. In the file header, byte 4 is the class, 5 the byte order, 46
  // the section header size, 48 the section count and 50 the name table index. In a section
  // header, 16 is the file offset, 20 the size and 24 the link. The case with section data past
  // the end starts .data 4 bytes before the end of the file, too late for its 16 bytes; the
  // wrapping size overflows a 32-bit sum with the section's offset.
  const Case cases[] = {
      {"truncated header", [](auto& f) { f.resize(40); }},
      {"64-bit class", [](auto& f) { f[4] = 2; }},
      {"little-endian", [](auto& f) { f[5] = 1; }},
      {"section header table past end", [](auto& f) { f.resize(shdr(f, 5)); }},
      {"section header size", [](auto& f) { f[46] = 0; f[47] = 32; }},
      {"name table index", [](auto& f) { f[50] = 0x7F; }},
      {"name offset past the name table", [](auto& f) { put32(f, shdr(f, 1), 0x00FFFFFF); }},
      {"section data past end", [](auto& f) { put32(f, shdr(f, 2) + 16, uint32_t(f.size()) - 4); }},
      {"section size wraps", [](auto& f) { put32(f, shdr(f, 1) + 20, 0xFFFFFFF0u); }},
      {"symbol table past end", [](auto& f) { put32(f, shdr(f, kSymtabIndex) + 20, 0x01000000); }},
      {"string table past end", [](auto& f) { put32(f, shdr(f, kStrtabIndex) + 16, 0x7FFFFFF0); }},
      {"string table link", [](auto& f) { put32(f, shdr(f, kSymtabIndex) + 24, 200); }},
      {"symbol name past the string table",
       [](auto& f) { put32(f, get32(f, shdr(f, kSymtabIndex) + 16) + 16, 0x00FFFFFF); }},
      {"empty file", [](auto& f) { f.clear(); }},
      {"no section headers", [](auto& f) { f[48] = 0; f[49] = 0; }},
  };
  const std::vector<uint8_t> good = elf32_write(game_image());
  std::memset(guest_ptr<void>(kText), 0xA5, 16);
  std::memset(guest_ptr<void>(kData), 0xA5, 16);
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = good;
    c.damage(bad);
    const std::string path = write_temp("bad", bad);
    PcLoadStats stats;
    EXPECT_EQ(pc_loader_load_elf(path.c_str(), nullptr, 0, &stats), -1) << c.what;
    std::remove(path.c_str());
    EXPECT_EQ(at<uint32_t>(kText), 0xA5A5A5A5u) << c.what;
    EXPECT_EQ(at<uint32_t>(kData + 4), 0xA5A5A5A5u) << c.what;
  }
  PcLoadStats stats;
  EXPECT_EQ(pc_loader_load_elf((::testing::TempDir() + "pc_loader_elf_missing.elf").c_str(), nullptr, 0, &stats), -1);
}

// What the user names with --elf= may be anything: each refusal says why,
// whether or not the run is verbose, and nothing blocks or ends the process.
TEST_F(ElfLoad, RefusalsOfOutsideFilesNameThePath) {
  // Opening a FIFO for reading normally blocks until a writer appears, so a loader that did so
  // would hang here.
  const std::string fifo = ::testing::TempDir() + "pc_loader_elf_fifo_" + std::to_string(getpid());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::vector<uint8_t> sectionless = elf32_write(game_image());
  sectionless[48] = sectionless[49] = 0;
  const std::string no_sections = write_temp("nosections", sectionless);
  Elf32Image uncovered_image = game_image();
  // The layout ends at kData + 16, so at kData + 0x100 the expected line reports 0 of 16 bytes.
  uncovered_image.sections[1].addr = kData + 0x100;  // the layout covers none of it
  const std::string uncovered = write_temp("uncovered", elf32_write(uncovered_image));
  // A valid image made 4 GiB long without using the disk: it is refused
  // before a byte of it is read.
  const std::string huge = write_temp("huge", elf32_write(game_image()));
  // Extends the file to 4294967296 bytes, well over the limit of 268435456 that the expected line
  // names.
  ASSERT_EQ(truncate(huge.c_str(), 4ll << 30), 0);
  struct Case {
    const char* what;
    std::string path, line;
  };
  const Case cases[] = {
      {"a FIFO is never opened for reading", fifo, "[pc_loader] open " + fifo + ": not a regular file\n"},
      {"a folder", ::testing::TempDir(), "[pc_loader] open " + ::testing::TempDir() + ": not a regular file\n"},
      {"a file past the largest game image", huge, "[pc_loader] open " + huge + ": larger than 268435456 bytes\n"},
      {"no section headers", no_sections, "[pc_loader] " + no_sections + ": malformed ELF: no section headers\n"},
      {"data the layout does not cover", uncovered,
       "[pc_loader] FATAL: typed layout covered 0 / 16 B of section @0x40011100\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PcLoadStats stats;
    testing::internal::CaptureStderr();
    EXPECT_EQ(pc_loader_load_elf(c.path.c_str(), nullptr, 0, &stats), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.line), std::string::npos) << err;
  }
  std::remove(fifo.c_str());
  std::remove(no_sections.c_str());
  std::remove(uncovered.c_str());
  std::remove(huge.c_str());
}

// Moves one section at a time out of guest memory. The bss case starts 0x10 bytes before
// 0x48000000 and is 0x20 long, so its second half lies past the window. Code and data come before
// the bss in the image, so the unchanged marker shows that destinations are checked before the
// code is written.
TEST_F(ElfLoad, SectionOutsideGuestMemoryIsRefused) {
  struct Case { const char* what; size_t section; uint32_t addr; };
  const Case cases[] = {
      {"code below KUSEG", 0, 0x30000000},
      {"data at address 0", 1, 0},
      {"bss across the end of KUSEG", 2, 0x47FFFFF0},
  };
  std::memset(guest_ptr<void>(kText), 0xA5, 16);
  for (const Case& c : cases) {
    Elf32Image image = game_image();
    image.sections[c.section].addr = c.addr;
    const std::string path = write_temp("outside", elf32_write(image));
    PcLoadStats stats;
    EXPECT_EQ(pc_loader_load_elf(path.c_str(), nullptr, 0, &stats), -1) << c.what;
    std::remove(path.c_str());
    EXPECT_EQ(at<uint32_t>(kText), 0xA5A5A5A5u) << c.what;
  }
}

}  // namespace
