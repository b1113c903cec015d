// The whole sound system in fiber mode: a project written by the
// sound-project builder is pushed, a sound effect and a song are started
// through the public calls, the mixer update runs the sequencer and the
// synthesiser, and the audio tasks it starts are decoded by the runtime.
// The rendered AI buffers must hold the notes at their pitches.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "game_console.h"
#include "hw_cells.h"
#include "hw_crit.h"
#include "hw_guest.h"
#include "hw_hooks.h"
#include "heap.h"
#include "hw_mixer_update.h"
#include "pc_audio_record.h"
#include "pc_guestmem.h"
#include "pc_hle_os_mesg.h"
#include "pc_loader_fnptr.h"
#include "pc_loader_hostsyms.h"
#include "pc_spdma.h"
#include "snd_api.h"
#include "soundproj.h"
#include "sptask_cells.h"
#include "tone_measure.h"

namespace {

using namespace hwmem;
using namespace soundproj;

constexpr uint32_t kHooks = 0x80230000u, kAiBufs = 0x80240000u;
constexpr uint32_t kProject = 0x80300000u, kPool = 0x80310000u, kSdir = 0x80320000u, kBank = 0x80330000u,
                   kSong = 0x80380000u;
constexpr uint32_t kAiBuffers = 8, kAiBufferBytes = 768;
uint32_t g_heap = 0;
std::vector<int16_t> g_left;  // the left channel of every AI buffer decoded, in order

}  // namespace

extern "C" __attribute__((used, noinline)) uint32_t e2e_alloc(uint32_t size, uint32_t) {
  const uint32_t a = (g_heap + 127) & ~127u;
  g_heap = a + size;
  std::memset(guest_ptr<void>(a), 0, size);
  return a;
}
extern "C" __attribute__((used, noinline)) void e2e_nothing(uint32_t) {}
extern "C" __attribute__((used, noinline)) void e2e_start_task(uint32_t task) {
  const uint32_t data = u32(task + 0x30), count = u32(task + 0x34);
  pc_spdma_exec_audio_task(data, count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t ai = u32(data + i * HW_RECORD_BYTES + 32);
    if (!ai) continue;
    for (uint32_t j = 0; j < HW_FRAME_SAMPLES; ++j) g_left.push_back(int16_t(u32(ai + 4 * j) >> 16));
  }
}
extern "C" __attribute__((used, noinline)) void e2e_start_dma(uint32_t list, uint32_t count, uint32_t reply) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t e = list + 12 * i;
    std::memmove(guest_ptr<void>(u32(e + 8)), guest_ptr<void>(u32(e + 4)), u32(e));
  }
  osSendMesg(reply, 0, PC_OS_MESG_NOBLOCK);
}
extern "C" __attribute__((used, noinline)) uint32_t e2e_translate(uint32_t a, uint32_t, uint32_t) { return a; }

namespace {

void install_hooks() {
  pc_fnptr_table_reset();
  const PcHostSymbols host = pc_loader_host_symbols();
  const char* names[] = {"e2e_alloc", "e2e_nothing", "e2e_start_task", "e2e_start_dma", "e2e_translate"};
  for (uint32_t i = 0; i < 5; ++i) pc_fnptr_join(0x40001000u + 0x100 * i, names[i], host);
  pc_fnptr_table_sort();
  const uint32_t words[8] = {uint32_t(uintptr_t(&e2e_start_task)), uint32_t(uintptr_t(&e2e_nothing)),
                             uint32_t(uintptr_t(&e2e_nothing)),    uint32_t(uintptr_t(&e2e_nothing)),
                             uint32_t(uintptr_t(&e2e_start_dma)),  uint32_t(uintptr_t(&e2e_translate)),
                             uint32_t(uintptr_t(&e2e_alloc)),      uint32_t(uintptr_t(&e2e_nothing))};
  for (uint32_t i = 0; i < 8; ++i) put(kHooks + 4 * i, words[i]);
  g_heap = 0x80400000u;
  g_left.clear();
}

// The tables the game image brings: a linear volume curve, full pan gains,
// equal-tempered pitch ratios.
void game_tables() {
  put<uint32_t>(OS_VI_CLOCK_CELL, 48681812u);  // the VI clock the AI rate divides
  for (uint32_t i = 0; i <= 128; ++i) put(HW_VOLUME_CURVE + 4 * i, i >= 127 ? 1.0f : float(i) / 127.0f);
  const float pan[4] = {0.0f, 1.0f, 1.0f, 1.0f};
  for (uint32_t i = 0; i < 4; ++i) put(HW_PAN_CURVE + 4 * i, pan[i]);
  for (uint32_t k = 0; k < 128; ++k) {
    put(HW_PITCH_UP + 4 * k, float(std::pow(2.0, k / 12.0)));
    put(HW_PITCH_DOWN + 4 * k, float(std::pow(2.0, -(k / 12.0))));
  }
}

// One sine sample (base key 69 = 440 Hz at 32 kHz: 8 periods in 582 samples
// would not close, so the loop holds 110 whole periods of 440 Hz at 32000).
constexpr uint32_t kSampleRate = 32000;
Sample tone() {
  Sample s;
  s.id = 4;
  s.rate = kSampleRate;
  s.base_key = 69;
  s.pcm = sine_samples(440.0, kSampleRate, 8000, 12000);  // 110 periods exactly
  s.loop_start = 0;
  s.loop_length = 8000;
  return s;
}

// Effect group 0 (effect 100 plays macro 1 at key 81) and song group 1
// (program 0 plays macro 1).
void build_and_place() {
  Project project;
  Group fx;
  fx.id = 0;
  fx.macros.add(1);
  fx.samples.add(4);
  fx.effects = {{100, 1, 4, 0x40, 127, 64, 81}};
  Group song;
  song.id = 1;
  song.type = GroupType::song;
  song.macros.add(1);
  song.programs = {{1, 0x40, 8, 0}};
  SongEntry e;
  e.id = 5;
  song.songs = {e};
  project.groups = {fx, song};
  Pool pool;
  std::vector<MacroCommand> commands;
  std::string error;
  ASSERT_TRUE(assemble_macro("sample 4\nwait time=0xFFFF keyoff=1\nstopsample\nend\n", &commands, &error)) << error;
  pool.macros = {{1, commands}};
  const SampleSet set = write_samples({tone()}, Order::host);
  const std::vector<uint8_t> p = write_project(project, Order::host), q = write_pool(pool, Order::host);
  std::memcpy(guest_ptr<void>(kProject), p.data(), p.size());
  std::memcpy(guest_ptr<void>(kPool), q.data(), q.size());
  std::memcpy(guest_ptr<void>(kSdir), set.directory.data(), set.directory.size());
  std::memcpy(guest_ptr<void>(kBank), set.bank.data(), set.bank.size());
}

// Runs the mixer update as the audio daemon would, two AI buffers a wake.
void run_buffers(uint32_t wakes) {
  for (uint32_t w = 0; w < wakes; ++w) {
    put<uint16_t>(HW_AI_BUFFER_INDEX, uint16_t((u16(HW_AI_BUFFER_INDEX) + 2) % kAiBuffers));
    put<int16_t>(HW_VOICE_SLOTS_LEFT, 8);
    hwMixerUpdate();
  }
}

using audiotools::frequency;
using audiotools::peak;

// Starts the sound system without its daemon and lays out the AI ring.
void start_sound() {
  // The sequencer and the controllers keep their tables in the game heap.
  heap_region_init_reserve_desc_blocks(0, 0, 0x80500000u, 0x80600000u);
  sndSetHooks(kHooks);
  snd_init_ai_freq_variant(32000, 8, 4, 4, 0, 1u << 16, 1);
  ASSERT_EQ(u8(SND_ACTIVE), 1u);
  put<uint16_t>(HW_AI_BUFFER_COUNT, kAiBuffers);
  for (uint32_t i = 0; i < kAiBuffers; ++i) put(HW_AI_BUFFERS + 4 * i, kAiBufs + kAiBufferBytes * i);
  put<uint16_t>(HW_AI_BUFFER_INDEX, 0);
  sndChangeStudioMasterMix(0, 127);  // ignored: studio 0
  sndVolume(127, 0, 31);             // the effects' default group
  sndVolume(127, 0, 28);             // the first song's group
}

TEST(SoundEndToEnd, AnEffectStartedThroughTheApiSoundsAtItsKey) {
  gametest::Console console;
  install_hooks();
  game_tables();
  std::memset(guest_ptr<void>(kAiBufs), 0, kAiBuffers * kAiBufferBytes);
  console.run([] {
    start_sound();
    build_and_place();
    ASSERT_EQ(sndPushGroup(kProject, 0, kBank, kSdir, kPool), 1u);
    run_buffers(4);
    const size_t silent_until = g_left.size();
    EXPECT_LE(peak(g_left, 0, silent_until), 1) << "nothing plays before the start";
    const uint32_t voice = sndFXStartEx(100, 0xFF, 0xFF, 0);
    ASSERT_NE(voice, 0xFFFFFFFFu);
    EXPECT_EQ(sndFXCheck(voice), voice);
    run_buffers(40);
    const uint32_t rate = u32(HW_DAEMON_RATE);
    // Key 81 is an octave over the sample's base key 69: 880 Hz, within 1 %.
    const size_t from = silent_until + 4 * HW_FRAME_SAMPLES;
    const double hz = frequency(g_left, from, g_left.size(), rate);
    EXPECT_NEAR(hz, 880.0 * kSampleRate / 32000.0, 8.8) << "rate " << rate;
    EXPECT_GT(peak(g_left, from, g_left.size()), 2000);

    // Keyed off, the sound stops.
    EXPECT_EQ(sndFXKeyOff(voice), 0);
    run_buffers(30);
    const size_t tail = g_left.size() - 8 * HW_FRAME_SAMPLES;
    EXPECT_LE(peak(g_left, tail, g_left.size()), 1);
    EXPECT_EQ(sndPopGroup(), 1u);
  });
}

TEST(SoundEndToEnd, ASongStartedThroughTheApiPlaysItsNotesAtTheirTimes) {
  gametest::Console console;
  install_hooks();
  game_tables();
  std::memset(guest_ptr<void>(kAiBufs), 0, kAiBuffers * kAiBufferBytes);
  console.run([] {
    start_sound();
    build_and_place();
    // A note of key 69 for one beat, a beat of rest, then key 57 for a beat,
    // at 120 beats per minute (a beat = 500 ms = 384 ticks).
    Song song;
    song.bpm = 120;
    Pattern p;
    p.events = {{Event::note, 0, 69, 127, 384}, {Event::note, 768, 57, 127, 384}};
    song.patterns = {p};
    song.tracks[0] = {{0, 0, 0}};
    const std::vector<uint8_t> bytes = write_song(song, Order::host);
    std::memcpy(guest_ptr<void>(kSong), bytes.data(), bytes.size());
    ASSERT_EQ(sndPushGroup(kProject, 1, kBank, kSdir, kPool), 1u);
    ASSERT_EQ(sndPushGroup(kProject, 0, kBank, kSdir, kPool), 1u);
    const size_t start = g_left.size();
    const uint32_t id = sndSeqPlayEx(1, 5, kSong, 0, 0);
    ASSERT_NE(id, 0xFFFFFFFFu);
    EXPECT_EQ(sndSeqGetValid(id), 1u);
    const uint32_t rate = u32(HW_DAEMON_RATE);
    // Two seconds of output: 2 x rate / 192 frames, two a wake.
    run_buffers(2 * rate / HW_FRAME_SAMPLES / 2 + 8);
    // The task runs one wake behind the records: start is where this song's
    // first frames land, give or take that wake.
    auto at = [&](double seconds) { return start + size_t(seconds * rate); };
    const double first = frequency(g_left, at(0.1), at(0.4), rate);
    const double second = frequency(g_left, at(1.1), at(1.4), rate);
    EXPECT_NEAR(first, 440.0, 4.4);
    EXPECT_NEAR(second, 220.0, 2.2);
    EXPECT_GT(peak(g_left, at(0.1), at(0.4)), 2000);
    EXPECT_LT(peak(g_left, at(0.65), at(0.95)), 200) << "the rest between the notes";
    EXPECT_GT(peak(g_left, at(1.1), at(1.4)), 2000);
  });
}

}  // namespace
