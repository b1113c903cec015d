/*
 * Passes the command line to boot_main_run and returns its result.
 */
#include "boot_startup.h"

int main(int argc, char** argv) { return boot_main_run(argc, argv); }
