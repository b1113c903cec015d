// The mixer update on a guest thread in fiber mode, over test hooks: the
// first wake only learns where the AI is, the next builds the due buffers'
// records, and the one after hands them to the decoder as an audio task, so
// the samples reach the AI buffers two wakes after they were asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "game_console.h"
#include "hw_caches.h"
#include "hw_crit.h"
#include "hw_guest.h"
#include "hw_hooks.h"
#include "hw_init.h"
#include "hw_mixer_records.h"
#include "hw_mixer_update.h"
#include "hw_studios.h"
#include "hw_voice.h"
#include "pc_hle_os_mesg.h"
#include "pc_hle_thread.h"
#include "pc_loader_fnptr.h"
#include "pc_loader_hostsyms.h"
#include "pc_spdma.h"

namespace {

using namespace hwmem;
uint32_t g_heap = 0;
std::vector<uint32_t> g_tasks;  // record counts of the tasks started
uint32_t g_dma_lists = 0;
std::vector<uint32_t> g_allocated, g_freed;

constexpr uint32_t kHooks = 0x80230000u, kRate = 0x80230040u, kInfo = 0x80230080u;
constexpr uint32_t kAiBufs = 0x80240000u, kSamples = 0x80300000u;

}  // namespace

extern "C" __attribute__((used, noinline)) uint32_t mutest_alloc(uint32_t size, uint32_t) {
  const uint32_t a = (g_heap + 127) & ~127u;
  g_heap = a + size;
  g_allocated.push_back(a);
  return a;
}
extern "C" __attribute__((used, noinline)) void mutest_free(uint32_t a) { g_freed.push_back(a); }
extern "C" __attribute__((used, noinline)) void mutest_start_task(uint32_t task) {
  const uint32_t data = u32(task + 0x30), count = u32(task + 0x34);
  g_tasks.push_back(count);
  pc_spdma_exec_audio_task(data, count);
}
extern "C" __attribute__((used, noinline)) void mutest_nothing(uint32_t) {}
extern "C" __attribute__((used, noinline)) uint32_t mutest_translate(uint32_t a, uint32_t, uint32_t context) {
  return a + context;
}
extern "C" __attribute__((used, noinline)) void mutest_start_dma(uint32_t list, uint32_t count, uint32_t reply) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t e = list + 12 * i;
    std::memmove(guest_ptr<void>(u32(e + 8)), guest_ptr<void>(u32(e + 4)), u32(e));
  }
  ++g_dma_lists;
  osSendMesg(reply, 0, PC_OS_MESG_NOBLOCK);
}

namespace {

int16_t ai_left(uint32_t buffer, int j) { return int16_t(u32(kAiBufs + 768 * buffer + 4 * j) >> 16); }

void install_hooks() {
  pc_fnptr_table_reset();
  const PcHostSymbols host = pc_loader_host_symbols();
  const char* names[] = {"mutest_alloc", "mutest_free", "mutest_start_task", "mutest_nothing", "mutest_start_dma",
                         "mutest_translate"};
  for (uint32_t i = 0; i < 6; ++i) pc_fnptr_join(0x40001000u + 0x100 * i, names[i], host);
  pc_fnptr_table_sort();
  const uint32_t words[8] = {uint32_t(uintptr_t(&mutest_start_task)), uint32_t(uintptr_t(&mutest_nothing)),
                             uint32_t(uintptr_t(&mutest_nothing)),    uint32_t(uintptr_t(&mutest_nothing)),
                             uint32_t(uintptr_t(&mutest_start_dma)),  uint32_t(uintptr_t(&mutest_translate)),
                             uint32_t(uintptr_t(&mutest_alloc)),      uint32_t(uintptr_t(&mutest_free))};
  for (uint32_t i = 0; i < 8; ++i) put(kHooks + 4 * i, words[i]);
  g_heap = 0x80400000u;
  g_allocated.clear();
  g_freed.clear();
}

TEST(MixerUpdate, RecordsOneWakeBehindTheTask) {
  gametest::Console console;
  install_hooks();
  std::memset(guest_ptr<void>(kAiBufs), 0, 8 * 768);
  for (uint32_t i = 0; i <= 128; ++i) put(HW_VOLUME_CURVE + 4 * i, i >= 127 ? 1.0f : float(i) / 127.0f);
  const float pan[4] = {0.0f, 1.0f, 1.0f, 1.0f};
  for (uint32_t i = 0; i < 4; ++i) put(HW_PAN_CURVE + 4 * i, pan[i]);
  for (uint32_t i = 0; i < 4000; ++i) guest_ptr<int16_t>(kSamples)[i] = 8192;
  put<uint32_t>(HW_STUDIO_COUNT, 1);
  put<uint32_t>(HW_AI_24_BUFFER_MODE, 0);
  put<uint8_t>(SND_ACTIVE, 0);

  console.run([&] {
    hwSetHooks(kHooks);
    hwInitSyncQueue();
    put<uint32_t>(kRate, 32000);
    put<uint32_t>(HW_DAEMON_RATE, 32000);
    hwInitBody(kRate, 4, 0, 1);
    // RAM and cartridge addresses are used as they are; others go through the hook.
    EXPECT_EQ(hwTransAddr(0x80123456u, 0, 5), 0x80123456u);
    EXPECT_EQ(hwTransAddr(0xB0123456u, 0, 5), 0xB0123456u);
    EXPECT_EQ(hwTransAddr(0x00123456u, 0, 5), 0x0012345Bu);
    // The daemon's ring, by hand: eight buffers with the AI on buffer 1.
    put<uint16_t>(HW_AI_BUFFER_COUNT, 8);
    for (uint32_t i = 0; i < 8; ++i) put(HW_AI_BUFFERS + 4 * i, kAiBufs + 768 * i);
    EXPECT_EQ(u16(HW_TICK_BUDGET), 4);
    EXPECT_EQ(u16(HW_RECORD_LIMIT), 4);

    hwDisableIrq();
    put<uint32_t>(kInfo + HW_SAMPLE_INFO_ADDR, kSamples);
    put<uint32_t>(kInfo + HW_SAMPLE_INFO_START, 0);
    put<uint32_t>(kInfo + HW_SAMPLE_INFO_LENGTH, 4000);
    put<uint32_t>(kInfo + HW_SAMPLE_INFO_LOOP_START, 0);
    put<uint32_t>(kInfo + HW_SAMPLE_INFO_LOOP_LENGTH, 0);
    put<uint8_t>(kInfo + HW_SAMPLE_INFO_FORMAT, HW_FORMAT_PCM16);
    hwInitSamplePlayback(0, 0, kInfo, 1);
    hwSetVolume(0, 127u << 16, 0x400000, 0, 0);
    hwStart(0);
    hwEnableIrq();

    put<int16_t>(HW_VOICE_SLOTS_LEFT, 8);
    put<uint16_t>(HW_AI_BUFFER_INDEX, 1);
    hwMixerUpdate();
    EXPECT_EQ(u16(HW_MIX_SENTINEL), 0) << "the first wake only learns where the AI is";
    EXPECT_TRUE(g_tasks.empty());

    put<uint16_t>(HW_AI_BUFFER_INDEX, 3);
    hwMixerUpdate();
    EXPECT_EQ(u16(HW_MIX_SENTINEL), 2);
    EXPECT_EQ(get<int16_t>(HW_VOICE_SLOTS_LEFT), 6) << "two buffers built";
    EXPECT_EQ(u16(HW_RECORD_COUNTS), 2) << "buffers 0 and 1 in table 0";
    EXPECT_TRUE(g_tasks.empty()) << "the other table was empty";
    EXPECT_EQ(ai_left(0, 0), 0);

    put<uint16_t>(HW_AI_BUFFER_INDEX, 5);
    hwMixerUpdate();
    EXPECT_EQ(g_tasks, std::vector<uint32_t>{2});
    EXPECT_EQ(u32(HW_OSTASK + 0x00), 2u) << "an audio task";
    EXPECT_EQ(u32(HW_OSTASK + 0x10), 0x40039A30u);
    EXPECT_EQ(u32(HW_OSTASK + 0x14), 4096u);
    EXPECT_EQ(u32(HW_OSTASK + 0x18), 0x40047700u);
    EXPECT_EQ(u32(HW_OSTASK + 0x30), u32(HW_RECORD_TABLES)) << "table 0, built by the wake before";
    EXPECT_EQ(u32(HW_OSTASK + 0x34), 2u) << "records, not bytes";
    EXPECT_EQ(u8(HW_TASK_STARTED), 1);
    EXPECT_EQ(u16(HW_RECORD_COUNTS + 2), 2) << "buffers 2 and 3 in table 1";
    for (int j = 0; j < 192; ++j) {
      ASSERT_NEAR(ai_left(0, j), 8193, 2) << j;
      ASSERT_NEAR(ai_left(1, j), 8193, 2) << j;
    }
    EXPECT_EQ(ai_left(2, 0), 0) << "built, but decoded only by the next wake's task";
    EXPECT_EQ(u8(HW_SAL_FRAME), 0) << "table 0 is filled next";

    // The AI ran ahead of the budget: at most four buffers a wake.
    put<uint16_t>(HW_AI_BUFFER_INDEX, 3);  // due: buffers 4..7, 0, 1
    hwMixerUpdate();
    EXPECT_EQ(u16(HW_MIX_SENTINEL), 0);
    EXPECT_EQ(g_tasks, (std::vector<uint32_t>{2, 2}));
    EXPECT_NEAR(ai_left(3, 191), 8193, 2);
  });
}

// Start and stop: everything the layer allocated, delay lines included,
// goes back through the free hook exactly once.
TEST(MixerUpdate, ExitGivesEveryBlockBack) {
  gametest::Console console;
  install_hooks();
  put<uint32_t>(HW_STUDIO_COUNT, 2);
  put<uint32_t>(HW_AI_24_BUFFER_MODE, 0);
  console.run([&] {
    hwSetHooks(kHooks);
    hwInitSyncQueue();
    put<uint32_t>(kRate, 32000);
    put<uint32_t>(HW_DAEMON_RATE, 32000);
    hwInitBody(kRate, 40, 100, 1);
    EXPECT_EQ(u16(HW_VOICE_OBJECT_COUNT), 32) << "at most 32 voices";
    EXPECT_NE(u32(HW_STUDIO_BASES + 4), 0u) << "every studio gets the delay line";
    put<uint16_t>(HW_AI_BUFFER_COUNT, 0);  // no frames owed: the frame-done wait ends at once
    put<uint8_t>(SND_ACTIVE, 0);
    hwExit();
    EXPECT_TRUE(g_freed.empty()) << "the sound system is not running";
    put<uint8_t>(SND_ACTIVE, 1);
    hwExit();
  });
  std::vector<uint32_t> allocated = g_allocated, freed = g_freed;
  std::sort(allocated.begin(), allocated.end());
  std::sort(freed.begin(), freed.end());
  std::vector<uint32_t> kept;
  std::set_difference(allocated.begin(), allocated.end(), freed.begin(), freed.end(), std::back_inserter(kept));
  EXPECT_TRUE(kept.empty()) << kept.size() << " blocks kept, first 0x" << std::hex << (kept.empty() ? 0 : kept[0]);
  EXPECT_EQ(freed, allocated);
}

// Studio volume state and inputs: volume 0 drops the output but keeps the
// volumes; an input hears its source's other half with converted volumes.
TEST(MixerUpdate, StudioVolumesAndInputs) {
  gametest::Console console;
  console.run([&] {
    for (uint32_t i = 0; i <= 128; ++i) put(HW_VOLUME_CURVE + 4 * i, float(i) / 128.0f);
    put<uint32_t>(HW_STUDIO_COUNT, 2);
    constexpr uint32_t kOut = 0x80250000u, kDesc = 0x80250100u, kPtrs = 0x80250200u, kTable = 0x80250300u;
    put(HW_STUDIO_OUTPUT_TABLE, kOut);
    for (uint32_t s = 0; s < 2; ++s) {
      put(kOut + 16 * s, 0x80260000u + 0x1000 * s);
      put(kOut + 16 * s + 8, 0x80260000u + 0x1000 * s + 1152);
    }
    hwInitStudioVolume(1, 64);
    EXPECT_EQ(u8(HW_STUDIO_STATE + 1), 2);
    EXPECT_EQ(get<int16_t>(kOut + 16 + 4), 16383);
    hwSetStudioVolume(1, 0);
    EXPECT_EQ(u8(HW_STUDIO_STATE + 1), 1);
    EXPECT_EQ(get<int16_t>(kOut + 16 + 12), 16383) << "volumes kept";
    hwSetStudioVolume(1, 0);
    EXPECT_EQ(u8(HW_STUDIO_STATE + 1), 1);
    hwSetStudioVolume(1, 32);
    EXPECT_EQ(u8(HW_STUDIO_STATE + 1), 2);
    EXPECT_EQ(get<int16_t>(kOut + 16 + 4), 8191);

    // Descriptor: main 64, send 32, from studio 0, filter coefficients present.
    put<uint8_t>(kDesc + 0, 64);
    put<uint8_t>(kDesc + 1, 32);
    put<uint8_t>(kDesc + 2, 0);
    put<uint8_t>(kDesc + 3, 1);
    for (uint32_t i = 0; i < 4; ++i) put<int16_t>(kDesc + 4 + 2 * i, int16_t(100 + i));
    EXPECT_EQ(hwAddStudioCallback(1, kDesc), 1u);
    EXPECT_EQ(hwAddStudioCallback(1, kDesc + 12), 1u);
    EXPECT_EQ(hwAddStudioCallback(1, kDesc + 24), 0u) << "two studios, two slots";
    EXPECT_EQ(u8(HW_STUDIO_INPUT_MASK + 1), 3);
    EXPECT_EQ(hwRemoveStudioCallback(1, kDesc + 12), 1u);
    EXPECT_EQ(hwRemoveStudioCallback(1, kDesc + 12), 0u);
    EXPECT_EQ(u8(HW_STUDIO_INPUT_MASK + 1), 1);
    EXPECT_EQ(u8(HW_STUDIO_REMOVED_MASK + 1), 2);

    put(HW_STUDIO_INPUT_TABLES + 4 * 1, kPtrs);  // studio 1, table 0
    put(kPtrs, kTable);
    put<uint8_t>(HW_SAL_FRAME, 0);
    put<uint8_t>(HW_SAL_AUX_FRAME, 1);
    put<uint32_t>(HW_RECORD_TABLES, 0x80270000u);
    put<uint16_t>(HW_RECORD_COUNTS, 0);
    put(HW_ACTIVE_COUNT_PTR, HW_RECORD_COUNTS);
    put(HW_RECORD_TABLE_PTR, 0x80270000u);
    EXPECT_EQ(hwBuildStudioMixCmd(1), kTable);
    const HwStudioInputCmd& cmd = *guest_ptr<HwStudioInputCmd>(kTable);
    EXPECT_EQ(cmd.volume[0], uint16_t(32767 * 2));
    EXPECT_EQ(cmd.volume[2], uint16_t(32767 * 2));
    EXPECT_EQ(cmd.send_volume, uint16_t(int(16383 * 0.7079f) * 2));
    EXPECT_EQ(cmd.filter[3], 103);
    EXPECT_EQ(cmd.source, 0x80260000u) << "the half studio 0 is not writing this frame";
    EXPECT_EQ(hwBuildStudioMixCmd(0), 0u) << "no inputs";
  });
}

}  // namespace

namespace {

// The sound critical section across guest threads: the game's threads
// enter it with a nesting count (one count for the whole console, as the
// interrupt bracket it stands for), and the mixer update's plain enter waits
// until the outermost leave gives the token back.
TEST(SoundCriticalSection, NestsAndOrdersThreads) {
  gametest::Console console;
  std::vector<std::string> log;
  console.run([&] {
    hwInitSyncQueue();
    hwDisableIrq();
    hwDisableIrq();
    EXPECT_EQ(get<int32_t>(HW_IRQ_LEVEL), 2);
    gametest::Console::start_thread(2, [&] {
      log.push_back("mixer waits");
      hwIRQEnterCritical();
      log.push_back("mixer in");
      hwIRQLeaveCritical();
    }, 20);
    log.push_back("game leaves once");
    hwEnableIrq();
    osYieldThread();
    log.push_back("game leaves");
    hwEnableIrq();
    log.push_back("game out");
    hwEnableIrq();  // unbalanced: ignored
    EXPECT_EQ(get<int32_t>(HW_IRQ_LEVEL), 0);
    hwDisableIrq();  // the token came back
    EXPECT_EQ(get<int32_t>(HW_IRQ_LEVEL), 1);
    hwEnableIrq();
  });
  EXPECT_EQ(log, (std::vector<std::string>{"mixer waits", "game leaves once", "game leaves", "mixer in", "game out"}));
}

}  // namespace
