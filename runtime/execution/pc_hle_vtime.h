// Virtual time: a 64-bit tick counter that moves only by what guest threads
// and the device service do, so runs repeat whatever the host's speed.
#pragma once
#include <cstdint>

enum : uint64_t { PC_DEFAULT_TICKS_PER_FIELD = 15625 };

uint64_t pc_hle_virtual_tick(void);
void pc_hle_virtual_tick_bump(void);
void pc_hle_virtual_tick_add(uint64_t n);
// QAVO_TICKS_PER_FIELD when positive, else 15625; read once.
uint64_t pc_hle_ticks_per_field(void);
// The rule for QAVO_TICKS_PER_FIELD's text: a positive decimal, else 15625.
uint64_t pc_hle_ticks_per_field_parse(const char* text);
// Moves the tick to the start of the next field; returns the field index before
// the move (with QAVO_FORCE_PRESERVE=1: a whole field further, returns 1).
uint64_t pc_hle_virtual_force_field(void);
// Host work owed to virtual time, folded in at the next event advance.
void pc_hle_charge_add(uint64_t n);
uint64_t pc_hle_cpucharge_flush(void);

// The audio registration captured when the sound daemon parks on the AI queue.
int pc_hle_ai_reg_take(uint64_t* tick_out);
uint32_t pc_hle_ai_reg_last_len(void);
uint32_t pc_hle_ai_reg_last_addr(void);
void pc_hle_ai_last_due_set(uint64_t tick);

// --- scheduler side ---
// True while guest code runs on the fiber loop's single host thread (plain access).
void pc_hle_vtime_set_plain(bool plain);
// State load: replaces the tick and the saved values.
void pc_hle_virtual_tick_set(uint64_t tick);
uint64_t pc_hle_cpucharge_pending(void);
void pc_hle_cpucharge_set_pending(uint64_t ticks);
int pc_hle_cpucharge_enabled(void);
// Consumes a grant stamp at a yield: (now - stamp + *remainder) / K goes to the
// pending charge, the rest stays in *remainder; nothing at or above the cap.
void pc_hle_cpucharge_on_yield(uint64_t stamp, uint64_t now, uint64_t* remainder);
uint64_t pc_hle_cpucharge_k(void);
uint64_t pc_hle_cpucharge_cap(void);
void pc_hle_ai_reg_record(uint64_t tick, uint32_t len, uint32_t addr);
int pc_hle_ai_reg_pending(void);
uint64_t pc_hle_ai_reg_tick(void);
uint64_t pc_hle_ai_last_due(void);
void pc_hle_ai_reg_restore(uint64_t reg_tick, uint64_t last_due);
