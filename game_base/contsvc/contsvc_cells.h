// Guest cells and record layouts of the controller service: the service's
// latest readings, the rumble records, the lock and queues, and the game's
// pad records it fills.
//
// Several names are the game's own and say little: `drive_mount_base_w` is
// the address of the game's pad records, `pad_press_record_author_msgq` the
// controller lock, `event_gate_*` the service thread and its wake-up queue.
#pragma once
#include <cstdint>

enum : uint32_t {
  PAD_READINGS = 0x40054540u,         // `joybus_pad_reply_records`: 4 readings of 6 bytes
  PAD_STATUSES = 0x40054D98u,         // `pad_type_entries`: 4 controller statuses of 4 bytes
  PAD_CONNECTED_MASK = 0x40054DA8u,   // u8 `g_pad_connected_bitmask`
  PAD_EEPROM_PROBE = 0x40054DACu,     // u32 `g_pad_eeprom_probe_result`
  RUMBLE_RECORDS = 0x40054B30u,       // `pad_record_entries`: 4 RumbleRecord
  RUMBLE_GATE = 0x40054D50u,          // u8 `pad_gate_open_flag`: set, no pattern starts or stops
  SERVICE_RUNNING = 0x40054D51u,      // u8 `event_service_thread_running_flag`
  SERVICE_HELD = 0x40054D52u,         // u8 `event_service_stop_requested_flag`
  RUMBLE_HANDLE_COUNTER = 0x40054D54u,  // u32 `g_pad_motor_seq_id_counter`
  PAD_RECORDS_BOUND = 0x40054D58u,    // u32 `drive_mount_base_w`: the game's pad records, 0 = none
  CONTROLLER_LOCK = 0x40054D60u,      // `pad_press_record_author_msgq`
  CONTROLLER_LOCK_SLOT = 0x40054D78u,
  SERVICE_SI_QUEUE = 0x40054D80u,     // `pad_motor_ramp_tick_all_channels_msgq`
  SERVICE_WAKE_QUEUE = 0x40054560u,   // `event_gate_msgq`
  SERVICE_WAKE_SLOT = 0x40054578u,
  SERVICE_THREAD = 0x40054580u,       // `event_gate_thread`
  SERVICE_STACK_TOP = 0x40054B30u,
  // The serial event queue's slot: the game image places it; it sits in the
  // free word between the lock's slot and the queue.
  SERVICE_SI_SLOT = 0x40054D7Cu,
  // The game's own pad records (`pad_slot_hardware_records`): the game image
  // places them; these sit in free space of the flow's cells.
  GAME_PAD_RECORDS = 0x4004D1D0u,

  SERVICE_PRIORITY = 118,
  SERVICE_THREAD_ID = 118,
  CONTROLLERS = 4,

  // Reading (6 bytes) and status (4 bytes) as the OS library fills them.
  READING_BUTTONS = 0, READING_X = 2, READING_Y = 3, READING_ERROR = 4, READING_BYTES = 6,
  STATUS_TYPE = 0, STATUS_STATUS = 2, STATUS_ERROR = 3, STATUS_BYTES = 4,
  // PadRecord (6 bytes).
  PAD_BUTTONS = 0, PAD_X = 2, PAD_Y = 3, PAD_PRESENT = 4, PAD_BYTES = 6,

  // RumbleRecord (136 bytes).
  RUMBLE_MOTOR = 0,          // the OS library's motor handle, 104 bytes
  RUMBLE_USABLE = 104,       // u8
  RUMBLE_PROBED = 105,       // u8
  RUMBLE_RUNNING = 106,      // u8 motor running
  RUMBLE_ACTIVE = 107,       // u8 pattern active
  RUMBLE_REQUESTS = 108,     // u8: 0x01 start, 0x02 stop
  RUMBLE_PATTERN = 112,      // u32
  RUMBLE_PHASE_LEFT = 116,   // f32 ms
  RUMBLE_ON_TIME = 120,      // f32 ms
  RUMBLE_OFF_TIME = 124,     // f32 ms
  RUMBLE_ELAPSED = 128,      // f32 ms
  RUMBLE_HANDLE = 132,       // i32, -1 none
  RUMBLE_BYTES = 136,
  RUMBLE_REQ_START = 0x01, RUMBLE_REQ_STOP = 0x02,

  // RumblePattern (12 bytes).
  PATTERN_DURATION = 0, PATTERN_STEPS = 2, PATTERN_ON_TIMES = 4, PATTERN_OFF_TIMES = 8, PATTERN_BYTES = 12,
  // RumblePatternTable (684 bytes).
  TRACK_CURRENT = 0, TRACK_HANDLE = 4, TRACK_ON_LISTS = 8, TRACK_OFF_LISTS = 268, TRACK_PATTERNS = 528,
  TRACK_BYTES = 684, TRACK_PATTERN_COUNT = 13, TRACK_STEPS_MAX = 10,

  // The three game-data tables the rumble table is built from (13 f32 each).
  TRACK_DURATIONS = 0x40047620u,  // `stream_track_table_float_table`
  TRACK_STRENGTHS = 0x40047654u,  // `stream_track_table_float_table_first`
  TRACK_STEP_COUNTS = 0x40047688u,  // `stream_track_table_float_table_second`

  // The current world record (`world_ptr`, 0 while no level is up) and its
  // word that holds the level's rumble table.
  WORLD_PTR = 0x40048950u,
  WORLD_RUMBLE_TABLE = 228,

  // The game's TV mode byte (`disk_complete_flag`): 1 = PAL.
  TV_MODE_BYTE = 0x40054530u,
  // The game's flags that stop rumble: no controller, attract demo.
  NO_CONTROLLER_FLAG = 0x4004D0E4u,
  ATTRACT_RUNNING_FLAG = 0x4004D098u,
};
