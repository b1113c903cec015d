// dovrun with the synthetic cartridge whose boot notice plays a song through
// the game's sound system: the audio tasks it starts are decoded by the
// runtime, and both the raw dump of the decoded frames and what the host's
// audio device receives hold the song's notes at their times and pitches,
// with silence where the song rests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "boot_run_support.h"
#include "tone_measure.h"

namespace fs = std::filesystem;

namespace {

using boot_test::DataDir;
using boot_test::displayRequired;
using boot_test::haveDisplay;

// The left channel of a dump of 16-bit left/right pairs.
std::vector<int16_t> leftChannel(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<int16_t> left;
  int16_t pair[2];
  while (in.read(reinterpret_cast<char*>(pair), sizeof pair)) left.push_back(pair[0]);
  return left;
}

using audiotools::frequency;
using audiotools::peak;

// The first sample at or after `from` louder than `level`.
size_t onset(const std::vector<int16_t>& s, size_t from, int level) {
  for (size_t i = from; i < s.size(); ++i)
    if (std::abs(int(s[i])) > level) return i;
  return s.size();
}

// Where a run's audio is read back: the runtime's raw dump of the decoded
// frames (headless), or the file of SDL's disk audio driver, which receives
// the AI buffers through the front end's audio stream (interactive only).
struct Route {
  const char* what;
  bool interactive;
  const char* file_switch;  // the environment name of the output file
  double rate;              // samples a second in that file
};

// The AI runs at the rate the sound system asked for, give or take the video
// clock's divider (1 % covers it); the disk driver's device runs at SDL's
// default rate, 44100 Hz, and the stream resamples the AI buffers to it.
const Route kRoutes[] = {
    {"raw dump", false, "QAVO_YELMO_DUMP_RAW", 32000},
    {"host audio device", true, "SDL_AUDIO_DISK_OUTPUT_FILE", 44100},
};

TEST(BootSong, TheSongTheBootPlaysReachesTheOutputWithItsNotesAtTheirTimes) {
  if (!haveDisplay()) {
    if (displayRequired()) FAIL() << "no X display, and DOV_REQUIRE_DISPLAY=1 says there must be one";
    GTEST_SKIP() << "the game window needs an X display";
  }
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.what);
    DataDir data;
    const fs::path output = data.dir / "audio.raw";
    std::map<std::string, std::string> env = {
        {"XDG_DATA_HOME", data.dir.string()}, {"HOME", data.dir.string()}, {"QAVO_PC_CONFIG", "off"},
        {"QAVO_FORCE_GBI", "OSTRA"},          {"SDL_VIDEO_DRIVER", "x11"},  {route.file_switch, output.string()}};
    env["SDL_AUDIO_DRIVER"] = route.interactive ? "disk" : "dummy";
    std::vector<std::string> args = {"--rom=" BOOTSONG_ROM, "--frames=240"};
    if (route.interactive) args.push_back("--interactive");
    const auto r = boot_test::run_child(DOVRUN_BOOTSONG, args, env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("[boot] DONE "), std::string::npos) << r.out;
    // The mode starter started the sound system the cartridge's mode asks for.
    ASSERT_NE(r.err.find("[mode] sound started: 8 voices at 32000 Hz"), std::string::npos) << r.err;
    ASSERT_NE(r.err.find("[bootsong] song started"), std::string::npos) << r.err;
    ASSERT_NE(r.err.find("[bootsong] song over"), std::string::npos) << r.err;
    if (route.interactive) {
      ASSERT_NE(r.err.find("[pc-interactive] ARMED"), std::string::npos) << r.err;
    }

    const std::vector<int16_t> left = leftChannel(output);
    const double rate = route.rate;
    ASSERT_GT(left.size(), size_t(2 * rate)) << "the output holds " << left.size() << " frames\n" << r.err;

    // The song: 440 Hz for a beat (0.5 s), a beat of rest, 220 Hz for a beat.
    const size_t first = onset(left, 0, 1000);
    ASSERT_LT(first, left.size()) << "the output is silence\n" << r.err;
    auto at = [&](double seconds) { return first + size_t(seconds * rate); };
    ASSERT_GT(left.size(), at(1.5));
    EXPECT_NEAR(frequency(left, at(0.05), at(0.45), rate), 440.0, 4.4);
    EXPECT_GT(peak(left, at(0.05), at(0.45)), 2000);
    EXPECT_LT(peak(left, at(0.6), at(0.95)), 200) << "the rest between the notes";
    // The second note starts a second after the first, within three audio
    // frames of 6 ms (the sequencer steps once a frame, and the first note
    // also waits for its sample to reach the cache).
    const size_t second = onset(left, at(0.6), 1000);
    EXPECT_NEAR(double(second - first) / rate, 1.0, 0.018);
    EXPECT_NEAR(frequency(left, at(1.05), at(1.45), rate), 220.0, 2.2);
    EXPECT_GT(peak(left, at(1.05), at(1.45)), 2000);
  }
}

}  // namespace
