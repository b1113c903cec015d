// dovrun with the synthetic cartridge whose boot notice plays a song through
// the game's sound system: the audio tasks it starts are decoded by the
// runtime, and the raw dump of the decoded frames holds the song's notes at
// their times and pitches, with silence where the song rests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "boot_spawn.h"

namespace fs = std::filesystem;

namespace {

struct DataDir {
  fs::path dir = boot_test::make_temp_dir("bootsong");
  ~DataDir() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

bool haveDisplay() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && display[0] != '\0';
}

bool displayRequired() {
  const char* required = std::getenv("DOV_REQUIRE_DISPLAY");
  return required != nullptr && std::string(required) == "1";
}

// The left channel of a dump of 16-bit left/right pairs.
std::vector<int16_t> leftChannel(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<int16_t> left;
  int16_t pair[2];
  while (in.read(reinterpret_cast<char*>(pair), sizeof pair)) left.push_back(pair[0]);
  return left;
}

// Frequency from the rising zero crossings of [from, to), each placed
// between its two samples.
double frequency(const std::vector<int16_t>& s, size_t from, size_t to, double rate) {
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = from + 1; i < to && i < s.size(); ++i) {
    if (s[i - 1] < 0 && s[i] >= 0) {
      const double at = double(i - 1) + double(-s[i - 1]) / double(s[i] - s[i - 1]);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  }
  return crossings < 2 ? 0.0 : double(crossings - 1) * rate / (last - first);
}

int peak(const std::vector<int16_t>& s, size_t from, size_t to) {
  int p = 0;
  for (size_t i = from; i < to && i < s.size(); ++i) p = std::max(p, std::abs(int(s[i])));
  return p;
}

// The first sample at or after `from` louder than `level`.
size_t onset(const std::vector<int16_t>& s, size_t from, int level) {
  for (size_t i = from; i < s.size(); ++i)
    if (std::abs(int(s[i])) > level) return i;
  return s.size();
}

TEST(BootSong, TheSongTheBootPlaysIsDecodedWithItsNotesAtTheirTimes) {
  if (!haveDisplay()) {
    if (displayRequired()) FAIL() << "no X display, and DOV_REQUIRE_DISPLAY=1 says there must be one";
    GTEST_SKIP() << "the game window needs an X display";
  }
  DataDir data;
  const fs::path dump = data.dir / "audio.raw";
  const std::map<std::string, std::string> env = {
      {"XDG_DATA_HOME", data.dir.string()}, {"HOME", data.dir.string()}, {"QAVO_PC_CONFIG", "off"},
      {"QAVO_FORCE_GBI", "OSTRA"},          {"SDL_VIDEO_DRIVER", "x11"},  {"SDL_AUDIO_DRIVER", "dummy"},
      {"QAVO_YELMO_DUMP_RAW", dump.string()}};
  const auto r = boot_test::run_child(DOVRUN_BOOTSONG, {"--rom=" BOOTGAME_ROM, "--frames=240"}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("[boot] DONE "), std::string::npos) << r.out;
  ASSERT_NE(r.err.find("[bootsong] song started"), std::string::npos) << r.err;
  ASSERT_NE(r.err.find("[bootsong] song over"), std::string::npos) << r.err;

  const std::vector<int16_t> left = leftChannel(dump);
  // The AI runs at the rate the sound system asked for, give or take the
  // video clock's divider: 1 % covers it.
  constexpr double kRate = 32000;
  ASSERT_GT(left.size(), size_t(2 * kRate)) << "the dump holds " << left.size() << " frames\n" << r.err;

  // The song: 440 Hz for a beat (0.5 s), a beat of rest, 220 Hz for a beat.
  const size_t first = onset(left, 0, 1000);
  ASSERT_LT(first, left.size()) << "the dump is silence\n" << r.err;
  auto at = [&](double seconds) { return first + size_t(seconds * kRate); };
  ASSERT_GT(left.size(), at(1.5));
  EXPECT_NEAR(frequency(left, at(0.05), at(0.45), kRate), 440.0, 4.4);
  EXPECT_GT(peak(left, at(0.05), at(0.45)), 2000);
  EXPECT_LT(peak(left, at(0.6), at(0.95)), 200) << "the rest between the notes";
  // The second note starts a second after the first, within three audio
  // frames of 192 samples (the sequencer steps once a frame, and the first
  // note also waits for its sample to reach the cache).
  const size_t second = onset(left, at(0.6), 1000);
  EXPECT_NEAR(double(second - first) / kRate, 1.0, 3 * 192 / kRate);
  EXPECT_NEAR(frequency(left, at(1.05), at(1.45), kRate), 220.0, 2.2);
  EXPECT_GT(peak(left, at(1.05), at(1.45)), 2000);
}

}  // namespace
