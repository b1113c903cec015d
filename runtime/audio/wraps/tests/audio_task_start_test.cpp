// An audio task the console's way, in fiber mode: the task record reaches
// DMEM through the game's SP DMA (served by the RSP emulation's DMA service),
// the start through the wrapped status write reaches the decoder, and the
// frame's AI buffer holds the mixed samples when the SP event arrives. The
// emulation's save-state entry carries its snapshots and counters across a
// later task; a long RSP DMA is charged to virtual time; and a wall-clock
// start decodes at once.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "game_console.h"
#include "mixer_record_writer.h"
#include "osevent.h"
#include "pc_audio_record.h"
#include "pc_guestmem.h"
#include "pc_hle_os.h"
#include "pc_hle_os_guest.h"
#include "pc_hle_spdma.h"
#include "pc_hle_token.h"
#include "pc_hle_vtime.h"
#include "pc_run_state.h"
#include "pc_spdma.h"
#include "pc_upward_links.h"
#include "sptask.h"

namespace {

using gametest::Console;
using namespace audiotools;

constexpr uint32_t kTask = 0x80120000u, kBoot = 0x80122000u;
constexpr uint32_t kQueue = 0x80121000u, kArray = 0x80121100u, kRecv = 0x80121200u;
constexpr uint32_t kUcode = 0x80130000u, kUcodeData = 0x80131000u;
constexpr uint32_t kRecords = 0x80300000u;
constexpr uint32_t kState = 0x80310000u, kInputState = 0x80310200u, kOutTable = 0x80310800u;
constexpr uint32_t kCarry = 0x80310A00u, kStudioOut = 0x80311000u;
constexpr uint32_t kPcm = 0x80320000u, kAi = 0x80330000u;

// One record, the frame's last: a PCM voice of constant 8192 at unity on the
// left, ending its list into studio output half 0, mixed at 0x7FFF into the
// AI buffer.
void build_frame() {
  std::memset(guest_ptr<void>(kRecords), 0, 0x40000);
  for (int i = 0; i < 200; ++i) guest_ptr<int16_t>(kPcm)[i] = 8192;
  MixerHeader h;
  h.voice_count = 1;
  h.studio_state = kState;
  h.input_state = kInputState;
  h.output_mask = 1;
  h.output_table = kOutTable;
  h.surround_carry = kCarry;
  h.ai_buffer = kAi;
  uint8_t* rec = guest_ptr<uint8_t>(kRecords);
  write_mixer_header(rec, h);
  MixerVoice v;
  v.volume[0] = 0x7FFF0000;
  v.fraction = 0x8000;
  v.count_a = 200;
  v.seg_a = {kPcm, 0, 400, 0};
  v.end_of_list = kStudioOut;
  write_mixer_voice(rec, 0, v);
  write_output_entry(guest_ptr<uint8_t>(kOutTable), 0, kStudioOut, 0x7FFF);
}

void put_audio_task(uint32_t ucode) {
  std::memset(guest_ptr<void>(kTask), 0, OS_TASK_BYTES);
  pc_hle_guest_store32(kTask + 0x00, PC_SP_TASK_AUDIO);
  pc_hle_guest_store32(kTask + OS_TASK_UCODE_BOOT, kBoot);
  pc_hle_guest_store32(kTask + OS_TASK_UCODE_BOOT_SIZE, 0x80);
  pc_hle_guest_store32(kTask + OS_TASK_UCODE, ucode);
  pc_hle_guest_store32(kTask + OS_TASK_UCODE_DATA, kUcodeData);
  pc_hle_guest_store32(kTask + OS_TASK_DATA_PTR, kRecords);
  pc_hle_guest_store32(kTask + 0x34, 1);
}

// Loads and starts the task, then waits for the SP event.
void start_and_wait(uint32_t ucode) {
  put_audio_task(ucode);
  osSpTaskLoad(kTask);
  osSpTaskStartGo(kTask);
  osRecvMesg(kQueue, kRecv, PC_OS_MESG_BLOCK);
}

class AudioTaskStart : public ::testing::Test {
 protected:
  void SetUp() override { pc_sp_set_sinks(nullptr); }  // the program's own sinks
};

TEST_F(AudioTaskStart, ReachesTheDecoderAndFillsTheAiBuffer) {
  Console console;
  build_frame();
  for (int i = 0; i < 192; ++i) guest_ptr<uint32_t>(kAi)[i] = 0xA5A5A5A5u;
  std::vector<uint32_t> ai_at_event;
  console.run([&] {
    osCreateMesgQueue(kQueue, kArray, 4);
    osSetEventMesg(OS_EVENT_SP, kQueue, 0x44);
    start_and_wait(kUcode);
    ai_at_event.assign(guest_ptr<uint32_t>(kAi), guest_ptr<uint32_t>(kAi) + 192);
  });
  EXPECT_EQ(pc_spdma_yelmo_stats(0), 1u) << "one task decoded";
  EXPECT_EQ(pc_spdma_yelmo_stats(2), 1u) << "its one PCM voice";
  EXPECT_EQ(pc_spdma_yelmo_stats(5), 0u) << "nothing refused";
  // Row 32 of the resampler over 8192s sums to 8194; at unity 8193, and the
  // final mix at 0x7FFF keeps 8193. Right and surround are silent.
  ASSERT_EQ(ai_at_event.size(), 192u);
  for (int j = 0; j < 192; ++j) ASSERT_EQ(ai_at_event[j], 8193u << 16) << j;
  // The task record and the boot microcode came in through the emulation's
  // DMA service, which kept the task's snapshot for the renderer bridge.
  EXPECT_GE(pc_spdma_rd_count(), 2u);
  uint32_t type = 0, ucode = 0, ucode_data = 0;
  ASSERT_EQ(pc_spdma_task_snapshot(0, &type, &ucode, &ucode_data), 1);
  EXPECT_EQ(type, uint32_t(PC_SP_TASK_AUDIO));
  EXPECT_EQ(ucode, kUcode & 0x1FFFFFFFu);
  EXPECT_EQ(ucode_data, kUcodeData & 0x1FFFFFFFu);
  EXPECT_EQ(pc_spdma_task_snapshot(1, &type, &ucode, &ucode_data), 0);
}

TEST_F(AudioTaskStart, SaveStateEntryCarriesSnapshotsAndCountsAcrossALaterTask) {
  Console console;
  build_frame();
  std::vector<uint8_t> blob;
  uint32_t rd_saved = 0;
  console.run([&] {
    osCreateMesgQueue(kQueue, kArray, 4);
    osSetEventMesg(OS_EVENT_SP, kQueue, 0x44);
    start_and_wait(kUcode);
    uint32_t size = 0;
    ASSERT_EQ(pc_spdma_state_rw(1, nullptr, &size), 0);
    blob.resize(size);
    ASSERT_EQ(pc_spdma_state_rw(1, blob.data(), &size), 0);
    rd_saved = pc_spdma_rd_count();
    start_and_wait(kUcode + 0x2000u);  // another microcode: a second snapshot
  });
  uint32_t type = 0, ucode = 0;
  ASSERT_EQ(pc_spdma_task_snapshot(1, &type, &ucode, nullptr), 1);
  EXPECT_GT(pc_spdma_rd_count(), rd_saved);

  uint32_t size = uint32_t(blob.size());
  ASSERT_EQ(size, 120u);
  ASSERT_EQ(pc_spdma_state_rw(0, blob.data(), &size), 0);
  EXPECT_EQ(pc_spdma_rd_count(), rd_saved);
  ASSERT_EQ(pc_spdma_task_snapshot(0, &type, &ucode, nullptr), 1);
  EXPECT_EQ(ucode, kUcode & 0x1FFFFFFFu);
  EXPECT_EQ(pc_spdma_task_snapshot(1, &type, &ucode, nullptr), 0);
}

// A long RSP DMA costs virtual time: its charge is pending after the transfer
// and folded into the clock by the next event advance.
TEST_F(AudioTaskStart, LongRspDmaIsChargedToVirtualTimeAtTheNextAdvance) {
  Console console;
  ASSERT_TRUE(pc_hle_token_enabled());
  pc_hle_set_virtual_inject(1);
  pc_hle_guest_store32(OS_VI_CLOCK_CELL, 48681812u);
  uint64_t pending = 0, after = 1;
  console.run([&] {
    osCreateMesgQueue(kQueue, kArray, 4);
    osSetEventMesg(OS_EVENT_AI, kQueue, 0x66);
    ASSERT_EQ(__osSpRawStartDma(1, 0x04000000u, kRecords, 4096), 0);
    pending = pc_spdma_pending_charge();
    osAiSetFrequency(32000);
    osAiSetNextBuffer(kAi, 768);
    osRecvMesg(kQueue, kRecv, PC_OS_MESG_BLOCK);
    after = pc_spdma_pending_charge();
  });
  EXPECT_EQ(pending, 23u);  // ((4096 - 1 + 9) >> 3) x 9 / 200
  EXPECT_EQ(after, 0u);
}

// Wall-clock mode has no due times, but a start still runs the task at once.
TEST_F(AudioTaskStart, WallClockStartDecodesTheTaskToo) {
  ASSERT_EQ(pc_guestmem_init(), 0);
  g_virtual_mode = 0;
  build_frame();
  std::memset(guest_ptr<void>(PC_OSTASK_ADDR), 0, PC_OSTASK_BYTES);
  pc_hle_guest_store32(PC_OSTASK_ADDR + PC_OSTASK_TYPE, PC_SP_TASK_AUDIO);
  pc_hle_guest_store32(PC_OSTASK_ADDR + PC_OSTASK_DATA_PTR, kRecords & 0x1FFFFFFFu);
  pc_hle_guest_store32(PC_OSTASK_ADDR + PC_OSTASK_DATA_SIZE, 1);
  __osSpSetStatus(0x1);  // clear halt: the start
  EXPECT_EQ(pc_spdma_yelmo_stats(0), 1u);
  EXPECT_EQ(guest_ptr<uint32_t>(kAi)[0], 8193u << 16);
  EXPECT_EQ(guest_ptr<uint32_t>(kAi)[191], 8193u << 16);
}

}  // namespace
