// Sound streams over the real mixer update, hardware layer, audio-task
// decoder and speech decoder: the recordings lie in the cartridge window,
// the DMA hook copies what the DMA list names, and voice allocation is a
// small stand-in (wrapped at link time) that hands out voices 0-3 or none.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "game_console.h"
#include "heap.h"
#include "hw_caches.h"
#include "hw_crit.h"
#include "hw_guest.h"
#include "hw_hooks.h"
#include "hw_init.h"
#include "hw_mixer_update.h"
#include "hw_voice.h"
#include "pc_hle_os_mesg.h"
#include "pc_hle_thread.h"
#include "pc_loader_fnptr.h"
#include "pc_loader_hostsyms.h"
#include "pc_spdma.h"
#include "snd_stream.h"
#include "speech_encoder.h"
#include "speech_packer.h"
#include "speech_slot.h"

namespace {

using namespace hwmem;
uint32_t g_heap = 0;
std::vector<uint32_t> g_freed;
bool g_voices_refused = false;
uint32_t g_blocked = 0;  // bit per voice
struct Report {
  uint32_t first, first_count, second, second_count, user;
};
std::vector<Report> g_reports;

constexpr uint32_t kHooks = 0x80230000u, kRate = 0x80230040u, kLengthOut = 0x80230080u;
constexpr uint32_t kAiBufs = 0x80240000u;
constexpr uint32_t kTable = 0x80250000u;       // an in-place table
constexpr uint32_t kCartTable = 0xB0100000u;   // a table on the cartridge
constexpr uint32_t kCartData = 0xB0200000u;    // the recordings
constexpr uint32_t kCartEnd = 0xB0400000u;

}  // namespace

extern "C" {
__attribute__((used, noinline)) uint32_t strmtest_alloc(uint32_t size, uint32_t) {
  const uint32_t a = (g_heap + 127) & ~127u;
  g_heap = a + size;
  std::memset(guest_ptr<void>(a), 0xCD, size);
  return a;
}
__attribute__((used, noinline)) void strmtest_free(uint32_t a) { g_freed.push_back(a); }
__attribute__((used, noinline)) void strmtest_start_task(uint32_t task) {
  pc_spdma_exec_audio_task(u32(task + 0x30), u32(task + 0x34));
}
__attribute__((used, noinline)) void strmtest_nothing(uint32_t) {}
__attribute__((used, noinline)) uint32_t strmtest_translate(uint32_t a, uint32_t, uint32_t) { return a; }
// The PI as the DMA list sees it: cartridge bytes as they are stored.
__attribute__((used, noinline)) void strmtest_start_dma(uint32_t list, uint32_t count, uint32_t reply) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t e = list + 12 * i, length = u32(e), source = u32(e + 4);
    if (source < kCartTable || source + length > kCartEnd) continue;  // only the test's cartridge
    std::memmove(guest_ptr<void>(u32(e + 8)), guest_ptr<void>(source), length);
  }
  osSendMesg(reply, 0, PC_OS_MESG_NOBLOCK);
}
__attribute__((used, noinline)) uint32_t strmtest_report(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) {
  g_reports.push_back({a, b, c, d, e});
  return 0;
}

// Voice allocation stand-in.
int32_t __wrap_voiceBlock(uint32_t) {
  if (g_voices_refused) return -1;
  for (int32_t v = 0; v < 4; ++v)
    if (!(g_blocked & (1u << v))) {
      g_blocked |= 1u << v;
      return v;
    }
  return -1;
}
void __wrap_voiceUnblock(int32_t slot) {
  if (slot >= 0) g_blocked &= ~(1u << slot);
}
}

namespace {

using speechtools::SpeechFrame;

void put_be32(uint32_t at, uint32_t v) {
  uint8_t* p = guest_ptr<uint8_t>(at);
  p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

struct StreamRig {
  StreamRig() {
    pc_fnptr_table_reset();
    const PcHostSymbols host = pc_loader_host_symbols();
    const char* names[] = {"strmtest_alloc", "strmtest_free", "strmtest_start_task", "strmtest_nothing",
                           "strmtest_start_dma", "strmtest_translate", "strmtest_report", "streamHandle",
                           "stream_dma_descriptors_flush_to_rt", "streamUpdateCallback", "streamDmaCallback"};
    uint32_t at = 0x40001000u;
    for (const char* n : names) pc_fnptr_join(at += 0x100, n, host);
    pc_fnptr_table_sort();
    const uint32_t words[8] = {uint32_t(uintptr_t(&strmtest_start_task)), uint32_t(uintptr_t(&strmtest_nothing)),
                               uint32_t(uintptr_t(&strmtest_nothing)),    uint32_t(uintptr_t(&strmtest_nothing)),
                               uint32_t(uintptr_t(&strmtest_start_dma)),  uint32_t(uintptr_t(&strmtest_translate)),
                               uint32_t(uintptr_t(&strmtest_alloc)),      uint32_t(uintptr_t(&strmtest_free))};
    for (uint32_t i = 0; i < 8; ++i) put(kHooks + 4 * i, words[i]);
    g_heap = 0x80400000u;
    g_freed.clear();
    g_reports.clear();
    g_voices_refused = false;
    g_blocked = 0;
    std::memset(guest_ptr<void>(kAiBufs), 0, 8 * 768);
    for (uint32_t i = 0; i <= 128; ++i) put(HW_VOLUME_CURVE + 4 * i, i >= 127 ? 1.0f : float(i) / 127.0f);
    const float pan[4] = {0.0f, 1.0f, 1.0f, 1.0f};
    for (uint32_t i = 0; i < 4; ++i) put(HW_PAN_CURVE + 4 * i, pan[i]);
    put<uint32_t>(HW_STUDIO_COUNT, 1);
    put<uint32_t>(HW_AI_24_BUFFER_MODE, 0);
  }

  // Inside the run: the hardware layer with four voices and an AI ring of
  // eight buffers, the heap and the stream layer.
  void start(uint32_t stream_flags = 0) {
    heap_region_init_reserve_desc_blocks(0, 0, 0x80100000u, 0x80200000u);
    hwSetHooks(kHooks);
    hwInitSyncQueue();
    put<uint32_t>(kRate, 32000);
    put<uint32_t>(HW_DAEMON_RATE, 32000);
    hwInitBody(kRate, 4, 0, 1);
    put<uint16_t>(HW_AI_BUFFER_COUNT, 8);
    for (uint32_t i = 0; i < 8; ++i) put(HW_AI_BUFFERS + 4 * i, kAiBufs + 768 * i);
    put<uint8_t>(SND_ACTIVE, 1);
    put<uint32_t>(HW_FRAMES_COUNTDOWN, 1000000);
    hwStreamClearVoices();
    hwRegisterMixerUpdate();
    streamInit(stream_flags);
    hwMixerUpdate();  // the first wake learns where the AI is
  }

  // One mixer update with two AI buffers come due; the left channel of the
  // buffers decoded by it is appended to `out`.
  void update(std::vector<int16_t>* out = nullptr) {
    ai_ += 2;
    put<uint16_t>(HW_AI_BUFFER_INDEX, uint16_t(ai_ % 8));
    const uint32_t built_from = u16(HW_MIX_SENTINEL);
    hwMixerUpdate();
    if (out && have_built_) {
      for (uint32_t b = 0; b < 2; ++b)
        for (uint32_t j = 0; j < 192; ++j)
          out->push_back(int16_t(u32(kAiBufs + 768 * ((last_built_ + b) % 8) + 4 * j) >> 16));
    }
    last_built_ = built_from;
    have_built_ = true;
  }

  uint32_t ai_ = 1;
  uint32_t last_built_ = 0;
  bool have_built_ = false;
};

void in_place_table(std::initializer_list<uint32_t> entries) {
  put<uint32_t>(kTable, uint32_t(entries.size()));
  uint32_t i = 0;
  for (uint32_t e : entries) put(kTable + 4 + 4 * i++, e);
}

uint8_t slot_state(uint32_t slot) { return u8(STREAM_SLOTS + slot * STREAM_SLOT_BYTES + SS_STATE); }
uint32_t slot_field(uint32_t slot, uint32_t f) { return u32(STREAM_SLOTS + slot * STREAM_SLOT_BYTES + f); }

// A recording of `frames` coded frames of a 400 Hz tone at 8000 Hz.
std::vector<uint8_t> tone_recording(int frames) {
  std::vector<int16_t> pcm(160 * size_t(frames));
  for (size_t n = 0; n < pcm.size(); ++n) pcm[n] = int16_t(std::lround(12000 * std::sin(2 * M_PI * 400 * n / 8000.0)));
  std::vector<SpeechFrame> packed;
  for (const auto& p : speechtools::gsm_encode(pcm)) packed.push_back(SpeechFrame{false, p});
  return speechtools::pack_recording(packed);
}

void to_cartridge(uint32_t at, const std::vector<uint8_t>& bytes) {
  std::memcpy(guest_ptr<void>(at), bytes.data(), bytes.size());
}

// A recording on the cartridge plays: primed, given a voice, heard at its
// pitch in the AI buffers, ended and its slot freed five updates later.
TEST(Streams, RecordingFromTheCartridgePlaysThroughAVoice) {
  gametest::Console console;
  StreamRig rig;
  const std::vector<uint8_t> rec = tone_recording(100);  // two seconds
  to_cartridge(kCartData + 0x400, rec);
  console.run([&] {
    rig.start();
    in_place_table({0x00000000u, 0x00000400u});
    ASSERT_EQ(streamSetTable(kTable, kCartData), 1u);
    const int32_t id = sndStreamAlloc(1, 0, 50, 127, 64, 0, 0, 0);
    ASSERT_EQ(id, 0);
    EXPECT_EQ(slot_state(0), SS_STARTING);
    EXPECT_EQ(slot_field(0, SS_LENGTH), 2240u) << "rate 0 and flag 0: 8000 Hz";
    EXPECT_EQ(sndStreamCheck(id), 1u);
    float length = -1;
    int updates = 0;
    while (slot_state(0) == SS_STARTING && updates < 50) {
      EXPECT_EQ(sndStreamGetPos(id, kLengthOut), 0.0f) << "priming";
      rig.update(), ++updates;
    }
    ASSERT_EQ(slot_state(0), SS_PLAYING);
    EXPECT_EQ(get<int32_t>(STREAM_SLOTS + SS_VOICE), 0);
    std::vector<int16_t> heard;
    while (slot_state(0) == SS_PLAYING && updates < 400) rig.update(&heard), ++updates;
    ASSERT_EQ(slot_state(0), SS_STOPPING);
    sndStreamGetPos(id, kLengthOut);
    length = get<float>(kLengthOut);
    EXPECT_FLOAT_EQ(length, 100 * 160 / 8000.0f);
    EXPECT_EQ(sndStreamCheck(id), 1u) << "a stopping stream is in use";
    int stop_updates = 0;
    while (slot_state(0) == SS_STOPPING && stop_updates < 10) {
      rig.update(&heard), ++stop_updates;
      if (stop_updates == 3) {
        EXPECT_EQ(g_blocked, 0u) << "the voice goes back at the third update";
      }
    }
    EXPECT_EQ(stop_updates, 5);
    EXPECT_EQ(sndStreamCheck(id), 0u);
    EXPECT_EQ(slot_state(0), SS_FREE);

    // The tone at 400 Hz: measured over the middle of the recording, as
    // heard at 32000 Hz.
    ASSERT_GT(heard.size(), 32000u * 3 / 2);
    const size_t from = 4000, to = 4000 + 32000;
    int crossings = 0;
    double energy = 0;
    for (size_t n = from + 1; n < to; ++n) {
      if ((heard[n - 1] < 0) != (heard[n] < 0)) ++crossings;
      energy += double(heard[n]) * heard[n];
    }
    EXPECT_NEAR(crossings / 2.0, 400.0, 10.0);
    EXPECT_GT(std::sqrt(energy / (to - from)), 2000.0) << "heard, not silence";
  });
}

// The table from the cartridge: fetched big-endian through the stream DMA,
// which waits for the mixer updates that run the DMA list.
TEST(Streams, TableFetchedFromTheCartridge) {
  gametest::Console console;
  StreamRig rig;
  put_be32(kCartTable, 3);
  put_be32(kCartTable + 4, 0x00000010u);
  put_be32(kCartTable + 8, 0x01000020u);
  put_be32(kCartTable + 12, 0x00000030u);
  console.run([&] {
    rig.start();
    bool done = false;
    uint32_t result = 0;
    gametest::Console::start_thread(
        2,
        [&] {
          result = streamSetTable(kCartTable, 0);
          done = true;
        },
        20);
    for (int i = 0; i < 20 && !done; ++i) rig.update(), os_thread_yield();
    ASSERT_TRUE(done);
    EXPECT_EQ(result, 1u);
    EXPECT_EQ(u32(STREAM_TABLE_COUNT), 3u);
    EXPECT_EQ(u32(STREAM_DATA_BASE), kCartTable);
    const uint32_t entries = u32(STREAM_TABLE_ENTRIES);
    EXPECT_EQ(u32(entries + 4), 0x01000020u) << "converted from big-endian";
    EXPECT_EQ(u8(STREAM_TABLE_ALLOCATED), 1);
    // Rate 0 and a flag byte: 16000 Hz with a ring of 4320.
    EXPECT_EQ(sndStreamAlloc(1, 0, 1, 100, 64, 0, 0, 0), 0);
    EXPECT_EQ(slot_field(0, SS_LENGTH), 4320u);
    EXPECT_EQ(get<float>(STREAM_SLOTS + SS_RATE), 16000.0f);
    EXPECT_EQ(speech_decoder(STREAM_SLOTS).source, kCartTable + 0x20);
    EXPECT_EQ(sndStreamAlloc(3, 0, 1, 100, 64, 0, 0, 0), -1) << "no such track";

    // A table in RAM is used where it lies; its count is guest data, and an
    // entry past guest memory is no entry.
    put<uint32_t>(kTable, 0xFFFFFFFFu);
    ASSERT_EQ(streamSetTable(kTable, kCartData), 1u);
    EXPECT_EQ(u8(STREAM_TABLE_ALLOCATED), 0);
    EXPECT_EQ(sndStreamAlloc(0x08000000u, 0, 1, 100, 64, 0, 0, 0), -1) << "its entry would lie in KSEG1";
  });
}

// The layer stops with a stream playing: the game thread waits, letting the
// mixer update run, until both slots are free.
TEST(Streams, ExitWaitsForThePlayingStream) {
  gametest::Console console;
  StreamRig rig;
  to_cartridge(kCartData, tone_recording(40));
  console.run([&] {
    rig.start(STREAM_FLAG_FIXED_BUFFERS);
    in_place_table({0});
    streamSetTable(kTable, kCartData);
    ASSERT_EQ(sndStreamAlloc(0, 0, 1, 100, 64, 0, 0, 0), 0);
    for (int i = 0; i < 50 && u8(STREAM_SLOTS + SS_STATE) != SS_PLAYING; ++i) rig.update();
    ASSERT_EQ(u8(STREAM_SLOTS + SS_STATE), SS_PLAYING);
    bool done = false;
    gametest::Console::start_thread(
        2,
        [&] {
          streamExit();
          done = true;
        },
        10);
    int updates = 0;
    for (; updates < 20 && !done; ++updates) rig.update(), os_thread_yield();
    ASSERT_TRUE(done);
    EXPECT_GE(updates, 5) << "the stop takes five updates";
    EXPECT_EQ(u8(STREAM_ACTIVE), 0);
    EXPECT_EQ(g_blocked, 0u) << "the voice went back";
    EXPECT_EQ(u32(HW_PRE_UPDATE_CB), 0u);
    EXPECT_EQ(u32(HW_POST_UPDATE_CB), 0u);
    EXPECT_EQ(g_freed.size(), 2u) << "both fixed buffers";
  });
}

// Two slots, ids that skip the other slot's id, a refused voice, and a slot
// that is free again only after its stop.
TEST(Streams, SlotsIdsAndRefusals) {
  gametest::Console console;
  StreamRig rig;
  to_cartridge(kCartData, tone_recording(40));
  console.run([&] {
    rig.start();
    EXPECT_EQ(sndStreamAlloc(0, 0, 1, 100, 64, 0, 0, 0), -1) << "no table";
    in_place_table({0});
    streamSetTable(kTable, kCartData);
    EXPECT_EQ(sndStreamAlloc(0, 22050, 1, 100, 64, 0, 0, 0), 0);
    EXPECT_EQ(slot_field(0, SS_LENGTH), 5920u) << "22050 x 8 / 30 = 5880, rounded up to 160";
    EXPECT_EQ(sndStreamAlloc(0, 0, 1, 100, 64, 0, 0, 0), 1);
    EXPECT_EQ(sndStreamAlloc(0, 0, 1, 100, 64, 0, 0, 0), -1) << "both slots busy";
    sndStreamFree(0);
    EXPECT_EQ(slot_state(0), SS_FREE) << "a starting stream stops at once";
    EXPECT_EQ(g_freed.size(), 1u) << "its ring goes back";

    // Ids count upward and skip the one the other slot holds.
    put<uint32_t>(STREAM_NEXT_ID, 1);
    EXPECT_EQ(sndStreamAlloc(0, 0, 1, 100, 64, 0, 0, 0), 2);
    sndStreamFree(2);
    put<uint32_t>(STREAM_NEXT_ID, 0xFFFFFFFEu);
    EXPECT_EQ(GeneratePublicID(0), int32_t(0xFFFFFFFEu));
    EXPECT_EQ(u32(STREAM_NEXT_ID), 0u) << "-1 is never issued";
    put<uint8_t>(STREAM_SLOTS + SS_STATE, SS_FREE);

    // No voice when primed: the slot is given up at that update.
    g_voices_refused = true;
    int updates = 0;
    while (slot_state(1) == SS_STARTING && updates < 50) rig.update(), ++updates;
    EXPECT_EQ(slot_state(1), SS_FREE);
    EXPECT_EQ(sndStreamCheck(1), 0u);
    g_voices_refused = false;

    // A playing stream freed by the game stops over five updates.
    const int32_t id = sndStreamAlloc(0, 0, 1, 100, 64, 0, 0, 0);
    while (slot_state(0) == SS_STARTING && updates < 100) rig.update(), ++updates;
    ASSERT_EQ(slot_state(0), SS_PLAYING);
    sndStreamMixParameter(id, 90, 10, 20, 30);
    EXPECT_EQ(u8(STREAM_SLOTS + SS_VOLUME), 90);
    EXPECT_EQ(u8(STREAM_SLOTS + SS_SEND), 0) << "the send goes to the voice only";
    sndStreamFree(id);
    EXPECT_EQ(slot_state(0), SS_STOPPING);
    EXPECT_EQ(speech_decoder(STREAM_SLOTS).state, SPEECH_ENDED);
    for (int i = 0; i < 4; ++i) {
      rig.update();
      EXPECT_EQ(sndStreamCheck(id), 1u) << "update " << i + 1;
    }
    rig.update();
    EXPECT_EQ(sndStreamCheck(id), 0u);

    // Fixed buffers hold a 16000 Hz ring and no more.
    streamExit();
    EXPECT_EQ(u8(STREAM_ACTIVE), 0);
    EXPECT_EQ(sndStreamAlloc(0, 0, 1, 100, 64, 0, 0, 0), -1) << "inactive";
    streamInit(STREAM_FLAG_FIXED_BUFFERS);
    streamSetTable(kTable, kCartData);
    EXPECT_EQ(sndStreamAlloc(0, 32000, 1, 100, 64, 0, 0, 0), -1);
    EXPECT_EQ(sndStreamAlloc(0, 16000, 1, 100, 64, 0, 0, 0), 0);
    EXPECT_EQ(slot_field(0, SS_BUFFER), u32(STREAM_FIXED_BUFFERS));
  });
}

// The voices' reports: one part, or two when the play position wrapped; the
// guard samples after each ring; the fifth queued DMA dropped.
TEST(Streams, VoiceReportsGuardSamplesAndDmaQueue) {
  gametest::Console console;
  StreamRig rig;
  console.run([&] {
    rig.start();
    constexpr uint32_t kRing = 0x80260000u;
    for (uint32_t i = 0; i < 4; ++i) guest_ptr<int16_t>(kRing)[i] = int16_t(100 + i);
    const int32_t v = hwStreamAlloc(1, kRing, 1000, 8000, 127, 64, 0, 0, uint32_t(uintptr_t(&strmtest_report)), 7);
    ASSERT_EQ(v, 0);
    EXPECT_EQ(u16(u32(HW_VOICE_OBJECTS) + HWV_PITCH), 1024) << "8000 Hz on 32000";
    EXPECT_EQ(u32(u32(HW_VOICE_OBJECTS) + HWV_LOOP_LENGTH), 1000u);
    const uint32_t obj = u32(HW_VOICE_OBJECTS);
    put<uint32_t>(obj + HWV_PUBLISHED_PREV, 300);
    hwStreamUpdate();
    put<uint32_t>(obj + HWV_PUBLISHED_PREV, 300);
    hwStreamUpdate();  // no progress, no report
    put<uint32_t>(obj + HWV_PUBLISHED_PREV, 120);
    hwStreamUpdate();
    ASSERT_EQ(g_reports.size(), 2u);
    EXPECT_EQ(g_reports[0].first, kRing);
    EXPECT_EQ(g_reports[0].first_count, 300u);
    EXPECT_EQ(g_reports[0].second_count, 0u);
    EXPECT_EQ(g_reports[0].user, 7u);
    EXPECT_EQ(g_reports[1].first, kRing + 600);
    EXPECT_EQ(g_reports[1].first_count, 700u);
    EXPECT_EQ(g_reports[1].second, kRing);
    EXPECT_EQ(g_reports[1].second_count, 120u);

    hwStreamFlushVoices();
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(guest_ptr<int16_t>(kRing)[1000 + i], int16_t(100 + i));
    hwStreamUnblockVoice(v);
    EXPECT_EQ(g_blocked, 0u);
    hwStreamUnblockVoice(v);  // an entry already released is left alone

    for (uint32_t i = 0; i < 5; ++i) stream_dma_enqueue_no_wait(0x80270000u + 0x100 * i, kCartData, 20);
    EXPECT_EQ(u8(STREAM_DMA_COUNT), 4);
    EXPECT_EQ(u32(STREAM_DMA_DESCS + 8), 32u) << "lengths in whole 16-byte lines";
  });
}

}  // namespace
