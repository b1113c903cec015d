/*
 * Storage for the run state; the counters and flags without an initializer start at zero.
 */
#include "pc_run_state.h"

std::atomic<int> g_run{1};
int g_interactive_on;
int g_realtime_pace;
int g_virtual_mode;
int g_fiber_mode;
uint64_t g_target_vi_fields;
uint64_t g_next_report_vi = 60;
PlatTime g_boot_wall0;
const char* g_shot_prefix;

std::mutex g_prog_mu;
std::condition_variable g_prog_cv;

void pc_run_wake_driver_loop() {
  // A waiter that tests its condition under this mutex cannot miss the broadcast between test and
  // sleep.
  std::lock_guard<std::mutex> lock(g_prog_mu);
  g_prog_cv.notify_all();
}

uint32_t g_cli_save_vi;
char g_cli_save_path[PC_CLI_STATE_PATH_SIZE];
uint32_t g_cli_load_vi;
char g_cli_load_path[PC_CLI_STATE_PATH_SIZE];

const uint8_t* g_rom_mmap;
uint64_t g_rom_size;
std::FILE* g_poll_rom;
