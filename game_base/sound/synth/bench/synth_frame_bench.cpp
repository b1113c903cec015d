// One synthesiser frame over 32 sounding voices, each with a MIDI channel,
// vibrato, both oscillators, a pitch sweep, a pan sweep, a running envelope
// and portamento: the frames run per second, and as a multiple of real time
// (a frame of 576 samples lasts 18 ms at 32000 Hz; 768 samples at 44100 Hz
// last 17.4 ms).
#include <benchmark/benchmark.h>

#include "hw_guest.h"
#include "snd_data.h"
#include "support/upper_layers.h"
#include "synth.h"

namespace {

using namespace hwmem;

constexpr uint32_t kSampleRecord = 0x80234000u;

void sound_all_voices(uint32_t rate, uint32_t samples) {
  synthtest::lay_out(32, 32, 32, rate);
  put<uint32_t>(SYNTH_FRAME_SAMPLES, samples);
  for (uint32_t g = 0; g < VG_COUNT; ++g) put<int32_t>(synth_group_addr(g) + VG_VOLUME, 127 << 16);
  put<uint32_t>(kSampleRecord + 4, 0x80240000u);
  put<uint32_t>(kSampleRecord + 12, 1u << 20);
  synthtest::macro_play = {(60u << 24) | 22050, kSampleRecord};
  dataInsertMacro(5, 0x80230000u);
  for (uint32_t v = 0; v < 32; ++v)
    synthStartSound((5u << 16) | (100u << 8) | 255, 40 + v, 100, 64, v % 16, v / 16, 0, v, VG_SONG0, 0, 0);
  synthHandle();
  for (uint32_t s = 0; s < 32; ++s) {
    const uint32_t a = synth_voice_addr(s);
    put<uint32_t>(a + SV_FLAGS, get<uint32_t>(a + SV_FLAGS) | SVF_VIBRATO | SVF_VIBRATO_MOD | SVF_ENVELOPE |
                                    SVF_PORTA_RUNNING | SVF_PORTA_FIXED);
    put<uint32_t>(a + SV_VIB_PERIOD, 40000 + s);
    put<uint8_t>(a + SV_VIB_SEMI, 1);
    put<uint32_t>(a + SV_LFO1 + SVL_PERIOD, 70000);
    put<uint32_t>(a + SV_LFO2 + SVL_PERIOD, 90000);
    put<uint8_t>(a + SV_SWEEP1_LEN, 250);
    put<uint8_t>(a + SV_SWEEP1_COUNT, 250);
    put<int32_t>(a + SV_SWEEP1_STEP, 1 << 16);
    put<int32_t>(a + SV_PAN_TARGET, 0x7F0000);
    put<int32_t>(a + SV_PAN_STEP, 10);
    put<int32_t>(a + SV_PAN_TIME, 0x7FFFFFFF);
    put<int32_t>(a + SV_ENV_TARGET, 0);
    put<int32_t>(a + SV_ENV_STEP, -1);
    put<int32_t>(a + SV_ENV_TIME, 0x7FFFFFFF);
    put<uint32_t>(a + SV_PORTA_TIME, 0x7FFFFFFF);
    put<int32_t>(a + SV_PORTA_PITCH, 30 << 16);
  }
}

void BM_SynthFrame(benchmark::State& state) {
  const uint32_t rate = uint32_t(state.range(0)), samples = uint32_t(state.range(1));
  sound_all_voices(rate, samples);
  for (uint32_t s = 0; s < 32; ++s) {
    if (!(get<uint32_t>(synth_voice_addr(s) + SV_FLAGS) & SVF_SAMPLE_ON)) {
      state.SkipWithError("a voice is not sounding");
      return;
    }
  }
  for (auto _ : state) synthHandle();
  const double frames = double(state.iterations());
  state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["x_realtime"] = benchmark::Counter(frames * double(samples) / double(rate), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SynthFrame)->Args({32000, 576})->Args({44100, 768});

}  // namespace

BENCHMARK_MAIN();
