// The steps of dovrun that need the scheduler, the device service and the
// host front end: interactive start, execution mode, virtual clock seeding,
// host workers, the game's boot entry, the run itself and the shutdown.
#pragma once
#include <cstdint>

#include "boot_options.h"
#include "pc_savestate_hooks.h"

void boot_register_savestate_hooks(const PcSavestateHooks* hooks);
// Turns interactive mode on when asked (and the front end agrees); the front
// end then answers stop requests.
void boot_interactive_start(bool requested);
void boot_interactive_audio_clear(void);
// Virtual and fiber mode, from the scheduler's switches.
void boot_choose_mode(void);
// Report schedule, wall origin and, in virtual mode, the due times and target.
void boot_seed_clock(const BootOptions& opt);
void boot_start_workers(void);
// Runs the game's boot entry on a low stack; non-zero when it could not run.
int boot_enter_game(void);
// An interrupt or termination request (SIGINT, SIGTERM) ends the run in
// order, as a quit does; a second one ends the process at once. An
// interactive run hands them to its front end, whose quit does the same.
void boot_stop_signals_install(void);
// One of the three run forms; says when a stop request ended it.
void boot_run(const BootOptions& opt);
// Stops everything in order and prints the closing line.
void boot_shutdown(void);
