// The start-up unit's part of a full machine save state: six operations that
// the state loader and saver call. A state is only accepted by the same build,
// which the RAM size and the game-image digest help to check.
#pragma once
#include <cstddef>
#include <cstdint>

enum : int { PC_SAVESTATE_SHA256_TEXT = 65 };  // 64 hex digits and a terminator

struct PcSavestateHooks {
  // Builds the start-up blob; on 0 *out_buf (malloc'd, caller frees) and *out_size are set.
  int (*boot_state_save)(void** out_buf, size_t* out_size);
  // Applies a blob; 0 or -1.
  int (*boot_state_load)(const void* buf, size_t size);
  // The RAM-size boot cell.
  uint32_t (*boot_get_ram_bytes)(void);
  // Video fields delivered so far.
  uint32_t (*boot_get_vi_ticks)(void);
  // The built-in game-image digest into a 65-byte text (all zero when none).
  void (*boot_get_elf_sha256)(char* out);
  // Rebases the run clock after a load so wall and virtual time agree.
  void (*boot_post_load_hook)(void);
};

// The record main registers.
const PcSavestateHooks* pc_boot_savestate_hooks(void);
