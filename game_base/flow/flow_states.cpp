// The top-level flow as a state machine over the screens and level play.
#include "contsvc.h"
#include "flow.h"
#include "flow_seams.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"
#include "pc_upward_links.h"

namespace {

// Each step names one screen or stage; next() runs it and returns the step that follows, so
// engine_game_main just loops. What passes between steps lives in guest memory cells: the menu
// choice, the current and highest level, the slots and the attract flags. A queued snapshot load
// is asked for around the screens and leads to the play step from wherever it is found.
enum class Step { top, boot_screens, logo, menu, new_game, select, run, play, level_done, attract, credits, bonus };

uint8_t& u8_at(uint32_t a) { return *guest_ptr<uint8_t>(a); }
int32_t& i32_at(uint32_t a) { return *guest_ptr<int32_t>(a); }
int32_t& level() { return i32_at(FLOW_CURRENT_LEVEL); }
uint32_t current_slot() { return u8_at(FLOW_CURRENT_SLOT); }
uint32_t title_slot() { return u8_at(FLOW_TITLE_SLOT); }

// A queued world-snapshot load takes over at any step: the front end writes
// the snapshot's level into the current level and the flow goes to play it.
bool snapshot_jump() {
  // Both hooks are optional: the address is tested first, and without one the flow runs as if no
  // load were queued.
  if (!pc_worldsnap_prepare_boot_jump || !pc_worldsnap_prepare_boot_jump(&level())) return false;
  u8_at(FLOW_ATTRACT_RUNNING) = 0;
  return true;
}

bool snapshot_applying() { return pc_worldsnap_is_hydrating && pc_worldsnap_is_hydrating(); }

Step menu_choice() {
  switch (i32_at(FLOW_MENU_CHOICE)) {
    case CHOICE_SELECT: return Step::select;
    case CHOICE_NEW_GAME: return Step::new_game;
    case CHOICE_ATTRACT: return Step::attract;
    case CHOICE_CREDITS: return Step::credits;
    case CHOICE_BONUS:
    case CHOICE_BONUS_ALT: return Step::bonus;
    default: return Step::run;
  }
}

Step play() {
  int32_t result;
  // Other results play the level again inside this step, so a restart shows no intro card and
  // commits nothing.
  do result = poll_mode_progress();
  while (result != PLAY_QUIT && result != PLAY_DONE);
  if (result == PLAY_DONE) return Step::level_done;
  save_slot_progress_commit(current_slot());
  return Step::select;
}

Step level_done() {
  const int32_t finished = level();
  if (finished == FLOW_LAST_LEVEL) {
    // The highest level is raised before the write so that the slot keeps it: finishing 15 stores
    // 16.
    u8_at(FLOW_HIGHEST_LEVEL) = FLOW_RESTART_LEVEL;
    save_slot_write(current_slot());
    credits_screen_run(0);
    return snapshot_jump() ? Step::play : Step::select;
  }
  if (finished == FLOW_RESTART_LEVEL) return Step::top;
  // The shop opens only after the furthest level reached; after level 12
  // only with the expansion memory.
  if (finished == int32_t(u8_at(FLOW_HIGHEST_LEVEL)) && (finished != 12 || u8_at(FLOW_EXPANSION))) {
    save_slot_write(current_slot());
    iq_shop_screen_run();
    if (snapshot_jump()) return Step::play;
  }
  level() = finished + 1;
  // The highest level rises but does not fall: finishing 4 with 5 reached leaves 5, finishing 5
  // gives 6.
  if (int32_t(u8_at(FLOW_HIGHEST_LEVEL)) < finished + 1) u8_at(FLOW_HIGHEST_LEVEL) = uint8_t(finished + 1);
  pak_packet_cells_reset();
  save_slot_write(current_slot());
  return Step::run;
}

Step attract() {
  for (int32_t k = 0; k < int32_t(FLOW_DEMOS_PER_RUN); ++k) {
    i32_at(FLOW_ATTRACT_COUNT) = k;
    // The index wraps round the demo table: with nine demos, offset 9 and k 0 give index 0 again.
    const int32_t index = ((k + i32_at(FLOW_ATTRACT_OFFSET)) % FLOW_DEMO_COUNT + FLOW_DEMO_COUNT) % FLOW_DEMO_COUNT;
    level() = u8_at(FLOW_DEMO_LEVELS + uint32_t(index));
    u8_at(FLOW_ATTRACT_ABORT) = 0;
    pak_packet_cells_reset();
    poll_mode_progress();
    // While a snapshot is being applied the jump is not asked for, and the demo's level stays the
    // current one. The attract flags are cleared so that the coming play is not taken for a demo.
    if (snapshot_applying() || snapshot_jump()) {
      u8_at(FLOW_ATTRACT_RUNNING) = 0;
      u8_at(FLOW_ATTRACT_ABORT) = 0;
      pak_packet_cells_reset();
      return Step::play;
    }
    if (u8_at(FLOW_ATTRACT_ABORT)) {
      // A cut run still moves the offset by a whole run, so the demos it did not show are passed
      // over next time.
      i32_at(FLOW_ATTRACT_OFFSET) += FLOW_DEMOS_PER_RUN;
      u8_at(FLOW_ATTRACT_RUNNING) = 0;
      return Step::menu;
    }
  }
  i32_at(FLOW_ATTRACT_OFFSET) += FLOW_DEMOS_PER_RUN;
  u8_at(FLOW_ATTRACT_RUNNING) = 0;
  return Step::logo;
}

Step next(Step step) {
  switch (step) {
    case Step::top:
      return snapshot_jump() ? Step::play : Step::boot_screens;
    case Step::boot_screens:
      present_mempak_boot_screen();
      return Step::logo;
    case Step::logo:
      if (snapshot_jump()) return Step::play;
      present_corvane_logo();
      return Step::menu;
    case Step::menu:
      if (snapshot_jump()) return Step::play;
      // Cleared so that a choice from an earlier visit cannot steer menu_choice if the screen
      // leaves none; 0 leads to the run step.
      i32_at(FLOW_MENU_CHOICE) = 0;
      present_title_artwork_menu(0);
      return snapshot_jump() ? Step::play : menu_choice();
    case Step::new_game:
      save_slot_new_game_init(title_slot(), FLOW_PLAYER_INITIALS);
      save_slot_write(title_slot());
      return (pc_hle_guest_load32(FLOW_OPTION_FLAGS) & 0xC0u) ? Step::select : Step::run;
    case Step::select:
      // The load sets the current level from the slot, so the comparison below tells whether
      // another level was picked; picking the saved one keeps its progress cells.
      save_slot_load(title_slot());
      level_select_screen_run();
      if (snapshot_jump()) return Step::play;
      if (i32_at(FLOW_MENU_CHOICE) == CHOICE_BACK) return Step::menu;
      if (int32_t(u8_at(FLOW_SELECT_LEVEL)) != level()) {
        level() = u8_at(FLOW_SELECT_LEVEL);
        pak_packet_cells_reset();
      }
      save_slot_cfg_blob_select(title_slot());
      return Step::run;
    case Step::run:
      if (level() != 0) title_sequence_run(level());
      else run_attract_hud_loop();
      // The result is dropped but the call matters: it can change the level and clear the attract
      // flag before play.
      snapshot_jump();  // either way the level is played next
      return Step::play;
    case Step::play:
      return play();
    case Step::level_done:
      return level_done();
    case Step::attract:
      return attract();
    case Step::credits:
      credits_screen_run(1);
      if (snapshot_jump()) return Step::play;
      i32_at(FLOW_MENU_CHOICE) = 0;
      return Step::menu;
    case Step::bonus:
      inst_rec_table_allocator(i32_at(FLOW_MENU_CHOICE) == CHOICE_BONUS_ALT ? 1 : 0);
      if (snapshot_jump()) return Step::play;
      i32_at(FLOW_MENU_CHOICE) = 0;
      return Step::menu;
  }
  return Step::top;
}

}  // namespace

extern "C" void engine_game_main(void* self_word) {
  // self_word holds a guest address; the word found there is what the cell gets.
  pc_hle_guest_store32(FLOW_MAIN_TASK, pc_hle_guest_load32(uint32_t(reinterpret_cast<uintptr_t>(self_word))));
  drive_mount_cells_store(1, GAME_PAD_RECORDS);
  u8_at(FLOW_AI_MOVE) = 1;
  i32_at(FLOW_ATTRACT_OFFSET) = 0;
  u8_at(FLOW_BOOT_ACTIVE) = 1;
  u8_at(FLOW_ATTRACT_STATE) = 0;
  boot_pre_async_load_noop();
  eeprom_save_boot_init();
  save_slot_new_game_init(0, FLOW_DEFAULT_NAME);
  Step step = Step::top;
  for (;;) step = next(step);
}
