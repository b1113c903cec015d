// The audio output stream: conversion, the stream's life, queue limits, and
// what actually reaches the device (SDL's disk driver writes it to a file).
#include "support/host_test_support.h"
#include "pc_interactive.h"
#include "pc_interactive_audio.h"
#include "pc_interactive_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

constexpr uint32_t kBufAddr = 0x80100000u;  // a guest buffer in KSEG0
constexpr uint32_t kFrames = 192;           // frames of one AI buffer
constexpr uint32_t kBufBytes = kFrames * 4;
constexpr double kPi = 3.14159265358979323846;

uint32_t word_of(int16_t left, int16_t right) {
  return (static_cast<uint32_t>(static_cast<uint16_t>(left)) << 16) | static_cast<uint16_t>(right);
}

TEST(AudioConvert, GainSaturationAndChannelOrder) {
  struct Case {
    int16_t left, right;
    int gain;
    int16_t out_left, out_right;
  };
  const Case cases[] = {
      {32767, 1, 100, 32767, 1},
      {30000, -30000, 150, 32767, -32768},
      {-32768, 32767, 150, -32768, 32767},
      {1000, -1000, 0, 0, 0},
      {-3, 3, 50, -1, 1},  // truncated towards zero
      {12345, -12345, 100, 12345, -12345},
  };
  for (const Case& c : cases) {
    const uint32_t w = word_of(c.left, c.right);
    int16_t out[2] = {7, 7};
    pc_audio_convert(&w, 1, c.gain, out);
    EXPECT_EQ(out[0], c.out_left) << c.left << " at " << c.gain << "%";
    EXPECT_EQ(out[1], c.out_right) << c.right << " at " << c.gain << "%";
  }
}

// Guest RAM, the disk driver writing into a private file, and the front
// end armed with audio.
class AudioTest : public testing::Test {
 protected:
  void SetUp() override {
    host_test_private_config();
    host_test_map_guest_ram();
    out_path_ = host_test_temp_dir() + "/audio.raw";
    setenv("SDL_AUDIO_DRIVER", "disk", 1);
    setenv("SDL_AUDIO_DISK_OUTPUT_FILE", out_path_.c_str(), 1);
    setenv("SDL_VIDEO_DRIVER", "offscreen", 1);
    unsetenv("QAVO_AUDIO");
    install_fake_bridge();
  }
  void arm(const char* gain = "100", const char* mute = "0") {
    setenv("QAVO_AUDIO_GAIN", gain, 1);
    setenv("QAVO_AUDIO_MUTE", mute, 1);
    ASSERT_EQ(pc_interactive_init(), 1) << SDL_GetError();
  }
  // One buffer of a left and a right tone, continuing the phase.
  void write_tone(double left_hz, double right_hz, uint32_t rate, int16_t amplitude) {
    auto* words = reinterpret_cast<uint32_t*>(uintptr_t{kBufAddr});
    for (uint32_t i = 0; i < kFrames; ++i, ++t_) {
      const double secs = static_cast<double>(t_) / rate;
      words[i] = word_of(static_cast<int16_t>(std::lround(amplitude * std::sin(2 * kPi * left_hz * secs))),
                         static_cast<int16_t>(std::lround(amplitude * std::sin(2 * kPi * right_hz * secs))));
    }
  }
  // Feeds one tone buffer; true when it was queued rather than dropped.
  bool feed_tone(uint32_t rate, uint32_t addr = kBufAddr) {
    write_tone(1000, 500, rate ? rate : PC_AUDIO_DEFAULT_RATE, 10000);
    const uint64_t dropped = pc_interactive_audio_stats().drop_bytes;
    pc_interactive_audio_feed(addr, kBufBytes, rate);
    return pc_interactive_audio_stats().drop_bytes == dropped;
  }
  int queued() { return pc_interactive_audio_stats().queued_bytes; }
  std::string out_path_;
  uint64_t t_ = 0;
};

// What the device played, as the disk driver wrote it.
struct Played {
  std::vector<int16_t> left, right;
};

Played read_played(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<char> raw((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  Played p;
  for (size_t i = 0; i + 4 <= raw.size(); i += 4) {
    int16_t l, r;
    std::memcpy(&l, &raw[i], 2);
    std::memcpy(&r, &raw[i + 2], 2);
    p.left.push_back(l);
    p.right.push_back(r);
  }
  return p;
}

struct Measure {
  double peak, rms, hz;
};

// Level and frequency of the middle of the sounding stretch: from the
// first to the last sample above a small threshold, trimmed by a tenth at
// each end so start-up and the resampler's edges stay out.
Measure measure(const std::vector<int16_t>& s, int rate, int threshold) {
  size_t first = 0, last = s.size();
  while (first < s.size() && std::abs(s[first]) < threshold) ++first;
  while (last > first && std::abs(s[last - 1]) < threshold) --last;
  if (last - first < 1000) return {0, 0, 0};
  const size_t trim = (last - first) / 10;
  first += trim;
  last -= trim;
  double peak = 0, sum2 = 0;
  int crossings = 0;
  size_t first_cross = 0, last_cross = 0;
  for (size_t i = first; i < last; ++i) {
    peak = std::max(peak, std::fabs(static_cast<double>(s[i])));
    sum2 += static_cast<double>(s[i]) * s[i];
    if (i > first && s[i - 1] < 0 && s[i] >= 0) {
      if (crossings == 0) first_cross = i;
      last_cross = i;
      ++crossings;
    }
  }
  const double rms = std::sqrt(sum2 / static_cast<double>(last - first));
  const double hz = crossings > 1 ? (crossings - 1) * static_cast<double>(rate) / static_cast<double>(last_cross - first_cross) : 0;
  return {peak, rms, hz};
}

struct ToneCase {
  const char* name;
  const char* gain;
  const char* mute;
  uint32_t rate;      // as the game hands it over; 0 = never programmed
  int16_t amplitude;
  double want_amplitude;
};

void PrintTo(const ToneCase& c, std::ostream* os) { *os << c.name; }

class AudioToneTest : public AudioTest, public testing::WithParamInterface<ToneCase> {};

TEST_P(AudioToneTest, ToneReachesTheDeviceAtItsRateAndLevel) {
  const ToneCase& c = GetParam();
  setenv("SDL_AUDIO_DISK_TIMESCALE", "0.25", 1);
  arm(c.gain, c.mute);
  const uint32_t rate = c.rate ? c.rate : PC_AUDIO_DEFAULT_RATE;
  const uint32_t buffers = rate / 2 / kFrames;  // half a second of sound
  for (uint32_t sent = 0; sent < buffers;) {
    if (queued() + static_cast<int>(kBufBytes) > static_cast<int>(rate * 960 / 1000)) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      continue;
    }
    write_tone(1000, 500, rate, c.amplitude);
    pc_interactive_audio_feed(kBufAddr, kBufBytes, c.rate);
    ++sent;
  }
  const PcAudioStats stats = pc_interactive_audio_stats();
  EXPECT_EQ(stats.stream_rate, rate);
  EXPECT_EQ(stats.drop_bytes, 0u);
  EXPECT_EQ(stats.feeds, buffers);
  EXPECT_TRUE(stats.resumed);  // silence below is played, not held back
  ASSERT_EQ(stats.device_format, SDL_AUDIO_S16LE);
  ASSERT_EQ(stats.device_channels, 2);
  const uint64_t start = SDL_GetTicks();
  // The resampler keeps a few frames back until more arrive; the rest plays.
  while (queued() >= static_cast<int>(kBufBytes) && SDL_GetTicks() - start < 3000)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  pc_interactive_shutdown();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);

  const Played played = read_played(out_path_);
  ASSERT_GT(played.left.size(), static_cast<size_t>(stats.device_rate) / 4);
  if (c.want_amplitude == 0) {
    int loudest = 0;
    for (size_t i = 0; i < played.left.size(); ++i)
      loudest = std::max({loudest, std::abs(played.left[i]), std::abs(played.right[i])});
    EXPECT_LE(loudest, 1);
    return;
  }
  const int threshold = static_cast<int>(c.want_amplitude / 4);
  const Measure left = measure(played.left, stats.device_rate, threshold);
  const Measure right = measure(played.right, stats.device_rate, threshold);
  EXPECT_NEAR(left.hz, 1000, 10);
  EXPECT_NEAR(right.hz, 500, 5);
  EXPECT_NEAR(left.peak, c.want_amplitude, c.want_amplitude * 0.03);
  EXPECT_NEAR(right.peak, c.want_amplitude, c.want_amplitude * 0.03);
  // A continuous sine: no gaps of silence inside the stretch.
  EXPECT_NEAR(left.rms, c.want_amplitude / std::sqrt(2.0), c.want_amplitude * 0.03);
  EXPECT_NEAR(right.rms, c.want_amplitude / std::sqrt(2.0), c.want_amplitude * 0.03);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, AudioToneTest,
    testing::Values(ToneCase{"unset_rate", "100", "0", 0, 10000, 10000},
                    ToneCase{"rate_44100", "100", "0", 44100, 10000, 10000},
                    ToneCase{"half_gain", "50", "0", 32006, 10000, 5000},
                    ToneCase{"gain_150", "150", "0", 32006, 20000, 30000},
                    ToneCase{"gain_0", "0", "0", 32006, 10000, 0},
                    ToneCase{"muted", "100", "1", 32006, 10000, 0}),
    [](const testing::TestParamInfo<ToneCase>& info) { return std::string(info.param.name); });

// A nearly stopped device: what is queued stays queued, so the queue's
// limits and the preroll can be watched.
class AudioQueueTest : public AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    setenv("SDL_AUDIO_DISK_TIMESCALE", "200", 1);
    arm();
  }
};

TEST_F(AudioQueueTest, FirstBufferOpensThePausedStreamAndPrerollWaitsForATenthOfASecond) {
  CaptureStderr();
  EXPECT_TRUE(feed_tone(0));
  PcAudioStats s = pc_interactive_audio_stats();
  EXPECT_TRUE(s.stream_open);
  EXPECT_EQ(s.stream_rate, 32006u);
  EXPECT_FALSE(s.resumed);
  // 0.12 s at 32006 Hz is 15362 bytes: the 21st buffer reaches it.
  for (int i = 2; i <= 20; ++i) feed_tone(0);
  EXPECT_FALSE(pc_interactive_audio_stats().resumed);
  EXPECT_EQ(queued(), 20 * static_cast<int>(kBufBytes));
  feed_tone(0);
  EXPECT_TRUE(pc_interactive_audio_stats().resumed);
  const std::string err = GetCapturedStderr();
  EXPECT_NE(err.find("[pc-interactive-audio] DEV OPENED want=32006Hz S16 stereo (preroll)\n"), std::string::npos);
  EXPECT_NE(err.find("[pc-interactive-audio] PREROLL RESUME feeds=21 queued=16128B held_ms="), std::string::npos);
  EXPECT_EQ(count_of(err, "[pc-interactive-audio] FEED #"), 8);
}

TEST_F(AudioQueueTest, PrerollGivesUpWaitingAfterOneSecond) {
  feed_tone(32006);
  std::this_thread::sleep_for(std::chrono::milliseconds(1050));
  EXPECT_FALSE(pc_interactive_audio_stats().resumed);
  feed_tone(32006);
  EXPECT_TRUE(pc_interactive_audio_stats().resumed);
}

TEST_F(AudioQueueTest, RateChangeKeepsWhatIsQueued) {
  for (int i = 0; i < 5; ++i) feed_tone(32006);
  CaptureStderr();
  feed_tone(44100);
  feed_tone(44100);
  const std::string err = GetCapturedStderr();
  EXPECT_EQ(count_of(err, "[pc-interactive-audio] RATE 32006->44100 Hz (queue preserved)\n"), 1) << err;
  EXPECT_EQ(pc_interactive_audio_stats().stream_rate, 44100u);
  EXPECT_EQ(pc_interactive_audio_stats().feeds, 7u);
  EXPECT_GE(queued(), 7 * static_cast<int>(kBufBytes));
}

TEST_F(AudioQueueTest, BuffersOutsideRamOrTooShortAreIgnored) {
  pc_interactive_audio_feed(kBufAddr, 2, 32006);
  EXPECT_EQ(pc_interactive_audio_stats().feeds, 0u);
  EXPECT_FALSE(pc_interactive_audio_stats().stream_open);
  // Ending past 8 MiB, also where 32-bit arithmetic would wrap round.
  pc_interactive_audio_feed(0x807FFF00u, 0x200, 32006);
  pc_interactive_audio_feed(0x80000100u, 0xFFFFFF80u, 32006);
  PcAudioStats s = pc_interactive_audio_stats();
  EXPECT_EQ(s.feeds, 0u);
  EXPECT_EQ(s.drop_bytes, 2u);  // counted as buffers, not bytes
  EXPECT_FALSE(s.stream_open);
  // The uncached view of the same RAM is fine.
  EXPECT_TRUE(feed_tone(32006, kBufAddr | 0x20000000u));
  EXPECT_EQ(pc_interactive_audio_stats().feeds, 1u);
  // Longer than the staging area: dropped whole and counted by its bytes,
  // never converted past the area's end.
  pc_interactive_audio_feed(kBufAddr, PC_AUDIO_STAGING_BYTES + 4, 32006);
  s = pc_interactive_audio_stats();
  EXPECT_EQ(s.feeds, 1u);
  EXPECT_EQ(s.drop_bytes, 2u + PC_AUDIO_STAGING_BYTES + 4);
}

TEST_F(AudioQueueTest, QueueLimitsFollowTheSpeed) {
  // Real time: never more than 0.24 s queued; the buffer that would pass
  // it is dropped whole.
  const int limit_1x = 32006 * 960 / 1000;
  int accepted = 0;
  for (int i = 0; i < 60; ++i) {
    if (feed_tone(32006)) ++accepted;
    ASSERT_LE(queued(), limit_1x);
  }
  PcAudioStats s = pc_interactive_audio_stats();
  EXPECT_GE(accepted, limit_1x / static_cast<int>(kBufBytes));
  EXPECT_EQ(s.drop_bytes, static_cast<uint64_t>(60 - accepted) * kBufBytes);
  EXPECT_GT(queued() + static_cast<int>(kBufBytes), 32006 * 480 / 1000);

  // Fast-forward allows only 0.12 s: with more queued, buffers are dropped.
  g_speed_mult.store(2);
  EXPECT_FALSE(feed_tone(32006));

  // A flush request empties the stream: this buffer starts a new preroll.
  g_audio_flush_req.store(true);
  EXPECT_TRUE(feed_tone(32006));
  EXPECT_EQ(queued(), static_cast<int>(kBufBytes));
  EXPECT_FALSE(pc_interactive_audio_stats().resumed);
  EXPECT_FALSE(g_audio_flush_req.load());
}

TEST_F(AudioQueueTest, BacklogOverAThirdOfASecondIsThrownAway) {
  // 0.24 s queued at 48 kHz is more than 0.35 s at 24 kHz once the game
  // lowers its rate: the backlog goes and playback starts over.
  while (feed_tone(48000)) {
  }
  EXPECT_GT(queued(), 24000 * 1400 / 1000);
  EXPECT_TRUE(feed_tone(24000));
  EXPECT_EQ(queued(), static_cast<int>(kBufBytes));
  EXPECT_FALSE(pc_interactive_audio_stats().resumed);
}

TEST_F(AudioQueueTest, ClearAfterALoadEmptiesAndRestartsThePreroll) {
  for (int i = 0; i < 25; ++i) feed_tone(32006);
  EXPECT_TRUE(pc_interactive_audio_stats().resumed);
  pc_interactive_audio_clear();
  EXPECT_EQ(queued(), 0);
  EXPECT_FALSE(pc_interactive_audio_stats().resumed);
  feed_tone(32006);
  EXPECT_FALSE(pc_interactive_audio_stats().resumed);
}

TEST_F(AudioQueueTest, ShutdownReportsTheTotals) {
  for (int i = 0; i < 3; ++i) feed_tone(32006);
  pc_interactive_audio_feed(0x80800000u, 4, 32006);
  CaptureStderr();
  pc_interactive_shutdown();
  EXPECT_NE(GetCapturedStderr().find("[pc-interactive-audio] SUMMARY feeds=3 bytes=2304 drop_bytes=1 dev_failed=0\n"),
            std::string::npos);
  EXPECT_FALSE(pc_interactive_audio_stats().stream_open);
  // No output after shutdown.
  feed_tone(32006);
  EXPECT_EQ(pc_interactive_audio_stats().feeds, 3u);
}

TEST(AudioOff, NoAudioSubsystemMeansNoOutput) {
  host_test_private_config();
  host_test_map_guest_ram();
  setenv("SDL_VIDEO_DRIVER", "offscreen", 1);
  setenv("QAVO_AUDIO", "0", 1);
  ASSERT_EQ(pc_interactive_init(), 1);
  EXPECT_FALSE(SDL_WasInit(SDL_INIT_AUDIO));
  pc_interactive_audio_feed(kBufAddr, kBufBytes, 32006);
  EXPECT_EQ(pc_interactive_audio_stats().feeds, 0u);
}

}  // namespace
