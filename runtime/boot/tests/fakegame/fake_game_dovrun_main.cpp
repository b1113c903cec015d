// The test build of dovrun: the start-up of the program without the game
// image, with the fake game as the boot entry and a synthetic cartridge.
#include <cstdio>
#include <vector>

#include "boot_env.h"
#include "boot_options.h"
#include "boot_run.h"
#include "fake_game.h"
#include "pc_config.h"
#include "pc_gfx_tessel.h"
#include "pc_guestmem.h"
#include "pc_hle_lowstack.h"
#include "pc_hle_svc_install.h"
#include "pc_hle_token.h"
#include "pc_run_state.h"
#include "pc_switches.h"

namespace {

// 256 KiB, which holds 64 of the fake game's 4 KiB reads.
constexpr uint32_t kRomBytes = 0x40000;
// Stays alive for the whole run because g_rom_mmap points straight into it; a resize after main
// has set that pointer could move the bytes and leave it dangling.
std::vector<uint8_t> g_cartridge;

void boot_entry() { fake_game_boot(); }

}  // namespace

int main(int argc, char** argv) {
  // Unbuffered, so each message is out at once, even if the process is killed.
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  boot_stop_signals_install();
  boot_apply_pass1(boot_parse_pass1(argc, argv));
  pc_config_init_once();
  // The switch here and the --realtime option below each turn pacing on; neither turns it off
  // again.
  if (pc_switch_on(PcSwitch::QAVO_REALTIME)) g_realtime_pace = 1;
  const BootOptions opt = boot_parse_pass2(argc, argv);
  if (opt.realtime) g_realtime_pace = 1;
  if (opt.legacy_wall) pc_hle_set_virtual_inject(0);

  g_cartridge.resize(kRomBytes);
  for (uint32_t i = 0; i < kRomBytes; ++i) g_cartridge[i] = fake_game_rom_byte(i);
  g_rom_mmap = g_cartridge.data();
  g_rom_size = g_cartridge.size();

  if (pc_guestmem_init() != 0) return 1;
  boot_export_config_env(pc_config_get());
  boot_interactive_start(opt.interactive);
  if (pc_gfx_init() != 0) {
    std::fprintf(stderr, "[boot] gfx init FAILED\n");
    return 1;
  }
  boot_choose_mode();
  boot_seed_clock(opt);
  boot_start_workers();
  if (pc_hle_run_on_low_stack(boot_entry) != 0) return 1;
  boot_run(opt);
  boot_shutdown();
  const FakeGameCounters& c = fake_game_counters();
  // The run tests read these name=value fields from standard error, so a counter renamed here must
  // be renamed there too.
  std::fprintf(stderr,
               "[fakegame] fields=%u pad_reads=%u presses=%u timer_hits=%u cart_chunks=%u cart_bad=%u saves=%u "
               "boots=%u\n",
               c.fields, c.pad_reads, c.presses, c.timer_hits, c.cart_chunks, c.cart_bad, c.saves, c.boots);
  return 0;
}
