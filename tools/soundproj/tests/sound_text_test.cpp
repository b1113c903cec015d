// The text description of the command-line builder, and the builder's files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "sound_text.h"

namespace {

using namespace soundproj;

// The object test reads this text directly and the tool test reads it from a file. Every value is
// checked by hand only in the object test, so a value changed here may need its expectation there
// changed too.
const char* kDescription = R"(# a small sound project
group 0 fx
  macros 1-3 9
  samples 4
  tables 2 5
  keymaps 1
  layers 2
  fx 100 1 limit=2 priority=0x50 volume=90 pan=10 key=62
group 1 song
  macros 9
  program 0 0x4001 priority=0x30 limit=4
  drum 35 9
  song 3 ch0=1,100,64,20,0 ch9=35,127,64,0,0
macro 1
  sample 4
  wait time=0xFFFF keyoff=1
  stopsample
  end
endmacro
macro 9
  end
endmacro
curve 5 linear
envelope 2 10 20 2048 300
keymap 1 0-59 1 transpose=2
keymap 1 60-127 0x8002 pan=0x80
layer 2 1 low=0 high=63 volume=100
layer 2 3 low=64
sample 4 sine 440 22050 2205 key=69 loop=0:2205 adpcm
stream 0x400 16k
songdata theme bpm=100 loop=384
  channel 0 3
  pattern 0
  note 0 60 100 192
  program 10 2
  ctrl 0 7 90
  play 0 0 0 volume=100 key=-12
  loop 0 0
  tempo 768 90
endsong
)";

TEST(SoundDescription, EveryKindOfLineBuildsItsObject) {
  Description d;
  std::string error;
  ASSERT_TRUE(parse_description(kDescription, &d, &error)) << error;
  ASSERT_EQ(d.project.groups.size(), 2u);
  const Group& fx = d.project.groups[0];
  // "1-3 9" becomes three values: the range start with its top bit set, 0x8000 | 1, then the
  // inclusive end 3, then the single id 9.
  EXPECT_EQ(fx.macros.values, (std::vector<uint16_t>{0x8001, 3, 9}));
  ASSERT_EQ(fx.effects.size(), 1u);
  EXPECT_EQ(fx.effects[0].key, 62);
  EXPECT_EQ(fx.effects[0].priority, 0x50);
  const Group& song = d.project.groups[1];
  EXPECT_EQ(song.type, GroupType::song);
  EXPECT_EQ(song.programs[0].object, 0x4001);
  EXPECT_EQ(song.drums[0].number, 35);
  EXPECT_EQ(song.songs[0].channels[9][0], 35);
  ASSERT_EQ(d.pool.macros.size(), 2u);
  EXPECT_EQ(d.pool.macros[0].commands.size(), 4u);
  // The opcode 16 fills the lowest byte and the sample id 4 starts at bit 8, so the word is 16 +
  // 1024 = 1040.
  EXPECT_EQ(d.pool.macros[0].commands[0].w0, 16u | 4u << 8);
  EXPECT_EQ(d.pool.tables[0].curve[127], 127);
  EXPECT_EQ(d.pool.tables[1].adsr[3], 300);
  // Both keymap lines name id 1 and fill one keymap. Keys 59 and 60 are the two sides of the
  // split, so a range end off by one shows here.
  EXPECT_EQ(d.pool.keymaps[0].keys[59].transpose, 2);
  EXPECT_EQ(d.pool.keymaps[0].keys[60].object, 0x8002);
  // The two layer lines share id 2 and add a record each, in the order of the text.
  EXPECT_EQ(d.pool.layers[0].records.size(), 2u);
  EXPECT_EQ(d.pool.layers[0].records[1].key_low, 64);
  ASSERT_EQ(d.samples.size(), 1u);
  EXPECT_EQ(d.samples[0].format, SampleFormat::adpcm);
  EXPECT_EQ(d.samples[0].pcm.size(), 2205u);
  EXPECT_EQ(d.samples[0].loop_length, 2205u);
  EXPECT_TRUE(d.streams[0].rate_16k);
  ASSERT_EQ(d.songs.size(), 1u);
  const Song& s = d.songs[0].second;
  EXPECT_EQ(s.bpm, 100u);
  EXPECT_EQ(s.channels[0], 3);
  EXPECT_EQ(s.patterns[0].events.size(), 3u);
  EXPECT_EQ(s.tracks[0][0].key_offset, -12);
  // The loop line is stored as one more entry of the track's list, after the play entry, with
  // 0xFFFE in place of a pattern number.
  EXPECT_EQ(s.tracks[0][1].pattern, 0xFFFE);
  EXPECT_EQ(s.tempo[0].second, 90u);
}

TEST(SoundDescription, LinesItCannotReadAreNamed) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"group 1 sfx", "line 1: group needs an id and fx or song"},
      {"group 1 fx\nmacros 5-3", "line 2: bad id range '5-3'"},
      {"macro 1\n  blip\nendmacro", "line 3: in macro 1, line 1: unknown command 'blip'"},
      {"macro 1\nend", "line 2: macro without endmacro"},
      {"songdata x\nnote 0 60 100 10", "line 2: 'note' before any pattern"},
      {"sample 1 sine 440 22050 10 loop=5:10", "line 1: bad loop '5:10'"},
      {"wobble", "line 1: unknown line 'wobble'"},
  };
  // Messages are compared whole, so their wording is part of the contract. A macro error carries
  // two numbers: the outer is the endmacro line, the inner counts from the first line of the body.
  // The loop 5:10 is refused because 5 + 10 runs past the 10 samples.
  for (const auto& c : cases) {
    Description d;
    std::string error;
    EXPECT_FALSE(parse_description(c.text, &d, &error)) << c.text;
    EXPECT_EQ(error, c.error);
  }
}

// A file that cannot be opened gives an empty vector, so an output the tool did not write fails
// its comparison.
std::vector<uint8_t> read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SoundDescription, TheToolWritesTheSoundFolderInEitherOrder) {
  const std::string dir = std::string(DOV_BUILD_DIR) + "/tools/soundproj/desc_test";
  // The tool does not create its output folder, so both are made first. Removing the old tree
  // keeps files of an earlier run from passing for new ones.
  ASSERT_EQ(std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "/cart' '" + dir + "/host'").c_str()), 0);
  // The unnamed stream closes at the end of the statement, so the text is on disk before the tool
  // starts.
  std::ofstream(dir + "/sound.txt") << kDescription;
  const std::string tool = std::string(DOV_BUILD_DIR) + "/tools/soundproj/dov-soundproj";
  ASSERT_EQ(std::system(("'" + tool + "' '" + dir + "/sound.txt' '" + dir + "/cart'").c_str()), 0);
  ASSERT_EQ(std::system(("'" + tool + "' --host '" + dir + "/sound.txt' '" + dir + "/host'").c_str()), 0);
  // The expected bytes come from the same writers the tool calls. What is tested is the tool's own
  // part: the file names, the order chosen by --host and the binary output.
  Description d;
  std::string error;
  ASSERT_TRUE(parse_description(kDescription, &d, &error));
  EXPECT_EQ(read(dir + "/cart/proj"), write_project(d.project, Order::cart));
  EXPECT_EQ(read(dir + "/host/pool"), write_pool(d.pool, Order::host));
  EXPECT_EQ(read(dir + "/cart/sdir"), write_samples(d.samples, Order::cart).directory);
  EXPECT_EQ(read(dir + "/cart/sbank"), write_samples(d.samples, Order::cart).bank);
  EXPECT_EQ(read(dir + "/host/s_theme"), write_song(d.songs[0].second, Order::host));
  EXPECT_EQ(read(dir + "/cart/strm"), write_stream_table(d.streams, Order::cart));
  EXPECT_NE(std::system(("'" + tool + "' '" + dir + "/missing.txt' '" + dir + "/cart' 2>/dev/null").c_str()), 0);
}

}  // namespace
