// Audio-task decode speed: full mixer records (32 voices each, half of them
// ADPCM, half 16-bit PCM, pitches off unity so every resampler row is used),
// reported as records per second and as a multiple of real time: a record's
// 192 frames last 192 / rate seconds at the AI rate (32000 Hz, and 44100 Hz).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "adpcm_encoder.h"
#include "mixer_record_writer.h"
#include "pc_audio_record.h"
#include "pc_guestmem.h"
#include "pc_spdma.h"

namespace {

using namespace audiotools;

constexpr uint32_t kRecords = 0x40400000u;
constexpr uint32_t kState = 0x40500000u;
constexpr uint32_t kOut = 0x40510000u;
constexpr uint32_t kOutTable = 0x40520000u;
constexpr uint32_t kCarry = 0x40521000u;
constexpr uint32_t kAi = 0x40522000u;
constexpr uint32_t kPcm = 0x40600000u;
constexpr uint32_t kAdpcm = 0x40700000u;
constexpr double kAiRate = 32000.0;      // the real-time reference
constexpr double kAiRateHigh = 44100.0;  // and at the highest rate a game asks for

uint8_t* at(uint32_t a) { return guest_ptr<uint8_t>(a); }

void build_task(int records) {
  std::vector<int16_t> tone(1024);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(9000 * std::sin(0.05 * i));
  std::memcpy(at(kPcm), tone.data(), tone.size() * 2);
  const AdpcmBook book = adpcm_default_book();
  adpcm_write_book(at(kAdpcm), book);
  const std::vector<uint8_t> blocks = adpcm_encode(tone.data(), tone.size(), book);
  // The blocks start 256 bytes after the book, and seg_a below uses the same offset.
  std::memcpy(at(kAdpcm + 256), blocks.data(), blocks.size());
  write_output_entry(at(kOutTable), 0, kOut, 0x7FFF);
  for (int r = 0; r < records; ++r) {
    uint8_t* rec = at(kRecords + HW_RECORD_BYTES * static_cast<uint32_t>(r));
    MixerHeader h;
    h.voice_count = 32;
    h.studio_state = kState;
    // Only the last record of the task has its output mask set, so a batch of 16 has 15 records
    // with a mask of 0.
    h.output_mask = r == records - 1 ? 1 : 0;
    h.output_table = kOutTable;
    h.surround_carry = kCarry;
    h.ai_buffer = kAi;
    write_mixer_header(rec, h);
    for (int v = 0; v < 32; ++v) {
      MixerVoice voice;
      for (int c = 0; c < 4; ++c) {
        voice.volume[c] = 0x08000000;
        voice.increment[c] = 16;
      }
      // A pitch of 4096 is one input sample per output. The voices run from 3000 (about 0.73) to
      // 3000 + 97 x 31 = 6007 (about 1.47), and none lands on 4096.
      voice.pitch = static_cast<uint16_t>(3000 + 97 * v);
      voice.fraction = static_cast<uint16_t>(1234 * v);
      // Input samples needed for 192 outputs, rounded up. Voice 0: 3000 x 192 = 576000, and 576000
      // / 4096 = 140.6, so 141.
      const uint32_t count = (voice.pitch * 192u + 4095u) >> 12;
      if (v % 2 == 0) {
        // Adds 6 samples and rounds up to whole frames of 32. Voice 0: (141 + 6 + 31) >> 5 = 5
        // frames.
        voice.frames_a = static_cast<uint8_t>((count + 6 + 31) >> 5);
        // A 40-byte block holds two frames, so the length is counted in whole blocks with one
        // frame to spare. For 5 frames: (5 + 2) / 2 = 3 blocks, 120 bytes.
        voice.seg_a = {kAdpcm + 256, 0, static_cast<uint16_t>(((voice.frames_a + 2) / 2) * 40), 0};
        voice.book = kAdpcm;
      } else {
        voice.count_a = static_cast<uint16_t>(count + 6);
        // Two bytes a sample, with 4 samples beyond count_a. Voice 1: count is 146, so count_a is
        // 152 and the segment is 312 bytes.
        voice.seg_a = {kPcm, 0, static_cast<uint16_t>((count + 10) * 2), 0};
      }
      voice.end_of_list = v == 31 ? kOut : 0;
      write_mixer_voice(rec, v, voice);
    }
  }
}

void BM_AudioTaskRecords(benchmark::State& state) {
  // A static local is set up once, so guest memory isn't installed again when the benchmark is
  // entered for another size or a longer run.
  static const bool ready = pc_guestmem_init() == 0;
  if (!ready) {
    state.SkipWithError("guest memory not installed");
    return;
  }
  const int records = static_cast<int>(state.range(0));
  build_task(records);
  for (auto _ : state) benchmark::DoNotOptimize(pc_spdma_exec_audio_task(kRecords, static_cast<uint32_t>(records)));
  const double done = static_cast<double>(state.iterations()) * records;
  state.counters["records_per_s"] = benchmark::Counter(done, benchmark::Counter::kIsRate);
  // kIsRate divides by the elapsed time. At 32000 Hz a record lasts 192 / 32000 = 6 ms, so 1000
  // records per second give 6 times real time.
  state.counters["x_realtime"] = benchmark::Counter(done * static_cast<double>(HW_FRAME_SAMPLES) / kAiRate, benchmark::Counter::kIsRate);
  state.counters["x_realtime_44k"] =
      benchmark::Counter(done * static_cast<double>(HW_FRAME_SAMPLES) / kAiRateHigh, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AudioTaskRecords)->Arg(1)->Arg(4)->Arg(16);

}  // namespace

BENCHMARK_MAIN();
