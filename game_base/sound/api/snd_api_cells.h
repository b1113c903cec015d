// Guest cells of the sound system's public layer: the activity flag, the
// group stack, the shared global flags and the random generator's state.
#pragma once
#include <cstdint>

// `sndActive` (SND_ACTIVE, u8: 1 while the sound system runs) is named by the
// mixer update, which tests it every wake.
#include "hw_mixer_update.h"

enum : uint32_t {
  SND_RAND_STATE = 0x40046D80u,    // u32 `last_rnd`: start value comes with the game image
  SND_SINTAB = 0x40046D84u,        // i16 x1024 `sndSintab`: a quarter sine, game image data

  // The group stack: 8 x {u32 group record address, u32 project address}.
  SND_GROUP_STACK = 0x400645A0u,   // `cast_owner_record_ptr_tbl`
  SND_GROUP_DEPTH = 0x400645E0u,   // i16 `cast_walk_depth_counter`: entries in use (0-8)
  SND_INIT_RATE = 0x400645E4u,     // u32: the rate handed to the hardware layer, which may change it
  // i16 x16 `synthGlobalVariable`: the global flags of sndReadFlag and
  // sndWriteFlag, the same cells as the macros' sixteen global variables;
  // cleared by synthInit.
  SND_GLOBAL_VARS = 0x400645F0u,
  // u8 `synthIdleWaitActive`: set while sndIsIdle checks the voices; voice
  // allocation refuses while it is set. (Not the mono-output cell, whose
  // name is nearly the same.)
  SND_IDLE_WAIT = 0x40064610u,
  // Beside each stack entry: the pool it was pushed with (u32 x8) and whether
  // its sample directory was registered (u8 x8), so a pop removes exactly
  // what its push entered.
  SND_GROUP_POOLS = 0x40064620u,
  SND_GROUP_SAMPLES_IN = 0x40064640u,
};

// Capacities.
enum : uint32_t {
  SND_GROUP_STACK_SIZE = 8,
  SND_GROUP_ENTRY_BYTES = 8,
  SND_GLOBAL_VAR_COUNT = 16,
};
