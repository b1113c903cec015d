// Pushing and popping groups of a built sound project: what reaches the
// data tables, in which order, and that a pop removes exactly what its push
// entered.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "snd_api_rig.h"
#include "snd_registry.h"

namespace {

using namespace sndtest;
using namespace soundproj;
using hwmem::u16;
using hwmem::u32;

// Builds a macro whose text contains its own id, so no two are alike. EXPECT is used because
// ASSERT cannot return from a function with a result.
Macro macro(uint16_t id) {
  std::vector<MacroCommand> c;
  std::string error;
  EXPECT_TRUE(assemble_macro("setkey " + std::to_string(id) + "\nend\n", &c, &error)) << error;
  return {id, c};
}

// An effect group 3 and a song group 9 over one pool.
struct Fixture {
  // The three parts are plain data until place() writes them to guest memory, so a test must make
  // its changes before that call.
  Project project;
  Pool pool;
  std::vector<Sample> samples;
  Fixture() {
    Group fx;
    fx.id = 3;
    fx.type = GroupType::fx;
    // Mixes a range with a single id in both lists, so one push covers both forms.
    fx.macros.add_range(5, 7).add(20);
    fx.samples.add(2).add_range(10, 11);
    fx.tables.add(1);
    fx.keymaps.add(4);
    fx.layers.add(6);
    // Given out of order on purpose: the written table must be sorted by effect id, so 11 comes
    // first.
    fx.effects = {{12, 5}, {11, 6}};
    Group song;
    song.id = 9;
    song.type = GroupType::song;
    // Macro 20 is in both groups, which lets a test see its reference count reach 2.
    song.macros.add(20);
    SongEntry e;
    e.id = 77;
    song.songs = {e};
    song.programs = {{20, 0x40, 4, 0}};
    project.groups = {fx, song};
    for (uint16_t id : {5, 6, 7, 20}) pool.macros.push_back(macro(id));
    Table curve;
    curve.id = 1;
    curve.curve.assign(128, 9);
    pool.tables = {curve};
    Keymap k;
    k.id = 4;
    pool.keymaps = {k};
    pool.layers = {{6, {{5}, {6}, {7}}}};
    for (uint16_t id : {2, 10, 11}) samples.push_back({id, 22050, 60, SampleFormat::pcm16, std::vector<int16_t>(64, 1)});
  }
};

// Collects the first argument of every call with this name, in call order. For the calls compared
// here that argument is the object's id.
std::vector<uint32_t> ids_of(const std::string& name) {
  std::vector<uint32_t> out;
  for (const auto& c : sndfake::calls(name)) out.push_back(c.args[0]);
  return out;
}

// Checks a push against each list of the group, then pushes a second group sharing a macro, and
// finally pops both to see that no reference remains.
TEST(SoundRegistry, PushEntersEveryListedObjectAndPopRemovesItAgain) {
  run_active([] {
    Fixture f;
    place(f.project, f.pool, f.samples);
    ASSERT_EQ(sndPushGroup(kProject, 3, kBank, kSdir, kPool), 1u);
    EXPECT_EQ(hwmem::get<int16_t>(SND_GROUP_DEPTH), 1);

    EXPECT_EQ(ids_of("dataInsertMacro"), (std::vector<uint32_t>{5, 6, 7, 20}));
    // Each macro is entered at its commands inside the pool.
    for (const auto& c : sndfake::calls("dataInsertMacro")) EXPECT_EQ(u32(c.args[1]) & 0x7F, 25u);
    const auto sdir = sndfake::calls("dataInsertSDir");
    ASSERT_EQ(sdir.size(), 1u);
    EXPECT_EQ(sdir[0].args, (std::vector<uint32_t>{kSdir, kBank}));
    EXPECT_EQ(ids_of("dataAddSampleReference"), (std::vector<uint32_t>{2, 10, 11}));
    EXPECT_EQ(ids_of("dataInsertCurve"), (std::vector<uint32_t>{1}));
    // Keymaps and layers are entered with a type bit added to the listed id: 4 becomes 0x4004 and
    // layer 6 becomes 0x8006.
    EXPECT_EQ(ids_of("dataInsertKeymap"), (std::vector<uint32_t>{0x4004}));
    const auto layers = sndfake::calls("dataInsertLayer");
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(layers[0].args[0], 0x8006u);
    EXPECT_EQ(layers[0].args[2], 3u);
    // Layer records are 12 bytes, so this reads the start of the second one.
    EXPECT_EQ(u16(layers[0].args[1] + 12), 6u);  // the second record's macro id
    const auto fx = sndfake::calls("dataInsertFX");
    ASSERT_EQ(fx.size(), 1u);
    EXPECT_EQ(fx[0].args[0], 3u);
    EXPECT_EQ(fx[0].args[2], 2u);
    EXPECT_EQ(u16(fx[0].args[1]), 11u);  // sorted by effect id
    // Entered in the order the lists come.
    const auto n = sndfake::names();
    const std::vector<std::string> order(n.begin(), n.end());
    // The macros must come before the sample directory, and the effect table must be the last
    // thing entered.
    EXPECT_LT(std::find(order.begin(), order.end(), "dataInsertMacro") - order.begin(),
              std::find(order.begin(), order.end(), "dataInsertSDir") - order.begin());
    EXPECT_EQ(order.back(), "dataInsertFX");

    ASSERT_EQ(sndPushGroup(kProject, 9, kBank, kSdir, kPool), 1u);
    // One reference from each of the two groups.
    EXPECT_EQ(sndfake::state().refs[std::make_pair(std::string("macro"), 20u)], 2);

    sndfake::state().calls.clear();
    ASSERT_EQ(sndPopGroup(), 1u);
    ASSERT_EQ(sndPopGroup(), 1u);
    // The stack is empty after two pops, so a third is refused.
    EXPECT_EQ(sndPopGroup(), 0u);
    EXPECT_TRUE(sndfake::state().refs.empty());
    // Samples leave in the reverse of the order in which they were entered.
    EXPECT_EQ(ids_of("dataRemoveSampleReference"), (std::vector<uint32_t>{11, 10, 2}));
    EXPECT_EQ(ids_of("dataRemoveFX"), (std::vector<uint32_t>{3}));
  });
}

// In an id list the top bit marks the start of a range and the next value is its inclusive end:
// 0x8005, 7 stands for 5, 6, 7. A pop reads the list backwards and so meets the end before the
// marked start.
TEST(SoundRegistry, RangesAtTheStartAndSingleIdsWalkBothWays) {
  struct Case {
    std::vector<uint16_t> list;
    std::vector<uint32_t> forward;
  };
  const Case cases[] = {
      {{0x8005, 7}, {5, 6, 7}},
      {{9}, {9}},
      {{3, 0x8001, 2, 0x8008, 4}, {3, 1, 2}},  // a range whose end is below its start yields nothing
      {{}, {}},
  };
  for (const Case& c : cases) {
    run_active([&] {
      Fixture f;
      // Replaces the sample list only, so the other objects of group 3 stay valid.
      f.project.groups[0].samples.values = c.list;
      place(f.project, f.pool, f.samples);
      ASSERT_EQ(sndPushGroup(kProject, 3, kBank, kSdir, kPool), 1u);
      EXPECT_EQ(ids_of("dataAddSampleReference"), c.forward);
      ASSERT_EQ(sndPopGroup(), 1u);
      // For the third row this expects 2, 1, 3, with the empty range 8 to 4 skipped in this
      // direction as well.
      EXPECT_EQ(ids_of("dataRemoveSampleReference"), std::vector<uint32_t>(c.forward.rbegin(), c.forward.rend()));
    });
  }
}

// Each refusal must leave both the stack depth and the data tables as they were.
TEST(SoundRegistry, RefusalsChangeNothing) {
  run_active([] {
    Fixture f;
    place(f.project, f.pool, f.samples);
    EXPECT_EQ(sndPopGroup(), 0u);
    EXPECT_EQ(sndPushGroup(kProject, 4, kBank, kSdir, kPool), 0u);  // no such group
    // The same group may be pushed repeatedly; eight entries fill the stack.
    for (int i = 0; i < 8; ++i) ASSERT_EQ(sndPushGroup(kProject, 3, kBank, kSdir, kPool), 1u);
    sndfake::state().calls.clear();
    // Group 9 exists in the project, so only the full stack can be the reason for the 0.
    EXPECT_EQ(sndPushGroup(kProject, 9, kBank, kSdir, kPool), 0u);  // a ninth
    EXPECT_TRUE(sndfake::state().calls.empty());
    EXPECT_EQ(hwmem::get<int16_t>(SND_GROUP_DEPTH), 8);
    hwmem::put<uint8_t>(SND_ACTIVE, 0);
    EXPECT_EQ(sndPopGroup(), 0u);
    EXPECT_EQ(hwmem::get<int16_t>(SND_GROUP_DEPTH), 8);
  });
}

// A pop must not release references that its own push did not take, or it would drop objects that
// another group still holds.
TEST(SoundRegistry, PopSkipsWhatItsPushCouldNotEnter) {
  run_active([] {
    Fixture f;
    // Macro 8 is listed but has no pool entry; the directory is refused.
    f.project.groups[0].macros.add(8);
    place(f.project, f.pool, f.samples);
    // Another group holds macro 8 and samples 2, 10 and 11 already.
    sndfake::state().refs[{"macro", 8}] = 1;
    for (uint32_t id : {2, 10, 11}) sndfake::state().refs[{"sample", id}] = 1;
    // With no room the fake refuses the directory. The push still answers 1 but adds no sample
    // references.
    sndfake::state().sdir_capacity = 0;
    ASSERT_EQ(sndPushGroup(kProject, 3, kBank, kSdir, kPool), 1u);
    EXPECT_TRUE(sndfake::calls("dataAddSampleReference").empty());
    ASSERT_EQ(sndPopGroup(), 1u);
    // Macro 8 is missing here because it had no pool entry to register.
    EXPECT_EQ(ids_of("dataRemoveMacro"), (std::vector<uint32_t>{5, 6, 7, 20}));
    EXPECT_TRUE(sndfake::calls("dataRemoveSampleReference").empty());
    // The other group's reference is still counted.
    EXPECT_EQ(sndfake::state().refs[std::make_pair(std::string("macro"), 8u)], 1);
  });
}

}  // namespace
