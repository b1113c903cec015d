// Sound files from the cartridge, loaded into heap blocks the way the game
// reads its files, then pushed and popped through the public calls. A count
// or offset in a file must never reach past the block the file lies in: the
// heap's next cell header follows it, and a write there ends the run at the
// next allocation. Mutants of a project built by the sound-project builder
// (seeded, so a failure repeats) check that no bad file writes outside its
// block or stops the push.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "game_console.h"
#include "heap.h"
#include "hw_cells.h"
#include "hw_guest.h"
#include "pc_guestmem.h"
#include "pc_hle_os_mesg.h"
#include "pc_loader_fnptr.h"
#include "pc_loader_hostsyms.h"
#include "snd_api.h"
#include "snd_data.h"
#include "snd_registry.h"
#include "soundproj.h"
#include "sptask_cells.h"

namespace {

using namespace hwmem;
using namespace soundproj;

constexpr uint32_t kHooks = 0x80230000u;
constexpr uint32_t kGuardBytes = 256;
constexpr uint8_t kGuard = 0xA5;
uint32_t g_bump = 0;

}  // namespace

extern "C" __attribute__((used, noinline)) uint32_t mut_alloc(uint32_t size, uint32_t) {
  const uint32_t a = (g_bump + 127) & ~127u;
  g_bump = a + size;
  std::memset(guest_ptr<void>(a), 0, size);
  return a;
}
extern "C" __attribute__((used, noinline)) void mut_nothing(uint32_t) {}
extern "C" __attribute__((used, noinline)) void mut_start_dma(uint32_t, uint32_t, uint32_t reply) {
  osSendMesg(reply, 0, PC_OS_MESG_NOBLOCK);
}
extern "C" __attribute__((used, noinline)) uint32_t mut_translate(uint32_t a, uint32_t, uint32_t) { return a; }

namespace {

void start_sound() {
  pc_fnptr_table_reset();
  const PcHostSymbols host = pc_loader_host_symbols();
  const char* names[] = {"mut_alloc", "mut_nothing", "mut_start_dma", "mut_translate"};
  for (uint32_t i = 0; i < 4; ++i) pc_fnptr_join(0x40001000u + 0x100 * i, names[i], host);
  pc_fnptr_table_sort();
  const uint32_t words[8] = {uint32_t(uintptr_t(&mut_nothing)),   uint32_t(uintptr_t(&mut_nothing)),
                             uint32_t(uintptr_t(&mut_nothing)),   uint32_t(uintptr_t(&mut_nothing)),
                             uint32_t(uintptr_t(&mut_start_dma)), uint32_t(uintptr_t(&mut_translate)),
                             uint32_t(uintptr_t(&mut_alloc)),     uint32_t(uintptr_t(&mut_nothing))};
  for (uint32_t i = 0; i < 8; ++i) put(kHooks + 4 * i, words[i]);
  g_bump = 0x80400000u;
  put<uint32_t>(OS_VI_CLOCK_CELL, 48681812u);
  heap_region_init_reserve_desc_blocks(0, 0, 0x80500000u, 0x80600000u);
  sndSetHooks(kHooks);
  snd_init_ai_freq_variant(32000, 8, 4, 4, 0, 1u << 16, 1);
  ASSERT_EQ(u8(SND_ACTIVE), 1u);
}

// The files of a project with an effect group and a song group that name
// every kind of object.
struct Files {
  std::vector<uint8_t> project, pool, directory;
};

Files build_files() {
  Project project;
  Group fx;
  fx.id = 0;
  fx.macros.add(1).add(2);
  fx.samples.add(4);
  fx.tables.add(3);
  fx.keymaps.add(5);
  fx.layers.add(6);
  fx.effects = {{100, 1, 4, 0x40, 127, 64, 81}, {101, 2, 1, 0x40, 100, 32, 60}, {102, 1, 1, 0x40, 90, 90, 62}};
  Group song;
  song.id = 1;
  song.type = GroupType::song;
  song.macros.add_range(1, 2);
  song.programs = {{1, 0x40, 8, 0}, {2, 0x40, 8, 1}};
  SongEntry e;
  e.id = 5;
  song.songs = {e};
  project.groups = {fx, song};
  Pool pool;
  pool.macros = {{1, {{25, 0}, {0, 0}}}, {2, {{25, 0}, {0, 0}}}};
  Table t;
  t.id = 3;
  t.curve.assign(128, 7);
  pool.tables = {t};
  Keymap k;
  k.id = 5;
  k.keys[60].object = 1;
  pool.keymaps = {k};
  Layer l;
  l.id = 6;
  l.records = {LayerRecord{1, 0, 63}, LayerRecord{2, 64, 127}};
  pool.layers = {l};
  Sample s;
  s.id = 4;
  s.pcm = sine_samples(440.0, 22050, 256, 8000);
  Files f;
  f.project = write_project(project, Order::host);
  f.pool = write_pool(pool, Order::host);
  f.directory = write_samples({s}, Order::host).directory;
  return f;
}

// A file in a heap block of its own size, a guard block right behind it.
struct Placed {
  uint32_t block, guard;
};

Placed place(const std::vector<uint8_t>& bytes) {
  Placed p;
  p.block = heap_alloc(uint32_t(bytes.size()), 0);
  p.guard = heap_alloc(kGuardBytes, 0);
  EXPECT_NE(p.block, 0u);
  EXPECT_NE(p.guard, 0u);
  std::memcpy(guest_ptr<void>(p.block), bytes.data(), bytes.size());
  std::memset(guest_ptr<void>(p.guard), kGuard, kGuardBytes);
  return p;
}

// The bytes from the end of the file's block to the end of its guard: the
// guard's cell header and the guard itself.
std::vector<uint8_t> outside(const Placed& p, size_t) {
  uint32_t payload = 0, bytes = 0;
  EXPECT_EQ(heap_block_of(p.block, &payload, &bytes), 1);
  const uint8_t* from = guest_ptr<uint8_t>(payload + bytes);
  const uint8_t* to = guest_ptr<uint8_t>(p.guard) + kGuardBytes;
  return {from, to};
}

// Pushes every group of the placed files (and one the project does not
// have), then pops what was pushed. False when anything outside the files'
// blocks changed.
bool push_and_pop(const Files& f, std::string* what) {
  const Placed project = place(f.project), pool = place(f.pool), directory = place(f.directory);
  const std::vector<uint8_t> before[3] = {outside(project, f.project.size()), outside(pool, f.pool.size()),
                                          outside(directory, f.directory.size())};
  uint32_t pushed = 0;
  for (uint32_t group : {0u, 1u, 7u}) pushed += sndPushGroup(project.block, group, 0x80380000u, directory.block, pool.block);
  sndFXStartEx(100, 0xFF, 0xFF, 0);
  for (uint32_t i = 0; i < pushed; ++i) sndPopGroup();
  const std::vector<uint8_t> after[3] = {outside(project, f.project.size()), outside(pool, f.pool.size()),
                                         outside(directory, f.directory.size())};
  const char* names[3] = {"project", "pool", "sample directory"};
  bool ok = true;
  for (int i = 0; i < 3; ++i)
    if (before[i] != after[i]) {
      size_t at = 0;
      while (before[i][at] == after[i][at]) ++at;
      *what += std::string(names[i]) + " written past its block (" + std::to_string(at) + " bytes past its end); ";
      ok = false;
    }
  // The heap's own check of every cell header (it ends the run on a bad one).
  heap_free_cell_size_sum();
  for (const Placed& p : {project, pool, directory}) {
    heap_free(p.block);
    heap_free(p.guard);
  }
  return ok;
}

// SND_LOAD_MUTANTS sets how many mutants run; SND_LOAD_SEED runs one alone.
uint32_t mutants() {
  const char* n = std::getenv("SND_LOAD_MUTANTS");
  return n && *n ? uint32_t(std::strtoul(n, nullptr, 10)) : 3000u;
}

// One to four changes to one of the files: a flipped bit, a word or half
// set to a value that tends to break counts and offsets, or a cut end.
void mutate(Files& f, std::mt19937& rng) {
  std::vector<uint8_t>* files[3] = {&f.project, &f.pool, &f.directory};
  std::vector<uint8_t>& b = *files[rng() % 3];
  const uint32_t words[] = {0,          1,          0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0xFFFFu, 0x8000u,
                            uint32_t(b.size()), uint32_t(b.size()) - 4, uint32_t(b.size()) + 4, 0x10000u, 8};
  const uint32_t changes = 1 + rng() % 4;
  for (uint32_t c = 0; c < changes && b.size() > 8; ++c) {
    const size_t at = rng() % (b.size() - 4);
    switch (rng() % 5) {
      case 0: b[at] ^= uint8_t(1u << (rng() % 8)); break;
      case 1: {
        const uint32_t v = words[rng() % (sizeof words / sizeof words[0])];
        std::memcpy(&b[at & ~size_t(3)], &v, 4);
        break;
      }
      case 2: {
        const uint16_t v = uint16_t(words[rng() % (sizeof words / sizeof words[0])]);
        std::memcpy(&b[at & ~size_t(1)], &v, 2);
        break;
      }
      case 3: b[at] = uint8_t(rng()); break;
      case 4: b.resize(std::max<size_t>(8, at)); break;
    }
  }
}

TEST(SoundLoadMutation, AnEffectTableRunningPastItsBlockIsRefused) {
  gametest::Console console;
  console.run([] {
    start_sound();
    Files f = build_files();
    // The effect group's table claims far more entries than the file holds.
    uint32_t offset;
    std::memcpy(&offset, &f.project[SND_GROUP_FX_TABLE], 4);
    const uint16_t count = 0x400;
    std::memcpy(&f.project[offset], &count, 2);
    testing::internal::CaptureStderr();
    std::string what;
    EXPECT_TRUE(push_and_pop(f, &what)) << what;
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("effect table"), std::string::npos) << log;
    EXPECT_EQ(u32(DATA_FX_GROUP_NUM), 0u);  // not registered
    // The heap still hands out and takes back blocks.
    const uint32_t again = heap_alloc(4096, 0);
    EXPECT_NE(again, 0u);
    heap_free(again);
  });
}

TEST(SoundLoadMutation, UnchangedFilesRegisterEveryObject) {
  gametest::Console console;
  console.run([] {
    start_sound();
    const Files f = build_files();
    const Placed project = place(f.project), pool = place(f.pool), directory = place(f.directory);
    ASSERT_EQ(sndPushGroup(project.block, 0, 0x80380000u, directory.block, pool.block), 1u);
    EXPECT_EQ(u32(DATA_FX_GROUP_NUM), 1u);
    EXPECT_NE(dataGetFX(101), 0u);
    EXPECT_NE(dataGetMacro(2), 0u);
    EXPECT_NE(dataGetCurve(3), 0u);
    EXPECT_NE(dataGetKeymap(0x4005), 0u);
    uint16_t records = 0;
    EXPECT_NE(dataGetLayer(0x8006, &records), 0u);
    EXPECT_EQ(records, 2u);
    EXPECT_EQ(u32(DATA_SDIR_NUM), 1u);
    EXPECT_EQ(sndPopGroup(), 1u);
  });
}

// A directory that no listed sample was found in is not kept registered:
// nothing would remove it, and its address would outlive its file.
TEST(SoundLoadMutation, ADirectoryNoSampleWasTakenFromIsNotKept) {
  gametest::Console console;
  console.run([] {
    start_sound();
    const Files f = build_files();
    const Placed project = place(f.project), pool = place(f.pool), directory = place(f.directory);
    ASSERT_EQ(sndPushGroup(project.block, 1, 0x80380000u, directory.block, pool.block), 1u);  // names no sample
    EXPECT_EQ(u32(DATA_SDIR_NUM), 0u);
    ASSERT_EQ(sndPushGroup(project.block, 0, 0x80380000u, directory.block, pool.block), 1u);
    EXPECT_EQ(u32(DATA_SDIR_NUM), 1u);
    EXPECT_EQ(sndPopGroup(), 1u);
    EXPECT_EQ(sndPopGroup(), 1u);
    EXPECT_EQ(u32(DATA_SDIR_NUM), 0u);
  });
}

TEST(SoundLoadMutation, MutatedFilesStayInsideTheirBlocks) {
  gametest::Console console;
  console.run([] {
    start_sound();
    const Files base = build_files();
    const uint32_t n = mutants();
    uint32_t failed = 0;
    const char* only = std::getenv("SND_LOAD_SEED");
    for (uint32_t seed = only ? uint32_t(std::atoi(only)) : 1; seed <= (only ? uint32_t(std::atoi(only)) : n); ++seed) {
      std::mt19937 rng(seed);
      Files f = base;
      mutate(f, rng);
      std::string what;
      if (!push_and_pop(f, &what) && failed++ < 10) ADD_FAILURE() << "mutant " << seed << ": " << what;
    }
    EXPECT_EQ(failed, 0u) << "of " << n << " mutants";
  }, 10, 100000);
}

}  // namespace
