// The sound-project builder: its cartridge form converts, by the game's own
// conversion rules, into exactly its host form; the macro assembler places
// every field where the macro interpreter reads it.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "adpcm_encoder.h"
#include "pc_asset_bytes.h"
#include "pc_asset_rules.h"
#include "soundproj.h"

namespace {

using namespace soundproj;

// Effect 12 is listed before 11 so that the writer has something to sort, and 11 gives only id and
// object to exercise the defaults of the other fields.
Project sample_project() {
  Group fx;
  fx.id = 3;
  fx.macros.add_range(5, 7).add(20);
  fx.samples.add(2);
  fx.tables.add(1).add(2);
  fx.keymaps.add(4);
  fx.layers.add(6);
  fx.effects = {{12, 5, 2, 0x50, 100, 30, 61, 31}, {11, 0x4004}};
  Group song;
  song.id = 9;
  song.type = GroupType::song;
  song.macros = fx.macros;
  // The fields are object, priority, limit, number; FxEntry has limit before priority, so the two
  // kinds of initialiser cannot be copied from one another.
  song.programs = {{20, 0x40, 4, 0}, {0x8006, 0x30, 2, 7}};
  song.drums = {{21, 0x40, 4, 35}};
  SongEntry e;
  e.id = 77;
  e.channels[3] = {7, 100, 20, 30, 40};
  song.songs = {e};
  return {{fx, song}};
}

Pool sample_pool() {
  Pool p;
  // One macro has a single command and the other two, so stepping from record to record must use
  // each record's own size. The first command has eight different bytes, which exposes a wrong
  // swap.
  p.macros = {{5, {{0x01020304, 0x05060708}}}, {20, {{25, 0x00FF0000}, {0, 0}}}};
  Table curve;
  curve.id = 1;
  // A table counts as a curve when this vector is not empty. The values run up to 254, so bytes
  // with the top bit set are covered.
  for (int i = 0; i < 128; ++i) curve.curve.push_back(uint8_t(i * 2));
  Table env;
  env.id = 2;
  env.adsr = {10, 20, 0x0800, 300};
  p.tables = {curve, env};
  Keymap k;
  k.id = 4;
  // Only key 60 is set; the other 127 keep object 0xFFFF, which means nothing is played.
  k.keys[60] = {5, -2, 0x90, -3};
  p.keymaps = {k};
  p.layers = {{6, {{5, 0, 63, 1, 90, -1, 70}, {20, 64, 127}}}};
  return p;
}

Song sample_song() {
  Song s;
  s.bpm = 140;
  s.loop_start = 384;
  s.channels[0] = 2;
  s.channels[5] = 9;
  Pattern p0;
  // The fields are kind, delta, key, velocity, duration, value, controller, so the control event
  // sets controller 7 to 64. The last event carries only its delta of 300.
  p0.events = {{Event::note, 0, 60, 100, 192},
               {Event::program, 10, 0, 0, 0, 3},
               {Event::control, 0, 0, 0, 0, 64, 7},
               {Event::pattern_control, 5, 0, 0, 0, 9},
               {Event::nothing, 300}};
  // The second delta and change are too large for the one-byte form, so both encoded lengths occur
  // in one stream.
  p0.bend = {{0, 10}, {200, -1000}};
  Pattern p1;
  p1.events = {{Event::note, 96, 72, 90, 48}};
  p1.modulation = {{1, 127}, {0x1234, 200}};
  s.patterns = {p0, p1};
  // Track 0 ends in a loop back to its entry 1 and needs no end entry. Track 5 has neither end nor
  // loop, so the writer must add the end.
  s.tracks[0] = {{0, 0}, {768, 1, 5, 100, -12, 3}, PatternListEntry::loop(1)};
  s.tracks[5] = {{0, 1}};
  s.tempo = {{0, 140}, {1536, 90}};
  return s;
}

// The cartridge form through the conversion rule equals the host form.
void expect_converts(const std::function<std::vector<uint8_t>(Order)>& write,
                     const std::function<void(AssetBytes&)>& convert, const char* what) {
  std::vector<uint8_t> cart = write(Order::cart);
  const std::vector<uint8_t> host = write(Order::host);
  ASSERT_EQ(cart.size(), host.size()) << what;
  // Without this check, a writer that ignores the order would pass together with a conversion that
  // does nothing.
  EXPECT_NE(cart, host) << what;
  // The conversion works in place on the vector's own bytes, which is why cart is compared
  // afterwards and must not be resized while b is in use.
  AssetBytes b(cart.data(), cart.size());
  convert(b);
  // Comparing byte by byte names the first offset that differs. A failed ASSERT leaves only this
  // helper, so the caller goes on to the next kind of data.
  for (size_t i = 0; i < host.size(); ++i) ASSERT_EQ(cart[i], host[i]) << what << " byte " << i;
}

TEST(SoundProjectBuilder, CartridgeFormConvertsToTheHostForm) {
  expect_converts([](Order o) { return write_project(sample_project(), o); }, pc_asset_sound_project, "project");
  expect_converts([](Order o) { return write_pool(sample_pool(), o); }, pc_asset_sound_pool, "pool");
  expect_converts([](Order o) { return write_song(sample_song(), o); }, pc_asset_sound_song, "song");
  const std::vector<Sample> samples = {{9, 32000, 60, SampleFormat::pcm16, {1, -2, 3}, 1, 2},
                                       {2, 22050, 48, SampleFormat::adpcm, std::vector<int16_t>(100, 5)}};
  // Only the directory is compared here, as PCM in the bank stays in cartridge order until the
  // directory is registered.
  expect_converts([&](Order o) { return write_samples(samples, o).directory; }, pc_asset_sound_dir, "directory");
}

// Reads the least significant byte first whatever the machine, at any alignment; both bytes must
// lie inside the vector.
uint16_t h16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
uint32_t h32(const std::vector<uint8_t>& b, size_t at) { return h16(b, at) | uint32_t(h16(b, at + 2)) << 16; }

TEST(SoundProjectBuilder, HostFormLaysOutGroupsPoolsAndSamples) {
  const std::vector<uint8_t> p = write_project(sample_project(), Order::host);
  // A group record is 40 bytes and starts with the offset of the next one; 0xFFFFFFFF ends the
  // chain. The second record's id and type are therefore at 40 + 4 and 40 + 6.
  EXPECT_EQ(h32(p, 0), 40u);
  EXPECT_EQ(h32(p, 40), 0xFFFFFFFFu);
  EXPECT_EQ(h16(p, 44), 9u);
  EXPECT_EQ(h16(p, 46), 0u);
  // The words in a group record are offsets from the start of the whole resource, not from the
  // record.
  const uint32_t macros = h32(p, 8);
  EXPECT_EQ(h16(p, macros), 0x8005u);
  EXPECT_EQ(h16(p, macros + 2), 7u);
  EXPECT_EQ(h16(p, macros + 4), 20u);
  EXPECT_EQ(h16(p, macros + 6), 0xFFFFu);
  const uint32_t fx = h32(p, 28);
  EXPECT_EQ(h16(p, fx), 2u);
  EXPECT_EQ(h16(p, fx + 4), 11u);  // sorted
  // The table has a 4-byte head with the count, then 10-byte entries, so the second entry is at 4
  // + 10 = 14 and its key at byte 8 of the entry.
  EXPECT_EQ(h16(p, fx + 14), 12u);
  EXPECT_EQ(p[fx + 14 + 8], 61u);
  const uint32_t songs = h32(p, 40 + 36);
  EXPECT_EQ(h16(p, songs), 77u);
  // Five bytes per channel follow a 4-byte head: channel 3 starts at 4 + 15 = 19 and its fifth
  // value is at 23. All 16 channels end at 4 + 80 = 84, where the next id would stand and 0xFFFF
  // closes the table.
  EXPECT_EQ(p[songs + 4 + 3 * 5 + 4], 40u);
  EXPECT_EQ(h16(p, songs + 84), 0xFFFFu);
  const uint32_t drums = h32(p, 40 + 32);
  EXPECT_EQ(p[drums + 4], 35u);
  // Entries are 6 bytes with the number at byte 4, so byte 10 is the number of a second entry; 255
  // there ends the table.
  EXPECT_EQ(p[drums + 10], 255u);

  const std::vector<uint8_t> pool = write_pool(sample_pool(), Order::host);
  // The pool opens with four offsets: macros, tables, keymaps and layers.
  uint32_t e = h32(pool, 0);
  // Each record starts with its size, which is also the step to the next one: 8 bytes of head and
  // one 8-byte command make 16. A size of 0xFFFFFFFF ends the list.
  EXPECT_EQ(h32(pool, e), 16u);
  EXPECT_EQ(h16(pool, e + 4), 5u);
  EXPECT_EQ(h32(pool, e + 8), 0x01020304u);
  e += h32(pool, e);
  EXPECT_EQ(h16(pool, e + 4), 20u);
  EXPECT_EQ(h32(pool, e + h32(pool, e)), 0xFFFFFFFFu);
  e = h32(pool, 4);
  EXPECT_EQ(h32(pool, e), 8u + 128u);
  e += h32(pool, e);
  EXPECT_EQ(h32(pool, e), 16u);  // an envelope table, its values with their bytes exchanged
  EXPECT_EQ(h16(pool, e + 8), 0x0A00u);
  // The sustain is the third value, at 8 + 2 * 2 = 12; 0x0800 is stored as 0x0008 even in host
  // order.
  EXPECT_EQ(h16(pool, e + 12), 0x0008u);
  e = h32(pool, 8);
  EXPECT_EQ(h16(pool, e + 4), 0x4004u);
  // Keys take 8 bytes each after the 8-byte head, so key 60 is at 8 + 480. Its transpose of -2 is
  // the byte 0xFE.
  EXPECT_EQ(h16(pool, e + 8 + 60 * 8), 5u);
  EXPECT_EQ(pool[e + 8 + 60 * 8 + 2], 0xFEu);
  EXPECT_EQ(h16(pool, e + 8 + 61 * 8), 0xFFFFu);
  e = h32(pool, 12);
  EXPECT_EQ(h16(pool, e + 4), 0x8006u);
  // The record count is a word at 8 and the 12-byte records start at 12, which puts the second
  // record's macro at 24.
  EXPECT_EQ(h32(pool, e + 8), 2u);
  EXPECT_EQ(pool[e + 12 + 3], 63u);
  EXPECT_EQ(h16(pool, e + 12 + 12), 20u);

  const std::vector<Sample> samples = {{9, 32000, 60, SampleFormat::pcm16, {1, -2, 3}, 1, 2},
                                       {2, 22050, 48, SampleFormat::adpcm, std::vector<int16_t>(100, 5)}};
  const SampleSet set = write_samples(samples, Order::host);
  EXPECT_EQ(h16(set.directory, 0), 2u);  // sorted by id
  // The directory is sorted but offsets keeps the order given, so the first directory entry, id 2,
  // matches offsets[1].
  EXPECT_EQ(h32(set.directory, 4), set.offsets[1]);
  // One word holds the base key in its top byte and the rate below it; the next holds the format
  // and the sample count in the same way.
  EXPECT_EQ(h32(set.directory, 12), 48u << 24 | 22050u);
  EXPECT_EQ(h32(set.directory, 16), 3u << 24 | 100u);
  EXPECT_EQ(h16(set.directory, 28), 9u);
  EXPECT_EQ(h32(set.directory, 28 + 20), 1u);
  EXPECT_EQ(h32(set.directory, 28 + 24), 2u);
  EXPECT_EQ(h16(set.directory, 56), 0xFFFFu);
  EXPECT_EQ(set.offsets[0] % 16, 0u);
  EXPECT_EQ(set.offsets[1] % 16, 0u);
  EXPECT_EQ(int16_t(h16(set.bank, set.offsets[0] + 2)), -2);
  // ADPCM: the book, then blocks of 64 samples in 40 bytes.
  uint8_t book[256];
  audiotools::adpcm_write_book(book, audiotools::adpcm_default_book());
  EXPECT_EQ(std::vector<uint8_t>(set.bank.begin() + set.offsets[1], set.bank.begin() + set.offsets[1] + 256),
            std::vector<uint8_t>(book, book + 256));
  // 100 samples round up to two blocks, so at least 256 + 80 bytes must follow the start of the
  // sample.
  EXPECT_GE(set.bank.size(), set.offsets[1] + 256 + 2 * 40);
  // The cartridge keeps PCM big-endian.
  const SampleSet cart = write_samples(samples, Order::cart);
  EXPECT_EQ(cart.bank[cart.offsets[0] + 2], 0xFFu);
  EXPECT_EQ(cart.bank[cart.offsets[0] + 3], 0xFEu);
}

TEST(SoundProjectBuilder, StreamsAndStreamTables) {
  // Values too large for seven bits take two bytes with the top bit set: 200 becomes 0x80 0xC8,
  // and -1000, cut to 15 bits as 0x7C18, becomes 0xFC 0x18. The pair 0x80 0x00 ends the stream.
  EXPECT_EQ(encode_stream({{0, 10}, {200, -1000}}, true),
            (std::vector<uint8_t>{0x00, 0x0A, 0x80, 0xC8, 0xFC, 0x18, 0x80, 0x00}));
  EXPECT_EQ(encode_stream({{1, -1}}, true), (std::vector<uint8_t>{0x01, 0x7F, 0x80, 0x00}));
  // Modulation is unsigned, so 0x7F is 127 here while in a bend stream it is -1; 128 is the first
  // value that needs two bytes.
  EXPECT_EQ(encode_stream({{1, 127}, {2, 128}}, false), (std::vector<uint8_t>{0x01, 0x7F, 0x02, 0x80, 0x80, 0x80, 0x00}));
  // A count word comes first, then a word per entry with the 16k flag in the top byte above the
  // 24-bit offset.
  EXPECT_EQ(write_stream_table({{0x123456, true}, {0x10, false}}, Order::cart),
            (std::vector<uint8_t>{0, 0, 0, 2, 0x01, 0x12, 0x34, 0x56, 0, 0, 0, 0x10}));
}

TEST(SoundProjectBuilder, SongsEndTracksAndPointAtTheirParts) {
  const std::vector<uint8_t> s = write_song(sample_song(), Order::host);
  EXPECT_EQ(h32(s, 16), 140u);
  EXPECT_EQ(h32(s, 20), 384u);
  const uint32_t tracks = h32(s, 0);
  // The track table is an array of 4-byte offsets, so track 5 is at 20; an unused track has offset
  // 0.
  const uint32_t t0 = h32(s, tracks), t5 = h32(s, tracks + 20);
  EXPECT_EQ(h32(s, tracks + 4), 0u);
  EXPECT_EQ(h32(s, t0 + 12), 768u);
  EXPECT_EQ(s[t0 + 12 + 4], 5u);
  EXPECT_EQ(int8_t(s[t0 + 12 + 10]), -12);
  EXPECT_EQ(h16(s, t0 + 24 + 8), 0xFFFEu);
  // List entries are 12 bytes. The loop index sits at byte 10, where an ordinary entry has its key
  // offset.
  EXPECT_EQ(h16(s, t0 + 24 + 10), 1u);
  EXPECT_EQ(h16(s, t5 + 12 + 8), 0xFFFFu);  // the end added
  EXPECT_EQ(s[h32(s, 8) + 5], 9u);
  const uint32_t tempo = h32(s, 12);
  EXPECT_EQ(h32(s, tempo + 12), 90u);
  EXPECT_EQ(h32(s, tempo + 16), 0xFFFFFFFFu);
  const uint32_t p0 = h32(s, h32(s, 4));
  EXPECT_EQ(h16(s, p0 + 12 + 4), 192u);
  // The note takes 6 bytes, so the program event starts at 6. Its value 3 is stored with the top
  // bit set, as 0x83, and controller 7 likewise as 0x87.
  EXPECT_EQ(s[p0 + 12 + 6 + 2], 0x83u);  // program change
  EXPECT_EQ(s[p0 + 12 + 10 + 3], 0x87u);  // controller 7
  EXPECT_EQ(s[p0 + 12 + 14 + 3], 1u);
  // After the 6-byte note come four 4-byte events, which end at 22; the closing delta fills 22 and
  // 23 and the marker is at 24.
  EXPECT_EQ(h16(s, p0 + 12 + 24), 0xFFFFu);  // the end marker after the last event's delta
  EXPECT_EQ(s[h32(s, p0 + 4) + 1], 10u);
  EXPECT_EQ(h32(s, p0 + 8), 0u);
}

TEST(SoundProjectBuilder, AssemblerPlacesFieldsInTheirSlots) {
  struct Case {
    const char* line;
    uint32_t w0, w1;
  };
  // The opcode is the low byte of w0. Negative values are cut to their field: -3 in startmacro
  // becomes 0xFD and does not spill into the macro id above it. The 0x0203 of scalevolume
  // straddles both words, 3 at the top of w0 and 2 at the bottom of w1.
  const Case cases[] = {
      {"end", 0, 0},
      {"wait 300 keyoff=1 ms=1", 4 | 1 << 8, 300u << 16 | 1 << 8},
      {"wait time=0xFFFF sampleend=1 random=1", 4 | 1 << 16 | 1 << 24, 0xFFFFu << 16},
      {"loop 2 5", 5, 2u << 16 | 5},
      {"startmacro 21 -3 2 0x40 8", 8 | 0xFD << 8 | 21 << 16, 2 | 0x40 << 16 | 8u << 24},
      {"scalevolume 100 5 0x0203 1", 13 | 100 << 8 | 5 << 16 | 3u << 24, 2 | 1 << 8},
      {"pansweep 64 -20 500", 14 | 64 << 8 | 500 << 16, 0xEC},
      {"sample 0x1234 mode=2 offset=0x10000", 16 | 0x1234 << 8 | 2u << 24, 0x10000},
      {"setpitch 44100", 31 | 44100 << 8, 0},
      {"addage -5", 48 | 0xFFFBu << 16, 0},
      {"agerate 70000", 56, 70000},
      {"routedoppler 132 1 -50", 72 | 132 << 8 | 0xFFCEu << 16, 1},
      {"addconst 0 1 0 2 -2", 100 | 1 << 16, 2 | 0xFFFEu << 8},
      {"ifless 1 2 0 3 1 9", 113 | 1 << 8 | 2 << 16, 3 | 1 << 8 | 9u << 16},
      {"raw op=22 b1=1 h3=2", 22 | 1 << 8, 2u << 16},
      {"setkey 60 # a comment", 25 | 60 << 8, 0},
  };
  for (const Case& c : cases) {
    std::vector<MacroCommand> out;
    std::string error;
    ASSERT_TRUE(assemble_macro(c.line, &out, &error)) << c.line << ": " << error;
    ASSERT_EQ(out.size(), 1u) << c.line;
    EXPECT_EQ(out[0].w0, c.w0) << c.line;
    EXPECT_EQ(out[0].w1, c.w1) << c.line;
  }
  // Every command of the table assembles with all its fields given.
  std::string all;
  // Built from the table itself, so a new command is covered at once; the value 1 is small enough
  // for a field of any width.
  for (const MacroOp& op : macro_ops()) {
    all += op.name;
    for (const auto& f : op.fields) all += std::string(" ") + f.first + "=1";
    all += "\n";
  }
  std::vector<MacroCommand> out;
  std::string error;
  ASSERT_TRUE(assemble_macro(all, &out, &error)) << error;
  EXPECT_EQ(out.size(), macro_ops().size());
  // Every opcode the interpreter knows has a mnemonic.
  std::vector<int> opcodes;
  // This list is kept by hand: an opcode added to the interpreter must be added here to be
  // checked.
  for (int op = 0; op <= 31; ++op) opcodes.push_back(op);
  for (int op : {40, 41, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 80, 96, 97, 98, 99, 100, 101, 112, 113})
    opcodes.push_back(op);
  for (int op = 64; op <= 72; ++op) opcodes.push_back(op);
  for (int op : opcodes) {
    bool named = false;
    for (const MacroOp& m : macro_ops()) named |= m.opcode == op;
    EXPECT_TRUE(named) << op;
  }
}

TEST(SoundProjectBuilder, AssemblerRefusesWhatItCannotPlace) {
  // The value 256 is the first that does not fit a one-byte field. The case with "end" before
  // "blip" shows that good lines are counted too.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"end\nblip 1", "line 2: unknown command 'blip'"},
      {"wait nope=1", "line 1: 'wait' has no field 'nope'"},
      {"setkey 256", "line 1: '256' does not fit field 'key'"},
      {"setkey x", "line 1: 'x' is not a number"},
      {"end 1", "line 1: too many fields for 'end'"},
      {"raw b1=1", "line 1: raw command without op="},
      {"raw op=200", "line 1: opcode 200 out of range"},
  };
  for (const auto& c : cases) {
    std::vector<MacroCommand> out;
    std::string error;
    EXPECT_FALSE(assemble_macro(c.text, &out, &error)) << c.text;
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
