// Cartridge DMA: the transfer-time model, the timed queue in virtual time,
// refusals that still complete, and the ROM sources.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pc_hle_lowstack.h"
#include "pc_pi_dma.h"
#include "pc_pi_dma_copy.h"
#include "support/device_fixture.h"

using devtest::DeviceConsole;

namespace {

constexpr uint32_t kMsgPi = 0x0000D1A0u;

std::vector<uint8_t> g_rom;

void install_rom(size_t size) {
  g_rom.resize(size);
  for (size_t i = 0; i < size; ++i) g_rom[i] = static_cast<uint8_t>(i * 13 + (i >> 8));
  g_rom_mmap = g_rom.data();
  g_rom_size = g_rom.size();
}

void request(int direction, uint32_t dram, uint32_t cart, uint32_t length) {
  pc_hle_guest_store32(PC_REG_PI_DRAM_ADDR, dram);
  pc_hle_guest_store32(PC_REG_PI_CART_ADDR, cart);
  pc_hle_guest_store32(direction == 0 ? PC_REG_PI_WR_LEN : PC_REG_PI_RD_LEN, length - 1);
}

bool rom_matches(uint32_t host_addr, uint32_t rom_offset, uint32_t length) {
  return std::memcmp(guest_ptr<void>(host_addr), g_rom.data() + rom_offset, length) == 0;
}

struct PiConsole : DeviceConsole {
  uint32_t pi_mq;
  explicit PiConsole(bool virtual_mode) : DeviceConsole(virtual_mode) {
    pi_mq = queue(0, 8);
    set_event(PC_OS_EVENT_PI, pi_mq, kMsgPi);
    install_rom(0x20000);
  }
};

}  // namespace

TEST(PcPiDma, DurationModel) {
  struct { uint32_t cart; uint32_t len; uint64_t ticks; } cases[] = {
      {0x10000000u, 128, 23},      // one page, the 128-byte constant
      {0x10000040u, 2, 1},
      {0x10000000u + 0x1FE, 4, 3},  // two pages
      {0x00000100u, 64, 3 * (23 * 32 + 64 + 79) / 200},  // addresses below the cartridge base are used as offsets
  };
  for (const auto& c : cases)
    EXPECT_EQ(pi_dma_duration_ticks(c.cart, c.len), c.ticks) << std::hex << c.cart << " len " << std::dec << c.len;
  // Longer transfers take longer, page crossings included.
  EXPECT_LT(pi_dma_duration_ticks(0x10000000u, 0x1000), pi_dma_duration_ticks(0x10000000u, 0x2000));
  EXPECT_GE(pi_dma_duration_ticks(0x10000000u, 0x400000), 40000u);
}

TEST(PcPiDma, TimedReadCompletesAfterItsDuration) {
  PiConsole c(true);
  DeviceConsole::at_tick(1000);
  request(0, 0x00100000u, 0x10000040u, 128);
  service_pi_dma_locked();
  EXPECT_EQ(pi_dma_queue_count(), 1);
  EXPECT_EQ(pc_hle_guest_load32(PC_REG_PI_STATUS) & 1u, 1u);
  EXPECT_EQ(svc_compute_next_event(), 1023u) << "the head of the queue is the next event";
  EXPECT_FALSE(rom_matches(0x80100000u, 0x40, 128));

  DeviceConsole::at_tick(1022);
  service_pi_dma_locked();
  EXPECT_TRUE(c.drain(c.pi_mq).empty());
  DeviceConsole::at_tick(1023);
  service_pi_dma_locked();
  EXPECT_TRUE(rom_matches(0x80100000u, 0x40, 128)) << "physical RAM address lands in KSEG0";
  EXPECT_EQ(c.drain(c.pi_mq), std::vector<uint32_t>{kMsgPi});
  EXPECT_EQ(pc_hle_guest_load32(PC_REG_PI_WR_LEN), 0u);
  EXPECT_EQ(pc_hle_guest_load32(PC_REG_PI_STATUS) & 1u, 0u);
  EXPECT_EQ(g_pi_dma, 1u);
}

TEST(PcPiDma, BackToBackTransfersAreSerialised) {
  PiConsole c(true);
  DeviceConsole::at_tick(500);
  std::vector<uint8_t> before(64);
  std::memcpy(before.data(), guest_ptr<void>(0x80200000u), 64);
  request(0, 0x00100000u, 0x10000000u, 128);
  pc_hle_guest_store32(PC_REG_PI_RD_LEN, 1);  // a 2-byte cartridge write in the same run
  service_pi_dma_locked();
  ASSERT_EQ(pi_dma_queue_count(), 2);
  EXPECT_EQ(pi_dma_queue_at(0)->due_tick, 523u);
  EXPECT_EQ(pi_dma_queue_at(1)->due_tick, 524u) << "the second counts from the first's due tick";

  // The next read, started when the first completes, queues behind the write.
  DeviceConsole::at_tick(523);
  service_pi_dma_locked();
  EXPECT_EQ(c.drain(c.pi_mq).size(), 1u);
  request(0, 0x00200000u, 0x10000100u, 64);
  service_pi_dma_locked();
  ASSERT_EQ(pi_dma_queue_count(), 2);
  EXPECT_EQ(pi_dma_queue_at(1)->due_tick, 524u + pi_dma_duration_ticks(0x10000100u, 64));

  DeviceConsole::at_tick(10000);
  service_pi_dma_locked();
  EXPECT_EQ(c.drain(c.pi_mq).size(), 2u) << "a cartridge write completes like a read";
  EXPECT_TRUE(rom_matches(0x80200000u, 0x100, 64));
  EXPECT_EQ(g_pi_dma, 3u);
}

// Destinations that are not guest memory the game can receive data in are
// refused; the game is still told the transfer finished.
TEST(PcPiDma, UnmappedDestinationsAreRefusedAndCompleted) {
  PiConsole c(true);
  int slot = -1;
  uint8_t* stack = static_cast<uint8_t*>(pc_hle_low_stack_take(&slot));
  const uint32_t live = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(stack)) + PC_LOW_STACK_GUARD;
  struct { uint32_t dram; uint32_t len; bool ok; } cases[] = {
      {0xFFFFFFFFu, 16, false},
      {0x1F900000u, 16, false},               // stack window below the pool
      {live - 8, 16, false},                  // runs from the guard page into the stack
      {live, 64, true},                       // a live guest stack
      {0x2FFFFFF0u, 0x20, false},             // past the stack window
      {0x47FFFFF0u, 0x20, false},             // past KUSEG into its guard
      {0x48000000u, 16, false},
      {0x40400000u, 64, true},
      {0x1FFFFFF0u | 0x80000000u, 0x20, false},  // past the end of KSEG0
      {0xA0100000u, 64, true},                // KSEG1 goes through KSEG0
  };
  uint64_t tick = 100;
  for (const auto& k : cases) {
    DeviceConsole::at_tick(tick += 1000);
    request(0, k.dram, 0x10000200u, k.len);
    service_pi_dma_locked();
    DeviceConsole::at_tick(tick += 1000);
    service_pi_dma_locked();
    EXPECT_EQ(c.drain(c.pi_mq).size(), 1u) << std::hex << k.dram;
    EXPECT_EQ(pc_hle_guest_load32(PC_REG_PI_WR_LEN), 0u);
    if (k.ok) {
      const auto host = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pi_dma_destination(k.dram, k.len)));
      EXPECT_TRUE(rom_matches(host, 0x200, k.len)) << std::hex << k.dram;
    }
    EXPECT_EQ(pi_dma_destination(k.dram, k.len) != nullptr, k.ok) << std::hex << k.dram;
  }
  EXPECT_EQ(g_pi_dma, std::size(cases));
}

// Source ranges outside the image: nothing is read from past the buffer,
// whether the 32-bit offset wraps or runs off the end.
TEST(PcPiDma, RomBoundsAndFileFallback) {
  PiConsole c(false);
  std::memset(guest_ptr<void>(0x80300000u), 0xEE, 0x400);
  struct { uint32_t cart; uint32_t len; int copied; } cases[] = {
      {0x10000000u + 0x1FF00, 0x100, 1},  // ends exactly at the image end
      {0x10000000u + 0x1FF00, 0x101, 0},  // one byte past
      {0x0FFFFF00u, 0x200, 0},            // offset wraps; a 32-bit sum would pass
  };
  for (const auto& k : cases) EXPECT_EQ(pi_do_copy(0, 0x00300000u, k.cart, k.len), k.copied) << std::hex << k.cart;
  EXPECT_EQ(guest_ptr<uint8_t>(0x80300000u)[0x100], 0xEE);

  // Without the image in memory the open ROM file is read; a short read fails.
  std::FILE* f = std::tmpfile();
  std::fwrite(g_rom.data(), 1, g_rom.size(), f);
  g_rom_mmap = nullptr;
  g_poll_rom = f;
  EXPECT_EQ(pi_do_copy(0, 0x00300000u, 0x10000400u, 0x200), 1);
  EXPECT_TRUE(rom_matches(0x80300000u, 0x400, 0x200));
  EXPECT_EQ(pi_do_copy(0, 0x00300000u, 0x10000000u + 0x1FFF0, 0x20), 0);
  EXPECT_EQ(pi_do_copy(0, 0x00300000u, 0x10000000u, PC_PI_MAX_LEN + 1), 0);
  g_poll_rom = nullptr;
  std::fclose(f);
}

TEST(PcPiDma, WallClockModeCompletesAtOnceToTheManagerQueue) {
  PiConsole c(false);
  request(0, 0x00100000u, 0x10000000u, 256);
  service_pi_dma_locked();
  EXPECT_TRUE(rom_matches(0x80100000u, 0, 256));
  EXPECT_EQ(c.drain(devtest::kPiEventQueue), std::vector<uint32_t>{0x22222222u});
  EXPECT_TRUE(c.drain(c.pi_mq).empty());
  EXPECT_EQ(pi_dma_queue_count(), 0);
}

TEST(PcPiDma, TimingSwitchOffCompletesInsideTheCall) {
  setenv("QAVO_PI_TIMING", "0", 1);
  PiConsole c(true);
  request(0, 0x00100000u, 0x10000000u, 128);
  service_pi_dma_locked();
  EXPECT_EQ(pi_dma_queue_count(), 0);
  EXPECT_TRUE(rom_matches(0x80100000u, 0, 128));
  EXPECT_EQ(c.drain(c.pi_mq), std::vector<uint32_t>{kMsgPi});
}
