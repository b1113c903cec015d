// The PI manager on the real runtime in fiber mode: requests through the
// manager thread, the wrapped raw DMA start and the PI service, over a
// synthetic cartridge.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "game_console.h"
#include "osevent.h"
#include "pc_guestmem.h"
#include "pc_hle_os.h"
#include "pc_hle_os_guest.h"
#include "pc_hle_vtime.h"
#include "pc_loader_fnptr.h"
#include "pc_loader_hostsyms.h"
#include "pc_pi_dma.h"
#include "pc_run_state.h"
#include "pimgr.h"

namespace {

constexpr uint32_t kCmdQueue = 0x80300000u, kCmdBuf = 0x80300100u;
constexpr uint32_t kReplyQueue = 0x80300200u, kReplyBuf = 0x80300300u;
constexpr uint32_t kRequests = 0x80301000u;  // 0x40 apart
constexpr uint32_t kRam = 0x80320000u;       // 0x4000 per request
constexpr uint32_t kRomBytes = 0x40000;

std::vector<uint8_t> g_rom;
uint8_t rom_byte(uint32_t i) { return uint8_t(i * 13 + (i >> 8)); }

class Pi : public ::testing::Test {
 protected:
  static PcSvcHooks hooks() {
    PcSvcHooks h{};
    h.pi_event_queue = pimgr_event_queue();
    return h;
  }
  void SetUp() override {
    g_rom.resize(kRomBytes);
    for (uint32_t i = 0; i < kRomBytes; ++i) g_rom[i] = rom_byte(i);
    g_rom_mmap = g_rom.data();
    g_rom_size = g_rom.size();
    pc_hle_guest_store32(OS_ROM_BASE_CELL, 0xB0000000u);
    // The manager's routine words are called only as known functions.
    pc_fnptr_table_reset();
    const PcHostSymbols host = pc_loader_host_symbols();
    pc_fnptr_join(0x40010000u, "__osPiRawStartDma", host);
    pc_fnptr_join(0x40010100u, "osEPiRawStartDma", host);
    pc_fnptr_table_sort();
  }
  PcSvcHooks hooks_ = hooks();
  gametest::Console console{&hooks_};
};

uint32_t request(int i) { return kRequests + 0x40u * uint32_t(i); }

TEST_F(Pi, MixedPrioritiesCompleteInOrderAndLandByteExact) {
  std::vector<uint32_t> order;
  std::vector<uint64_t> ticks;
  int32_t before = 0;
  uint32_t cmdq_before = 1;
  console.run([&] {
    before = osPiStartDma(request(9), 0, 0, 0, kRam, 16, kReplyQueue);
    cmdq_before = osPiGetCmdQueue();
    osCreateMesgQueue(kReplyQueue, kReplyBuf, 8);
    osCreatePiManager(150, kCmdQueue, kCmdBuf, 8);
    // The manager takes the first at once; the high-priority one then jumps
    // ahead of the two still queued.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(osPiStartDma(request(i), 0, 0, 0x1000u * (i + 1), kRam + 0x4000u * i, 0x2000, kReplyQueue), 0);
    EXPECT_EQ(osPiStartDma(request(3), 1, 0, 0x8000, kRam + 0xC000, 0x1000, kReplyQueue), 0);
    uint64_t cell = 0;
    for (int i = 0; i < 4; ++i) {
      osRecvMesg(kReplyQueue, uint32_t(uintptr_t(&cell)), PC_OS_MESG_BLOCK);
      order.push_back(uint32_t(cell));
      ticks.push_back(pc_hle_virtual_tick());
    }
  });
  EXPECT_EQ(before, -1);
  EXPECT_EQ(cmdq_before, 0u);
  EXPECT_EQ(order, (std::vector<uint32_t>{request(0), request(3), request(1), request(2)}));
  // One transfer after another, each taking its modelled time.
  const uint32_t carts[4] = {0x1000, 0x8000, 0x2000, 0x3000}, sizes[4] = {0x2000, 0x1000, 0x2000, 0x2000};
  for (int i = 1; i < 4; ++i)
    EXPECT_GE(ticks[i] - ticks[i - 1], pi_dma_duration_ticks(0x10000000u + carts[i], sizes[i])) << i;
  for (int i = 0; i < 3; ++i)
    for (uint32_t k = 0; k < 0x2000; k += 97)
      ASSERT_EQ(guest_ptr<uint8_t>(kRam + 0x4000u * i)[k], rom_byte(0x1000u * (i + 1) + k)) << i << " " << k;
  EXPECT_EQ(std::memcmp(guest_ptr<void>(kRam + 0xC000), g_rom.data() + 0x8000, 0x1000), 0);
}

TEST_F(Pi, FullQueueLoopbackAndARefusedRoutine) {
  int32_t full = 0;
  uint32_t loop = 0, after_refusal = 0;
  console.run([&] {
    osCreateMesgQueue(kReplyQueue, kReplyBuf, 8);
    osCreatePiManager(150, kCmdQueue, kCmdBuf, 2);
    uint64_t cell = 0;
    // A loopback request comes straight back.
    *guest_ptr<uint16_t>(request(5)) = 10;
    pc_hle_guest_store32(request(5) + OS_PI_REQ_REPLY, kReplyQueue);
    osSendMesg(kCmdQueue, request(5), PC_OS_MESG_NOBLOCK);
    osRecvMesg(kReplyQueue, uint32_t(uintptr_t(&cell)), PC_OS_MESG_BLOCK);
    loop = uint32_t(cell);
    // The manager holds one, the queue two: the fourth does not fit.
    for (int i = 0; i < 3; ++i) osPiStartDma(request(i), 0, 0, 0, kRam, 0x100, kReplyQueue);
    full = osPiStartDma(request(3), 0, 0, 0, kRam, 0x100, kReplyQueue);
    for (int i = 0; i < 3; ++i) osRecvMesg(kReplyQueue, 0, PC_OS_MESG_BLOCK);
    // A DMA routine word that is no known function is not called; the
    // manager goes on with the next request.
    const uint32_t good = pc_hle_guest_load32(OS_PI_DEV_MGR + OS_DEVMGR_DMA);
    pc_hle_guest_store32(OS_PI_DEV_MGR + OS_DEVMGR_DMA, 0x10001234u);
    osPiStartDma(request(6), 0, 0, 0, kRam, 0x100, kReplyQueue);
    osRecvMesg(kReplyQueue, 0, PC_OS_MESG_NOBLOCK);
    pc_hle_guest_store32(OS_PI_DEV_MGR + OS_DEVMGR_DMA, good);
    osPiStartDma(request(7), 0, 0, 0x100, kRam, 0x100, kReplyQueue);
    osRecvMesg(kReplyQueue, uint32_t(uintptr_t(&cell)), PC_OS_MESG_BLOCK);
    after_refusal = uint32_t(cell);
  });
  EXPECT_EQ(loop, request(5));
  EXPECT_EQ(full, -1);
  EXPECT_EQ(after_refusal, request(7));
}

TEST_F(Pi, CartRomInitAndHandleTiming) {
  pc_hle_guest_store32(0xB0000000u, 0x80371240u);  // the ROM's first word, seen through the PI bus
  const uint32_t h = osCartRomInit();
  EXPECT_EQ(h, uint32_t(uintptr_t(CartRomHandle)));
  EXPECT_EQ(CartRomHandle[OS_PI_HANDLE_LATENCY], 0x40);
  EXPECT_EQ(CartRomHandle[OS_PI_HANDLE_PULSE], 0x12);
  EXPECT_EQ(CartRomHandle[OS_PI_HANDLE_PAGE_SIZE], 0x07);
  EXPECT_EQ(CartRomHandle[OS_PI_HANDLE_RELEASE], 0x03);
  EXPECT_EQ(__osPiTable, h);
  pc_hle_guest_store32(0xB0000000u, 0);
  EXPECT_EQ(osCartRomInit(), h);  // once
  EXPECT_EQ(CartRomHandle[OS_PI_HANDLE_LATENCY], 0x40);

  // A second domain-0 handle differing only in its pulse width: only that
  // timing register is written.
  static uint8_t other[OS_PI_HANDLE_BYTES];
  std::memcpy(other, CartRomHandle, sizeof other);
  other[OS_PI_HANDLE_PULSE] = 0x22;
  for (uint32_t r = 0; r < 4; ++r) pc_hle_guest_store32(OS_PI_REG_DOM1_LATENCY + 4 * r, 0xEEu);
  // (A direction that does not exist: the timing is set, no transfer starts.)
  EXPECT_EQ(osEPiRawStartDma(uint32_t(uintptr_t(other)), 2, 0x100, 0x80100000u, 0x10), -1);
  EXPECT_EQ(pc_hle_guest_load32(OS_PI_REG_DOM1_LATENCY), 0xEEu);
  EXPECT_EQ(pc_hle_guest_load32(OS_PI_REG_DOM1_LATENCY + 4), 0x22u);
  EXPECT_EQ(pc_hle_guest_load32(OS_PI_REG_DOM1_LATENCY + 8), 0xEEu);
  EXPECT_EQ(pc_hle_guest_load32(OS_PI_REG_DOM1_LATENCY + 12), 0xEEu);
  EXPECT_EQ(__osCurrentHandle[0], uint32_t(uintptr_t(other)));
}

TEST_F(Pi, DiskDriveRequestsReplyOncePerCompletedBlock) {
  const uint32_t disk = uint32_t(uintptr_t(LeoDiskHandle));
  std::vector<uint32_t> replies;
  uint32_t control_at_start = 0, mask_at_start = 0, after_disk = 0;
  int32_t before_completion = 0;
  console.run([&] {
    osCreateMesgQueue(kReplyQueue, kReplyBuf, 8);
    osCreatePiManager(150, kCmdQueue, kCmdBuf, 8);
    ASSERT_EQ(osLeoDiskInit(), disk);
    __osResetGlobalIntMask(OS_IM_CART);
    uint64_t cell = 0;
    auto send = [&](uint32_t req, uint16_t type) {
      *guest_ptr<uint16_t>(req + OS_PI_REQ_TYPE) = type;
      pc_hle_guest_store32(req + OS_PI_REQ_REPLY, kReplyQueue);
      pc_hle_guest_store32(req + OS_PI_REQ_HANDLE, disk);
      osSendMesg(kCmdQueue, req, PC_OS_MESG_NOBLOCK);
    };
    auto take = [&] {
      while (osRecvMesg(kReplyQueue, uint32_t(uintptr_t(&cell)), PC_OS_MESG_NOBLOCK) == 0) replies.push_back(uint32_t(cell));
    };
    // A disk handle whose transfer information holds no transfer command
    // goes by the request's type: a loopback comes straight back.
    pc_hle_guest_store32(disk + OS_LEO_XFER_COMMAND, 2);
    send(request(0), 10);
    take();
    // A two-block read starts the drive and waits for its completions.
    pc_hle_guest_store32(disk + OS_LEO_XFER_COMMAND, OS_LEO_CMD_READ);
    pc_hle_guest_store32(disk + OS_LEO_XFER_BLOCKS, 2);
    pc_hle_guest_store32(disk + OS_LEO_XFER_CONTROL, 0x00120000u);
    pc_hle_guest_store32(0xA5000510u, 0);
    send(request(1), 15);
    control_at_start = pc_hle_guest_load32(0xA5000510u);
    mask_at_start = pc_hle_guest_load32(OS_GLOBAL_INT_MASK);
    before_completion = osRecvMesg(kReplyQueue, 0, PC_OS_MESG_NOBLOCK);
    // The drive's interrupt service posts the PI event once per block.
    for (int block = 0; block < 2; ++block) {
      osSendMesg(pimgr_event_queue(), OS_PI_MGR_EVENT_MSG, PC_OS_MESG_NOBLOCK);
      take();
    }
    // The access lock came back: a cartridge read goes through.
    osPiStartDma(request(2), 0, 0, 0x100, kRam, 0x100, kReplyQueue);
    osRecvMesg(kReplyQueue, uint32_t(uintptr_t(&cell)), PC_OS_MESG_BLOCK);
    after_disk = uint32_t(cell);
  });
  EXPECT_EQ(replies, (std::vector<uint32_t>{request(0), request(1), request(1)}));
  EXPECT_EQ(before_completion, -1) << "no reply before the drive completes a block";
  EXPECT_EQ(control_at_start, 0x80120000u);
  EXPECT_EQ(mask_at_start & OS_IM_CART, uint32_t(OS_IM_CART));
  EXPECT_EQ(*guest_ptr<uint8_t>(request(1) + OS_PI_REQ_STATUS), OS_PI_REQ_STATUS_DISK);
  EXPECT_EQ(after_disk, request(2));
  EXPECT_EQ(std::memcmp(guest_ptr<void>(kRam), g_rom.data() + 0x100, 0x100), 0);
}

TEST(PiState, BlobSizes) {
  ASSERT_EQ(pc_guestmem_init(), 0);
  uint32_t size = 0;
  EXPECT_EQ(pc_state_pimgr_rw(1, nullptr, &size), 0);
  EXPECT_EQ(size, 4536u);
  std::vector<uint8_t> buf(4536, 0xEE);
  size = 4535;
  EXPECT_EQ(pc_state_pimgr_rw(1, buf.data(), &size), -1);
  EXPECT_EQ(buf[0], 0xEE);
  size = 4536;
  piEventBuf[0] = 0x42;
  EXPECT_EQ(pc_state_pimgr_rw(1, buf.data(), &size), 0);
  EXPECT_EQ(buf[0], 0x42);
  piEventBuf[0] = 0;
  EXPECT_EQ(pc_state_pimgr_rw(0, buf.data(), &size), 0);
  EXPECT_EQ(piEventBuf[0], 0x42);
}

}  // namespace
