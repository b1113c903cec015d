// The environment switches: one list of every variable the program reads,
// each with the rule that turns its text into on or off. A switch is read
// once, on its first query, and kept. The few that the program itself puts
// into the environment or takes out of it (the settings start-up exports for
// the front end, --config and --verbose, the front end's present switch and
// its automation scripts), and the front end's start settings, which it reads
// at each of its starts, are read at every query instead.
#pragma once

// How a switch's text reads as on or off.
enum PcSwitchRule : int {
  PC_SWITCH_TEXT,              // a value its reader parses (number, path, list, name)
  PC_SWITCH_ON_WHEN_SET,       // on when set, whatever the value
  PC_SWITCH_ON_FIRST_ONE,      // on when the value starts with "1"
  PC_SWITCH_ON_EXACTLY_ONE,    // on only when the value is exactly "1"
  PC_SWITCH_OFF_FIRST_ZERO,    // on unless the value starts with "0"; no variable: on
  PC_SWITCH_OFF_EXACTLY_ZERO,  // on unless the value is exactly "0"; no variable: on
  PC_SWITCH_ON_SET_NOT_ZERO,   // on when set, not empty and not starting with "0"
};

// When a switch is read.
enum PcSwitchRead : int {
  PC_SWITCH_ONCE,   // at the first query
  PC_SWITCH_EACH,   // at every query (the program writes it)
};

// Every switch: X(variable, rule, read). The list is the reference of what
// the program reads; keep it sorted by variable.
#define PC_SWITCH_LIST(X)                                                 \
  X(PC_ASSET_TRACE, PC_SWITCH_ON_EXACTLY_ONE, PC_SWITCH_ONCE)             \
  X(PC_BOOT_MEMSIZE, PC_SWITCH_TEXT, PC_SWITCH_ONCE)                      \
  X(PC_BOOT_TRACE_PI, PC_SWITCH_ON_WHEN_SET, PC_SWITCH_ONCE)              \
  X(PC_BOOT_TVTYPE, PC_SWITCH_TEXT, PC_SWITCH_ONCE)                       \
  X(PC_PARKTRACE, PC_SWITCH_ON_SET_NOT_ZERO, PC_SWITCH_ONCE)              \
  X(PC_PARKTRACE_N, PC_SWITCH_TEXT, PC_SWITCH_ONCE)                       \
  X(QAVO_AIKICK_TRACE, PC_SWITCH_ON_EXACTLY_ONE, PC_SWITCH_ONCE)          \
  X(QAVO_AI_REGSTAMP, PC_SWITCH_OFF_EXACTLY_ZERO, PC_SWITCH_ONCE)         \
  X(QAVO_AUDIO, PC_SWITCH_OFF_FIRST_ZERO, PC_SWITCH_EACH)                 \
  X(QAVO_AUDIO_GAIN, PC_SWITCH_TEXT, PC_SWITCH_EACH)                      \
  X(QAVO_AUDIO_MUTE, PC_SWITCH_ON_FIRST_ONE, PC_SWITCH_EACH)              \
  X(QAVO_CODECCHARGE_K, PC_SWITCH_TEXT, PC_SWITCH_ONCE)                    \
  X(QAVO_CPUCHARGE, PC_SWITCH_ON_EXACTLY_ONE, PC_SWITCH_ONCE)             \
  X(QAVO_CPUCHARGE_CAP, PC_SWITCH_TEXT, PC_SWITCH_ONCE)                   \
  X(QAVO_CPUCHARGE_K, PC_SWITCH_TEXT, PC_SWITCH_ONCE)                     \
  X(QAVO_DECOMPCHARGE, PC_SWITCH_ON_EXACTLY_ONE, PC_SWITCH_ONCE)          \
  X(QAVO_DELIV_BOUNDARY, PC_SWITCH_ON_FIRST_ONE, PC_SWITCH_ONCE)          \
  X(QAVO_DL_CENSUS, PC_SWITCH_ON_FIRST_ONE, PC_SWITCH_ONCE)              \
  X(QAVO_DOOR_CHUNK0, PC_SWITCH_ON_FIRST_ONE, PC_SWITCH_ONCE)             \
  X(QAVO_DOOR_DIAG, PC_SWITCH_ON_FIRST_ONE, PC_SWITCH_ONCE)              \
  X(QAVO_DOOR_DROPOLDEST, PC_SWITCH_TEXT, PC_SWITCH_ONCE)                 \
  X(QAVO_DOOR_HEADLOG, PC_SWITCH_ON_FIRST_ONE, PC_SWITCH_ONCE)            \
  X(QAVO_DOOR_NCHUNKCAP, PC_SWITCH_TEXT, PC_SWITCH_ONCE)                  \
  X(QAVO_DOOR_SPANMODE, PC_SWITCH_TEXT, PC_SWITCH_ONCE)                   \
  X(QAVO_DOOR_WORKER, PC_SWITCH_TEXT, PC_SWITCH_ONCE)                     \
  X(QAVO_EEPROM_PATH, PC_SWITCH_TEXT, PC_SWITCH_ONCE)                     \
  X(QAVO_EEP_SIZE, PC_SWITCH_TEXT, PC_SWITCH_ONCE)                        \
  X(QAVO_FIBERS, PC_SWITCH_OFF_FIRST_ZERO, PC_SWITCH_ONCE)                \
  X(QAVO_FORCE_GBI, PC_SWITCH_TEXT, PC_SWITCH_ONCE)                      \
  X(QAVO_FORCE_PRESERVE, PC_SWITCH_ON_EXACTLY_ONE, PC_SWITCH_ONCE)        \
  X(QAVO_JPEGCHARGE_K, PC_SWITCH_TEXT, PC_SWITCH_ONCE)                     \
  X(QAVO_LEGACY_SEALED_DOOR, PC_SWITCH_ON_FIRST_ONE, PC_SWITCH_ONCE)      \
  X(QAVO_MAX_FPS, PC_SWITCH_TEXT, PC_SWITCH_ONCE)                         \
  X(QAVO_NO_TEXT_MIRROR, PC_SWITCH_ON_WHEN_SET, PC_SWITCH_ONCE)           \
  X(QAVO_PAD_PRESENT, PC_SWITCH_OFF_FIRST_ZERO, PC_SWITCH_ONCE)           \
  X(QAVO_PAD_SCRIPT, PC_SWITCH_TEXT, PC_SWITCH_ONCE)                      \
  X(QAVO_PAK_PATH, PC_SWITCH_TEXT, PC_SWITCH_ONCE)                        \
  X(QAVO_PCINTERACTIVE, PC_SWITCH_ON_FIRST_ONE, PC_SWITCH_ONCE)           \
  X(QAVO_PCINTERACTIVE_PRESENT, PC_SWITCH_ON_FIRST_ONE, PC_SWITCH_EACH)   \
  X(QAVO_PCINTERACTIVE_QUIT_AFTER_FIELDS, PC_SWITCH_TEXT, PC_SWITCH_EACH) \
  X(QAVO_PCINTERACTIVE_SPEED, PC_SWITCH_TEXT, PC_SWITCH_EACH)             \
  X(QAVO_PCINTERACTIVE_TEST_DELAY_MS, PC_SWITCH_TEXT, PC_SWITCH_EACH)     \
  X(QAVO_PCINTERACTIVE_TEST_KEYS, PC_SWITCH_ON_WHEN_SET, PC_SWITCH_EACH)  \
  X(QAVO_PCINTERACTIVE_TEST_MENU_HOLD, PC_SWITCH_ON_WHEN_SET, PC_SWITCH_EACH) \
  X(QAVO_PCINTERACTIVE_TEST_MENU_QUIT, PC_SWITCH_ON_WHEN_SET, PC_SWITCH_EACH) \
  X(QAVO_PCINTERACTIVE_TEST_PAUSE_AT, PC_SWITCH_TEXT, PC_SWITCH_EACH)     \
  X(QAVO_PCINTERACTIVE_TEST_SETTINGS_FS, PC_SWITCH_ON_WHEN_SET, PC_SWITCH_EACH) \
  X(QAVO_PCINTERACTIVE_TEST_SHOT, PC_SWITCH_TEXT, PC_SWITCH_EACH)         \
  X(QAVO_PCINTERACTIVE_TURBO, PC_SWITCH_ON_FIRST_ONE, PC_SWITCH_EACH)     \
  X(QAVO_PC_CONFIG, PC_SWITCH_TEXT, PC_SWITCH_EACH)                       \
  X(QAVO_PC_FULLSCREEN, PC_SWITCH_ON_FIRST_ONE, PC_SWITCH_EACH)           \
  X(QAVO_PHYSICS_FPS, PC_SWITCH_TEXT, PC_SWITCH_ONCE)                     \
  X(QAVO_PIF_CENSUS, PC_SWITCH_ON_FIRST_ONE, PC_SWITCH_ONCE)              \
  X(QAVO_PI_TIMING, PC_SWITCH_OFF_FIRST_ZERO, PC_SWITCH_ONCE)             \
  X(QAVO_REALTIME, PC_SWITCH_ON_FIRST_ONE, PC_SWITCH_ONCE)                \
  X(QAVO_REVOKE_EXEMPT_PRI, PC_SWITCH_TEXT, PC_SWITCH_ONCE)               \
  X(QAVO_REVOKE_FIELDS, PC_SWITCH_TEXT, PC_SWITCH_ONCE)                   \
  X(QAVO_REVOKE_GRANTGATE, PC_SWITCH_OFF_EXACTLY_ZERO, PC_SWITCH_ONCE)    \
  X(QAVO_REVOKE_MODE, PC_SWITCH_TEXT, PC_SWITCH_ONCE)                     \
  X(QAVO_SAVES, PC_SWITCH_ON_FIRST_ONE, PC_SWITCH_ONCE)                   \
  X(QAVO_SPDMA_TIMING, PC_SWITCH_OFF_FIRST_ZERO, PC_SWITCH_ONCE)          \
  X(QAVO_SPDUE_TRACE, PC_SWITCH_ON_FIRST_ONE, PC_SWITCH_ONCE)             \
  X(QAVO_SP_DUE_DIV, PC_SWITCH_TEXT, PC_SWITCH_ONCE)                      \
  X(QAVO_STOMP_FREEZE, PC_SWITCH_ON_FIRST_ONE, PC_SWITCH_ONCE)            \
  X(QAVO_STOMP_FREEZE_FIRST, PC_SWITCH_ON_FIRST_ONE, PC_SWITCH_ONCE)      \
  X(QAVO_STOMP_SB, PC_SWITCH_TEXT, PC_SWITCH_ONCE)                        \
  X(QAVO_STOMP_SCAN, PC_SWITCH_ON_FIRST_ONE, PC_SWITCH_ONCE)              \
  X(QAVO_STOMP_US, PC_SWITCH_TEXT, PC_SWITCH_ONCE)                        \
  X(QAVO_STOMP_WIDE, PC_SWITCH_ON_FIRST_ONE, PC_SWITCH_ONCE)              \
  X(QAVO_SVC_DEBUG, PC_SWITCH_ON_FIRST_ONE, PC_SWITCH_ONCE)               \
  X(QAVO_TESSEL_API, PC_SWITCH_TEXT, PC_SWITCH_ONCE)                     \
  X(QAVO_TESSEL_LAZY_SHADERS, PC_SWITCH_ON_FIRST_ONE, PC_SWITCH_ONCE)    \
  X(QAVO_TESSEL_PRESENT, PC_SWITCH_ON_FIRST_ONE, PC_SWITCH_ONCE)         \
  X(QAVO_TESSEL_SUBMIT_DL, PC_SWITCH_OFF_FIRST_ZERO, PC_SWITCH_ONCE)     \
  X(QAVO_TEXDIAG, PC_SWITCH_ON_FIRST_ONE, PC_SWITCH_EACH)                \
  X(QAVO_TICKS_PER_FIELD, PC_SWITCH_TEXT, PC_SWITCH_ONCE)                 \
  X(QAVO_TICK_TOKEN, PC_SWITCH_OFF_FIRST_ZERO, PC_SWITCH_ONCE)            \
  X(QAVO_TOKLESS_TRACE, PC_SWITCH_ON_EXACTLY_ONE, PC_SWITCH_ONCE)         \
  X(QAVO_TOK_DEBUG, PC_SWITCH_ON_WHEN_SET, PC_SWITCH_ONCE)                \
  X(QAVO_TOK_HOLD_SVC, PC_SWITCH_OFF_FIRST_ZERO, PC_SWITCH_ONCE)          \
  X(QAVO_TOK_TRACE, PC_SWITCH_ON_EXACTLY_ONE, PC_SWITCH_ONCE)             \
  X(QAVO_VERBOSE, PC_SWITCH_ON_FIRST_ONE, PC_SWITCH_EACH)                 \
  X(QAVO_VIRTUAL_INJECT, PC_SWITCH_OFF_FIRST_ZERO, PC_SWITCH_ONCE)        \
  X(QAVO_YELMO_DUMP_RAW, PC_SWITCH_TEXT, PC_SWITCH_ONCE)                  \
  X(QAVO_YELMO_HLE, PC_SWITCH_OFF_FIRST_ZERO, PC_SWITCH_ONCE)             \
  X(QAVO_YELMO_TRACE, PC_SWITCH_ON_FIRST_ONE, PC_SWITCH_ONCE)

// One name per switch: the variable's own.
enum class PcSwitch : int {
#define PC_SWITCH_ENUM(name, rule, read) name,
  PC_SWITCH_LIST(PC_SWITCH_ENUM)
#undef PC_SWITCH_ENUM
      COUNT
};

struct PcSwitchInfo {
  const char* name;  // the environment variable
  PcSwitchRule rule;
  PcSwitchRead read;
};

// The list entry of a switch.
const PcSwitchInfo& pc_switch_info(PcSwitch sw);
// The switch's text as read (null when the variable is not set).
const char* pc_switch_text(PcSwitch sw);
// The switch by its rule; a PC_SWITCH_TEXT switch is on when set and not empty.
bool pc_switch_on(PcSwitch sw);
