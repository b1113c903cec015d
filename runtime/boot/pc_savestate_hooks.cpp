// The start-up unit's save-state hooks: the boot-state blob, the identity
// checks (RAM size and game-image digest) and the clock rebase after a load.
#include "pc_savestate_hooks.h"

#include <cstring>

#include "boot_cells.h"
#include "boot_run.h"
#include "boot_state_blob.h"
#include "pc_embedded_tables.h"
#include "pc_guestmem.h"
#include "pc_hle_svc.h"
#include "pc_loader.h"
#include "pc_loader_embedded.h"
#include "pc_run_state.h"
#include "plat_time.h"

namespace {

uint32_t boot_get_ram_bytes(void) { return *guest_ptr<volatile uint32_t>(BOOT_CELL_MEM_SIZE); }

uint32_t boot_get_vi_ticks(void) { return g_vi_ticks.load(); }

void boot_get_elf_sha256(char* out) {
  std::memset(out, 0, PC_SAVESTATE_SHA256_TEXT);
  if (pc_loader_has_embedded() && pc_embedded_elf_sha256[0] != '\0')
    std::memcpy(out, pc_embedded_elf_sha256, PC_SAVESTATE_SHA256_TEXT - 1);
}

// Wall time restarts as if the run had reached the loaded field in real time,
// and the next status line is the next whole second after it.
void boot_post_load_hook(void) {
  const uint64_t vi = g_vi_ticks.load();
  const PlatTime now = plat_time_monotonic();
  const uint64_t back_ns = vi * 1000000000ull / 60ull;
  int64_t sec = now.sec - static_cast<int64_t>(back_ns / 1000000000ull);
  int64_t nsec = now.nsec - static_cast<int64_t>(back_ns % 1000000000ull);
  if (nsec < 0) {
    nsec += 1000000000;
    sec -= 1;
  }
  g_boot_wall0 = PlatTime{sec, nsec};
  g_next_report_vi = (vi / 60 + 1) * 60;
  if (g_interactive_on) boot_interactive_audio_clear();
}

const PcSavestateHooks kHooks = {
    boot_state_save, boot_state_load, boot_get_ram_bytes, boot_get_vi_ticks, boot_get_elf_sha256,
    boot_post_load_hook,
};

}  // namespace

const PcSavestateHooks* pc_boot_savestate_hooks(void) { return &kHooks; }
