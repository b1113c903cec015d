// The whole life of dovrun: start-up, the run and the shutdown. Returns the
// process exit status: 0 after a complete run, 1 for a start-up failure, 2
// for a usage error.
#pragma once

int boot_main_run(int argc, char** argv);
