// The RSP DMA service: transfers between RDRAM and RSP memory, what it
// refuses, the task snapshots it keeps, its time charge and its state blob.
#include "pc_spdma_dma.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "pc_guestmem.h"
#include "pc_hle_vtime.h"
#include "pc_spdma.h"

namespace {

volatile uint32_t& reg(uint32_t a) { return *guest_ptr<volatile uint32_t>(a); }

void request(bool read, uint32_t sp_mem, uint32_t dram, uint32_t length) {
  reg(PC_REG_SP_MEM_ADDR) = sp_mem;
  reg(PC_REG_SP_DRAM_ADDR) = dram;
  reg(read ? PC_REG_SP_RD_LEN : PC_REG_SP_WR_LEN) = length - 1;
  pc_spdma_service_pending();
}

TEST(SpDma, ReadsAndWritesBetweenRdramAndRspMemory) {
  ASSERT_EQ(pc_guestmem_init(), 0);
  uint8_t* rdram = guest_ptr<uint8_t>(0x80200000u);
  for (int i = 0; i < 64; ++i) rdram[i] = static_cast<uint8_t>(i + 1);
  reg(PC_REG_SP_STATUS_WORD) = 0x1Cu | 0x201u;
  request(true, 0x100, 0x00200000u, 64);
  EXPECT_EQ(std::memcmp(guest_ptr<uint8_t>(PC_DMEM_BASE + 0x100), rdram, 64), 0);
  EXPECT_EQ(reg(PC_REG_SP_RD_LEN), 0u);
  EXPECT_EQ(reg(PC_REG_SP_STATUS_WORD), 0x201u) << "DMA busy, full and IO full are cleared";

  // IMEM (bit 12) back to RDRAM through a KSEG0 address.
  std::memset(guest_ptr<uint8_t>(PC_IMEM_BASE + 0x20), 0x7E, 16);
  request(false, 0x1020, 0x80300000u, 16);
  EXPECT_EQ(guest_ptr<uint8_t>(0x80300000u)[15], 0x7E);
  EXPECT_EQ(reg(PC_REG_SP_WR_LEN), 0u);

  // Both directions pending: the read is served first, then the write.
  reg(PC_REG_SP_MEM_ADDR) = 0x200;
  reg(PC_REG_SP_DRAM_ADDR) = 0x00200000u;
  reg(PC_REG_SP_RD_LEN) = 7;
  reg(PC_REG_SP_WR_LEN) = 7;
  pc_spdma_service_pending();
  EXPECT_EQ(pc_spdma_rd_count(), 2u);
  EXPECT_EQ(pc_spdma_wr_count(), 2u);
  EXPECT_EQ(pc_spdma_refused_count(), 0u);
}

TEST(SpDma, RefusesTransfersOutsideEitherMemoryAndClearsTheLength) {
  ASSERT_EQ(pc_guestmem_init(), 0);
  struct Case {
    bool read;
    uint32_t sp_mem, dram, length;
  } const cases[] = {
      {true, 0xFC0, 0x00200000u, 128},   // past the end of DMEM
      {false, 0x1F80, 0x00200000u, 256}, // past the end of IMEM
      {true, 0x000, 0x48000000u, 64},    // the guard above KUSEG
      {true, 0x000, 0x47FFFFF0u, 32},    // runs from KUSEG into the guard
      {false, 0x000, 0x7FFFFFF0u, 16},   // unmapped below KSEG0
      {true, 0x000, 0xFFFFFFFFu, 8},
      {true, 0x000, 0x9FFFFFF0u, 32},    // past the end of RDRAM's window
      {false, 0x000, 0x25000000u, 16},   // a guest stack slot not in use
  };
  uint32_t refused = 0;
  testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    std::memset(guest_ptr<uint8_t>(PC_DMEM_BASE), 0, 64);
    request(c.read, c.sp_mem, c.dram, c.length);
    EXPECT_EQ(pc_spdma_refused_count(), ++refused) << std::hex << c.dram;
    EXPECT_EQ(reg(c.read ? PC_REG_SP_RD_LEN : PC_REG_SP_WR_LEN), 0u);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[spdma] REFUSED #1 dir=rd spmem=0x00000fc0 dram_raw=0x00200000 len=128 (out of SP window/mirror)\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[spdma] REFUSED #3 dir=wr spmem=0x00000000 dram_raw=0x25000000 len=16"), std::string::npos) << err;
}

void load_task(uint32_t type, uint32_t ucode, uint32_t data) {
  uint32_t* task = guest_ptr<uint32_t>(0x80280000u);
  std::memset(task, 0, 64);
  task[0] = type;
  task[4] = ucode;
  task[6] = data;
  request(true, PC_OSTASK_DMEM_OFFSET, 0x00280000u, 64);
}

TEST(SpDma, KeepsTheLastEightDistinctTasks) {
  ASSERT_EQ(pc_guestmem_init(), 0);
  for (uint32_t t = 1; t <= 9; ++t) load_task(t, 0x1000 * t, 0x2000 * t);
  load_task(5, 0x5000, 0xA000);  // already kept: no new entry
  uint32_t type = 0, ucode = 0, data = 0;
  ASSERT_EQ(pc_spdma_task_snapshot(0, &type, &ucode, &data), 1);
  EXPECT_EQ(type, 9u);
  EXPECT_EQ(ucode, 0x9000u);
  EXPECT_EQ(data, 0x12000u);
  ASSERT_EQ(pc_spdma_task_snapshot(7, &type, &ucode, &data), 1);
  EXPECT_EQ(type, 2u) << "the first task was dropped";
  EXPECT_EQ(pc_spdma_task_snapshot(8, &type, &ucode, &data), 0);
  EXPECT_EQ(pc_spdma_task_snapshot(-1, &type, &ucode, &data), 0);

  // A read of under 32 bytes at the task's place is not a task.
  guest_ptr<uint32_t>(0x80280000u)[0] = 77;
  request(true, PC_OSTASK_DMEM_OFFSET, 0x00280000u, 16);
  ASSERT_EQ(pc_spdma_task_snapshot(0, &type, nullptr, nullptr), 1);
  EXPECT_EQ(type, 9u);
}

// ((length - 1 + 9) >> 3) x 9 / 200 ticks for transfers over 175 bytes.
TEST(SpDma, ChargesLongTransfersToVirtualTime) {
  ASSERT_EQ(pc_guestmem_init(), 0);
  EXPECT_EQ(pc_spdma_charge_of(175), 0u);
  EXPECT_EQ(pc_spdma_charge_of(176), 1u);   // 23 x 9 / 200
  EXPECT_EQ(pc_spdma_charge_of(4096), 23u); // 513 x 9 / 200
  request(true, 0x000, 0x00200000u, 4096);
  request(true, 0x000, 0x00200000u, 176);
  request(true, 0x000, 0x00200000u, 175);
  EXPECT_EQ(pc_spdma_pending_charge(), 24u);
  const uint64_t before = pc_hle_virtual_tick();
  pc_spdma_flush_charge();
  EXPECT_EQ(pc_hle_virtual_tick() - before, 24u);
  EXPECT_EQ(pc_spdma_pending_charge(), 0u);
}

TEST(SpDma, TimingSwitchedOffChargesNothing) {
  setenv("QAVO_SPDMA_TIMING", "0", 1);
  ASSERT_EQ(pc_guestmem_init(), 0);
  request(true, 0x000, 0x00200000u, 4096);
  EXPECT_EQ(pc_spdma_pending_charge(), 0u);
  EXPECT_EQ(pc_spdma_rd_count(), 1u);
}

TEST(SpDma, StateBlobRoundTrip) {
  ASSERT_EQ(pc_guestmem_init(), 0);
  uint32_t size = 0;
  EXPECT_EQ(pc_spdma_state_rw(1, nullptr, &size), 0);
  EXPECT_EQ(size, 120u);
  uint8_t blob[160];
  size = 119;
  EXPECT_EQ(pc_spdma_state_rw(1, blob, &size), -1);
  EXPECT_EQ(pc_spdma_state_rw(1, blob, nullptr), -1);

  load_task(2, 0x40039a30u, 0x40047700u);
  request(false, 0x000, 0x48000000u, 8);  // one refusal
  request(true, 0x000, 0x00200000u, 4096);
  size = sizeof blob;
  ASSERT_EQ(pc_spdma_state_rw(1, blob, &size), 0);
  EXPECT_EQ(size, 120u);
  uint32_t words[30];
  std::memcpy(words, blob, sizeof words);
  EXPECT_EQ(words[0], 2u);
  EXPECT_EQ(words[1], 0x40039a30u);
  EXPECT_EQ(words[24], 1u);  // snapshot count
  EXPECT_EQ(words[25], 2u);  // reads
  EXPECT_EQ(words[26], 1u);  // writes
  EXPECT_EQ(words[27], 1u);  // refusals
  uint64_t charge;
  std::memcpy(&charge, blob + 112, 8);
  EXPECT_EQ(charge, 23u);

  // Restored over a changed state; a snapshot count past 8 is clamped.
  for (uint32_t t = 10; t < 20; ++t) load_task(t, t, t);
  words[24] = 200;
  std::memcpy(blob, words, sizeof words);
  ASSERT_EQ(pc_spdma_state_rw(0, blob, &size), 0);
  EXPECT_EQ(pc_spdma_rd_count(), 2u);
  EXPECT_EQ(pc_spdma_refused_count(), 1u);
  EXPECT_EQ(pc_spdma_pending_charge(), 23u);
  uint32_t type = 0;
  EXPECT_EQ(pc_spdma_task_snapshot(7, &type, nullptr, nullptr), 1);
  EXPECT_EQ(pc_spdma_task_snapshot(8, &type, nullptr, nullptr), 0);
}

}  // namespace

#include "pc_upward_links.h"

namespace {

// The layers below reach the counters and the charge flush through weak
// declarations of the same names: linked with this library they bind.
TEST(SpDma, WeakDeclarationsBelowBindToTheseFunctions) {
  ASSERT_EQ(pc_guestmem_init(), 0);
  uint32_t (*rd)(void) = pc_spdma_rd_count;
  void (*flush)(void) = pc_spdma_flush_charge;
  ASSERT_NE(rd, nullptr);
  ASSERT_NE(flush, nullptr);
  request(true, 0x000, 0x00200000u, 8);
  EXPECT_EQ(rd(), 1u);
}

}  // namespace
