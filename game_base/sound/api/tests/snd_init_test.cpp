// Starting and stopping the sound system: the layers start in order with
// the system marked inactive, and only the stop of a running system tears
// the hardware layer down.
#include <gtest/gtest.h>

#include "hw_cells.h"
#include "hw_hooks.h"
#include "pc_loader_fnptr.h"
#include "pc_loader_hostsyms.h"
#include "snd_api_rig.h"
#include "synth_voice.h"

namespace {

// Next free guest address for sitest_alloc. The test must set it before the start, or memory would
// be handed out from address 0.
uint32_t g_heap = 0;

}  // namespace

// Hands out memory by moving g_heap upwards, each block aligned to 128 bytes: with g_heap at
// 0x80400001 the next block starts at 0x80400080. Nothing is given back. C linkage and the
// attributes keep the function findable by its name.
extern "C" __attribute__((used, noinline)) uint32_t sitest_alloc(uint32_t size, uint32_t) {
  const uint32_t a = (g_heap + 127) & ~127u;
  g_heap = a + size;
  return a;
}
extern "C" __attribute__((used, noinline)) void sitest_nothing(uint32_t) {}

namespace {

using hwmem::get;
using hwmem::put;
using hwmem::u32;
using hwmem::u8;

constexpr uint32_t kHooks = 0x80230000u;

// Sets depth, wait flag and active byte to stale values first, so that the zeros read afterwards
// must come from the start itself.
TEST(SoundInit, StartsEveryLayerThenTurnsActiveAndStopsOnce) {
  gametest::Console console;
  pc_fnptr_table_reset();
  const PcHostSymbols host = pc_loader_host_symbols();
  pc_fnptr_join(0x40001000u, "sitest_alloc", host);
  pc_fnptr_join(0x40001100u, "sitest_nothing", host);
  // Sorted after the last join, so that both entries are in place.
  pc_fnptr_table_sort();
  for (uint32_t i = 0; i < 8; ++i) put(kHooks + 4 * i, uint32_t(uintptr_t(&sitest_nothing)));
  // Word 6 is the allocation hook; the other seven do nothing.
  put(kHooks + 4 * 6, uint32_t(uintptr_t(&sitest_alloc)));
  g_heap = 0x80400000u;
  console.run([] {
    sndfake::reset();
    sndSetHooks(kHooks);
    put<int16_t>(SND_GROUP_DEPTH, 3);
    put<uint8_t>(SND_IDLE_WAIT, 1);
    put<uint8_t>(SND_ACTIVE, 1);
    // Asks for more than the tables hold: 40 voices become 32 and 6 studios become 4, while 20 and
    // 12 are kept.
    snd_init_ai_freq_variant(32000, 40, 20, 12, 0, 0, 6);
    EXPECT_EQ(u8(SND_ACTIVE), 1u);
    EXPECT_EQ(u8(SYNTH_VOICE_NUM), 32u);
    EXPECT_EQ(u8(SYNTH_MAX_MUSIC), 20u);
    EXPECT_EQ(u8(SYNTH_MAX_SFX), 12u);
    EXPECT_EQ(u32(HW_STUDIO_COUNT), 4u) << "the studio tables hold four";
    EXPECT_EQ(get<int16_t>(SND_GROUP_DEPTH), 0);
    EXPECT_EQ(u8(SND_IDLE_WAIT), 0u);
    EXPECT_EQ(sndfake::names(),
              (std::vector<std::string>{"dataInit", "seqInit", "synthInit", "hwStreamClearVoices"}));
    const uint32_t rate = u32(HW_DAEMON_RATE);
    EXPECT_NE(rate, 0u);
    EXPECT_EQ(sndfake::calls("synthInit")[0].args[0], rate) << "the rate the AI accepted";
    EXPECT_EQ(u32(SND_INIT_RATE), rate);

    snd_exit_if_active();
    EXPECT_EQ(u8(SND_ACTIVE), 0u);
    // A second stop must leave the system inactive without harm.
    snd_exit_if_active();
    EXPECT_EQ(u8(SND_ACTIVE), 0u);
  });
}

}  // namespace
