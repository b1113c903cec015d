// The serial routines against the runtime's joybus service in fiber mode:
// byte-exact blocks, a controller read with a pad script, EEPROM writes that
// reach the image file (and a failed one that reaches the game), pak
// transfers with their CRC retries.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "controller.h"
#include "game_console.h"
#include "osevent.h"
#include "pc_guestmem.h"
#include "pc_hle_os.h"
#include "pc_hle_os_guest.h"
#include "pc_hle_svc.h"
#include "pc_hle_vtime.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kSiQueue = 0x80300000u, kSiBuf = 0x80300040u;
constexpr uint32_t kStatus = 0x80300100u, kPads = 0x80300140u, kBuf = 0x80300200u, kMotor = 0x80300400u;

struct Devices {
  fs::path dir;
  explicit Devices(bool eeprom_writable = true) {
    std::string tmpl = (fs::temp_directory_path() / "game_controller_XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    setenv("QAVO_PC_CONFIG", "off", 1);
    unsetenv("QAVO_SAVES");
    fs::path eep = dir / "eeprom.bin";
    if (!eeprom_writable) {
      std::ofstream(dir / "blocker") << 'x';
      eep = dir / "blocker" / "eeprom.bin";  // its folder is a file: nothing can be written
    }
    setenv("QAVO_EEPROM_PATH", eep.c_str(), 1);
    setenv("QAVO_PAK_PATH", (dir / "pak.mpk").c_str(), 1);
    setenv("QAVO_EEP_SIZE", "512", 1);
    setenv("QAVO_PAD_SCRIPT", "0-100000=0x1234,50,-20", 1);
  }
  ~Devices() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::vector<uint8_t> eeprom_file() const {
    std::ifstream in(dir / "eeprom.bin", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

PcSvcHooks timer_hooks() {
  PcSvcHooks h{};
  h.timer_list_cell = uint32_t(uintptr_t(&__osTimerList));
  h.insert_timer = [](uint32_t t) { __osInsertTimer(t); };
  return h;
}

class Serial : public ::testing::Test {
 protected:
  void SetUp() override { __osTimerServicesInit(); }
  // Runs `body` after the controller service's start: SI event queue and osContInit.
  void run(const std::function<void()>& body) {
    console.run([&] {
      osCreateMesgQueue(kSiQueue, kSiBuf, 4);
      osSetEventMesg(OS_EVENT_SI, kSiQueue, 0x55);
      uint8_t pattern = 0;
      osContInit(kSiQueue, &pattern, kStatus);
      pattern_ = pattern;
      body();
    });
  }
  Devices devices_;
  PcSvcHooks hooks_ = timer_hooks();
  gametest::Console console{&hooks_};
  uint8_t pattern_ = 0;
};

std::vector<uint8_t> bytes(uint32_t a, size_t n) {
  const uint8_t* p = guest_ptr<uint8_t>(a);
  return {p, p + n};
}

TEST(SerialBlocks, PackedBlocksAreByteExact) {
  ASSERT_EQ(pc_guestmem_init(), 0);
  *guest_ptr<uint8_t>(OS_MAX_CONTROLLERS) = 4;
  __osPackRequestData(0);
  std::vector<uint8_t> want;
  for (int i = 0; i < 4; ++i) want.insert(want.end(), {0xFF, 0x01, 0x03, 0x00, 0xFF, 0xFF, 0xFF, 0xFF});
  want.push_back(0xFE);
  EXPECT_EQ(bytes(OS_CONT_PIF_RAM, 33), want);
  EXPECT_EQ(pc_hle_guest_load32(OS_CONT_PIF_RAM + 60), 1u);
  __osPackReadData();
  EXPECT_EQ(bytes(OS_CONT_PIF_RAM, 9), (std::vector<uint8_t>{0xFF, 0x01, 0x04, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  // The rumble probe address: 0x80, then the CRC of block 0x400 in the low 5 bits.
  __osPackRamReadData(0, 0x400);
  EXPECT_EQ(bytes(OS_PFS_PIF_RAM, 6), (std::vector<uint8_t>{0xFF, 0x03, 0x21, 0x02, 0x80, 0x01}));
  EXPECT_EQ(guest_ptr<uint8_t>(OS_PFS_PIF_RAM)[40], 0xFE);
  __osPackRamReadData(2, 0x10);  // two channels skipped
  EXPECT_EQ(bytes(OS_PFS_PIF_RAM, 4), (std::vector<uint8_t>{0x00, 0x00, 0xFF, 0x03}));
}

TEST_F(Serial, ControllerReadWithAPadScript) {
  uint64_t after_init = 0;
  run([&] {
    after_init = osGetTime();
    osContStartReadData(kSiQueue);
    osRecvMesg(kSiQueue, 0, PC_OS_MESG_BLOCK);
    osContGetReadData(kPads);
  });
  EXPECT_GE(after_init, uint64_t(OS_CONT_INIT_WAIT_COUNTS));  // the half second after power-on
  EXPECT_TRUE(pattern_ & 1);
  EXPECT_EQ(*guest_ptr<uint16_t>(kStatus), 0x0005);  // a standard controller
  EXPECT_EQ(guest_ptr<uint8_t>(kStatus)[3], 0);
  EXPECT_EQ(*guest_ptr<uint16_t>(kPads), 0x1234);
  EXPECT_EQ(*guest_ptr<int8_t>(kPads + 2), 50);
  EXPECT_EQ(*guest_ptr<int8_t>(kPads + 3), -20);
  EXPECT_EQ(guest_ptr<uint8_t>(kPads)[4], 0);
}

TEST_F(Serial, EepromWriteReachesTheImageAndReadsBack) {
  int32_t probe = -5, wrote = -5, read = -5, past = 0, nothing = -5;
  uint64_t t0 = 0, t1 = 0;
  for (uint32_t i = 0; i < 24; ++i) guest_ptr<uint8_t>(kBuf)[i] = uint8_t(0xA0 + i);
  run([&] {
    probe = osEepromProbe(kSiQueue);
    t0 = osGetTime();
    wrote = osEepromLongWrite(kSiQueue, 2, kBuf, 24);
    t1 = osGetTime();
    std::memset(guest_ptr<void>(kBuf + 0x40), 0, 24);
    read = osEepromLongRead(kSiQueue, 2, kBuf + 0x40, 24);
    past = osEepromWrite(kSiQueue, 65, kBuf);  // a 4-kbit EEPROM ends at block 63 (64 is let through)
    nothing = osEepromLongWrite(kSiQueue, 0, kBuf, 0);
  });
  EXPECT_EQ(probe, 1);
  EXPECT_EQ(wrote, 0);
  EXPECT_GE(t1 - t0, 3u * OS_EEPROM_WAIT_COUNTS);  // 12 ms after each of the three blocks
  EXPECT_EQ(read, 0);
  EXPECT_EQ(bytes(kBuf + 0x40, 24), bytes(kBuf, 24));
  EXPECT_EQ(past, -1);
  EXPECT_EQ(nothing, 0);
  const std::vector<uint8_t> file = devices_.eeprom_file();
  ASSERT_EQ(file.size(), 512u);
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 16, file.begin() + 40), bytes(kBuf, 24));
}

TEST(SerialFailure, EepromWriteThatCannotReachTheDiskReturnsTheError) {
  __osTimerServicesInit();
  Devices devices(false);
  const PcSvcHooks hooks = timer_hooks();
  gametest::Console console(&hooks);
  int32_t rc = 0, long_rc = 0, read_back = -5;
  console.run([&] {
    osCreateMesgQueue(kSiQueue, kSiBuf, 4);
    osSetEventMesg(OS_EVENT_SI, kSiQueue, 0x55);
    uint8_t pattern = 0;
    osContInit(kSiQueue, &pattern, kStatus);
    rc = osEepromWrite(kSiQueue, 1, kBuf);
    long_rc = osEepromLongWrite(kSiQueue, 2, kBuf, 16);
    read_back = osEepromRead(kSiQueue, 1, kBuf + 0x40);
  });
  EXPECT_EQ(rc, OS_CONT_OVERRUN_ERROR);  // not 0: the save did not happen
  EXPECT_EQ(long_rc, OS_CONT_OVERRUN_ERROR);
  EXPECT_EQ(read_back, 0);  // the running game still sees what it wrote
}

TEST_F(Serial, PakTransfersAndTheirRetries) {
  int32_t plug_rc = -5, wrote = -5, read = -5, skipped = -5, refused = -5, motor_init = -5, motor_start = -5;
  uint8_t plugged = 0;
  uint32_t dmas_skipped = 0, dmas_refused = 0;
  for (uint32_t i = 0; i < 32; ++i) guest_ptr<uint8_t>(kBuf)[i] = uint8_t(i * 3);
  run([&] {
    plug_rc = osPfsIsPlug(kSiQueue, &plugged);
    wrote = __osContRamWrite(kSiQueue, 0, 0x10, kBuf, 0);
    read = __osContRamRead(kSiQueue, 0, 0x10, kBuf + 0x40);
    uint32_t before = g_si_unblock;
    skipped = __osContRamWrite(kSiQueue, 0, 3, kBuf, 0);  // blocks 1 to 6 need the force flag
    dmas_skipped = g_si_unblock - before;
    before = g_si_unblock;
    // The pak refuses a block past 1023: the reply CRC never matches, so the
    // read is tried four times, asking the pak's status after each.
    refused = __osContRamRead(kSiQueue, 0, 0x600, kBuf + 0x80);
    dmas_refused = g_si_unblock - before;
    motor_start = osMotorStart(kMotor);  // not initialised
    motor_init = osMotorInit(kSiQueue, kMotor, 0);
  });
  EXPECT_EQ(plug_rc, 0);
  EXPECT_TRUE(plugged & 1);
  EXPECT_EQ(wrote, 0);
  EXPECT_EQ(read, 0);
  EXPECT_EQ(bytes(kBuf + 0x40, 32), bytes(kBuf, 32));
  EXPECT_EQ(skipped, 0);
  EXPECT_EQ(dmas_skipped, 0u);
  EXPECT_EQ(refused, OS_PFS_ERR_CONTRFAIL);
  EXPECT_EQ(dmas_refused, 1u + 4 * 3);
  EXPECT_EQ(motor_start, OS_PFS_ERR_INVALID);
  EXPECT_EQ(motor_init, OS_PFS_ERR_CONTRFAIL);  // this system's pak is a memory pak with no rumble block
}

}  // namespace
