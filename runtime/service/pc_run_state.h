// Process-wide run state of dovrun that start-up sets and the device service,
// the event advance, the device poller and the run forms read.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "plat_time.h"

enum : int { PC_CLI_STATE_PATH_SIZE = 1024 };

// 1 while the run goes on; 0 tells every worker loop to end.
extern std::atomic<int> g_run;
extern int g_interactive_on;
extern int g_realtime_pace;
extern int g_virtual_mode;
extern int g_fiber_mode;
// Field count at which the run ends (0 = no limit).
extern uint64_t g_target_vi_fields;
// Field count at which the next status line is due (starts at 60).
extern uint64_t g_next_report_vi;
// Wall-clock origin of the run; also the pacing base (field 0 is due then).
extern PlatTime g_boot_wall0;
extern const char* g_shot_prefix;

// Progress signal: the device service broadcasts when the field count moves.
extern std::mutex g_prog_mu;
extern std::condition_variable g_prog_cv;
// Broadcasts g_prog_cv under g_prog_mu, waking the thread-mode driver loop.
void pc_run_wake_driver_loop();

// Machine-state save and load requested on the command line at a field count.
extern uint32_t g_cli_save_vi;
extern char g_cli_save_path[PC_CLI_STATE_PATH_SIZE];
extern uint32_t g_cli_load_vi;
extern char g_cli_load_path[PC_CLI_STATE_PATH_SIZE];

// The ROM image in memory (null when it could not be read) and the open ROM
// file the cartridge DMA falls back on.
extern const uint8_t* g_rom_mmap;
extern uint64_t g_rom_size;
extern std::FILE* g_poll_rom;
