// SP tasks and the audio interface through the real runtime in fiber mode:
// the task record reaches DMEM through the wrapped raw DMA, the start reaches
// the capture sinks through the wrapped status write, and the completion and
// the AI buffer's end arrive as events in virtual time.
#include <gtest/gtest.h>

#include <cstring>

#include "game_console.h"
#include "osevent.h"
#include "pc_guestmem.h"
#include "pc_hle_os.h"
#include "pc_hle_os_guest.h"
#include "pc_hle_spdma.h"
#include "pc_hle_vtime.h"
#include "sptask.h"

namespace {

using gametest::Console;

constexpr uint32_t kTask = 0x80120000u;
constexpr uint32_t kQueue = 0x80121000u, kArray = 0x80121100u, kRecv = 0x80121200u;
constexpr uint32_t kBoot = 0x80122000u;

// Builds the record at kTask from zeros, so a field left out here, such as the stack or output
// buffer, reaches osSpTaskLoad as null. Addresses are written as KSEG0 pointers, since turning
// them into physical ones is part of what the tests check.
void put_task(uint32_t type, uint32_t data_ptr, uint32_t data_size, uint32_t flags = 0, uint32_t yield = 0) {
  std::memset(guest_ptr<void>(kTask), 0, 64);
  pc_hle_guest_store32(kTask + 0x00, type);
  pc_hle_guest_store32(kTask + OS_TASK_FLAGS, flags);
  pc_hle_guest_store32(kTask + OS_TASK_UCODE_BOOT, kBoot);
  pc_hle_guest_store32(kTask + OS_TASK_UCODE_BOOT_SIZE, 0x80);
  pc_hle_guest_store32(kTask + OS_TASK_UCODE, 0x80130000u);
  pc_hle_guest_store32(kTask + OS_TASK_UCODE_DATA, 0x80131000u);
  pc_hle_guest_store32(kTask + OS_TASK_DATA_PTR, data_ptr);
  pc_hle_guest_store32(kTask + 0x34, data_size);
  pc_hle_guest_store32(kTask + OS_TASK_YIELD_DATA_PTR, yield);
}

// Reads the copy in DMEM rather than the record at kTask, so a check sees what the load delivered.
uint32_t dmem_task(uint32_t offset) { return pc_hle_guest_load32(uint32_t(PC_OSTASK_ADDR) + offset); }

// Blocks the calling guest thread, so it works only inside Console::run and after the event was
// bound to kQueue.
uint32_t wait_event() {
  osRecvMesg(kQueue, kRecv, PC_OS_MESG_BLOCK);
  return pc_hle_guest_load32(kRecv);
}

TEST(SpTask, GraphicsTaskReachesTheRendererAndCompletesAnEighthFieldLater) {
  Console console;
  gametest::install_sp_capture();
  // The 0x80 bytes all differ, from 0x5A at index 0, so neither a cleared IMEM nor a shifted copy
  // can pass the comparison below.
  for (uint32_t i = 0; i < 0x80; ++i) guest_ptr<uint8_t>(kBoot)[i] = uint8_t(i ^ 0x5A);
  uint64_t started = 0, done = 0;
  uint32_t msg = 0;
  console.run([&] {
    osCreateMesgQueue(kQueue, kArray, 4);
    // Bound before the start, so the completion has a queue to arrive in.
    osSetEventMesg(OS_EVENT_SP, kQueue, 0x44);
    put_task(1, 0x80123456u, 0x400);
    EXPECT_EQ(osSpTaskLoad(kTask), 0);
    // Read after the load, so the measured span covers the started task alone and not the DMA that
    // sent it.
    started = pc_hle_virtual_tick();
    osSpTaskStartGo(kTask);
    msg = wait_event();
    done = pc_hle_virtual_tick();
  });
  const gametest::SpCapture& cap = gametest::sp_capture();
  ASSERT_EQ(cap.lists.size(), 1u);
  EXPECT_EQ(cap.lists[0], (std::pair<uint32_t, uint32_t>{0x00123456u, 0u}));  // masked, length 0
  EXPECT_EQ(msg, 0x44u);
  EXPECT_GE(done - started, pc_hle_ticks_per_field() / 8);
  EXPECT_LE(done - started, pc_hle_ticks_per_field() / 8 + 8);
  // The converted task in DMEM, and the boot microcode in IMEM.
  EXPECT_EQ(dmem_task(0x30), 0x00123456u);
  EXPECT_EQ(dmem_task(OS_TASK_UCODE), 0x00130000u);
  EXPECT_EQ(dmem_task(OS_TASK_UCODE_BOOT), kBoot);  // left for the DMA to convert
  EXPECT_EQ(std::memcmp(guest_ptr<void>(PC_IMEM_BASE), guest_ptr<void>(kBoot), 0x80), 0);
  // Done: halted, broke and signal 2.
  EXPECT_EQ(__osSpGetStatus() & 0x203u, 0x203u);
}

TEST(SpTask, AudioTaskAndYield) {
  Console console;
  gametest::install_sp_capture();
  // 9 is no result the call is expected to give, so the 0 checked below must come from
  // osSpTaskYielded.
  uint32_t yielded = 9, status_after_yield = 0;
  console.run([&] {
    osCreateMesgQueue(kQueue, kArray, 4);
    osSetEventMesg(OS_EVENT_SP, kQueue, 0x44);
    put_task(2, 0x80140000u, 3);
    osSpTaskLoad(kTask);
    osSpTaskStartGo(kTask);
    // The task has to finish first: the yield request below then finds nothing running, and
    // osSpTaskYielded has to answer 0.
    wait_event();
    // A yield request sets signal 0 and starts nothing.
    osSpTaskYield();
    status_after_yield = __osSpGetStatus();
    yielded = osSpTaskYielded(kTask);
  });
  const gametest::SpCapture& cap = gametest::sp_capture();
  ASSERT_EQ(cap.audio.size(), 1u);
  EXPECT_EQ(cap.audio[0], (std::pair<uint32_t, uint32_t>{0x00140000u, 3u}));
  EXPECT_TRUE(cap.lists.empty());
  EXPECT_EQ(status_after_yield & 0x80u, 0x80u);
  EXPECT_EQ(yielded, 0u);
}

TEST(SpTask, YieldedLoadableTaskTakesItsMicrocodeFromTheYieldBuffer) {
  Console console;
  gametest::install_sp_capture();
  const uint32_t yield = 0x80150000u;
  // The last word of a 0xC00-byte yield buffer, from which the load takes the microcode address in
  // place of the record's 0x80130000.
  pc_hle_guest_store32(yield + 0xBFC, 0x00ABCDE0u);
  console.run([&] {
    // Flags 1 | 4 give 5; the load has to write back 4 to the record.
    put_task(1, 0x80123456u, 0, OS_TASK_YIELDED | OS_TASK_LOADABLE, yield);
    osSpTaskLoad(kTask);
  });
  EXPECT_EQ(dmem_task(OS_TASK_UCODE), 0x00ABCDE0u);
  EXPECT_EQ(dmem_task(OS_TASK_UCODE_DATA), 0x00150000u);
  EXPECT_EQ(pc_hle_guest_load32(kTask + OS_TASK_FLAGS), OS_TASK_LOADABLE);  // yielded bit cleared
}

TEST(AudioInterface, FrequencyAndTimedBuffers) {
  Console console;
  // The rate is divided from this cell, which the game's data would fill: 48681812 / 32000 rounds
  // to 1521, so the rate register gets 1521 - 1 = 1520 and the rate obtained is 48681812 / 1521 =
  // 32006.
  pc_hle_guest_store32(OS_VI_CLOCK_CELL, 48681812u);
  uint32_t hz = 0, too_high = 0;
  int32_t first = 1, second = 1, zero = 1;
  uint64_t handed = 0, ended = 0;
  console.run([&] {
    osCreateMesgQueue(kQueue, kArray, 4);
    osSetEventMesg(OS_EVENT_AI, kQueue, 0x66);
    too_high = osAiSetFrequency(400000);
    EXPECT_EQ(pc_hle_guest_load32(OS_AI_DACRATE), 0u);  // refused: nothing changed
    hz = osAiSetFrequency(32000);
    zero = osAiSetNextBuffer(0x80200000u, 0);  // passed on, not timed
    handed = pc_hle_virtual_tick();
    first = osAiSetNextBuffer(0x80200000u, 3200);
    second = osAiSetNextBuffer(0x80201000u, 3200);  // busy until the first ends
    wait_event();
    ended = pc_hle_virtual_tick();
  });
  EXPECT_EQ(too_high, 0xFFFFFFFFu);
  EXPECT_EQ(hz, 32006u);
  EXPECT_EQ(pc_hle_guest_load32(OS_AI_DACRATE), 1520u);
  EXPECT_EQ(pc_hle_guest_load32(OS_AI_BITRATE), 15u);
  EXPECT_EQ(pc_hle_guest_load32(OS_AI_CONTROL), 1u);
  EXPECT_EQ(zero, 0);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, -1);
  // (3200 × 15625 × 15 + 16003) / 32006 ticks, as the device service times it.
  EXPECT_GE(ended - handed, 23433u);
  EXPECT_LE(ended - handed, 23433u + 8);
  // Idle after one end event, so neither the empty buffer nor the refused one was left playing.
  EXPECT_EQ(__osAiDeviceBusy(), 0u);
}

TEST(AudioInterface, BufferEndingOnAnEightKiBBoundaryMovesTheNextOneBack) {
  Console console;
  pc_hle_guest_store32(OS_VI_CLOCK_CELL, 48681812u);
  uint32_t reg_first = 0, reg_second = 0;
  console.run([&] {
    osCreateMesgQueue(kQueue, kArray, 4);
    osSetEventMesg(OS_EVENT_AI, kQueue, 0x66);
    osAiSetFrequency(32000);
    osAiSetNextBuffer(0x80201C00u, 0x400);  // ends at 0x80202000
    reg_first = pc_hle_guest_load32(OS_AI_DRAM_ADDR);
    wait_event();
    // The earlier buffer ended on a multiple of 0x2000, so this address goes to the register
    // 0x2000 lower: 0x80204000 becomes physical 0x00202000.
    osAiSetNextBuffer(0x80204000u, 0x300);
    reg_second = pc_hle_guest_load32(OS_AI_DRAM_ADDR);
    wait_event();
  });
  EXPECT_EQ(reg_first, 0x00201C00u);
  EXPECT_EQ(reg_second, 0x00202000u);
}

}  // namespace
