// Guest cells of the game's top-level flow: the current level and save slot,
// the choices the screens leave, the attract demo's rotation, the game clock
// and the no-controller notice.
//
// Some names are the game's own and mislead: `mode_progress_state_byte` is
// an i32 level number, `g_title_start_level` the save slot picked on the
// title screen.
#pragma once
#include <cstdint>

enum : uint32_t {
  FLOW_CURRENT_LEVEL = 0x4004D038u,     // i32 `mode_progress_state_byte`: 0 picture sequence .. 15 last, 16 restart
  FLOW_MENU_CHOICE = 0x4004D148u,       // i32 `g_title_menu_choice`
  FLOW_TITLE_SLOT = 0x4004D14Cu,        // u8 `g_title_start_level`: the save slot chosen on the title screen
  FLOW_SELECT_LEVEL = 0x4004D14Du,      // u8 `g_level_select_level`
  FLOW_CURRENT_SLOT = 0x4004D14Eu,      // u8 `g_mempak_cur_slot_idx`
  FLOW_HIGHEST_LEVEL = 0x4004D129u,     // u8 `g_save_highest_level`
  FLOW_PLAYER_INITIALS = 0x4004D125u,   // `g_save_player_initials`
  FLOW_OPTION_FLAGS = 0x4004D0DCu,      // u32 `g_game_options_flags`
  FLOW_EXPANSION = 0x4004D0E3u,         // u8 `g_kesh_mempakExpansionEnabled`
  FLOW_ATTRACT_RUNNING = 0x4004D098u,   // u8 `title_timeout_flag`
  FLOW_ATTRACT_ABORT = 0x4004D0C0u,     // u8 `g_engine_attract_abort_flag`
  FLOW_ATTRACT_OFFSET = 0x4004D0C8u,    // i32 `g_engine_attract_cycle_offset`
  FLOW_ATTRACT_COUNT = 0x4004D0CCu,     // i32 `engine_game_count`
  FLOW_DEMO_LEVELS = 0x400458ECu,       // 9 bytes `engine_game_table` (game data)
  FLOW_MAIN_TASK = 0x4004D1A8u,         // u32 `gamemain_selfcopy_arg_w`
  FLOW_AI_MOVE = 0x4004D1BCu,           // u8 `g_kesh_ai_move_enabled`
  FLOW_BOOT_ACTIVE = 0x4004D040u,       // u8 `g_engine_boot_active_flag`
  FLOW_ATTRACT_STATE = 0x4004D06Cu,     // u8 `g_engine_attract_state_byte`
  FLOW_GAME_CLOCK = 0x4004D068u,        // f32 `time_accum_f`, seconds
  FLOW_NOTICE_LAYER = 0x4004D160u,      // u32 `player_ctx_queue_slot_pp`
  FLOW_NO_CONTROLLER = 0x4004D0E4u,     // u8 `g_no_controller_flag`

  // Texts of game data the game image places; these sit in free space
  // after the demo table.
  FLOW_LEVEL_VOLUME_NAME = 0x400458F8u,   // `g_drive_mount_data_str`, 16 bytes
  FLOW_WORLD_PATH_FORMAT = 0x40045908u,   // `g_level_world_path_fmt_str`, 24 bytes
  FLOW_NOTICE_TEXTURE_NAME = 0x40045920u,  // `g_no_controller_tex_name_str`, 24 bytes
  FLOW_DEFAULT_NAME = 0x40045938u,        // `g_engine_dbg_tag_str`, 8 bytes
  FLOW_TEXT_MAX = 24,

  // The mode record the notice scales itself by (`canvas_display_mode_cfg_block`).
  FLOW_MODE_RECORD = 0x40045890u,
  MODE_WIDTH = 8, MODE_HEIGHT = 10, MODE_EXTRA_ABOVE = 62, MODE_EXTRA_BELOW = 64,

  FLOW_LAST_LEVEL = 15,
  FLOW_RESTART_LEVEL = 16,
  FLOW_DEMO_COUNT = 9,
  FLOW_DEMOS_PER_RUN = 3,
  FLOW_LEVEL_FILES = 17,  // levels 0..16 the world-file probe looks at

  // LayerRecord (60 bytes).
  LAYER_NEXT = 0, LAYER_FLAGS = 4, LAYER_TILES = 8, LAYER_TEXTURE = 12, LAYER_WORD16 = 16, LAYER_X = 20,
  LAYER_Y = 24, LAYER_SCALE_X = 32, LAYER_SCALE_Y = 36, LAYER_COLOUR = 40, LAYER_WORD56 = 56, LAYER_BYTE58 = 58,
  LAYER_BYTES = 60,
  LAYER_HOLDER_HEAD = 8,  // a layer-chain holder's word at +8 is the chain head
};

// Menu choices the title screen leaves.
enum : int32_t {
  CHOICE_SELECT = 1, CHOICE_NEW_GAME = 2, CHOICE_RUN = 3, CHOICE_ATTRACT = 4, CHOICE_CREDITS = 5,
  CHOICE_BONUS = 6, CHOICE_BONUS_ALT = 7,
  CHOICE_BACK = 3,  // left by the level select screen: back to the title
};

// Results of level play.
enum : int32_t { PLAY_RESTART = 1, PLAY_QUIT = 2, PLAY_DONE = 3 };
