// The three ways dovrun runs the game once start-up is done, the periodic
// status line and the closing line.
#pragma once
#include <cstdint>

// Prints every status line that is due (one per 60 fields, never past a
// non-zero target). Called by the device service at each new field in fiber
// mode and once after the fiber loop returns.
void boot_check_vi_report();

// Fiber mode: the scheduler runs the guest threads on this host thread until
// the target, the end of events, or g_run clearing.
void boot_run_fiber();
// Virtual clock without fibers: watches progress, prints the status lines and
// stops at the target, an interactive quit, or 30 s without a new field.
// `watchdog_seconds` is that limit (30 in the program).
void boot_run_driver_loop(int watchdog_seconds);
// No virtual clock: one status line per wall second for `seconds` seconds.
void boot_run_legacy_wall(int seconds);

// Starts the device poller thread (thread mode and wall-clock mode); false
// when it could not be created. Stopping is co-operative: g_run must be 0
// first, then the stop waits for the thread to leave its loop, so it never
// ends inside a locked region.
bool boot_start_device_poller();
void boot_stop_device_poller();
// Starts the stomp scanner when QAVO_STOMP_SCAN asks for it (detached).
void boot_start_stomp_scanner();

// Seconds of wall time since g_boot_wall0.
double boot_wall_seconds();
// "[boot] DONE ..." on standard output.
void boot_print_done_line();
