// The speech decoder: frames packed by the test packer read back as the
// parameters they were packed from, run headers, a tone through the test
// encoder and back, and the pump's fetching, priming and draining over a
// fetch that copies the recording at once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "game_console.h"
#include "gsm_synthesis.h"
#include "pc_guestmem.h"
#include "pc_hle_os_mesg.h"
#include "pc_loader_fnptr.h"
#include "pc_loader_hostsyms.h"
#include "speech_encoder.h"
#include "speech_packer.h"
#include "speech_slot.h"

#if DOV_HAVE_LIBGSM
#include <gsm.h>
#endif

namespace {

constexpr uint32_t kSlot = 0x80200000u, kTwin = 0x80202000u, kRing = 0x80210000u, kOut = 0x80220000u;
constexpr uint32_t kRecording = 0x80300000u;
std::vector<uint32_t> g_fetch_lengths;

}  // namespace

extern "C" __attribute__((used, noinline)) void speechtest_fetch(uint32_t source, uint32_t dest, uint32_t length,
                                                                 uint32_t reply) {
  g_fetch_lengths.push_back(length);
  std::memcpy(guest_ptr<void>(dest), guest_ptr<void>(source), length);
  osSendMesg(reply, 0, PC_OS_MESG_NOBLOCK);
}

namespace {

using speechtools::GsmParams;
using speechtools::SpeechFrame;

uint32_t fetch_word() { return uint32_t(uintptr_t(&speechtest_fetch)); }

void install_fetch() {
  pc_fnptr_table_reset();
  pc_fnptr_join(0x40001000u, "speechtest_fetch", pc_loader_host_symbols());
  pc_fnptr_table_sort();
  g_fetch_lengths.clear();
}

// A decoder whose data ring holds `rec` from its start, header read.
SpeechDecoder& decoder_over(uint32_t slot, const std::vector<uint8_t>& rec) {
  std::memset(guest_ptr<void>(slot), 0, sizeof(SpeechDecoder));
  SpeechDecoder& d = speech_decoder(slot);
  d.nrp = 40;
  std::memcpy(d.data, rec.data(), std::min<size_t>(rec.size(), sizeof d.data));
  d.bit_pos = SPEECH_HEADER_BITS;
  return d;
}

GsmFrameParams as_decoder_params(const GsmParams& p) {
  GsmFrameParams q;
  for (int i = 0; i < 8; ++i) q.LARc[i] = p.LARc[i];
  for (int j = 0; j < 4; ++j) {
    q.Nc[j] = p.Nc[j], q.bc[j] = p.bc[j], q.Mc[j] = p.Mc[j], q.xmaxc[j] = p.xmaxc[j];
    for (int i = 0; i < 13; ++i) q.xMc[j][i] = p.xMc[j][i];
  }
  return q;
}

// Parameters with every field different and at the top of its range somewhere.
GsmParams varied(int seed) {
  GsmParams p;
  for (int i = 0; i < 8; ++i) p.LARc[i] = uint8_t((seed * 7 + i * 13) % (1 << speechtools::kLarBits[i]));
  for (int j = 0; j < 4; ++j) {
    p.Nc[j] = uint8_t(j == 1 ? 127 : 40 + (seed * 11 + j * 23) % 81);  // 127: an out-of-range lag
    p.bc[j] = uint8_t((seed + j) & 3);
    p.Mc[j] = uint8_t((seed + 2 * j) & 3);
    p.xmaxc[j] = uint8_t(j == 2 ? 63 : (seed * 5 + j * 17) & 63);
    for (int i = 0; i < 13; ++i) p.xMc[j][i] = uint8_t((seed + i * 3 + j) & 7);
  }
  return p;
}

TEST(SpeechFrames, PackedParametersDecodeAsGiven) {
  gametest::Console console;
  std::vector<SpeechFrame> frames(5);
  for (int f = 0; f < 5; ++f) frames[f].params = varied(f + 1);
  const std::vector<uint8_t> rec = speechtools::pack_recording(frames);
  SpeechDecoder& d = decoder_over(kSlot, rec);
  SpeechDecoder& twin = decoder_over(kTwin, rec);
  for (int f = 0; f < 5; ++f) {
    gsm_frame_bits_decode(kSlot, kOut);
    int16_t expect[160];
    decode_subframes(twin, as_decoder_params(frames[f].params), expect);
    const int16_t* got = guest_ptr<int16_t>(kOut);
    for (int k = 0; k < 160; ++k) ASSERT_EQ(got[k], expect[k]) << "frame " << f << " sample " << k;
    EXPECT_EQ(d.bit_pos, SPEECH_HEADER_BITS + 8 + 260 * uint32_t(f + 1)) << "one run header, 260 bits a frame";
    EXPECT_EQ(d.coded_left, 4 - f);
  }
  EXPECT_EQ(d.nrp, twin.nrp);
  EXPECT_EQ(std::memcmp(d.v, twin.v, sizeof d.v), 0) << "lattice state carried alike";
}

TEST(SpeechFrames, RunHeaders) {
  gametest::Console console;
  struct Case {
    const char* name;
    uint32_t control, count;
    uint32_t frames_of_run, bits_of_first;
  } cases[] = {
      {"silent run of four", 1, 3, 4, 5},
      {"coded run of one", 0, 0, 1, 8 + 260},
  };
  for (const Case& c : cases) {
    speechtools::BitWriter w;
    w.put(c.control, 1);
    w.put(c.count, c.control ? 4 : 7);
    for (uint32_t f = 0; f < c.frames_of_run && !c.control; ++f) w.put_params(varied(int(f) + 3));
    w.put(1, 1);  // the next run: one silent frame
    w.put(0, 4);
    SpeechDecoder& d = decoder_over(kSlot, speechtools::recording_from_bits(w, c.frames_of_run + 1));
    std::memset(guest_ptr<void>(kOut), 0x55, 2 * 160 * 6);
    for (uint32_t f = 0; f < c.frames_of_run; ++f) gsm_frame_bits_decode(kSlot, kOut + 320 * f);
    EXPECT_EQ(d.bit_pos - SPEECH_HEADER_BITS, c.bits_of_first + (c.control ? 0 : 260 * (c.frames_of_run - 1)))
        << c.name;
    if (c.control) {
      for (uint32_t k = 0; k < 160 * c.frames_of_run; ++k) ASSERT_EQ(guest_ptr<int16_t>(kOut)[k], 0) << c.name;
      EXPECT_EQ(d.v[0], 0) << "silence leaves the synthesis alone";
    }
    EXPECT_EQ(d.coded_left + d.silent_left, 0) << c.name << ": the run is used up";
    const uint32_t before = d.bit_pos;
    gsm_frame_bits_decode(kSlot, kOut);
    EXPECT_EQ(d.bit_pos - before, 5u) << c.name << ": the next frame reads a new run header";
  }
}

// A 400 Hz tone at 8000 Hz, half scale: after the first frames the decoded
// tone keeps its frequency within 2% and its level within 2 dB, and the
// error stays 10 dB under the signal.
TEST(SpeechFrames, ToneSurvivesEncodeAndDecode) {
  gametest::Console console;
  const int frames = 50;
  std::vector<int16_t> pcm(160 * frames);
  for (size_t n = 0; n < pcm.size(); ++n) pcm[n] = int16_t(std::lround(16000 * std::sin(2 * M_PI * 400 * n / 8000.0)));
  std::vector<SpeechFrame> packed;
  for (const GsmParams& p : speechtools::gsm_encode(pcm)) packed.push_back(SpeechFrame{false, p});
  const std::vector<uint8_t> rec = speechtools::pack_recording(packed);
  ASSERT_LE(rec.size(), 4096u);
  decoder_over(kSlot, rec);
  std::vector<int16_t> out(pcm.size());
  for (int f = 0; f < frames; ++f) {
    gsm_frame_bits_decode(kSlot, kOut);
    std::memcpy(out.data() + 160 * f, guest_ptr<int16_t>(kOut), 320);
  }
  const size_t from = 160 * 5;
  double sig = 0, got = 0, err = 0;
  int crossings = 0;
  for (size_t n = from; n < out.size(); ++n) {
    sig += double(pcm[n]) * pcm[n];
    got += double(out[n]) * out[n];
    err += double(out[n] - pcm[n]) * (out[n] - pcm[n]);
    if (n > from && (out[n - 1] < 0) != (out[n] < 0)) ++crossings;
  }
  const double seconds = (out.size() - from) / 8000.0;
  EXPECT_NEAR(crossings / 2.0 / seconds, 400.0, 8.0);
  EXPECT_NEAR(10 * std::log10(got / sig), 0.0, 2.0);
  EXPECT_LT(10 * std::log10(err / sig), -10.0);
}

#if DOV_HAVE_LIBGSM
namespace {

// The 76 parameters of a frame in bitstream order, as the standard's
// decoder takes them.
void as_standard_params(const GsmFrameParams& p, gsm_signal out[76]) {
  int n = 0;
  for (int i = 0; i < 8; ++i) out[n++] = p.LARc[i];
  for (int j = 0; j < 4; ++j) {
    out[n++] = p.Nc[j], out[n++] = p.bc[j], out[n++] = p.Mc[j], out[n++] = p.xmaxc[j];
    for (int i = 0; i < 13; ++i) out[n++] = p.xMc[j][i];
  }
}

// Frames of the standard's own encoder over tones and noise under a slowly
// changing level, then groups of parameters chosen to reach every table
// entry and rounding step without a sum leaving 16 bits (where the game's
// arithmetic departs from the standard's); each group's bounds were found
// as the largest the two decoders still agree on.
std::vector<GsmFrameParams> standard_test_frames() {
  std::vector<GsmFrameParams> frames;
  gsm enc = gsm_create();
  uint32_t noise = 12345;
  for (int f = 0; f < 150; ++f) {
    gsm_signal pcm[160];
    for (int k = 0; k < 160; ++k) {
      const double n = 160.0 * f + k, level = 300 + 2700 * (1 + std::sin(n / 3000.0));
      noise = noise * 1664525u + 1013904223u;
      pcm[k] = gsm_signal(std::lround(level * (0.6 * std::sin(n * 0.21) + 0.3 * std::sin(n * 0.057 + 1)) +
                                      double(int32_t(noise) >> 22)));
    }
    gsm_byte frame[33];
    gsm_encode(enc, pcm, frame);
    gsm_signal v[76];
    gsm_explode(enc, frame, v);
    GsmFrameParams p{};
    int n = 0;
    for (int i = 0; i < 8; ++i) p.LARc[i] = v[n++];
    for (int j = 0; j < 4; ++j) {
      p.Nc[j] = v[n++], p.bc[j] = v[n++], p.Mc[j] = v[n++], p.xmaxc[j] = v[n++];
      for (int i = 0; i < 13; ++i) p.xMc[j][i] = v[n++];
    }
    frames.push_back(p);
  }
  gsm_destroy(enc);
  uint32_t r = 777;
  auto next = [&](uint32_t range) {
    r = r * 1103515245u + 12345u;
    return int16_t((r >> 8) % range);
  };
  for (int f = 0; f < 150; ++f) {
    GsmFrameParams p{};
    // Ratios about the middle of their ranges keep the filter's gain moderate.
    for (int i = 0; i < 8; ++i) p.LARc[i] = int16_t((3u << kGsmLarBits[i] >> 3) + next(1u << kGsmLarBits[i] >> 2));
    for (int j = 0; j < 4; ++j) {
      p.Nc[j] = f % 10 == 3 ? next(40) : int16_t(40 + next(81));  // now and then an out-of-range lag
      p.bc[j] = next(4), p.Mc[j] = next(4), p.xmaxc[j] = next(24);
      for (int i = 0; i < 13; ++i) p.xMc[j][i] = next(8);
    }
    frames.push_back(p);
  }
  // Loud excitations through a nearly flat filter with a weak long-term
  // gain: the large levels, where a constant's last bit shows, without a
  // sum reaching 16 bits.
  const int16_t flat[8] = {32, 32, 20, 11, 8, 4, 3, 2};  // ratios that decode near 0
  for (int f = 0; f < 150; ++f) {
    GsmFrameParams p{};
    for (int i = 0; i < 8; ++i) p.LARc[i] = int16_t(flat[i] - 1 + next(3));
    for (int j = 0; j < 4; ++j) {
      p.Nc[j] = int16_t(40 + next(81));
      p.bc[j] = next(2), p.Mc[j] = next(4), p.xmaxc[j] = int16_t(24 + next(32));
      for (int i = 0; i < 13; ++i) p.xMc[j][i] = next(8);
    }
    frames.push_back(p);
  }
  // Ratios over their whole ranges, extremes included, on faint excitations,
  // after quiet frames that let the loud history die away.
  for (int f = 0; f < 154; ++f) {
    GsmFrameParams p{};
    for (int i = 0; i < 8; ++i) p.LARc[i] = f < 4 ? flat[i] : next(1u << kGsmLarBits[i]);
    for (int j = 0; j < 4; ++j) {
      p.Nc[j] = int16_t(40 + next(81));
      p.bc[j] = f < 4 ? 0 : next(4), p.Mc[j] = next(4), p.xmaxc[j] = f < 4 ? 0 : next(4);
      for (int i = 0; i < 13; ++i) p.xMc[j][i] = next(8);
    }
    frames.push_back(p);
  }
  // Quiet again, then one loud subframe of alternating pulses that the
  // long-term predictor repeats at full gain for seven subframes: a large
  // history scaled by the largest gain, the sum still inside 16 bits.
  for (int f = 0; f < 6; ++f) {
    GsmFrameParams p{};
    for (int i = 0; i < 8; ++i) p.LARc[i] = flat[i];
    for (int j = 0; j < 4; ++j) {
      const bool loud = f == 4 && j == 0, echo = f >= 4 && !loud;
      p.Nc[j] = 40, p.bc[j] = echo ? 3 : 0, p.Mc[j] = 0, p.xmaxc[j] = loud ? 61 : 0;
      for (int i = 0; i < 13; ++i) p.xMc[j][i] = int16_t(loud ? (i % 2 ? 0 : 7) : (i % 2 ? 3 : 4));
    }
    frames.push_back(p);
  }
  return frames;
}

}  // namespace
#endif

// Where no sum overflows, the game's synthesis is the standard's: every
// sample of every frame equals that of the standard decoder fed the same
// parameters.
TEST(SpeechFrames, SynthesisMatchesTheStandardDecoderWhereNothingOverflows) {
#if !DOV_HAVE_LIBGSM
  GTEST_SKIP() << "the standard GSM decoder's header (gsm.h, Debian package libgsm1-dev) was not found when the "
                  "build was configured";
#else
  const std::vector<GsmFrameParams> frames = standard_test_frames();
  // The frames reach every gain, grid and level mantissa the tables hold.
  std::vector<int> gains(4), grids(4), mantissas(8), lags(2);
  for (const GsmFrameParams& p : frames)
    for (int j = 0; j < 4; ++j) {
      gains[p.bc[j]]++, grids[p.Mc[j]]++, mantissas[p.xmaxc[j] & 7]++;
      lags[p.Nc[j] >= 40 && p.Nc[j] <= 120]++;
    }
  for (int g : gains) EXPECT_GT(g, 0);
  for (int g : grids) EXPECT_GT(g, 0);
  for (int m : mantissas) EXPECT_GT(m, 0);
  for (int l : lags) EXPECT_GT(l, 0);

  gsm standard = gsm_create();
  static SpeechDecoder d;
  std::memset(&d, 0, sizeof d);
  d.nrp = 40;
  int loud = 0;
  for (size_t f = 0; f < frames.size(); ++f) {
    gsm_signal v[76];
    as_standard_params(frames[f], v);
    gsm_byte frame[33];
    gsm_implode(standard, v, frame);
    gsm_signal want[160];
    ASSERT_EQ(gsm_decode(standard, frame, want), 0);
    int16_t got[160];
    decode_subframes(d, frames[f], got);
    for (int k = 0; k < 160; ++k) {
      ASSERT_EQ(got[k], want[k]) << "frame " << f << " sample " << k;
      loud += std::abs(want[k]) > 2000;
    }
  }
  EXPECT_GT(loud, 1000) << "the frames are not near silence";
  gsm_destroy(standard);
#endif
}

TEST(SpeechPump, FetchesPrimesPlaysAndDrains) {
  gametest::Console console;
  console.run([] {
    install_fetch();
    // 70 coded frames and 10 silent ones: over 2048 bytes, so three fetches.
    std::vector<SpeechFrame> frames(80);
    for (int f = 0; f < 70; ++f) frames[f].params = varied(f);
    for (int f = 70; f < 80; ++f) frames[f].silent = true;
    const std::vector<uint8_t> rec = speechtools::pack_recording(frames);
    ASSERT_GT(rec.size(), 2048u);
    ASSERT_LT(rec.size(), 3072u);
    std::memcpy(guest_ptr<void>(kRecording), rec.data(), rec.size());
    constexpr uint32_t kLength = 2240;
    ASSERT_EQ(audio_stream_slot_init(kSlot, kRecording, kRing, kLength, fetch_word()), 1u);
    EXPECT_EQ(audio_stream_slot_init(kTwin, 0, kRing, kLength, fetch_word()), 0u) << "no source: idle";
    SpeechDecoder& d = speech_decoder(kSlot);
    EXPECT_EQ(d.state, SPEECH_PRIMING);
    EXPECT_EQ(d.nrp, 40);

    audio_stream_decode_pump(kSlot);
    EXPECT_EQ(g_fetch_lengths, std::vector<uint32_t>{1024});
    EXPECT_EQ(d.write_index, 0u) << "nothing decoded before the first reply";
    int updates = 1;
    while (d.state == SPEECH_PRIMING && updates < 100) audio_stream_decode_pump(kSlot), ++updates;
    ASSERT_EQ(d.state, SPEECH_PRIMED);
    EXPECT_GE(d.write_index, kLength - 320);
    EXPECT_EQ(d.frames_left, 80 - d.write_index / 160);
    audio_stream_slot_activate_decode(kSlot);
    ASSERT_EQ(d.state, SPEECH_RUNNING);

    // Play 160 samples an update until the decoder ends.
    uint32_t played = 0;
    while (d.state == SPEECH_RUNNING && updates < 1000) {
      played += consume_stream_counter_clamped_by_remaining(kSlot, 160);
      audio_stream_decode_pump(kSlot);
      ++updates;
    }
    ASSERT_EQ(d.state, SPEECH_ENDED);
    EXPECT_EQ(d.frames_left, 0);
    const uint32_t words = (uint32_t(rec.size()) + 3) / 4;
    EXPECT_EQ(g_fetch_lengths, (std::vector<uint32_t>{1024, 1024, (words - 512) * 4}));
    // The last frame was decoded while at most a ring length was waiting to
    // be played; after it one ring length more is played before the end.
    EXPECT_GE(played, 80 * 160u - kLength + kLength);
    EXPECT_LE(played, 80 * 160u + kLength);
    EXPECT_EQ(consume_stream_counter_clamped_by_remaining(kSlot, 160), 0u) << "ended: nothing taken";
  });
}

// Bad recordings: one shorter than the priming amount, one whose frame count
// runs past its data, one without frames. Each primes, plays its frames and
// then silence, and ends; none decodes bytes past its end.
TEST(SpeechPump, ShortAndTruncatedRecordingsEndInSilence) {
  gametest::Console console;
  console.run([] {
    install_fetch();
    struct Case {
      const char* name;
      int coded;
      long header_frames;
      size_t cut_bytes;  // bytes cut off the packed recording's end
      size_t pad_bytes;  // bytes of padding after its frames
    } cases[] = {
        {"two frames", 2, -1, 0, 0},
        {"two frames and padding", 2, -1, 0, 256},
        {"ends mid-frame", 3, -1, 20, 0},
        {"count past the data", 2, 9, 0, 0},
        {"no frames", 0, -1, 0, 0},
    };
    for (const Case& c : cases) {
      std::vector<SpeechFrame> frames(size_t(c.coded));
      for (int f = 0; f < c.coded; ++f) frames[f].params = varied(f + 7);
      std::vector<uint8_t> rec = speechtools::pack_recording(frames, c.header_frames);
      if (c.cut_bytes || c.pad_bytes) {
        // Padding that would decode as loud coded frames.
        rec.resize(rec.size() - c.cut_bytes + c.pad_bytes, 0x56);
        const uint32_t words = uint32_t(rec.size() / 4);
        rec[9] = uint8_t(words >> 16), rec[10] = uint8_t(words >> 8), rec[11] = uint8_t(words);
      }
      // Stale bytes after the recording would decode as loud frames.
      std::memset(guest_ptr<void>(kRecording), 0x56, 8192);
      std::memcpy(guest_ptr<void>(kRecording), rec.data(), rec.size());
      std::memset(guest_ptr<void>(kRing), 0x33, 2 * 2240 + 8);
      ASSERT_EQ(audio_stream_slot_init(kSlot, kRecording, kRing, 2240, fetch_word()), 1u);
      SpeechDecoder& d = speech_decoder(kSlot);
      int updates = 0;
      while (d.state == SPEECH_PRIMING && updates < 100) audio_stream_decode_pump(kSlot), ++updates;
      ASSERT_EQ(d.state, SPEECH_PRIMED) << c.name;
      const int whole = c.cut_bytes ? c.coded - 1 : c.coded;
      const int16_t* ring = guest_ptr<int16_t>(kRing);
      for (uint32_t k = 160 * uint32_t(whole); k < d.write_index; ++k)
        ASSERT_EQ(ring[k], 0) << c.name << ": silence after the frames, sample " << k;
      audio_stream_slot_activate_decode(kSlot);
      while (d.state == SPEECH_RUNNING && updates < 200) {
        consume_stream_counter_clamped_by_remaining(kSlot, 160);
        audio_stream_decode_pump(kSlot);
        ++updates;
      }
      EXPECT_EQ(d.state, SPEECH_ENDED) << c.name << ": the stream ends";
      for (uint32_t k = 160 * uint32_t(whole); k < 2240; ++k) ASSERT_EQ(ring[k], 0) << c.name << " sample " << k;
    }
  });
}

}  // namespace
