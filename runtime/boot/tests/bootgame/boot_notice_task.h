// The graphics task the boot notices of the synthetic cartridge start over a
// list of theirs, as the game's RSP scheduler would start it.
#pragma once

#include <cstdint>
#include <cstring>

#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"
#include "sptask.h"

// Writes a graphics task (type 1) at `task` whose list is the `bytes` bytes
// at `list`, and starts it; the microcode words only name the microcode.
inline void boot_notice_start_graphics_task(uint32_t task, uint32_t list, uint32_t bytes) {
  std::memset(guest_ptr<void>(task), 0, 64);
  pc_hle_guest_store32(task + 0, 1);
  pc_hle_guest_store32(task + 16, 0x80001000u);
  pc_hle_guest_store32(task + 24, 0x80002000u);
  pc_hle_guest_store32(task + 48, list);
  pc_hle_guest_store32(task + 52, bytes);
  osSpTaskLoad(task);
  osSpTaskStartGo(task);
}
