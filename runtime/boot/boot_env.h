// Process environment and clock helpers of start-up.
#pragma once
#include <cstdint>

#include "pc_config.h"

// Puts NAME=VALUE into the environment when both fit a 1024-byte
// "NAME=VALUE" text (at most 1022 characters together); else does nothing.
void pc_boot_setenv(const char* name, const char* value);
// Monotonic clock in microseconds.
uint64_t pc_hle_now_us(void);
// Exports settings for later readers of the environment (fullscreen, audio
// gain and mute), each only when the variable is not set already.
void boot_export_config_env(const PcConfig* cfg);
