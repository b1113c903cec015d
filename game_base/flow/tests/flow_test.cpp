// The top-level flow driven through scripted screens and level results:
// tables of choices → the screens and levels visited, the save writes and
// the progress cells; the attract rotation; snapshot jumps; the frame-delta
// clamp and the no-controller notice.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "contsvc.h"
#include "flow.h"
#include "flow_seams.h"
#include "heap.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"
#include "vi_mode.h"

namespace {

// Thrown by a fake screen whose script has run out: the flow never returns.
struct FlowEnd {};

// What a fake save slot remembers between save_slot_write, which copies the level cells in, and
// save_slot_load, which copies them back. The defaults equal the fresh progress that the new-game
// fake sets, so a test that names no save starts from level 1.
struct SaveSlot {
  int32_t level = 1;
  uint8_t highest = 1;
};

// The input of one run. The fakes take from the front of each queue, and the first one that finds
// its queue empty throws FlowEnd, so a script must hold exactly the answers wanted before the
// stopping point.
struct Script {
  std::deque<int32_t> menu;                  // choices the title screen leaves
  std::deque<std::pair<int, int>> selects;   // level picked, choice left (0 = unchanged)
  std::deque<int32_t> plays;                 // level play results
  int abort_demo = -1;                       // the demo (0-based) cut short by a button
  std::string jump_after;                    // event after which a snapshot load is queued
  int32_t jump_level = 0;
  // Makes the hydrating hook answer yes once the first demo has been played.
  bool hydrating_in_demo = false;
};

// The fakes are plain C functions with no access to the fixture, so the script, the event list and
// the slots are shared at file level.
Script g_script;
std::vector<std::string> g_events;
SaveSlot g_slots[4];
int g_demos = 0;
uint32_t g_tex_name = 0, g_tex_flags = 0;

uint8_t& u8(uint32_t a) { return *guest_ptr<uint8_t>(a); }
int32_t& i32(uint32_t a) { return *guest_ptr<int32_t>(a); }
void event(const std::string& e) { g_events.push_back(e); }

}  // namespace

extern "C" {
void present_mempak_boot_screen(void) { event("mempak"); }
void present_corvane_logo(void) { event("logo"); }
void present_title_artwork_menu(uint32_t) {
  event("title");
  // The event is recorded before the queue is checked, so the screen that ends the run is still
  // the last entry in the list.
  if (g_script.menu.empty()) throw FlowEnd{};
  i32(FLOW_MENU_CHOICE) = g_script.menu.front();
  // The flow clears this flag but does not set it; that falls to the title screen, so the fake has
  // to do it for the demos to be told from normal play.
  if (g_script.menu.front() == CHOICE_ATTRACT) u8(FLOW_ATTRACT_RUNNING) = 1;
  g_script.menu.pop_front();
}
void level_select_screen_run(void) {
  event("select");
  if (g_script.selects.empty()) throw FlowEnd{};
  u8(FLOW_SELECT_LEVEL) = uint8_t(g_script.selects.front().first);
  // With 0 the CHOICE_SELECT from the title screen stays in the cell and the flow goes on to the
  // level; CHOICE_BACK sends it to the menu.
  if (g_script.selects.front().second) i32(FLOW_MENU_CHOICE) = g_script.selects.front().second;
  g_script.selects.pop_front();
}
void title_sequence_run(int32_t level) { event("intro " + std::to_string(level)); }
void run_attract_hud_loop(void) { event("pictures"); }
void credits_screen_run(uint32_t from_menu) { event("credits " + std::to_string(from_menu)); }
void inst_rec_table_allocator(uint32_t alt) { event("bonus " + std::to_string(alt)); }
void iq_shop_screen_run(void) { event("shop"); }
void eeprom_save_boot_init(void) { event("save-init"); }
// Sets the cells but leaves g_slots alone. The start-up call for slot 0 therefore does not wipe
// the save a test has prepared there.
void save_slot_new_game_init(uint32_t slot, uint32_t initials) {
  event("new " + std::to_string(slot) + (initials == FLOW_DEFAULT_NAME ? " default" : " initials"));
  i32(FLOW_CURRENT_LEVEL) = 1;
  u8(FLOW_HIGHEST_LEVEL) = 1;
  u8(FLOW_CURRENT_SLOT) = uint8_t(slot);
}
// The slot indexes g_slots directly, so it must be 0 to 3.
void save_slot_write(uint32_t slot) {
  event("write " + std::to_string(slot));
  g_slots[slot] = SaveSlot{i32(FLOW_CURRENT_LEVEL), u8(FLOW_HIGHEST_LEVEL)};
}
void save_slot_load(uint32_t slot) {
  event("load " + std::to_string(slot));
  i32(FLOW_CURRENT_LEVEL) = g_slots[slot].level;
  u8(FLOW_HIGHEST_LEVEL) = g_slots[slot].highest;
  u8(FLOW_CURRENT_SLOT) = uint8_t(slot);
}
void save_slot_progress_commit(uint32_t slot) { event("commit " + std::to_string(slot)); }
void save_slot_cfg_blob_select(uint32_t slot) { event("start-state " + std::to_string(slot)); }
void pak_packet_cells_reset(void) { event("reset"); }
int32_t poll_mode_progress(void) {
  event("play " + std::to_string(i32(FLOW_CURRENT_LEVEL)));
  if (u8(FLOW_ATTRACT_RUNNING)) {
    // The count is compared before it goes up: with abort_demo 1 the first demo compares 0 and
    // runs on, the second compares 1 and is cut. The default of -1 matches no demo, since the
    // count starts at 0.
    if (g_demos++ == g_script.abort_demo) u8(FLOW_ATTRACT_ABORT) = 1;
    return 0;  // a demo's result is not looked at
  }
  if (g_script.plays.empty()) throw FlowEnd{};
  const int32_t r = g_script.plays.front();
  g_script.plays.pop_front();
  return r;
}
int16_t tex_desc_load_register(uint32_t name, uint32_t, uint32_t flags) {
  g_tex_name = name;
  g_tex_flags = flags;
  return 0x1234;
}
void boot_pre_async_load_noop(void) { event("pre-load"); }

int pc_worldsnap_prepare_boot_jump(int32_t* current_level) {
  // The load counts as queued only while the newest event is the named one. This ties the jump to
  // the exact check that follows that event; a check made after any later event would miss it.
  if (g_script.jump_after.empty() || g_events.empty() || g_events.back() != g_script.jump_after) return 0;
  // Cleared so that a script jumps once.
  g_script.jump_after.clear();
  *current_level = g_script.jump_level;
  event("jump");
  return 1;
}
// True from the end of the first demo until another one is played, which is when attract() asks.
int pc_worldsnap_is_hydrating(void) { return g_script.hydrating_in_demo && g_demos == 1; }
}

namespace {

// Guest address of the word handed to engine_game_main; SetUp fills it with a recognisable value.
constexpr uint32_t kSelfWord = 0x80200000u;

class Flow : public ::testing::Test {
 protected:
  // Tests with several cases also call this by hand between them. It does not touch g_script,
  // which run() replaces.
  void SetUp() override {
    ASSERT_EQ(pc_guestmem_init(), 0);
    g_events.clear();
    g_demos = 0;
    for (SaveSlot& s : g_slots) s = SaveSlot{};
    pc_hle_guest_store32(kSelfWord, 0x80123450u);
    // Levels from 20 up lie outside the normal ones, and each entry differs, so a "play" event
    // shows which table index was used.
    for (uint32_t i = 0; i < FLOW_DEMO_COUNT; ++i) u8(FLOW_DEMO_LEVELS + i) = uint8_t(20 + i);
  }
  // Runs the flow until a script runs out; the events after the start.
  std::vector<std::string> run(Script script) {
    g_script = std::move(script);
    // engine_game_main loops without end, so the exception thrown by a fake is the way back out of
    // it.
    try {
      engine_game_main(reinterpret_cast<void*>(uintptr_t(kSelfWord)));
    } catch (const FlowEnd&) {
    }
    const std::vector<std::string> start = {"pre-load", "save-init", "new 0 default"};
    // Start-up calls these three fakes before any step runs, so at least three events exist by the
    // time they are split off.
    EXPECT_EQ(std::vector<std::string>(g_events.begin(), g_events.begin() + 3), start);
    return std::vector<std::string>(g_events.begin() + 3, g_events.end());
  }
};

using Events = std::vector<std::string>;
const Events kToMenu = {"mempak", "logo", "title"};
// The head is taken by value, so adding the tail leaves kToMenu unchanged for the next case.
Events then(Events head, const Events& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST_F(Flow, StartBindsThePadsAndSetsTheCells) {
  // The cells get values other than the expected ones first, so the checks below prove that
  // start-up wrote them.
  u8(FLOW_ATTRACT_STATE) = 9;
  i32(FLOW_ATTRACT_OFFSET) = 5;
  u8(GAME_PAD_RECORDS + 4) = 1;
  // An empty script lets the flow get as far as the title screen, which ends the run.
  run({});
  EXPECT_EQ(pc_hle_guest_load32(FLOW_MAIN_TASK), 0x80123450u);
  EXPECT_EQ(pc_hle_guest_load32(PAD_RECORDS_BOUND), uint32_t(GAME_PAD_RECORDS));
  EXPECT_EQ(u8(GAME_PAD_RECORDS + 4), 0);  // present byte cleared
  EXPECT_EQ(u8(FLOW_AI_MOVE), 1);
  EXPECT_EQ(u8(FLOW_BOOT_ACTIVE), 1);
  EXPECT_EQ(u8(FLOW_ATTRACT_STATE), 0);
  EXPECT_EQ(i32(FLOW_ATTRACT_OFFSET), 0);
}

// One row: the state before the run, the script, and what must come out. slot0 reaches the level
// cells through save_slot_load, so it matters to the rows that go through the level select.
struct Case {
  const char* name;
  SaveSlot slot0;          // the save in slot 0 before the run
  uint32_t options;        // g_game_options_flags
  uint8_t expansion;
  Script script;
  Events events;           // after the boot screens and the first title screen
  uint8_t highest_after;
};

// Each row ends where a queue runs dry, and the last event names that screen or level. In the
// first row level 1 is done and equals the highest level 1, so the save is written, the shop
// opens, the level moves to 2 and is saved again; play 2 then finds no result left.
TEST_F(Flow, ChoicesAndResultsGiveTheScreensAndSaves) {
  const Case cases[] = {
      {"new game plays level 1, the shop after it, then level 2", {}, 0, 0, {{CHOICE_NEW_GAME}, {}, {PLAY_DONE}},
       {"new 0 initials", "write 0", "intro 1", "play 1", "write 0", "shop", "reset", "write 0", "intro 2", "play 2"},
       2},
      {"new game with the unlock bits goes to the level select", {}, 0x40, 0, {{CHOICE_NEW_GAME}, {}, {}},
       {"new 0 initials", "write 0", "load 0", "select"}, 1},
      {"a restart replays without saving; quit commits and selects", {3, 5}, 0, 0,
       {{CHOICE_SELECT}, {{3, 0}}, {PLAY_RESTART, PLAY_RESTART, PLAY_QUIT}},
       {"load 0", "select", "start-state 0", "intro 3", "play 3", "play 3", "play 3", "commit 0", "load 0", "select"},
       5},
      {"a level below the highest: no shop, the highest stays", {3, 5}, 0, 0,
       {{CHOICE_SELECT}, {{4, 0}}, {PLAY_DONE}},
       {"load 0", "select", "reset", "start-state 0", "intro 4", "play 4", "reset", "write 0", "intro 5", "play 5"},
       5},
      {"level 12 without the expansion memory: no shop", {12, 12}, 0, 0, {{CHOICE_SELECT}, {{12, 0}}, {PLAY_DONE}},
       {"load 0", "select", "start-state 0", "intro 12", "play 12", "reset", "write 0", "intro 13", "play 13"}, 13},
      {"level 12 with the expansion memory: the shop", {12, 12}, 0, 1, {{CHOICE_SELECT}, {{12, 0}}, {PLAY_DONE}},
       {"load 0", "select", "start-state 0", "intro 12", "play 12", "write 0", "shop", "reset", "write 0",
        "intro 13", "play 13"},
       13},
      {"the last level: highest 16, end credits, back to the select", {15, 15}, 0, 0,
       {{CHOICE_SELECT}, {{15, 0}}, {PLAY_DONE}},
       {"load 0", "select", "start-state 0", "intro 15", "play 15", "write 0", "credits 0", "load 0", "select"}, 16},
      {"level 16 done starts over", {16, 16}, 0, 0, {{CHOICE_SELECT}, {{16, 0}}, {PLAY_DONE}},
       {"load 0", "select", "start-state 0", "intro 16", "play 16", "mempak", "logo", "title"}, 16},
      {"back from the level select", {}, 0, 0, {{CHOICE_SELECT}, {{1, CHOICE_BACK}}, {}},
       {"load 0", "select", "title"}, 1},
      {"level 0 runs the picture sequence", {0, 3}, 0, 0, {{CHOICE_SELECT}, {{0, 0}}, {}},
       {"load 0", "select", "start-state 0", "pictures", "play 0"}, 3},
      {"credits, both bonus menus and an unknown choice", {}, 0, 0,
       {{CHOICE_CREDITS, CHOICE_BONUS, CHOICE_BONUS_ALT, 42}, {}, {}},
       {"credits 1", "title", "bonus 0", "title", "bonus 1", "title", "intro 1", "play 1"}, 1},
      {"run from the menu plays the current level", {}, 0, 0, {{CHOICE_RUN}, {}, {}}, {"intro 1", "play 1"}, 1},
  };
  for (const Case& c : cases) {
    // The framework runs SetUp once per test, so each further row needs its own call to empty the
    // event list and the slots.
    SetUp();
    pc_hle_guest_store32(FLOW_OPTION_FLAGS, c.options);
    u8(FLOW_EXPANSION) = c.expansion;
    // Set after SetUp, which puts the slots back to their defaults.
    g_slots[0] = c.slot0;
    EXPECT_EQ(run(c.script), then(kToMenu, c.events)) << c.name;
    EXPECT_EQ(u8(FLOW_HIGHEST_LEVEL), c.highest_after) << c.name;
  }
}

}  // namespace

namespace {

TEST_F(Flow, AttractPlaysThreeDemosAndAdvancesTheOffsetByThree) {
  Script script;
  script.menu = {CHOICE_ATTRACT, CHOICE_ATTRACT, CHOICE_ATTRACT, CHOICE_ATTRACT};
  // Three demos a run from a table of nine: the runs start at offsets 0, 3, 6 and 9, and the
  // fourth is back at level 20.
  const Events demos = then(kToMenu, {"reset", "play 20", "reset", "play 21", "reset", "play 22", "logo", "title",
                                      "reset", "play 23", "reset", "play 24", "reset", "play 25", "logo", "title",
                                      "reset", "play 26", "reset", "play 27", "reset", "play 28", "logo", "title",
                                      "reset", "play 20", "reset", "play 21", "reset", "play 22", "logo", "title"});
  EXPECT_EQ(run(script), demos);
  // The stored offset itself is not wrapped: four runs of three give 12.
  EXPECT_EQ(i32(FLOW_ATTRACT_OFFSET), 12);
  EXPECT_EQ(i32(FLOW_ATTRACT_COUNT), 2);
  EXPECT_EQ(u8(FLOW_ATTRACT_RUNNING), 0);

  // The second part starts over; engine_game_main puts the offset back to 0 by itself.
  SetUp();
  script = {};
  script.menu = {CHOICE_ATTRACT, CHOICE_ATTRACT};
  script.abort_demo = 1;  // a button in the second demo
  // After the cut the flow returns straight to the title without the logo. Level 22 is not shown:
  // the offset has moved from 0 to 3, so the next run begins at 23.
  const Events cut = then(kToMenu, {"reset", "play 20", "reset", "play 21", "title", "reset", "play 23", "reset",
                                    "play 24", "reset", "play 25", "logo", "title"});
  EXPECT_EQ(run(script), cut);
  EXPECT_EQ(i32(FLOW_ATTRACT_OFFSET), 6);
  EXPECT_EQ(u8(FLOW_ATTRACT_RUNNING), 0);
}

TEST_F(Flow, QueuedSnapshotLoadsCutInAndClearTheAttractFlag) {
  struct JumpCase {
    const char* name;
    Script script;
    bool attract_flag_before;  // set before the run: the jump must clear it
    Events events;
  };
  // The load is found after the title screen has left its choice but before that choice is used,
  // so level 7 is played and CHOICE_RUN has no effect.
  Script at_title;
  at_title.menu = {CHOICE_RUN};
  at_title.jump_after = "title";
  at_title.jump_level = 7;
  // The event is the last one of start-up, so the very first step jumps and no boot screen
  // appears.
  Script at_start;
  at_start.jump_after = "new 0 default";
  at_start.jump_level = 9;
  // Level 1 is finished and saved, then the jump leaves level_done before the level is raised to
  // 2; level 4 comes from the snapshot.
  Script in_shop;
  in_shop.menu = {CHOICE_RUN};
  in_shop.plays = {PLAY_DONE};
  in_shop.jump_after = "shop";
  in_shop.jump_level = 4;
  // Here no level is handed over: the first demo's level 20 stays current and is played again as a
  // normal level, which stops the run because plays is empty.
  Script in_demo;
  in_demo.menu = {CHOICE_ATTRACT};
  in_demo.hydrating_in_demo = true;
  const JumpCase cases[] = {
      {"during the title screen", at_title, true, then(kToMenu, {"jump", "play 7"})},
      {"before the boot screens", at_start, true, {"jump", "play 9"}},
      {"in the shop: the level is not advanced", in_shop, false,
       then(kToMenu, {"intro 1", "play 1", "write 0", "shop", "jump", "play 4"})},
      {"while a demo is being filled from a snapshot", in_demo, false,
       then(kToMenu, {"reset", "play 20", "reset", "play 20"})},
  };
  for (const JumpCase& c : cases) {
    SetUp();
    // A jump that left this flag at 1 would not merely fail the check: the play fake would keep
    // returning 0 and play() would not leave its loop.
    u8(FLOW_ATTRACT_RUNNING) = c.attract_flag_before ? 1 : 0;
    u8(FLOW_ATTRACT_ABORT) = 0;
    EXPECT_EQ(run(c.script), c.events) << c.name;
    EXPECT_EQ(u8(FLOW_ATTRACT_RUNNING), 0) << c.name;
    EXPECT_EQ(u8(FLOW_ATTRACT_ABORT), 0) << c.name;
  }
}

TEST_F(Flow, FrameDeltaIsClampedAndAddsToTheGameClock) {
  struct DeltaCase {
    uint32_t delta_ticks;  // of 1000 per frame
    float want;
  };
  // 500 and 0 lie far outside the limits, 167 and 16 just outside them (0.167 and 0.016), and 50
  // passes unchanged as 0.05.
  const DeltaCase cases[] = {{500, 0.16666667f}, {0, 0.016666668f}, {50, 0.05f}, {167, 0.16666667f}, {16, 0.016666668f}};
  g_vi_ticks_per_frame = 1000;
  u8(VI_FRAME_SEALED) = 0;
  *guest_ptr<float>(FLOW_GAME_CLOCK) = 1.0f;
  // Adds up the expected deltas beside the real clock, starting from the same 1.0, to show that
  // the clamped value is what gets added.
  float clock = 1.0f;
  for (const DeltaCase& c : cases) {
    g_frame_time_delta = c.delta_ticks;
    EXPECT_EQ(get_frame_delta_time(), c.want) << c.delta_ticks;
    clock += c.want;
  }
  EXPECT_FLOAT_EQ(*guest_ptr<float>(FLOW_GAME_CLOCK), clock);
}

TEST_F(Flow, NoControllerNoticeIsMadeOnceAndPulses) {
  constexpr uint32_t kHolder = 0x80200100u, kOldHead = 0x80200200u;
  heap_region_init_reserve_desc_blocks(0, 0, 0x80100000u, 0x80180000u);
  *guest_ptr<int16_t>(FLOW_MODE_RECORD + MODE_WIDTH) = 320;
  *guest_ptr<int16_t>(FLOW_MODE_RECORD + MODE_HEIGHT) = 228;
  *guest_ptr<uint16_t>(FLOW_MODE_RECORD + MODE_EXTRA_ABOVE) = 6;
  *guest_ptr<uint16_t>(FLOW_MODE_RECORD + MODE_EXTRA_BELOW) = 6;
  // The head offset is written as a plain 8 here and the texture offset as 12 below, so the test
  // notices if the layout constants change.
  pc_hle_guest_store32(kHolder + 8, kOldHead);
  // A zero cell means no layer has been made yet, so the first call with the flag set has to make
  // one.
  pc_hle_guest_store32(FLOW_NOTICE_LAYER, 0);
  *guest_ptr<float>(FLOW_GAME_CLOCK) = 0.0f;

  u8(FLOW_NO_CONTROLLER) = 0;
  no_controller_overlay_prepend(kHolder, 1.0f);
  EXPECT_EQ(pc_hle_guest_load32(kHolder + 8), kOldHead);  // a controller is there: nothing
  EXPECT_EQ(pc_hle_guest_load32(FLOW_NOTICE_LAYER), 0u);

  u8(FLOW_NO_CONTROLLER) = 1;
  no_controller_overlay_prepend(kHolder, 1.0f);
  const uint32_t layer = pc_hle_guest_load32(FLOW_NOTICE_LAYER);
  ASSERT_NE(layer, 0u);
  EXPECT_EQ(g_tex_name, uint32_t(FLOW_NOTICE_TEXTURE_NAME));
  EXPECT_EQ(g_tex_flags, 0x20000000u);
  EXPECT_EQ(pc_hle_guest_load32(kHolder + 8), layer);
  EXPECT_EQ(pc_hle_guest_load32(layer + LAYER_NEXT), kOldHead);
  EXPECT_EQ(pc_hle_guest_load32(layer + LAYER_FLAGS), 0x00010001u);
  EXPECT_EQ(pc_hle_guest_load32(layer + LAYER_TILES), layer + 12);
  EXPECT_EQ(*guest_ptr<int16_t>(layer + LAYER_TEXTURE), 0x1234);
  EXPECT_EQ(pc_hle_guest_load32(layer + LAYER_WORD16), 643u);
  EXPECT_EQ(*guest_ptr<int16_t>(layer + LAYER_WORD56), 1276);
  EXPECT_EQ(u8(layer + LAYER_BYTE58), 64);
  EXPECT_EQ(*guest_ptr<float>(layer + LAYER_SCALE_X), 0.5f);
  EXPECT_EQ(*guest_ptr<float>(layer + LAYER_SCALE_Y), 0.5f);  // (228 + 6 + 6) / 480
  EXPECT_EQ(*guest_ptr<float>(layer + LAYER_X), 0.5f * 140.8f);
  EXPECT_EQ(*guest_ptr<float>(layer + LAYER_Y), 0.5f * 175.2f);
  // Pulse 0.7 at clock 0: 208, 224, 240 scaled to 145, 156, 168.
  EXPECT_EQ(pc_hle_guest_load32(layer + LAYER_COLOUR), 0xFF919CA8u);

  // Later frames reuse the layer; alpha and the pulse follow the call. At
  // clock pi/20 the sine is 1: full 208, 224, 240; an alpha past 1 holds at 255.
  *guest_ptr<float>(FLOW_GAME_CLOCK) = 3.14159265f / 20.0f;
  // The texture fake stores the name on each call, so a 0 left here after the next call proves
  // that no second layer was built.
  g_tex_name = 0;
  no_controller_overlay_prepend(kHolder, 0.5f);
  EXPECT_EQ(pc_hle_guest_load32(FLOW_NOTICE_LAYER), layer);
  EXPECT_EQ(g_tex_name, 0u);
  // An alpha of 0.5 gives 127.5, which is cut and not rounded, hence 0x7F.
  EXPECT_EQ(pc_hle_guest_load32(layer + LAYER_COLOUR), 0x7FD0E0F0u);
  no_controller_overlay_prepend(kHolder, 3.0f);
  EXPECT_EQ(pc_hle_guest_load32(layer + LAYER_COLOUR) >> 24, 0xFFu);

  // Makes another layer without putting it in a list or in the notice cell. Its colour is still
  // the 0 from the clearing, since the prepend call is what sets it.
  const uint32_t fresh = player_ctx_queue_slot_alloc_init();
  EXPECT_NE(fresh, 0u);
  EXPECT_NE(fresh, layer);
  EXPECT_EQ(pc_hle_guest_load32(FLOW_NOTICE_LAYER), layer);  // not remembered
  EXPECT_EQ(pc_hle_guest_load32(fresh + LAYER_COLOUR), 0u);
}

}  // namespace
