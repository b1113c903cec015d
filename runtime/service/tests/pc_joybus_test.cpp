// The joybus service: command blocks the OS library builds, with the replies
// the devices give, the pad script, and blocks that do not fit.
#include <gtest/gtest.h>

#include <fstream>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "pc_hle_svc.h"
#include "pc_joybus.h"
#include "pc_joybus_script.h"
#include "pc_persistence.h"
#include "pc_persistence_crc.h"

namespace fs = std::filesystem;

namespace {

using Block = std::array<uint8_t, 64>;

Block make_block(std::initializer_list<uint8_t> bytes) {
  Block b{};
  size_t i = 0;
  for (uint8_t v : bytes) b[i++] = v;
  return b;
}

// Backend files in a fresh folder; which devices are on is the test's choice.
struct Devices {
  fs::path dir;
  explicit Devices(bool eeprom, bool pak, const char* eep_size = "512") {
    std::string tmpl = (fs::temp_directory_path() / "pc_joybus_XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    setenv("QAVO_PC_CONFIG", "off", 1);
    unsetenv("QAVO_SAVES");
    setenv("QAVO_EEPROM_PATH", eeprom ? (dir / "eeprom.bin").c_str() : "off", 1);
    setenv("QAVO_PAK_PATH", pak ? (dir / "pak.mpk").c_str() : "off", 1);
    setenv("QAVO_EEP_SIZE", eep_size, 1);
  }
  ~Devices() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

uint16_t pak_address(uint16_t block) {
  return static_cast<uint16_t>(block << 5 | pc_persist_address_crc(block));
}

// The OS library's four-controller status request.
Block status_request() {
  Block b{};
  for (int ch = 0; ch < 4; ++ch) {
    const uint8_t part[8] = {0xFF, 0x01, 0x03, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
    std::copy(part, part + 8, b.begin() + 8 * ch);
  }
  b[32] = 0xFE;
  return b;
}

Block eeprom_status() { return make_block({0, 0, 0, 0, 0xFF, 0x01, 0x03, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}); }

Block eeprom_write(uint8_t block, const uint8_t data[8]) {
  Block b = make_block({0, 0, 0, 0, 0x0A, 0x01, 0x05, block});
  std::copy(data, data + 8, b.begin() + 8);
  b[16] = 0xFE;
  return b;
}

Block eeprom_read(uint8_t block) {
  Block b = make_block({0, 0, 0, 0, 0x02, 0x08, 0x04, block});
  b[16] = 0xFE;
  return b;
}

// A pak read or write on channel 0 as the OS library packs it.
Block pak_read(uint16_t address) {
  Block b = make_block({0xFF, 0x03, 0x21, 0x02, uint8_t(address >> 8), uint8_t(address)});
  std::fill(b.begin() + 6, b.begin() + 39, 0xFF);
  b[39] = 0x00;
  b[40] = 0xFE;
  return b;
}

Block pak_write(uint16_t address, const std::vector<uint8_t>& data) {
  Block b = make_block({0xFF, 0x23, 0x01, 0x03, uint8_t(address >> 8), uint8_t(address)});
  std::copy(data.begin(), data.end(), b.begin() + 6);
  b[38] = 0xFF;
  b[39] = 0x00;
  b[40] = 0xFE;
  return b;
}

Block run(Block b) {
  pc_joybus_execute_block(b.data());
  return b;
}

}  // namespace

TEST(PcJoybus, StatusRequestWithoutPak) {
  Devices dev(true, false);
  Block want = status_request();
  const uint8_t ch0[3] = {0x05, 0x00, 0x02};
  std::copy(ch0, ch0 + 3, want.begin() + 4);
  for (int ch = 1; ch < 4; ++ch) std::fill(want.begin() + 8 * ch + 4, want.begin() + 8 * ch + 7, 0x00);
  EXPECT_EQ(run(status_request()), want) << "RX bytes keep their error bits clear; fillers stay";
}

TEST(PcJoybus, StatusRequestWithPakAndPakTransfers) {
  Devices dev(false, true);
  EXPECT_EQ(run(status_request())[6], 0x01);

  std::vector<uint8_t> data(32);
  for (int i = 0; i < 32; ++i) data[i] = static_cast<uint8_t>(i);
  Block w = run(pak_write(pak_address(0x20), data));
  EXPECT_EQ(w[38], 0x33) << "a done write answers the data CRC";
  EXPECT_EQ(w[39], 0x00);

  Block r = run(pak_read(pak_address(0x20)));
  EXPECT_EQ(std::vector<uint8_t>(r.begin() + 6, r.begin() + 38), data);
  EXPECT_EQ(r[38], 0x33);
  EXPECT_EQ(r[40], 0xFE);

  // A wrong address CRC: zero data and the complemented CRC of zeros.
  Block bad = run(pak_read(static_cast<uint16_t>(pak_address(0x20) ^ 0x01)));
  EXPECT_EQ(std::vector<uint8_t>(bad.begin() + 6, bad.begin() + 38), std::vector<uint8_t>(32, 0));
  EXPECT_EQ(bad[38], 0xFF);
  Block bad_w = run(pak_write(static_cast<uint16_t>(pak_address(0x21) ^ 0x01), data));
  EXPECT_EQ(bad_w[38], static_cast<uint8_t>(~0x33)) << "a refused write answers the complement";

  // A short write (TX below 35) is answered 0xFF without writing.
  Block shortw = run(make_block({0x05, 0x01, 0x03, 0x04, 0x01, 0x00, 0xFF, 0xFE}));
  EXPECT_EQ(shortw[7], 0xFF);
}

TEST(PcJoybus, PakAbsentAnswersRefusal) {
  Devices dev(false, false);
  Block r = run(pak_read(pak_address(1)));
  EXPECT_EQ(r[38], 0xFF);
  EXPECT_EQ(r[6], 0x00);
}

TEST(PcJoybus, EepromStatusReadWriteAndBusy) {
  Devices dev(true, false, "2048");
  EXPECT_EQ(run(eeprom_status())[9], 0xC0);

  const uint8_t data[8] = {0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4};
  Block w = run(eeprom_write(200, data));
  EXPECT_EQ(w[16], 0x00) << "the reply overwrites the end mark";

  // Busy for the next four status requests, then ready.
  for (int i = 0; i < 4; ++i) {
    Block s = run(eeprom_status());
    EXPECT_EQ(s[8], 0x00);
    EXPECT_EQ(s[10], 0x80) << "poll " << i;
  }
  EXPECT_EQ(run(eeprom_status())[10], 0x00);

  Block r = run(eeprom_read(200));
  EXPECT_EQ(std::vector<uint8_t>(r.begin() + 8, r.begin() + 16), std::vector<uint8_t>(data, data + 8));
}

TEST(PcJoybus, EepromWriteWhileBusyIsAnsweredBusy) {
  Devices dev(true, false);
  const uint8_t a[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  const uint8_t b[8] = {2, 2, 2, 2, 2, 2, 2, 2};
  run(eeprom_write(3, a));
  EXPECT_EQ(run(eeprom_write(3, b))[16], 0x80);
  pc_persist_reset_busy();
  EXPECT_EQ(run(eeprom_read(3))[8], 1);
  EXPECT_EQ(run(eeprom_read(64))[8], 0xFF) << "a 4 kbit device has 64 blocks";
}

// A write the image did not take carries the error bits in its RX byte: a
// block past the device, and a block whose image file could not be written.
TEST(PcJoybus, EepromWritePastTheDeviceCarriesTheErrorBits) {
  Devices dev(true, false);
  const uint8_t data[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  EXPECT_EQ(run(eeprom_write(3, data))[5], 0x01) << "taken: no error bits";
  pc_persist_reset_busy();
  EXPECT_EQ(run(eeprom_write(64, data))[5] & 0xC0, 0x40);
}

TEST(PcJoybus, EepromWriteThatCannotReachTheFileCarriesTheErrorBits) {
  Devices dev(true, false);
  { std::ofstream(dev.dir / "blocker") << 'x'; }
  setenv("QAVO_EEPROM_PATH", (dev.dir / "blocker" / "eeprom.bin").c_str(), 1);  // its folder is a file
  const uint8_t data[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  EXPECT_EQ(run(eeprom_write(4, data))[5] & 0xC0, 0x40);
}

TEST(PcJoybus, EepromAbsentGivesZeroReply) {
  Devices dev(false, false);
  Block s = run(eeprom_status());
  EXPECT_EQ(s[8], 0);
  EXPECT_EQ(s[9], 0);
  EXPECT_EQ(s[10], 0);
}

TEST(PcJoybus, ButtonsHighByteFirstThenStick) {
  Devices dev(false, false);
  setenv("QAVO_PAD_SCRIPT", "0-10=0x1234,50,-20", 1);
  g_vi_ticks = 5;
  Block b = run(make_block({0xFF, 0x01, 0x04, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}));
  EXPECT_EQ(b[4], 0x12);
  EXPECT_EQ(b[5], 0x34);
  EXPECT_EQ(static_cast<int8_t>(b[6]), 50);
  EXPECT_EQ(static_cast<int8_t>(b[7]), -20);
  EXPECT_EQ(b[8], 0xFE);
}

TEST(PcJoybus, NoDevicesSwitchClearsWholeBlock) {
  Devices dev(true, true);
  setenv("QAVO_PAD_PRESENT", "0", 1);
  EXPECT_EQ(run(status_request()), Block{});
}

// Blocks of one repeated byte (every byte a command, a skip, a filler or the
// end) and blocks whose commands run off the end: nothing outside the 64 bytes
// is touched and nothing faults.
TEST(PcJoybus, DegenerateBlocksStayInside) {
  Devices dev(true, true);
  for (int v = 0; v < 256; ++v) {
    std::array<uint8_t, 64 + 32> mem;
    mem.fill(0xA5);
    std::fill(mem.begin() + 16, mem.begin() + 80, static_cast<uint8_t>(v));
    pc_joybus_execute_block(mem.data() + 16);
    for (int g = 0; g < 16; ++g) {
      ASSERT_EQ(mem[g], 0xA5) << "byte value " << v;
      ASSERT_EQ(mem[80 + g], 0xA5) << "byte value " << v;
    }
  }
  // A pak read whose reply area runs past the block end.
  Block tail{};
  std::fill(tail.begin(), tail.begin() + 40, 0xFF);
  tail[40] = 0x03;
  tail[41] = 0x21;
  tail[42] = 0x02;
  tail[43] = static_cast<uint8_t>(pak_address(0) >> 8);
  tail[44] = static_cast<uint8_t>(pak_address(0));
  std::array<uint8_t, 64 + 8> mem{};
  std::copy(tail.begin(), tail.end(), mem.begin());
  mem[64] = 0x77;
  pc_joybus_execute_block(mem.data());
  EXPECT_EQ(mem[64], 0x77);
}

// A block that ends where an inaccessible page begins: reading one byte past
// it faults.
TEST(PcJoybus, BlocksAtAPageEndReadNothingPastIt) {
  Devices dev(true, true);
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  auto* mem = static_cast<uint8_t*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(mem, MAP_FAILED);
  ASSERT_EQ(mprotect(mem + page, page, PROT_NONE), 0);
  uint8_t* blk = mem + page - 64;
  for (int v = 0; v < 256; ++v) {
    std::fill(blk, blk + 64, static_cast<uint8_t>(v));
    pc_joybus_execute_block(blk);
  }
  // An EEPROM read whose command byte is the block's last byte: its block
  // number would be the first byte past the block.
  std::fill(blk, blk + 64, 0xFF);
  std::fill(blk, blk + 4, 0x00);
  blk[61] = 0x02;
  blk[62] = 0x01;
  blk[63] = 0x04;
  pc_joybus_execute_block(blk);
  EXPECT_EQ(blk[63], 0x04);
  munmap(mem, 2 * page);
}

TEST(PcJoybusScript, ParseTable) {
  struct Case { const char* text; int want; } cases[] = {
      {"0-59=0x1000;60-119=0,50,-20", 2},
      {"  \t5-5=4096", 1},
      {"0-1=010", 1},            // octal buttons
      {"0-1=1;", 1},             // a trailing separator
      {"0-1=0xFFFF,127,-128", 1},
      {"0-59=1;30-70=2", -1},    // second starts inside the first
      {"0-59=1;59-60=2", -1},    // inclusive bounds meet
      {"5-4=1", -1},             // end before start
      {"0=1-2", -1},             // "=" before "-"
      {"0 -1=1", -1},            // start not followed directly by "-"
      {"0-1=0x10000", -1},
      {"0-1=1,128,0", -1},
      {"0-1=1,0,-129", -1},
      {"0-1=1,5", -1},           // one stick value
      {"0-1=1,5,5,", -1},        // anything after Y
      {"0-1=", -1},
      {"0-1=abc", -1},
      {"-1-2=1", -1},
  };
  static PcPadScriptEntry out[PC_PAD_SCRIPT_CAP];
  for (const auto& c : cases) EXPECT_EQ(pc_joybus_parse_pad_script(c.text, out), c.want) << c.text;

  std::string full;
  for (int i = 0; i < PC_PAD_SCRIPT_CAP; ++i) full += std::to_string(i) + "-" + std::to_string(i) + "=1;";
  EXPECT_EQ(pc_joybus_parse_pad_script(full.c_str(), out), PC_PAD_SCRIPT_CAP);
  full += "5000-5000=1";
  EXPECT_EQ(pc_joybus_parse_pad_script(full.c_str(), out), -1) << "a 1025th entry refuses the script";
}

TEST(PcJoybusScript, FieldSequence) {
  setenv("QAVO_PAD_SCRIPT", "0-59=0x1000;60-119=0,50,-20", 1);
  struct { uint64_t field; uint16_t buttons; int x, y; } steps[] = {
      {0, 0x1000, 0, 0}, {59, 0x1000, 0, 0}, {60, 0, 50, -20}, {119, 0, 50, -20}, {120, 0, 0, 0}};
  for (const auto& s : steps) {
    PcPadState st = pc_joybus_pad_state(s.field);
    EXPECT_EQ(st.buttons, s.buttons) << "field " << s.field;
    EXPECT_EQ(st.x, s.x);
    EXPECT_EQ(st.y, s.y);
  }
}

TEST(PcJoybusScript, TooLongScriptIsRefused) {
  std::string text(70000, ' ');
  text.replace(0, 6, "0-99=1");
  setenv("QAVO_PAD_SCRIPT", text.c_str(), 1);
  EXPECT_EQ(pc_joybus_pad_state(5).buttons, 0);
}
