// The sequencer over the real layers beneath it: its notes start sounds
// through the synthesiser, voice allocation, the data tables and a macro
// written with the sound-project builder's assembler, and the voices they
// start sound at the notes' pitches and get their key-offs on time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "heap.h"
#include "hw_cells.h"
#include "hw_guest.h"
#include "pc_guestmem.h"
#include "snd_api.h"
#include "snd_data.h"
#include "snd_seq.h"
#include "soundproj.h"
#include "synth.h"

namespace {

using namespace hwmem;

constexpr uint32_t kHwVoices = 0x80210000u;
constexpr uint32_t kMacros = 0x80230000u;
constexpr uint32_t kDirectory = 0x80234000u, kBank = 0x80240000u;
constexpr uint32_t kPrograms = 0x80238000u, kSong = 0x80250000u;
// 576 samples a frame at 36864 Hz: at 160 BPM the song moves 16 ticks a
// frame. The sample's base key 60 plays at half the output rate.
constexpr uint32_t kRate = 36864, kSampleRate = 18432;

uint32_t hw(uint32_t s, uint32_t field) { return kHwVoices + s * HW_VOICE_BYTES + field; }
uint32_t sv(uint32_t s, uint32_t field) { return synth_voice_addr(s) + field; }

void put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// One track on channel 0 with program 0: notes {tick, key, duration}.
void place_song(const std::vector<std::vector<uint32_t>>& notes) {
  std::vector<uint8_t> b;
  const uint32_t tracks = 24, channels = tracks + 38 * 4, patterns = 216, pattern = 220;
  b.resize(pattern + 12, 0);
  uint32_t last = 0;
  for (const auto& n : notes) {
    put16(b, n[0] - last);
    b.push_back(uint8_t(n[1]));
    b.push_back(100);
    put16(b, n[2]);
    last = n[0];
  }
  put16(b, 400);
  b.push_back(0xFF);
  b.push_back(0xFF);
  while (b.size() % 4) b.push_back(0);
  const uint32_t list = uint32_t(b.size());
  put32(b, 0);  // pattern 0 at tick 0 with program 0
  b.push_back(0);
  b.push_back(255);
  put16(b, 0);
  put16(b, 0);
  put16(b, 0);
  put32(b, 1000);  // the end of the track
  put32(b, 0xFFFFFFFFu);
  put16(b, 0xFFFF);
  put16(b, 0);
  auto word = [&](uint32_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
  word(0, tracks);
  word(4, patterns);
  word(8, channels);
  word(12, 0);
  word(16, 160);
  word(20, 0);
  word(tracks, list);
  word(patterns, pattern);
  std::memcpy(guest_ptr<void>(kSong), b.data(), b.size());
}

class SeqLayers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pc_guestmem_init(), 0);
    put<uint32_t>(HEAP_MODE_RECORD_CELL, 0x80300100u);
    heap_region_init_reserve_desc_blocks(0, 0, 0x80100000u, 0x80140000u);
    std::memset(guest_ptr<void>(0x80200000u), 0, 0x60000);
    put<uint32_t>(HW_SYNTH_RATE, kRate);
    put<uint32_t>(HW_VOICE_OBJECTS, kHwVoices);
    put<uint16_t>(HW_VOICE_OBJECT_COUNT, 32);
    for (uint32_t v = 0; v < 32; ++v)
      for (uint32_t f : {HWV_ORDINAL, HWV_STUDIO_LEFT, HWV_STUDIO, HWV_NEXT, HWV_PREV}) put<uint8_t>(hw(v, f), HW_NONE);
    for (uint32_t s = 0; s < HW_MAX_STUDIOS; ++s) put<uint8_t>(HW_STUDIO_HEAD + s, HW_NONE);
    for (uint32_t i = 0; i <= 128; ++i) put(HW_VOLUME_CURVE + 4 * i, i >= 127 ? 1.0f : float(i) / 127.0f);
    for (uint32_t d = 0; d < HW_PITCH_TABLE_ENTRIES; ++d) {
      put<float>(HW_PITCH_UP + 4 * d, std::pow(2.0f, float(d) / 12.0f));
      put<float>(HW_PITCH_DOWN + 4 * d, std::pow(2.0f, -float(d) / 12.0f));
    }
    for (uint32_t i = 0; i < 1024; ++i)
      put<int16_t>(SND_SINTAB + 2 * i, int16_t(std::lround(4096.0 * std::sin(i * M_PI / 2048.0))));
    put<uint32_t>(SND_RAND_STATE, 12345);
    put<uint8_t>(SYNTH_VOICE_NUM, 8);
    put<uint8_t>(SYNTH_MAX_MUSIC, 8);
    put<uint8_t>(SYNTH_MAX_SFX, 8);
    put<uint8_t>(SND_ACTIVE, 1);
    dataInit();
    synthInit(kRate);
    put<uint32_t>(SYNTH_FRAME_SAMPLES, 576);
    seqInit();

    const uint32_t e = kDirectory;
    put<uint16_t>(e + SDE_ID, 5);
    put<uint32_t>(e + SDE_OFFSET, 0);
    put<uint32_t>(e + SDE_INFO, (60u << 24) | kSampleRate);
    put<uint32_t>(e + SDE_FORMAT_LENGTH, 8000);
    put<uint16_t>(e + SDE_BYTES + SDE_ID, SDE_END_ID);
    ASSERT_EQ(dataInsertSDir(kDirectory, kBank), 1u);
    dataAddSampleReference(5, kDirectory);

    // Program 0: macro 1, priority 64, up to 8 voices.
    std::vector<soundproj::MacroCommand> commands;
    std::string error;
    ASSERT_TRUE(soundproj::assemble_macro("sample 5\nwait time=0xFFFF\n", &commands, &error)) << error;
    for (size_t i = 0; i < commands.size(); ++i) {
      put<uint32_t>(kMacros + 8 * uint32_t(i), commands[i].w0);
      put<uint32_t>(kMacros + 8 * uint32_t(i) + 4, commands[i].w1);
    }
    dataInsertMacro(1, kMacros);
    put<uint16_t>(kPrograms, 1);
    put<uint8_t>(kPrograms + 2, 64);
    put<uint8_t>(kPrograms + 3, 8);
    put<uint8_t>(kPrograms + 4, 0);
    put<uint8_t>(kPrograms + 6 + 4, 255);
  }
  // One frame of the sound system: the sequencer, then the synthesiser.
  static void frame() {
    seqHandle();
    synthHandle();
  }
  // The slot whose macro plays `key`, or -1.
  static int slot_of(uint32_t key) {
    for (uint32_t s = 0; s < 8; ++s)
      if (get<uint32_t>(sv(s, SV_MACRO_START)) && get<uint16_t>(sv(s, SV_KEY)) == key) return int(s);
    return -1;
  }
};

TEST_F(SeqLayers, NotesSoundAtTheirPitchesAndAreKeyedOffOnTime) {
  // Ticks 0, 32 and 64 are due in frames 0, 2 and 4; key 67's 16 ticks end
  // in frame 5, the others' 200 ticks in frames 12 and 14.
  place_song({{0, 60, 200}, {32, 72, 200}, {64, 67, 16}});
  const uint32_t id = seqStartPlay(kPrograms, kPrograms, 0, kSong, 0, 0);
  ASSERT_NE(id, SEQ_NO_ID);
  struct Expect {
    uint32_t key;
    int on_frame, off_frame;
    uint16_t pitch;  // 4.12: the sample's rate x 2^((key - 60) / 12) / the output rate
  } const notes[] = {{60, 0, 12, 2048}, {72, 2, 14, 4096}, {67, 4, 5, 3068}};
  for (int f = 0; f < 16; ++f) {
    frame();
    for (const Expect& n : notes) {
      SCOPED_TRACE(testing::Message() << "frame " << f << " key " << n.key);
      const int s = slot_of(n.key);
      if (f < n.on_frame) {
        EXPECT_EQ(s, -1);
        continue;
      }
      ASSERT_GE(s, 0);
      EXPECT_NE(get<uint8_t>(hw(uint32_t(s), HWV_STATE)), 0);
      EXPECT_NEAR(get<uint16_t>(hw(uint32_t(s), HWV_PITCH)), n.pitch, 1);
      EXPECT_EQ((get<uint32_t>(sv(uint32_t(s), SV_FLAGS)) & SVF_KEYOFF) != 0, f >= n.off_frame);
    }
  }
  // Stopping the song kills its sounds.
  seqStop(id);
  for (const Expect& n : notes) EXPECT_EQ(slot_of(n.key), -1) << n.key;
}

}  // namespace
