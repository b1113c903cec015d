// What the top-level flow calls in the layers above it: the front-end
// screens and the save game, the level play loop, and the named-texture
// loader. Each is a link seam: this build carries a weak default for each
// (flow_seam_defaults.cpp), and the subsystem that brings the real one
// replaces it by defining the function (link the definition as an object,
// or drop the default, so the archive's weak copy is not picked first).
#pragma once
#include <cstdint>

extern "C" {
// The front-end screens.
void present_mempak_boot_screen(void);      // the memory-expansion notice
void present_corvane_logo(void);            // the start-up logo sequence
void present_title_artwork_menu(uint32_t arg);  // leaves its choice in FLOW_MENU_CHOICE
void level_select_screen_run(void);         // leaves the level in FLOW_SELECT_LEVEL (choice 3: back)
void title_sequence_run(int32_t level);     // a level's intro card
void run_attract_hud_loop(void);            // the level-0 picture sequence
void credits_screen_run(uint32_t from_menu);  // 1 from the menu (skippable), 0 at the end of the game
void inst_rec_table_allocator(uint32_t alt);  // the bonus menu; 1 picks the other backdrop and music
void iq_shop_screen_run(void);              // the shop between levels

// The save game.
void eeprom_save_boot_init(void);                         // read and check the save image
void save_slot_new_game_init(uint32_t slot, uint32_t initials);  // fresh progress in a slot
void save_slot_write(uint32_t slot);                      // pack the progress and write the image
void save_slot_load(uint32_t slot);                       // unpack: level, highest level, slot in use
void save_slot_progress_commit(uint32_t slot);            // the level's finds into the slot, written
void save_slot_cfg_blob_select(uint32_t slot);            // the slot's level-start state
void pak_packet_cells_reset(void);                        // the per-level progress before a level

// Level play: boot, per-frame loop, teardown. 1 plays it again, 2 quits to
// the level select, 3 finished the level.
int32_t poll_mode_progress(void);

// The display-list writer's named-texture loader (16-bit handle) and its
// empty hook before the save image is read.
int16_t tex_desc_load_register(uint32_t name, uint32_t descriptor, uint32_t flags);
void boot_pre_async_load_noop(void);
}
