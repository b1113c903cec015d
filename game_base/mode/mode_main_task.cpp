#include <cstdio>

#include "contsvc.h"
#include "dl_arena.h"
#include "mode.h"
#include "mode_links.h"
#include "mode_starter_thread.h"
#include "pc_guestmem.h"
#include "pc_hle_os_guest.h"
#include "pc_hle_thread.h"
#include "pc_hle_thread_registry.h"
#include "pc_loader_fncheck.h"

namespace {
uint32_t ld(uint32_t a) { return pc_hle_guest_load32(a); }
uint8_t ld8(uint32_t a) { return *guest_ptr<uint8_t>(a); }
uint16_t ld16(uint32_t a) { return *guest_ptr<uint16_t>(a); }
}  // namespace

// The sound start's arguments from a mode record; false when this program
// has no sound system (a line says so).
bool mode_sound_start(uint32_t mode, bool variant) {
  const uint32_t voices = ld8(mode + MODE_SND_VOICES) > 32 ? 32 : ld8(mode + MODE_SND_VOICES);
  auto start = variant ? snd_init_ai_freq_variant : sndInit;
  if (!start || !sndSetHooks) {
    std::fprintf(stderr, "[mode] the mode asks for %u sound voices, but this program has no sound system\n",
                 unsigned(voices));
    return false;
  }
  start(ld(mode + MODE_SND_RATE), voices, ld8(mode + MODE_SND_MUSIC), ld8(mode + MODE_SND_EFFECTS),
        ld16(mode + MODE_SND_DELAY), ld(mode + MODE_SND_HW_FLAGS), ld8(mode + MODE_SND_STUDIOS));
  return true;
}

extern "C" void mode_starter_task_entry_sndinit_dispatch(void* self_word) {
  osDestroyThread(mode_starter_thread());
  pc_hle_guest_store32(DL_ARENA_OWNER, uint32_t(pc_hle_running_thread()));
  pad_gate_msgq_init();
  const uint32_t mode = ld(MODE_CURRENT_CELL);
  // Sound counts as started only when this program carries the sound system.
  if (ld8(mode + MODE_SND_VOICES)) {
    if (sndSetHooks) sndSetHooks(HW_HOOKS_FN_TABLE);
    if (mode_sound_start(mode, false)) {
      *guest_ptr<uint8_t>(BOOT_SND_INITIALIZED) = 1;
      std::fprintf(stderr, "[mode] sound started: %u voices at %u Hz\n", unsigned(ld8(mode + MODE_SND_VOICES)),
                   unsigned(ld(mode + MODE_SND_RATE)));
    }
  }
  // The main function is game data: called only when it is a known function.
  if (auto* main = pc_guest_function<void(void*)>(ld(mode + MODE_MAIN), "mode main function")) main(self_word);
  // The main function does not return; a refused one leaves the task idle.
  mode_block_forever();
}
