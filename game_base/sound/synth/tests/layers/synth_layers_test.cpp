// The synthesiser with the real layers above and below it: a sound whose
// macro (assembled by the sound-project builder) starts a sample from a
// registered sample directory, runs on the controllers of its channel, is
// rendered by the runtime's decoder, and ends at key-off.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "hw_guest.h"
#include "hw_mixer_records.h"
#include "pc_spdma.h"
#include "snd_api_cells.h"
#include "snd_data.h"
#include "snd_input.h"
#include "soundproj.h"
#include "support/sound_rig.h"
#include "synth.h"
#include "tone_measure.h"

namespace {

using namespace soundtest;
using namespace hwmem;

// Runs one note through the whole chain, from a macro and sample in guest memory to decoded
// output. Layers builds that memory: tables, synthesiser cells, a 500 Hz sample and macro 5 that
// plays it. Its `next` then advances synthesiser, mixer records and decoder frame by frame and
// returns the samples. The test measures pitch and level from them, so it depends on the rate,
// frame size and base key chosen here.
constexpr uint32_t kRate = 32000;
constexpr uint32_t kDirectory = 0x80250000u, kBank = 0x80300000u, kMacros = 0x80260000u;
constexpr uint32_t kControllers = 0x80270000u;

struct Layers {
  Rig rig{1, 8};
  uint32_t frame = 0;

  Layers() {
    for (uint32_t d = 0; d < HW_PITCH_TABLE_ENTRIES; ++d) {
      put<float>(HW_PITCH_UP + 4 * d, std::pow(2.0f, float(d) / 12.0f));
      put<float>(HW_PITCH_DOWN + 4 * d, std::pow(2.0f, -float(d) / 12.0f));
    }
    // A quarter sine of 1024 steps with peak 4096: entry 512 is sin(45 degrees), stored as 2896.
    for (uint32_t i = 0; i < 1024; ++i)
      put<int16_t>(SND_SINTAB + 2 * i, int16_t(std::lround(4096.0 * std::sin(i * M_PI / 2048.0))));
    std::memset(guest_ptr<void>(DATA_SDIRS), 0, VOICE_CELLS_END - DATA_SDIRS);
    // This clears the voice count and both voice limits too, so they have to be written after it.
    std::memset(guest_ptr<void>(SYNTH_VOICES), 0, SYNTH_CELLS_END - SYNTH_VOICES);
    std::memset(guest_ptr<void>(kControllers), 0, INP_BLOCK_BYTES);
    put<uint32_t>(INP_TABLES, kControllers);
    put<uint8_t>(SYNTH_VOICE_NUM, 4);
    put<uint8_t>(SYNTH_MAX_MUSIC, 4);
    put<uint8_t>(SYNTH_MAX_SFX, 4);
    put<uint8_t>(SND_IDLE_WAIT, 0);
    put<uint8_t>(SND_ACTIVE, 1);
    // 192 samples at 32000 Hz make a frame of 6 ms; `next` collects the same number per pass.
    put<uint32_t>(SYNTH_FRAME_SAMPLES, 192);
    dataInit();
    synthInit(kRate);
    // Full scale in 16.16 for the three song groups; the test's note plays in the first of them.
    for (uint32_t g = VG_SONG0; g < VG_SONG0 + 3; ++g) put<int32_t>(synth_group_addr(g) + VG_VOLUME, 127 << 16);
    for (uint32_t t = 0; t < SYNTH_TRACKS; ++t) put<uint8_t>(SYNTH_TRACK_VOLUMES + t, 127);
    inpResetMidiCtrl(0, 0);

    // A looped 500 Hz tone recorded at the output rate, its base key 60.
    soundproj::Sample tone;
    tone.id = 1;
    tone.rate = kRate;
    tone.base_key = 60;
    // One period is 32000 / 500 = 64 samples, so the loop holds 256 whole periods and repeats
    // without a jump that would upset the frequency measurement.
    tone.pcm = soundproj::sine_samples(500.0, kRate, 64 * 256, 8000);
    tone.loop_start = 0;
    tone.loop_length = uint32_t(tone.pcm.size());
    const soundproj::SampleSet set = soundproj::write_samples({tone}, soundproj::Order::host);
    std::memcpy(guest_ptr<void>(kDirectory), set.directory.data(), set.directory.size());
    std::memcpy(guest_ptr<void>(kBank), set.bank.data(), set.bank.size());
    EXPECT_EQ(dataInsertSDir(kDirectory, kBank), 1u);
    dataAddSampleReference(1, kDirectory);

    std::vector<soundproj::MacroCommand> commands;
    std::string error;
    // The macro has to stay in its wait until key-off, since its end also ends the voice and the
    // sound's id.
    EXPECT_TRUE(soundproj::assemble_macro("sample sample=1\n"
                                          "wait time=0xFFFF keyoff=1\n"
                                          "keyoffsample\n"
                                          "end\n",
                                          &commands, &error))
        << error;
    for (size_t i = 0; i < commands.size(); ++i) {
      // Each command is two 32-bit words, so command i lies at offset 8 * i.
      put<uint32_t>(kMacros + 8 * uint32_t(i), commands[i].w0);
      put<uint32_t>(kMacros + 8 * uint32_t(i) + 4, commands[i].w1);
    }
    dataInsertMacro(5, kMacros);
  }

  // The synthesiser must run before the mixer records are built, and these before the decoder
  // reads them. `frame` lives on between calls, so the two output buffers keep alternating: buffer
  // 0 first, then 1, then 0 again.
  std::vector<int16_t> next(int frames) {
    std::vector<int16_t> all;
    for (int f = 0; f < frames; ++f) {
      synthHandle();
      Rig::select_table(0);
      hwBuildMixerRecords(kAi);
      EXPECT_EQ(pc_spdma_exec_audio_task(kTable, Rig::records()), 1);
      const int16_t* out = studio_out(0, frame++ & 1);
      all.insert(all.end(), out, out + 192);
    }
    return all;
  }
};

double frequency(const std::vector<int16_t>& s) { return audiotools::frequency(s, 0, s.size(), kRate); }

double rms(const std::vector<int16_t>& s) {
  double sum = 0;
  for (int16_t v : s) sum += double(v) * v;
  return std::sqrt(sum / double(s.size()));
}

// Key 60 is the sample's base key and gives 500 Hz; 72 is an octave up, and 67 is seven semitones
// up, about 749 Hz. Each case builds a new Layers, so no voice carries over.
TEST(SynthLayers, ANoteSoundsAtItsKeyAndEndsAtKeyOff) {
  struct Case {
    uint32_t key;
    double hz;
  } const cases[] = {{60, 500.0}, {72, 1000.0}, {67, 500.0 * std::pow(2.0, 7.0 / 12.0)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Layers l;
    // Macro 5, priority 100, limit 255. Bit 7 of the key is clear, which makes this a music voice
    // on channel 0 of set 0.
    const uint32_t id = synthStartSound((5u << 16) | (100u << 8) | 255, c.key, 127, 64, 0, 0, 0, 255, VG_SONG0, 0, 0);
    ASSERT_NE(id, 0xFFFFFFFFu);
    // The first two frames are dropped, so the start of the note stays out of the measurement.
    l.next(2);
    const std::vector<int16_t> playing = l.next(8);
    EXPECT_NEAR(frequency(playing), c.hz, c.hz * 0.005);
    EXPECT_GT(rms(playing), 3000.0);
    // The channel's volume controller at half scales the voice down.
    inpSetMidiCtrl(INP_CTRL_VOLUME, 0, 0, 64);
    l.next(2);
    // 64 / 127 is about 0.504, so ratios from roughly 0.454 to 0.554 pass.
    EXPECT_NEAR(rms(l.next(4)) / rms(playing), 64.0 / 127.0, 0.05);
    EXPECT_EQ(synthSendKeyOff(id), 0);
    // The hardware voice's release (20 ms by default) ends within six frames.
    l.next(6);
    EXPECT_LT(rms(l.next(2)), 1.0) << "released";
    EXPECT_EQ(vidGetInternalId(id), 0xFFFFFFFFu) << "the macro ended and the sound's id with it";
    // The only voice sits in slot 0, and an internal id of -1 marks that slot free again.
    EXPECT_EQ(u32(synth_voice_addr(0) + SV_ID), 0xFFFFFFFFu);
  }
}

}  // namespace
