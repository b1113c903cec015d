// The defaults of the flow's seams until the screens and level play exist:
// screens show nothing and leave their cells as they are (so the title menu
// leads straight into the level), the save game keeps nothing, and level
// play parks the main task for good, so the flow rests in the first level
// while the rest of the game keeps running.
#include <cstdio>

#include "flow_seams.h"
#include "pc_hle_token.h"

#define FLOW_DEFAULT __attribute__((weak))

extern "C" {

FLOW_DEFAULT void present_mempak_boot_screen(void) {}
FLOW_DEFAULT void present_corvane_logo(void) {}
FLOW_DEFAULT void present_title_artwork_menu(uint32_t) {}
FLOW_DEFAULT void level_select_screen_run(void) {}
FLOW_DEFAULT void title_sequence_run(int32_t) {}
FLOW_DEFAULT void run_attract_hud_loop(void) {}
FLOW_DEFAULT void credits_screen_run(uint32_t) {}
FLOW_DEFAULT void inst_rec_table_allocator(uint32_t) {}
FLOW_DEFAULT void iq_shop_screen_run(void) {}

FLOW_DEFAULT void eeprom_save_boot_init(void) {}
FLOW_DEFAULT void save_slot_new_game_init(uint32_t, uint32_t) {}
FLOW_DEFAULT void save_slot_write(uint32_t) {}
FLOW_DEFAULT void save_slot_load(uint32_t) {}
FLOW_DEFAULT void save_slot_progress_commit(uint32_t) {}
FLOW_DEFAULT void save_slot_cfg_blob_select(uint32_t) {}
FLOW_DEFAULT void pak_packet_cells_reset(void) {}

FLOW_DEFAULT int32_t poll_mode_progress(void) {
  std::fprintf(stderr, "[flow] no level play in this build: the main task rests in the level\n");
  pc_hle_idle_forever();
  return 1;  // not reached
}

FLOW_DEFAULT int16_t tex_desc_load_register(uint32_t, uint32_t, uint32_t) { return 0; }
FLOW_DEFAULT void boot_pre_async_load_noop(void) {}

}  // extern "C"
