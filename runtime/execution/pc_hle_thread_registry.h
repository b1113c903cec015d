// The guest thread registry: one host-side slot per OS thread record of the
// game, keyed by the record's guest address.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pc_hle_fiber.h"

struct PlatThread;

enum : int { PC_HLE_MAX_THREADS = 64 };

enum PcTokState : int32_t {
  PC_TOK_NONE = 0,
  PC_TOK_RUNNABLE = 1,
  PC_TOK_HOLDER = 2,
  PC_TOK_PARKED = 3,
  PC_TOK_REVOKED = 4,  // thread mode: lease taken away by the watchdog
};
enum PcParkKind : int32_t {
  PC_PARK_FIELD = 0,    // until the field counter moves
  PC_PARK_RECV = 1,     // until the queue holds a message
  PC_PARK_SEND = 2,     // until the queue has room
  PC_PARK_FOREVER = 3,
};
enum PcLastRel : int32_t { PC_REL_NONE = 0, PC_REL_PARK = 1, PC_REL_YIELD = 2, PC_REL_QUANTUM = 3, PC_REL_REVOKED = 4 };

// One registry slot. A plain record so it can be zeroed and saved; the flags
// read by the pick from other host threads go through pc_hle_slot_* below.
struct pc_thread_slot_t {
  uint64_t guest_thread;  // key; published last when claimed
  uint64_t entry;         // host code address of the thread function
  uint64_t arg;
  int32_t pri;
  PlatThread* host_thread;
  int32_t spawned;
  int32_t destroyed;  // atomic access
  int32_t exited;     // atomic access
  uint32_t seq;
  uint64_t ready_seq;
  int32_t idle_yield;
  int32_t miss_count;
  int32_t cond_ready;
  int32_t tok_state;
  uint64_t park_mq;
  int32_t park_kind;
  uint64_t park_field;
  uint64_t grant_field;
  uint64_t grants, parks, yields, quanta;
  uint64_t runlen, runlen_max;
  int32_t lastrel;
  pc_thread_slot_t* last_consumer;
  uint64_t wait_mq;
  int32_t wait_kind;
  uint64_t wait_ticket;
  uint64_t wait_field;
  int32_t woken;
  void* stack_base;
  int32_t stack_index;
  uint64_t revoke_field;
  uint32_t revoke_switches;
  uint32_t chokepoint_traced;
  int32_t join_wait;
  int32_t aslice_flag;
  uint64_t aslice[5];
  uint64_t charge_stamp;
  uint64_t charge_rem;
  PcFiberContext ctx;
  uint32_t saved_status;
};

// The calling host thread's current guest thread (0 when none).
void pc_hle_set_current_thread(uint64_t guest_thread);
uint64_t pc_hle_current_thread_va(void);
// The current guest thread, else the guest cell `os_running_thread`.
uint64_t pc_hle_running_thread(void);
uint32_t pc_hle_threads_created(void);
uint32_t pc_hle_threads_started(void);
int pc_hle_self_destroyed(void);

// Registry internals shared by the scheduler units.
pc_thread_slot_t* pc_hle_slot_at(int index);
int pc_hle_slot_index(const pc_thread_slot_t* slot);
uint32_t pc_hle_slots_claimed(void);
// Claims (or finds) the slot keyed by `guest_thread`; nullptr when the registry is full.
pc_thread_slot_t* pc_hle_slot_claim(uint64_t guest_thread);
pc_thread_slot_t* pc_hle_slot_find(uint64_t guest_thread);
// The same with the registry lock already held.
pc_thread_slot_t* pc_hle_slot_find_locked(uint64_t guest_thread);
// The caller's own slot through the per-host-thread cache.
pc_thread_slot_t* pc_hle_slot_self(void);
void pc_hle_set_cached_slot(pc_thread_slot_t* slot);
pc_thread_slot_t* pc_hle_cached_slot(void);
bool pc_hle_slot_destroyed(const pc_thread_slot_t* slot);
bool pc_hle_slot_exited(const pc_thread_slot_t* slot);
void pc_hle_slot_set_destroyed(pc_thread_slot_t* slot, int value);
void pc_hle_slot_set_exited(pc_thread_slot_t* slot, int value);
// Name of a guard-page fault's owner ("thread 0x... slot N"); false outside a guard page.
bool pc_hle_thread_guard_query(uint64_t addr, char* who, unsigned who_size);
// Counter access for the registry blob.
void pc_hle_thread_counters(uint32_t* created, uint32_t* started, uint32_t* seq_ctr);
void pc_hle_thread_counters_set(uint32_t nreg, uint32_t created, uint32_t started, uint32_t seq_ctr);
// Zeroes a slot, keeping its condition (state load).
void pc_hle_slot_clear(pc_thread_slot_t* slot);
void pc_hle_thread_count_created(void);
void pc_hle_thread_count_started(void);
uint32_t pc_hle_thread_next_seq(void);
// The registry lock; never held while the token lock is taken.
void pc_hle_registry_lock(void);
void pc_hle_registry_unlock(void);
